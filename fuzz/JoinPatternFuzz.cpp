// SPDX-License-Identifier: MIT
// The search string is the path, at most one separator, and the pattern.
#include <orvel/filesys/Directory.h>
#include <orvel/filesys/Path.h>
#include "FuzzInput.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto [path, pattern] = twoTexts(data, size);
    const std::string joined = FileSys::DirectoryScan::joinPattern(path, pattern);
    FUZZ_CHECK(joined.compare(0, path.size(), path) == 0);
    FUZZ_CHECK(joined.size() >= pattern.size() &&
               joined.compare(joined.size() - pattern.size(), pattern.size(), pattern) == 0);
    // "\\" separates only where the system takes it for a separator (Windows).
    const bool backslashSeparates = FileSys::Path::separator() == '\\';
    const bool endsInSeparator = !path.empty() && (path.back() == '/' || (backslashSeparates && path.back() == '\\'));
    if (path.empty() || endsInSeparator) {
        FUZZ_CHECK(joined.size() == path.size() + pattern.size());
    } else {
        FUZZ_CHECK(joined.size() == path.size() + 1 + pattern.size());
        const char inserted = joined[path.size()];
        const bool onlyBackslashes =
            backslashSeparates && path.find('/') == std::string::npos && path.find('\\') != std::string::npos;
        FUZZ_CHECK(inserted == (onlyBackslashes ? '\\' : '/'));
    }
    return 0;
}
