// SPDX-License-Identifier: MIT
// Single-step operations on directories and files, with the senses of their
// results as callers rely on them.
#include <gtest/gtest.h>
#ifdef _WIN32
#include <windows.h>
#endif

#include <filesystem>
#include <fstream>
#include <iterator>

#include <orvel/filesys/Directory.h>
#include <orvel/filesys/File.h>
#include <orvel/filesys/Path.h>
#include "support/TempTree.h"

using FileSys::Directory;
using FileSys::File;
using OrvelTest::contentOf;
using OrvelTest::TempTree;
namespace fs = std::filesystem;

namespace {

// The current directory as the system's own call gives it, at any length
// (the runtime's own call stops at MAX_PATH on Windows).
fs::path systemCurrentDirectory() {
#ifdef _WIN32
    std::wstring buffer(32768, L'\0');
    buffer.resize(GetCurrentDirectoryW(static_cast<DWORD>(buffer.size()), buffer.data()));
    return fs::path(buffer);
#else
    return fs::current_path();
#endif
}

std::size_t entriesIn(const fs::path& directory) {
    return static_cast<std::size_t>(std::distance(fs::directory_iterator(directory), fs::directory_iterator()));
}

}  // namespace

TEST(DirectoryOps, CreateAnswersTrueWhenItFailed) {
    TempTree tree;
    EXPECT_FALSE(Directory::create(tree.path("new")));
    EXPECT_TRUE(fs::is_directory(tree.root() / "new"));
    EXPECT_TRUE(Directory::create(tree.path("new")));
    EXPECT_TRUE(Directory::create(tree.path("missing/child")));
    EXPECT_FALSE(fs::exists(tree.root() / "missing"));
}

TEST(DirectoryOps, RemoveAnswersTrueWhenItFailed) {
    TempTree tree;
    tree.file("full/item.txt");
    tree.dir("empty");
    EXPECT_TRUE(Directory::remove(tree.path("full")));
    EXPECT_TRUE(fs::exists(tree.root() / "full" / "item.txt"));
    EXPECT_FALSE(Directory::remove(tree.path("empty")));
    EXPECT_FALSE(fs::exists(tree.root() / "empty"));
    EXPECT_TRUE(Directory::remove(tree.path("empty")));
    EXPECT_TRUE(Directory::remove(tree.path("full/item.txt")));
}

TEST(DirectoryOps, ExistsTellsDirectoriesFromOtherEntries) {
    TempTree tree;
    tree.file("file.txt");
    tree.dir("dir");
    EXPECT_TRUE(Directory::exists(tree.path("dir")));
    EXPECT_FALSE(Directory::exists(tree.path("file.txt")));
    EXPECT_FALSE(Directory::exists(tree.path("missing")));
    EXPECT_TRUE(File::exists(tree.path("dir")));
    EXPECT_TRUE(File::exists(tree.path("file.txt")));
    EXPECT_FALSE(File::exists(tree.path("missing")));
}

TEST(DirectoryOps, CurrentFollowsSetCurrentAndSurvivesAFailedOne) {
    TempTree tree;
    tree.dir("here");
    OrvelTest::CurrentDirectory restore(fs::current_path());
    ASSERT_TRUE(Directory::setCurrent(tree.path("here")));
    EXPECT_EQ(Directory::current(), tree.path("here"));
    EXPECT_FALSE(Directory::setCurrent(tree.path("missing")));
    EXPECT_EQ(Directory::current(), tree.path("here"));
}

TEST(DirectoryOps, CurrentIsNeverCut) {
    TempTree tree;
    std::string deep;
    for (int level = 0; level < 6; ++level) deep += std::string(60, static_cast<char>('a' + level)) + "/";
    tree.dir(deep);
    OrvelTest::CurrentDirectory restore(fs::current_path());
    if (!Directory::setCurrent((tree.root() / deep).string())) GTEST_SKIP() << "the platform refuses long paths";
    const std::string current = Directory::current();
    EXPECT_GT(current.size(), 360u);
    EXPECT_EQ(fs::path(current), systemCurrentDirectory());
}

TEST(FileOps, RemoveDeletesFilesOnly) {
    TempTree tree;
    tree.file("gone.txt", "x");
    tree.dir("dir");
    EXPECT_TRUE(File::remove(tree.path("gone.txt")));
    EXPECT_FALSE(fs::exists(tree.root() / "gone.txt"));
    EXPECT_FALSE(File::remove(tree.path("gone.txt")));
    EXPECT_FALSE(File::remove(tree.path("dir")));
    EXPECT_TRUE(fs::is_directory(tree.root() / "dir"));
}

