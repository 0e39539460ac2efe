// SPDX-License-Identifier: MIT
#include "filesys/platform/Wildcard.h"

namespace FileSys::Platform {
namespace {

// Greedy match with one backtrack point: the last "*" seen. Linear in practice,
// and at worst pattern length times name length, never exponential.
bool globMatch(std::string_view pattern, std::string_view name) {
    std::size_t p = 0;
    std::size_t n = 0;
    std::size_t starAt = std::string_view::npos;
    std::size_t resumeAt = 0;
    while (n < name.size()) {
        // A "*" in the pattern is always a wildcard, also against a "*" in the name.
        if (p < pattern.size() && pattern[p] == '*') {
            starAt = p++;
            resumeAt = n;
        } else if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == name[n])) {
            ++p;
            ++n;
        } else if (starAt != std::string_view::npos) {
            p = starAt + 1;
            n = ++resumeAt;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    return p == pattern.size();
}

// `pattern` by the rule of a trailing ".*", which may match nothing at all,
// applied to what precedes it too: "*.*.*" matches what "*.*" matches, which
// matches what "*" matches. A name that matches the pattern with two or more
// ".*" left on also matches it with one, so two matches decide: the pattern
// without its run of trailing ".*", and with the first of them.
bool matchWithAnyExtension(std::string_view pattern, std::string_view name) {
    constexpr std::string_view anyExtension = ".*";
    std::string_view stem = pattern;
    while (stem.size() >= anyExtension.size() && stem.substr(stem.size() - anyExtension.size()) == anyExtension) {
        stem.remove_suffix(anyExtension.size());
    }
    if (stem.size() == pattern.size()) return globMatch(pattern, name);
    return globMatch(stem, name) || globMatch(pattern.substr(0, stem.size() + anyExtension.size()), name);
}

}  // namespace

bool wildcardMatch(std::string_view pattern, std::string_view name) {
    // A pattern with neither "*" nor "?" names one entry, exactly.
    if (!hasWildcard(pattern)) return pattern == name;
    // Trailing dots ask for a name without an extension, as on Windows: "*."
    // matches the names that hold no dot, "*.*." those too.
    if (pattern.back() == '.') {
        while (!pattern.empty() && pattern.back() == '.') pattern.remove_suffix(1);
        return name.find('.') == std::string_view::npos && matchWithAnyExtension(pattern, name);
    }
    return matchWithAnyExtension(pattern, name);
}

bool hasWildcard(std::string_view pattern) { return pattern.find_first_of("*?") != std::string_view::npos; }

}  // namespace FileSys::Platform
