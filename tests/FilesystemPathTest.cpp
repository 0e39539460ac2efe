// SPDX-License-Identifier: MIT
// A std::filesystem::path handed to Orvel and one got back: names beyond
// ASCII arrive as the same UTF-8 text Orvel takes everywhere, and come back
// as the path the system means by them (its own characters, wchar_t on
// Windows), in C++17 and C++20 alike.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <type_traits>
#include <vector>

#include <orvel/filesys/Directory.h>
#include <orvel/filesys/File.h>
#include <orvel/filesys/FileInfo.h>
#include <orvel/filesys/FilesystemPath.h>
#include "support/TempTree.h"

using FileSys::fromFilesystemPath;
using FileSys::toFilesystemPath;
using OrvelTest::joined;
using OrvelTest::sorted;
using OrvelTest::TempTree;
namespace fs = std::filesystem;

namespace {

static_assert(std::is_same_v<decltype(fromFilesystemPath(fs::path())), std::string>,
              "the text comes back as the std::string Orvel takes, in every standard");
static_assert(std::is_same_v<decltype(toFilesystemPath(std::string())), fs::path>);

// Each name in UTF-8, as Orvel spells it, and in UTF-16, from which the
// standard library makes the system's own form by a conversion of its own.
struct Name {
    std::string utf8;
    std::u16string utf16;
};
const Name names[] = {
    {"plain.txt", u"plain.txt"},
    {"caf\xC3\xA9.txt", u"caf\u00E9.txt"},
    {"\xCE\xA9mega.cpp", u"\u03A9mega.cpp"},
    {"\xE6\x97\xA5\xE6\x9C\xAC.h", u"\u65E5\u672C.h"},
    {"\xF0\x9F\x98\x80 smile.txt", u"\U0001F600 smile.txt"},
};

}  // namespace

TEST(FilesystemPath, EachNameBecomesThePathTheSystemMeansAndComesBackTheSame) {
    for (const Name& name : names) {
        const fs::path expected(name.utf16);
        EXPECT_EQ(toFilesystemPath(name.utf8).native(), expected.native()) << name.utf8;
        EXPECT_EQ(fromFilesystemPath(expected), name.utf8) << name.utf8;
        EXPECT_EQ(fromFilesystemPath(toFilesystemPath(name.utf8)), name.utf8) << name.utf8;
    }
    EXPECT_EQ(fromFilesystemPath(fs::path()), "");
    EXPECT_TRUE(toFilesystemPath("").empty());
}

TEST(FilesystemPath, ComponentsStayComponents) {
    const fs::path path = toFilesystemPath("top/\xE6\x97\xA5\xE6\x9C\xAC dir/\xCE\xA9mega.cpp");
    EXPECT_EQ(path.filename(), fs::path(u"\u03A9mega.cpp"));
    EXPECT_EQ(path.parent_path().filename(), fs::path(u"\u65E5\u672C dir"));
    EXPECT_EQ(fromFilesystemPath(path.extension()), ".cpp");
}

TEST(FilesystemPath, WhatTheStandardLibraryMadeOrvelReadsAndWhatOrvelMadeItFinds) {
    TempTree tree;
    const fs::path folder = tree.root() / fs::path(u"\u65E5\u672C dir");
    ASSERT_TRUE(fs::create_directory(folder));
    std::vector<std::string> expected;
    for (const Name& name : names) {
        std::ofstream(folder / fs::path(name.utf16)) << name.utf8;
        expected.push_back(name.utf8);
    }

    const std::string orvelFolder = fromFilesystemPath(folder);
    EXPECT_EQ(sorted(FileSys::Directory::listFiles(orvelFolder, "*.*")), sorted(expected));
    for (const Name& name : names) {
        const FileSys::FileInfo info(fromFilesystemPath(folder / fs::path(name.utf16)));
        ASSERT_TRUE(info.good()) << name.utf8;
        EXPECT_EQ(info.name(), name.utf8);
        EXPECT_EQ(info.size(), name.utf8.size()) << name.utf8;
    }

    for (const Name& name : names) {
        const std::string made = joined(orvelFolder, "new " + name.utf8);
        FileSys::File out(made);
        ASSERT_TRUE(out.open(FileSys::File::output, FileSys::File::binary)) << name.utf8;
        EXPECT_TRUE(fs::is_regular_file(toFilesystemPath(made))) << name.utf8;
        EXPECT_TRUE(fs::is_regular_file(folder / fs::path(u"new " + name.utf16))) << name.utf8;
    }
}
