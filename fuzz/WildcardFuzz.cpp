// SPDX-License-Identifier: MIT
// The matcher must agree with a plain dynamic-programming matcher of the same
// rules, and never take more than quadratic time.
#include <vector>

#include "FuzzInput.h"
#include "filesys/platform/Wildcard.h"

namespace {

bool referenceGlob(const std::string& pattern, const std::string& name) {
    // matches[i][j]: the first i pattern bytes match the first j name bytes.
    std::vector<std::vector<bool>> matches(pattern.size() + 1, std::vector<bool>(name.size() + 1, false));
    matches[0][0] = true;
    for (std::size_t i = 1; i <= pattern.size(); ++i) {
        const char p = pattern[i - 1];
        for (std::size_t j = 0; j <= name.size(); ++j) {
            if (p == '*') {
                matches[i][j] = matches[i - 1][j] || (j > 0 && matches[i][j - 1]);
            } else if (j > 0 && (p == '?' || p == name[j - 1])) {
                matches[i][j] = matches[i - 1][j - 1];
            }
        }
    }
    return matches[pattern.size()][name.size()];
}

// The ".*" rule, one ".*" at a time.
bool referenceWithAnyExtension(const std::string& pattern, const std::string& name) {
    if (referenceGlob(pattern, name)) return true;
    const bool anyExtension = pattern.size() >= 2 && pattern.compare(pattern.size() - 2, 2, ".*") == 0;
    return anyExtension && referenceWithAnyExtension(pattern.substr(0, pattern.size() - 2), name);
}

bool reference(const std::string& pattern, const std::string& name) {
    if (pattern.find_first_of("*?") == std::string::npos) return pattern == name;
    const std::size_t lastKept = pattern.find_last_not_of('.');
    if (pattern.back() == '.') {
        const std::string kept = lastKept == std::string::npos ? std::string() : pattern.substr(0, lastKept + 1);
        return name.find('.') == std::string::npos && referenceWithAnyExtension(kept, name);
    }
    return referenceWithAnyExtension(pattern, name);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > 600) return 0;
    const auto [pattern, name] = twoTexts(data, size);
    FUZZ_CHECK(FileSys::Platform::wildcardMatch(pattern, name) == reference(pattern, name));
    FUZZ_CHECK(FileSys::Platform::wildcardMatch("*.*", name));
    FUZZ_CHECK(FileSys::Platform::wildcardMatch("*.*.*", name));
    // A plain name matches itself and nothing else.
    if (!FileSys::Platform::hasWildcard(name)) {
        FUZZ_CHECK(FileSys::Platform::wildcardMatch(name, name));
        FUZZ_CHECK(FileSys::Platform::wildcardMatch(name, pattern) == (name == pattern));
    }
    return 0;
}
