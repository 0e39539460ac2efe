// SPDX-License-Identifier: MIT
// Names beyond ASCII, in UTF-8: listed, looked up, opened, copied and walked
// as they are. On Windows the library converts them for the wide functions
// itself; WideNamesTest holds the same in a program without the manifest.
#include <gtest/gtest.h>

#include <string>

#include <orvel/filesys/Directory.h>
#include <orvel/filesys/File.h>
#include <orvel/filesys/FileInfo.h>
#include "support/RecordingMgr.h"
#include "support/TempTree.h"

using FileSys::Directory;
using FileSys::File;
using FileSys::FileInfo;
using FileSys::StringList;
using OrvelTest::joined;
using OrvelTest::sorted;
using OrvelTest::TempTree;

namespace {

// Each name is its own content, so that a lookup that answers with another
// entry's record shows in the size.
const StringList names = {
    "caf\xC3\xA9.txt",             // café: an accent
    "\xCE\xA9mega.cpp",            // Ωmega: Greek, which a best fit turns into "Omega"
    "\xE6\x97\xA5\xE6\x9C\xAC.h",  // 日本.h: CJK, "??.h" in code page 1252
    "\xF0\x9F\x98\x80 smile.txt",  // an emoji, outside the basic plane
    "ab.h",                        // the decoy that "??.h" would match
};

}  // namespace

TEST(Utf8Names, EveryNameIsListedLookedUpOpenedAndCopied) {
    // Made through the system's wide functions, so that the names on disk are
    // the real ones whatever the library does.
    TempTree tree;
    for (const auto& name : names) tree.file("names/" + name, name);
    const std::string dir = tree.path("names");
    EXPECT_EQ(sorted(Directory::listFiles(dir, "*.*")), sorted(names));
    for (const auto& name : names) {
        const std::string path = joined(dir, name);
        const FileInfo info(path);
        ASSERT_TRUE(info.good()) << name;
        EXPECT_EQ(info.name(), name);
        EXPECT_EQ(info.size(), name.size()) << name;
        EXPECT_TRUE(File::exists(path)) << name;
        File in(path);
        ASSERT_TRUE(in.open(File::input, File::binary)) << name;
        const FileSys::Block block = in.readBlock(100);
        EXPECT_EQ(std::string(block.data(), block.size()), name);
        EXPECT_TRUE(File::copy(path, path + ".copy", true)) << name;
        EXPECT_TRUE(FileInfo(path + ".copy").good()) << name;
        File out(path + ".new");
        EXPECT_TRUE(out.open(File::output, File::text)) << name;
    }
    EXPECT_EQ(Directory::listFiles(dir, "*.copy").size(), names.size());
    EXPECT_EQ(Directory::listFiles(dir, "*.new").size(), names.size());
}

TEST(Utf8Names, TheWalkEntersADirectoryWithACjkName) {
    TempTree tree;
    const std::string cjk =
        "\xE6\x97\xA5\xE6\x9C\xAC"
        "dir";  // 日本dir
    tree.file(cjk + "/inner.h", "x");
    tree.file(cjk + "/\xCE\xB1\xCE\xB2/deep.h", "x");  // αβ
    OrvelTest::RecordingMgr manager(tree.path());
    manager.addPattern("*.h");
    manager.search();
    const std::string inner = joined(tree.path(), cjk);
    EXPECT_EQ(manager.dirs, (StringList{tree.path(), inner, joined(inner, "\xCE\xB1\xCE\xB2")}));
    EXPECT_EQ(manager.files, (StringList{"inner.h", "deep.h"}));
}
