// SPDX-License-Identifier: MIT
#include "demo/StringUtilities.h"

#include <locale>
#include <sstream>

namespace {

// Turns numbers into text through streams set to the classic locale, so that a global locale
// cannot group the digits, and cuts text into words in a single pass.
bool isSeparator(unsigned char c) { return c == ',' || c == ' ' || c == '\t' || c == '\v' || c == '\f' || c == '\r'; }

}  // namespace

std::string toDecimalString(std::uint32_t number) {
    std::ostringstream out;
    out.imbue(std::locale::classic());
    out << std::uppercase << std::dec << number;
    return out.str();
}

std::string hexSuffix(std::uint32_t number) {
    std::ostringstream out;
    out.imbue(std::locale::classic());
    out << std::uppercase << " (0x" << std::hex << number << ")";
    return out.str();
}

FileSys::StringList split(const std::string& text) {
    FileSys::StringList words;
    std::string word;
    for (const char c : text) {
        if (isSeparator(static_cast<unsigned char>(c))) {
            if (!word.empty()) words.push_back(std::move(word));
            // A moved-from string holds an unspecified value, so it is emptied before the next
            // word starts.
            word.clear();
        } else if (c != '\0') {
            word += c;
        }
    }
    // A word that runs to the end of the text has no separator after it to push it.
    if (!word.empty()) words.push_back(std::move(word));
    return words;
}
