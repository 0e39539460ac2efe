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

}  // namespace

bool wildcardMatch(std::string_view pattern, std::string_view name) {
    // Trailing dots ask for a name without an extension, as on Windows: "*."
    // matches the names that hold no dot, "a." matches "a".
    if (!pattern.empty() && pattern.back() == '.') {
        while (!pattern.empty() && pattern.back() == '.') pattern.remove_suffix(1);
        return name.find('.') == std::string_view::npos && globMatch(pattern, name);
    }
    if (globMatch(pattern, name)) return true;
    constexpr std::string_view anyExtension = ".*";
    if (pattern.size() >= anyExtension.size() && pattern.substr(pattern.size() - anyExtension.size()) == anyExtension) {
        return globMatch(pattern.substr(0, pattern.size() - anyExtension.size()), name);
    }
    return false;
}

bool hasWildcard(std::string_view pattern) { return pattern.find_first_of("*?") != std::string_view::npos; }

}  // namespace FileSys::Platform
