// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include "demo/Titles.h"
#include "support/TempTree.h"

using OrvelTest::captureStdout;

namespace {

// A user's global constructor may call the title objects: they must be ready
// before any dynamic initialisation runs.
const std::string calledWhileStarting = captureStdout([] {
    equalsTitle("Early");
    dashTitle("Early");
});

}  // namespace

TEST(Titles, WorkFromOtherStaticInitialisers) {
    EXPECT_EQ(calledWhileStarting, "\n  Early\n =======\n  Early\n -------");
}

TEST(Titles, UnderlineReachesOneColumnPastEachEnd) {
    struct Case {
        std::string text;
        char underline;
        std::string expected;
    };
    const Case cases[] = {
        {"", '-', "\n  \n --"},
        {"Base class behavior", '-', "\n  Base class behavior\n " + std::string(21, '-')},
        {"Derived class behavior", '=', "\n  Derived class behavior\n " + std::string(24, '=')},
        {"Orvel - Demonstrating FileMgr", '-', "\n  Orvel - Demonstrating FileMgr\n " + std::string(31, '-')},
        // Counted in bytes, so a two-byte character lengthens the underline by two.
        {"\xC3\xA9t\xC3\xA9", '-', "\n  \xC3\xA9t\xC3\xA9\n -------"},
    };
    for (const auto& c : cases) EXPECT_EQ(captureStdout([&] { title(c.text, c.underline); }), c.expected);
}

TEST(Titles, TheCallableFormsMatchTheFunctions) {
    const std::string text = "Heading";
    const std::string dashed = captureStdout([&] { title(text); });
    EXPECT_EQ(captureStdout([&] { title(text, '-'); }), dashed);
    EXPECT_EQ(captureStdout([&] { dashTitle(text); }), dashed);
    EXPECT_EQ(captureStdout([&] { equalsTitle(text); }), "\n  Heading\n =========");
    EXPECT_EQ(captureStdout([] { putLine(); }), "\n");
}
