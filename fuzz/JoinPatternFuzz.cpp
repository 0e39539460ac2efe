// SPDX-License-Identifier: MIT
// The search string is the path, at most one separator, and the pattern.
#include "FuzzInput.h"
#include "filesys/Directory.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto [path, pattern] = twoTexts(data, size);
    const std::string joined = FileSys::DirectoryScan::joinPattern(path, pattern);
    FUZZ_CHECK(joined.compare(0, path.size(), path) == 0);
    FUZZ_CHECK(joined.size() >= pattern.size() &&
               joined.compare(joined.size() - pattern.size(), pattern.size(), pattern) == 0);
    if (path.empty() || path.back() == '/' || path.back() == '\\') {
        FUZZ_CHECK(joined.size() == path.size() + pattern.size());
    } else {
        FUZZ_CHECK(joined.size() == path.size() + 1 + pattern.size());
        const char inserted = joined[path.size()];
        const bool onlyBackslashes = path.find('/') == std::string::npos && path.find('\\') != std::string::npos;
        FUZZ_CHECK(inserted == (onlyBackslashes ? '\\' : '/'));
    }
    return 0;
}
