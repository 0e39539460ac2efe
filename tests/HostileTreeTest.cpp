// SPDX-License-Identifier: MIT
// Trees and entries that a careless walk would hang on, crash on or leak on:
// link cycles, huge and deep directories, over-long paths, odd names, special
// files, entries that vanish mid-walk, unreadable directories.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <orvel/filemanager/FileMgr.h>
#include <orvel/filesys/Directory.h>
#include <orvel/filesys/FileInfo.h>
#include <orvel/filesys/Path.h>
#include "support/RecordingMgr.h"
#include "support/TempTree.h"

#ifndef _WIN32
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#endif

using FileManager::FileMgr;
using FileSys::Directory;
using FileSys::FileInfo;
using FileSys::Path;
using FileSys::StringList;
using OrvelTest::joined;
using OrvelTest::RecordingMgr;
using OrvelTest::sorted;
using OrvelTest::TempTree;
namespace fs = std::filesystem;

namespace {

// The narrow Windows functions stop at MAX_PATH, and under Wine every call is
// slow enough that the large counts below are cut to keep the suite quick.
constexpr int scale = OrvelTest::onWindows ? 20 : 1;

}  // namespace

TEST(HostileTree, ALinkToTheRootOfTheWalkIsNotEntered) {
    TempTree tree;
    tree.file("a/inside.h");
    if (!tree.link("a/toRoot", tree.path())) GTEST_SKIP() << "links are not available here";
    RecordingMgr manager(tree.path());
    manager.search();
    EXPECT_EQ(manager.dirs, (StringList{tree.path(), joined(tree.path(), "a")}));
    EXPECT_EQ(manager.files, (StringList{"inside.h"}));
    EXPECT_EQ(manager.completions, 1);
}

TEST(HostileTree, LinkCyclesAndDanglingLinksAreFiles) {
    TempTree tree;
    if (!tree.link("one", "two", false) || !tree.link("two", "one", false) || !tree.link("self", "self", false) ||
        !tree.link("dangling", "nowhere", false)) {
        GTEST_SKIP() << "links are not available here";
    }
    EXPECT_EQ(sorted(Directory::listFiles(tree.path(), "*.*")), (StringList{"dangling", "one", "self", "two"}));
    EXPECT_EQ(sorted(Directory::listDirectories(tree.path(), "*.*")), (StringList{".", ".."}));
    RecordingMgr manager(tree.path());
    manager.search();
    EXPECT_EQ(manager.dirs.size(), 1u);
    EXPECT_EQ(manager.files.size(), 4u);
    EXPECT_TRUE(FileInfo(tree.path("self")).good());
    EXPECT_FALSE(FileInfo(tree.path("self")).isDirectory());
}

TEST(HostileTree, TenThousandEntriesInOneDirectory) {
    TempTree tree;
    tree.dir("many");
    const int count = 10000 / scale;
    for (int i = 0; i < count; ++i) std::ofstream(tree.root() / "many" / ("f" + std::to_string(i) + ".h"));
    EXPECT_EQ(Directory::listFiles(tree.path("many"), "*.*").size(), static_cast<std::size_t>(count));
    EXPECT_EQ(Directory::listFiles(tree.path("many"), "f1?.h").size(), 10u);
    RecordingMgr manager(tree.path());
    manager.addPattern("*.h");
    manager.search();
    EXPECT_EQ(manager.files.size(), static_cast<std::size_t>(count));
}

TEST(HostileTree, AChainTwoHundredLevelsDeep) {
    TempTree tree;
    std::string relative;
    for (int level = 0; level < 200; ++level) relative += "d/";
    tree.file(relative + "bottom.cpp");
    RecordingMgr manager(tree.path());
    manager.addPattern("*.cpp");
    manager.search();
    for (std::size_t i = 1; i < manager.dirs.size(); ++i) {
        EXPECT_EQ(manager.dirs[i], joined(manager.dirs[i - 1], "d"));
    }
    // On Windows too, where the path outgrows MAX_PATH (the long "\\?\" form).
    EXPECT_TRUE(manager.unreadables.empty());
    ASSERT_EQ(manager.dirs.size(), 201u);
    EXPECT_EQ(manager.dirs.back().size(), tree.path().size() + 200 * 2);
    EXPECT_EQ(manager.files, (StringList{"bottom.cpp"}));
    EXPECT_TRUE(FileInfo(tree.path(relative + "bottom.cpp")).good());
}

TEST(HostileTree, ADirectoryRemovedByAHookIsReportedButNotListed) {
    TempTree tree;
    tree.file("a/a.txt");
    tree.file("b/b.txt");
    struct Remover : RecordingMgr {
        Remover(const std::string& root) : RecordingMgr(root), root_(root) {}
        void dir(const std::string& path) override {
            RecordingMgr::dir(path);
            // Whichever sibling comes first removes the other.
            const std::string a = joined(root_, "a");
            const std::string b = joined(root_, "b");
            if (path == a || path == b) fs::remove_all(path == a ? b : a);
        }
        std::string root_;
    } manager(tree.path());
    // Windows cannot remove a directory that another handle is enumerating: a
    // reader there could make the hook's removal fail, so this case walks
    // without readers on Windows (where none is the default).
    if (OrvelTest::onWindows) manager.setReadAheadThreads(0);
    manager.search();
    EXPECT_EQ(manager.dirs.size(), 3u);
    EXPECT_EQ(manager.files.size(), 1u);
    EXPECT_EQ(manager.completions, 1);
}

