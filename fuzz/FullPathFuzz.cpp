// SPDX-License-Identifier: MIT
// The lexical resolver gives an absolute, folded path, and folding it again
// changes nothing.
#include "FuzzInput.h"
#include "filesys/platform/LexicalPath.h"

using FileSys::Platform::resolveLexically;

// An empty input is the one case that may give an empty result, so past that return both `full`
// and `path` have a front character to look at.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto [path, rest] = twoTexts(data, size);
    const std::string base = "/base/dir";
    const std::string full = resolveLexically(base, path);
    FUZZ_CHECK(full.empty() == path.empty());
    if (full.empty()) return 0;
    FUZZ_CHECK(full.front() == '/');
    FUZZ_CHECK(full.find("//") == std::string::npos);
    // The added slash lets one search find a final ".." too: "/a/.." becomes "/a/../".
    const std::string padded = full + "/";
    FUZZ_CHECK(padded.find("/./") == std::string::npos && padded.find("/../") == std::string::npos);
    FUZZ_CHECK(resolveLexically("/elsewhere", full) == full);
    // An input that is already absolute must not depend on the base.
    FUZZ_CHECK(path.front() != '/' || resolveLexically("/elsewhere", path) == full);
    FUZZ_CHECK(full.size() <= base.size() + path.size() + 2);
    return 0;
}
