// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <locale>

#include "demo/StringUtilities.h"

using FileSys::StringList;

TEST(Numbers, DecimalAndHexadecimalTexts) {
    struct Case {
        std::uint32_t number;
        const char* decimal;
        const char* hex;
    };
    // Hex digits are upper case without leading zeros. In the last row -1 wraps modulo 2^32 to
    // 4294967295, so it must match the row before.
    const Case cases[] = {
        {0, "0", " (0x0)"},
        {255, "255", " (0xFF)"},
        {4096, "4096", " (0x1000)"},
        {0xABCDEFu, "11259375", " (0xABCDEF)"},
        {4294967295u, "4294967295", " (0xFFFFFFFF)"},
        {static_cast<std::uint32_t>(-1), "4294967295", " (0xFFFFFFFF)"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(toDecimalString(c.number), c.decimal);
        EXPECT_EQ(hexSuffix(c.number), c.hex);
    }
}

TEST(Numbers, TheGlobalLocaleNeverGroupsTheDigits) {
    // Groups of three with a comma: a stream that followed this locale would write 1234567 as
    // 1,234,567.
    struct Grouping : std::numpunct<char> {
        char do_thousands_sep() const override { return ','; }
        std::string do_grouping() const override { return "\3"; }
    };
    // The locale owns the facet and deletes it. Both texts are made while it is global and
    // compared only after the old one is back, so a failed check cannot leave it set.
    const std::locale saved = std::locale::global(std::locale(std::locale::classic(), new Grouping));
    const std::string decimal = toDecimalString(1234567);
    const std::string hex = hexSuffix(0x12345678);
    std::locale::global(saved);
    EXPECT_EQ(decimal, "1234567");
    EXPECT_EQ(hex, " (0x12345678)");
}

TEST(Split, WordsAtCommasAndWhitespaceButNotLineFeeds) {
    struct Case {
        std::string text;
        StringList words;
    };
    // A NUL is dropped without ending a word, so "ab\0cd" gives "abcd"; such rows pass a length
    // because a plain literal would stop at the NUL. A carriage return separates, while a line
    // feed is kept as part of a word or as one by itself.
    const Case cases[] = {
        {"", {}},
        {" ,\t", {}},
        {"a, b,,c", {"a", "b", "c"}},
        {"a\nb", {"a\nb"}},
        {"a \n b", {"a", "\n", "b"}},
        {"one\r\ntwo", {"one", "\ntwo"}},
        {"  lead and trail ,", {"lead", "and", "trail"}},
        {"x\vy\fz", {"x", "y", "z"}},
        {"caf\xE9\xA0\x85 ok", {"caf\xE9\xA0\x85", "ok"}},
        {std::string("ab\0cd", 5), {"abcd"}},
        {std::string("\0\0 x", 4), {"x"}},
        {std::string("a \0 b", 5), {"a", "b"}},
    };
    for (const auto& c : cases) EXPECT_EQ(split(c.text), c.words) << testing::PrintToString(c.text);
}
