// SPDX-License-Identifier: MIT
// The pure parts of the POSIX backend: the wildcard matcher and the lexical
// full-path resolver.
#include <gtest/gtest.h>

#include "filesys/platform/LexicalPath.h"
#include "filesys/platform/Wildcard.h"

using FileSys::Platform::resolveLexically;
using FileSys::Platform::wildcardMatch;

struct MatchCase {
    const char* pattern;
    const char* name;
    bool matches;
};

TEST(Wildcard, MatchesLikeTheSearchRules) {
    const MatchCase cases[] = {
        {"*.*", "readme", true},
        {"*.*", "a.b.c", true},
        {"*.*", ".git", true},
        {"*.*", ".", true},
        {"*.h", "a.h", true},
        {"*.h", "a.hpp", false},
        {"*.h", "x.h.bak", false},
        {"*.h", ".h", true},
        {"*.cpp", "main.cpp", true},
        {"?", "a", true},
        {"?", "", false},
        {"?", "ab", false},
        {"a?c", "abc", true},
        {"a?c", "ac", false},
        {"*", "", true},
        {"name.*", "name", true},
        {"name.*", "name.txt", true},
        {"name.*", "names", false},
        {"*a*b*c", "xaybzc", true},
        {"*a*b*c", "xaybz", false},
        {"a*a*a*a*b", "aaaaaaaaaaaaaaaaaaaa", false},
        {"*.H", "a.h", false},
        {"A.h", "a.h", false},
        {"a\\b", "a\\b", true},
        {"a\\*", "a\\x", true},
        {"*n*", "readn*me", true},
        {"*.*", "star*.x", true},
        {"a*", "a*b", true},
        {"*b", "*", false},
        {"abc", "abc", true},
        {"abc", "abd", false},
        // The patterns of the README's table, by the POSIX column.
        {"*.", "b", true},
        {"*.", "b.1", false},
        {"*.", "x.", false},
        {"a.", "a", true},
        {"a.", "a.b", false},
        {"a?", "ab", true},
        {"a?", "a", false},
        {"??", "ab", true},
        {"??", "a", false},
        {"*b.*", "a.bb", true},
        {"*b.*", "b.txt", true},
        {"*b.*", "a.c", false},
        {"*.h", "A.H", false},
        {"a ", "a ", true},
        {"a ", "a", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(wildcardMatch(c.pattern, c.name), c.matches) << c.pattern << " vs " << c.name;
    }
}

TEST(LexicalPath, FoldsDotsAndSeparatorsWithoutTouchingTheDisk) {
    struct Case {
        const char* base;
        const char* path;
        const char* expected;
    };
    const Case cases[] = {
        {"/work/proj", "..", "/work"},
        {"/work/proj", ".", "/work/proj"},
        {"/work/proj", "a/./b//c", "/work/proj/a/b/c"},
        {"/work/proj", "a/../../x", "/work/x"},
        {"/work/proj", "../../../../..", "/"},
        {"/work/proj", "/abs//path/.", "/abs/path"},
        {"/work/proj", "sub/", "/work/proj/sub/"},
        {"/work/proj", "/", "/"},
        {"/", "..", "/"},
        {"/work/proj", "no/such/entry", "/work/proj/no/such/entry"},
        {"/work/proj", "a\\b", "/work/proj/a\\b"},
        {"/work/proj", "", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(resolveLexically(c.base, c.path), c.expected) << c.path;
}
