// SPDX-License-Identifier: MIT
// The words of a text are its runs of non-separators, NULs taken out.
#include "FuzzInput.h"
#include "demo/StringUtilities.h"

namespace {

// A newline is not in the set, so "a\nb" counts as one run.
bool isSeparator(char c) { return c == ',' || c == ' ' || c == '\t' || c == '\v' || c == '\f' || c == '\r'; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const FileSys::StringList words = split(text);
    std::string kept;
    std::size_t runs = 0;
    bool inRun = false;
    for (const char c : text) {
        if (isSeparator(c)) {
            inRun = false;
        } else if (c != '\0') {
            // A NUL neither joins `kept` nor ends the run: "a\0b" gives "ab" and one run.
            kept += c;
            if (!inRun) ++runs;
            inRun = true;
        }
    }
    std::string joined;
    for (const auto& word : words) {
        FUZZ_CHECK(!word.empty());
        for (const char c : word) FUZZ_CHECK(!isSeparator(c) && c != '\0');
        joined += word;
    }
    FUZZ_CHECK(joined == kept);
    // The joined text alone would not notice a run cut in two: "ab" returned as "a" and "b" still
    // joins to "ab", but makes two words for one run.
    FUZZ_CHECK(words.size() <= runs);
    return 0;
}