TEST(HostileTree, ListingsAndLookupsReleaseEveryHandle) {
    TempTree tree;
    tree.file("a.h", "x");
    (void)Directory::listFiles(tree.path(), "*.h");  // let the runtime settle its own handles
    const long before = OrvelTest::openHandleCount();
    if (before < 0) GTEST_SKIP() << "no handle count here";
    const std::string pattern = joined(tree.path(), "*.h");
    for (int i = 0; i < 100000 / scale; ++i) {
        if (Directory::listFiles(tree.path(), "*.h").size() != 1u || !FileInfo(pattern).good()) {
            FAIL() << "lookup " << i << " failed";
        }
        // A scan abandoned half-way releases its search all the same.
        FileSys::DirectoryScan abandoned;
        if (abandoned.firstFileName(tree.path(), "*.*").empty()) FAIL() << "scan " << i << " found nothing";
    }
    EXPECT_EQ(OrvelTest::openHandleCount(), before);
}

#ifndef _WIN32

TEST(HostileTree, OddNamesComeBackExactly) {
    TempTree tree;
    const StringList names = {"line\nfeed", "back\\slash", "bad\xff\xfeutf8", std::string(255, 'n'), " lead space"};
    for (const auto& name : names) tree.file("files/" + name, "x");
    for (const auto& name : names) tree.file("dirs/" + name + "/in.h", "x");
    EXPECT_EQ(sorted(Directory::listFiles(tree.path("files"), "*.*")), sorted(names));
    StringList dirNames = names;
    dirNames.push_back(".");
    dirNames.push_back("..");
    EXPECT_EQ(sorted(Directory::listDirectories(tree.path("dirs"), "*.*")), sorted(dirNames));
    EXPECT_EQ(FileInfo(joined(tree.path("files"), std::string(255, 'n'))).name(), std::string(255, 'n'));

    RecordingMgr manager(tree.path("dirs"));
    manager.addPattern("*.h");
    manager.search();
    EXPECT_EQ(manager.files.size(), names.size());
    for (const auto& name : names) {
        EXPECT_EQ(std::count(manager.dirs.begin(), manager.dirs.end(), joined(tree.path("dirs"), name)), 1) << name;
    }
}

TEST(HostileTree, FifosAndSocketsAreListedNeverOpened) {
    TempTree tree;
    ASSERT_EQ(mkfifo(tree.path("pipe").c_str(), 0600), 0);
    const int server = socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(server, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string socketPath = tree.path("sock");
    ASSERT_LT(socketPath.size(), sizeof address.sun_path);
    std::memcpy(address.sun_path, socketPath.c_str(), socketPath.size() + 1);
    ASSERT_EQ(bind(server, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);

    // Opening the FIFO for reading would block this walk for ever.
    RecordingMgr manager(tree.path());
    manager.search();
    EXPECT_EQ(sorted(manager.files), (StringList{"pipe", "sock"}));
    EXPECT_TRUE(FileInfo(tree.path("pipe")).isSystem());
    EXPECT_TRUE(FileInfo(tree.path("sock")).isSystem());
    close(server);
}

TEST(HostileTree, PathsLongerThanTheSystemTakesEndTheWalkQuietly) {
    TempTree tree;
    RecordingMgr manager(tree.path());
    {
        const OrvelTest::LongChain chain(tree.path(), 20);  // about 5,000 bytes deep
        manager.search();
    }

    EXPECT_EQ(manager.completions, 1);
    ASSERT_GE(manager.dirs.size(), 2u);
    EXPECT_LT(manager.dirs.size(), 22u);
    // Every path reported is whole: each is its parent's path and one name.
    for (std::size_t i = 1; i < manager.dirs.size(); ++i) {
        EXPECT_EQ(manager.dirs[i], joined(manager.dirs[i - 1], OrvelTest::LongChain::levelName()));
    }
    EXPECT_GT(manager.dirs.back().size(), 4096u);
    const std::string longPath = manager.dirs.back() + "/x/../y";
    EXPECT_EQ(Path::fullPath(longPath), manager.dirs.back() + "/y");
}

namespace {

// The walk over a tree that holds an unreadable directory, as the current user.
void expectUnreadableSkipped(const std::string& root) {
    RecordingMgr manager(root);
    manager.addPattern("*.h");
    manager.search();
    EXPECT_EQ(manager.files, (StringList{"seen.h"}));
    EXPECT_EQ(sorted(manager.dirs), sorted({root, joined(root, "closed"), joined(root, "open")}));
    EXPECT_EQ(manager.completions, 1);
}

}  // namespace

TEST(HostileTree, AnUnreadableDirectoryIsReportedAndSkipped) {
    TempTree tree;
    tree.file("open/seen.h", "x");
    tree.file("closed/hidden.h", "x");
    tree.file("closed/deeper/also.h", "x");
    fs::permissions(tree.root() / "closed", fs::perms::none);
    if (geteuid() != 0) {
        expectUnreadableSkipped(tree.path());
        return;
    }
    // Root reads every directory: walk as an ordinary user in a child process
    // of this one (nothing to start, so it works wherever the build lives).
    fs::permissions(tree.root(), fs::perms::all, fs::perm_options::add);
    const int status = OrvelTest::asNobodyWithin(30, [&] {
        expectUnreadableSkipped(tree.path());
        return ::testing::Test::HasFailure() ? 1 : 0;
    });
    EXPECT_EQ(status, 0) << "the walk as an ordinary user failed";
}

#endif