TEST(FileOps, CopyHonoursFailIfExists) {
    TempTree tree;
    tree.file("source.txt", "new bytes");
    tree.file("target.txt", "old");
    EXPECT_FALSE(File::copy(tree.path("source.txt"), tree.path("target.txt"), true));
    EXPECT_EQ(contentOf(tree.root() / "target.txt"), "old");
    EXPECT_TRUE(File::copy(tree.path("source.txt"), tree.path("target.txt"), false));
    EXPECT_EQ(contentOf(tree.root() / "target.txt"), "new bytes");
    EXPECT_TRUE(File::copy(tree.path("source.txt"), tree.path("fresh.txt"), true));
    EXPECT_EQ(contentOf(tree.root() / "fresh.txt"), "new bytes");
    EXPECT_EQ(entriesIn(tree.root()), 3u);
}

TEST(FileOps, CopyNeverDestroysItsSource) {
    TempTree tree;
    tree.file("dir/only.txt", "precious");
    const std::string same = tree.path("dir/only.txt");
    const std::string otherPath = tree.path("dir/../dir/./only.txt");
    for (const bool failIfExists : {true, false}) {
        EXPECT_FALSE(File::copy(same, same, failIfExists));
        EXPECT_FALSE(File::copy(same, otherPath, failIfExists));
    }
    std::error_code error;
    fs::create_hard_link(tree.root() / "dir" / "only.txt", tree.root() / "dir" / "alias.txt", error);
    if (!error) {
        EXPECT_FALSE(File::copy(same, tree.path("dir/alias.txt"), false));
    }
    EXPECT_EQ(contentOf(tree.root() / "dir" / "only.txt"), "precious");
    EXPECT_EQ(entriesIn(tree.root() / "dir"), error ? 1u : 2u);
}

TEST(FileOps, AFailedCopyLeavesNothingBehind) {
    TempTree tree;
    tree.file("source.txt", "data");
    tree.dir("target");
    EXPECT_FALSE(File::copy(tree.path("missing.txt"), tree.path("out.txt"), false));
    EXPECT_FALSE(File::copy(tree.path("source.txt"), tree.path("target"), false));
    EXPECT_FALSE(File::copy(tree.path("source.txt"), tree.path("nodir/out.txt"), false));
    EXPECT_FALSE(File::copy(tree.path("target"), tree.path("out.txt"), false));
    EXPECT_EQ(entriesIn(tree.root()), 2u);
    EXPECT_EQ(entriesIn(tree.root() / "target"), 0u);
}

TEST(FileOps, CopyKeepsPermissionsAndLastWriteTime) {
    TempTree tree;
    tree.file("source.txt", "data");
    ASSERT_TRUE(OrvelTest::setWriteTime(tree.path("source.txt"), 1457341503));
    fs::permissions(tree.root() / "source.txt", fs::perms::owner_read | fs::perms::group_read);
    ASSERT_TRUE(File::copy(tree.path("source.txt"), tree.path("copy.txt"), true));
    EXPECT_EQ(fs::last_write_time(tree.root() / "copy.txt"), fs::last_write_time(tree.root() / "source.txt"));
    EXPECT_EQ(fs::status(tree.root() / "copy.txt").permissions(), fs::status(tree.root() / "source.txt").permissions());
}

#ifndef _WIN32
TEST(FileOps, ReplacingATargetSwapsItWhole) {
    // A reader that holds the old target keeps reading the old bytes: the copy
    // was written beside it and moved into place, never written over it.
    TempTree tree;
    tree.file("source.txt", std::string(100000, 'n'));
    tree.file("target.txt", std::string(50000, 'o'));
    std::ifstream reader(tree.root() / "target.txt", std::ios::binary);
    ASSERT_TRUE(File::copy(tree.path("source.txt"), tree.path("target.txt"), false));
    const std::string old{std::istreambuf_iterator<char>(reader), std::istreambuf_iterator<char>()};
    EXPECT_EQ(old, std::string(50000, 'o'));
    EXPECT_EQ(contentOf(tree.root() / "target.txt"), std::string(100000, 'n'));
}
#endif
