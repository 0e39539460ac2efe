// SPDX-License-Identifier: MIT
// Renaming, making every missing level of a path, and removing a whole tree,
// including while something else changes the tree beneath the removal.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <orvel/filesys/Directory.h>
#include <orvel/filesys/File.h>
#include "filesys/detail/TreeRemoval.h"
#include "filesys/platform/Services.h"
#include "support/TempTree.h"

#ifndef _WIN32
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

using FileSys::Directory;
using FileSys::File;
using FileSys::TreeResult;
using OrvelTest::contentOf;
using OrvelTest::onWindows;
using OrvelTest::TempTree;
namespace fs = std::filesystem;

// The blocks share one tree, and each starts from what the one before left, so their order
// matters: b.txt holds "B" until the replacing rename, then "A", and "moved" must exist before it
// is tried against "taken".
TEST(Rename, MovesFilesAndDirectoriesAndHonoursFailIfExists) {
    TempTree tree;
    tree.file("a.txt", "A");
    tree.file("b.txt", "B");
    tree.file("dir/inner.txt", "I");

    std::error_code reason;
    // The third argument is failIfExists. A refusal must leave both files as they were, so both
    // contents are read back afterwards.
    EXPECT_FALSE(File::rename(tree.path("a.txt"), tree.path("b.txt"), true, reason));
    EXPECT_EQ(reason, std::errc::file_exists);
    EXPECT_EQ(contentOf(tree.root() / "a.txt"), "A");
    EXPECT_EQ(contentOf(tree.root() / "b.txt"), "B");

    // The reason still holds file_exists from the refused call. Finding it empty afterwards shows
    // that a successful rename clears it.
    EXPECT_TRUE(File::rename(tree.path("a.txt"), tree.path("b.txt"), false, reason)) << reason.message();
    EXPECT_FALSE(reason);
    EXPECT_FALSE(fs::exists(tree.root() / "a.txt"));
    EXPECT_EQ(contentOf(tree.root() / "b.txt"), "A");

    // The target name is free here, so this shorter form gives the same outcome whether or not it
    // would replace.
    EXPECT_TRUE(File::rename(tree.path("dir"), tree.path("moved")));
    EXPECT_EQ(contentOf(tree.root() / "moved" / "inner.txt"), "I");
    // Each directory holds a file of its own, so a merge or a replacement would show in one of the
    // two contents checked below.
    tree.file("taken/own.txt", "O");
    EXPECT_FALSE(File::rename(tree.path("moved"), tree.path("taken"), true, reason));
    EXPECT_EQ(reason, std::errc::file_exists);
    EXPECT_EQ(contentOf(tree.root() / "moved" / "inner.txt"), "I");
    EXPECT_EQ(contentOf(tree.root() / "taken" / "own.txt"), "O");

    // "other" is free, so only the missing source can cause the failure. The reason must change
    // from the file_exists of the previous call.
    EXPECT_FALSE(File::rename(tree.path("missing"), tree.path("other"), true, reason));
    EXPECT_EQ(reason, std::errc::no_such_file_or_directory);
    EXPECT_FALSE(fs::exists(tree.root() / "other"));
}

TEST(Rename, OntoAnotherNameOfTheSameFileEndsAsAMoveOrFailsWithoutReplacing) {
    // Two names of one file (a hard link): the system's rename would leave
    // both and report success; a replacing rename removes the old name, as
    // a move leaves it, and one that may not replace fails as for any taken
    // name. One name spelled twice stays.
    struct Case {
        const char* what;
        const char* from;
        const char* to;  // a hard link of `from`, or `from` itself spelled otherwise
        bool failIfExists;
        // The answer expected from rename, not whether the old name is gone: the rows of one name
        // expect true here and yet keep `from`.
        bool moved;
        // True for a refused rename and for one name given twice. In the second case, removing the
        // old name would remove the only name the caller asked to keep.
        bool fromStays;
        bool relative = false;  // both names given relative to the current directory
    };
    const Case cases[] = {
        {"no replace", "a", "h", true, false, true},
        {"replace", "a", "h", false, true, false},
        {"replace, names relative to the current directory", "a", "h", false, true, false, true},
        {"replace across directories", "d1/a", "d2/h", false, true, false},
        {"one name", "a", "a", false, true, true},
        {"one name spelled otherwise", "a", "d1/../a", false, true, true},
    };
#ifdef _WIN32
    // Wine takes two names of one file for one name: a rename onto the other
    // leaves both and answers true, replacing or not (Windows keeps to the
    // rules above). Only the cases of one name run there.
    const bool underWine = GetProcAddress(GetModuleHandleA("ntdll.dll"), "wine_get_version") != nullptr;
#else
    // A constant here, so that the loop and the closing skip below compile unchanged on both
    // platforms.
    const bool underWine = false;
#endif
    for (const Case& c : cases) {
        // Under Wine, this line drops the rows whose old name must vanish, and the next drops the
        // refusing row, whose old name stays. That leaves the two rows of one name.
        if (underWine && !c.fromStays) continue;
        if (underWine && c.failIfExists) continue;
        TempTree tree;
        // Both directories must exist before the links are made, as create_hard_link makes no
        // parent. "d1/../a" also needs d1 to resolve on POSIX.
        tree.dir("d1");
        tree.dir("d2");
        tree.file(c.from, "A");
        std::error_code error;
        // A third name elsewhere, so that one name spelled twice is also a
        // file of more than one name.
        fs::create_hard_link(tree.root() / c.from, tree.root() / "d2" / "third", error);
        if (error) GTEST_SKIP() << "no hard links here: " << error.message();
        // A second link is made only where `to` is really another name. "a" equals `from`, and
        // "d1/../a" leads back to it, so in those rows the name is already there.
        if (std::string(c.from) != c.to && std::string(c.to).find("..") == std::string::npos) {
            fs::create_hard_link(tree.root() / c.from, tree.root() / c.to, error);
        }
        std::error_code reason;
        // The optional lets the change of directory span just the rename. It is reset before the
        // checks, which build their paths from tree.root() and need no current directory.
        std::optional<OrvelTest::CurrentDirectory> inTree;
        if (c.relative) inTree.emplace(tree.root());
        const std::string from = c.relative ? c.from : tree.path(c.from);
        const std::string to = c.relative ? c.to : tree.path(c.to);
        EXPECT_EQ(File::rename(from, to, c.failIfExists, reason), c.moved) << c.what;
        inTree.reset();
        // Success must leave the reason empty. Comparing with std::errc goes by meaning rather
        // than by number, so one expectation serves the different system codes.
        EXPECT_TRUE(c.moved ? !reason : reason == std::errc::file_exists) << c.what << ": " << reason.message();
        EXPECT_EQ(fs::exists(tree.root() / c.from), c.fromStays) << c.what;
        // This holds for a refused row too: `to` is then still a link of the same file and reads
        // "A" just as after a move.
        EXPECT_EQ(contentOf(tree.root() / c.to), "A") << c.what;
    }
    // The skip comes last, so the rows that can run under Wine have run by now. A failure among
    // them still makes the test fail rather than count as skipped.
    if (underWine) GTEST_SKIP() << "under Wine a rename onto another name of the same file leaves both names";
}

// Eight threads each rename a file of their own onto one free name. Looking for the target and
// renaming as two separate steps could let two threads both find it free, so wins would be 2 and
// one file would be lost.
TEST(Rename, OfRacingRenamersOntoOneNameWithFailIfExistsExactlyOneWins) {
    TempTree tree;
    constexpr int racers = 8;
    for (int round = 0; round < 20; ++round) {
        // Writes the racers' files anew, since the previous round's winner moved one away. The
        // target carries the round number, so it is free at each start.
        for (int i = 0; i < racers; ++i) tree.file("r" + std::to_string(i), std::to_string(i));
        std::atomic<int> wins{0};
        std::vector<std::thread> threads;
        for (int i = 0; i < racers; ++i) {
            threads.emplace_back([&, i] {
                if (File::rename(tree.path("r" + std::to_string(i)), tree.path("won" + std::to_string(round)), true))
                    ++wins;
            });
        }
        // The threads use the tree, the counter and the round by reference, so they must end
        // before the results are read and before these go out of scope.
        for (auto& thread : threads) thread.join();
        ASSERT_EQ(wins.load(), 1);
        int left = 0;
        // Counts the sources still in place. With one winner 7 of the 8 remain; a loser whose file
        // vanished would lower this even if wins were right.
        for (int i = 0; i < racers; ++i) left += fs::exists(tree.root() / ("r" + std::to_string(i))) ? 1 : 0;
        ASSERT_EQ(left, racers - 1);  // every loser keeps its file
    }
}

TEST(Rename, ReplacesNoFileByADirectoryAndOnWindowsNoReadOnlyFile) {
    // Windows refuses both (ERROR_ACCESS_DENIED), also where a host would
    // not; POSIX refuses the first (ENOTDIR) and replaces a read-only file,
    // as its directory's permissions allow.
    struct Case {
        const char* what;
        bool fromDirectory;
        bool toReadOnly;
        bool refused;
        // The raw system number, compared through value(), with 0 for success. It differs by
        // platform, unlike the std::errc comparisons in the tests above.
        int reason;
    };
    // The Windows number is written out because its macro does not exist elsewhere, while both
    // arms of this choice are compiled on each platform.
    const int denied = onWindows ? 5 : ENOTDIR;  // ERROR_ACCESS_DENIED
    for (const Case& c : {Case{"a directory over a file", true, false, true, denied},
                          Case{"a file over a read-only file", false, true, onWindows, onWindows ? 5 : 0}}) {
        TempTree tree;
        if (c.fromDirectory) {
            tree.file("from/inner.txt", "I");
        } else {
            tree.file("from", "F");
        }
        tree.file("to", "T");
        const fs::path to = tree.root() / "to";
        // On Windows, taking away the owner's write permission sets the read-only attribute, which
        // is what makes the replacement fail there.
        if (c.toReadOnly) fs::permissions(to, fs::perms::owner_write, fs::perm_options::remove);
        std::error_code reason;
        const bool moved = File::rename(tree.path("from"), tree.path("to"), false, reason);
        // Write permission comes back before any check, so that a failing check cannot leave a
        // read-only file behind, which Windows would not delete. Where the rename went through,
        // this touches the file that was moved in, and adds nothing it lacks.
        if (c.toReadOnly) fs::permissions(to, fs::perms::owner_write, fs::perm_options::add);
        EXPECT_EQ(moved, !c.refused) << c.what;
        EXPECT_EQ(reason.value(), c.reason) << c.what << ": " << reason.message();
        if (c.refused) {
            EXPECT_EQ(contentOf(to), "T") << c.what;
            EXPECT_TRUE(fs::exists(tree.root() / "from")) << c.what;
        } else {
            EXPECT_EQ(contentOf(to), "F") << c.what;
        }
    }
}

TEST(CreateAll, MakesEveryMissingLevelAndTakesExistingOnesAsDone) {
    TempTree tree;
    tree.dir("have");
    // "have" exists and the three levels below it do not, so a single call has to pass from
    // existing levels to missing ones.
    const TreeResult made = Directory::createAll(tree.path("have/x/y/z"));
    EXPECT_TRUE(made.ok()) << made.error.message() << " at " << made.failedPath;
    EXPECT_TRUE(fs::is_directory(tree.root() / "have" / "x" / "y" / "z"));
    EXPECT_TRUE(Directory::createAll(tree.path("have/x/y/z")).ok());
    EXPECT_TRUE(Directory::createAll(tree.path("have/x/y/")).ok());
    // The path comes down to new/b. Only that directory is checked; whether "a" gets made on the
    // way is left open.
    EXPECT_TRUE(Directory::createAll(tree.path("new/./a/../b")).ok());
    EXPECT_TRUE(fs::is_directory(tree.root() / "new" / "b"));
}

TEST(CreateAll, AFileInTheWayFailsNamingIt) {
    TempTree tree;
    tree.file("dir/plain", "data");
    // The file stands once as the last level and once in the middle. In both cases failedPath must
    // be the file itself, so for "dir/plain/below/more" it is shorter than the path asked for.
    for (const char* relative : {"dir/plain", "dir/plain/below/more"}) {
        const TreeResult result = Directory::createAll(tree.path(relative));
        EXPECT_FALSE(result.ok()) << relative;
        EXPECT_TRUE(result.error) << relative;
        EXPECT_EQ(result.failedPath, tree.path("dir/plain")) << relative;
    }
    EXPECT_EQ(contentOf(tree.root() / "dir" / "plain"), "data");
    // An empty path counts as a failure, not as a path with nothing left to make.
    EXPECT_FALSE(Directory::createAll("").ok());
}

TEST(CreateAll, ALevelTheSystemCannotMakeFailsNamingIt) {
    TempTree tree;
    // A name of 300 bytes is over the 255 that common file systems allow for one level, while "ok"
    // before it can be made. The failure must name this level, not the full path ending in
    // "below", and "ok" is not taken back.
    const std::string tooLong = tree.path("ok/" + std::string(300, 'n'));
    const TreeResult result = Directory::createAll(tooLong + "/below");
    EXPECT_FALSE(result.ok());
    EXPECT_EQ(result.failedPath, tooLong);
    EXPECT_TRUE(Directory::exists(tree.path("ok")));  // the levels above it are made
}

#ifdef _WIN32
// Windows takes names such as NUL and CON for devices in whatever directory they are given. A
// device that answers to the name must not pass for an existing level, with or without a separator
// at the end.
TEST(CreateAll, ADeviceNameIsNoDirectoryMade) {
    TempTree tree;
    for (const char* relative : {"nul", "sub\\NUL", "sub\\con\\"}) {
        const TreeResult result = Directory::createAll(tree.path(relative));
        EXPECT_FALSE(result.ok()) << relative;
        EXPECT_TRUE(result.error) << relative;
        EXPECT_FALSE(Directory::exists(result.failedPath)) << relative << ": " << result.failedPath;
    }
}
#endif

TEST(CreateAll, ConcurrentCreatorsOfOnePathAllSucceed) {
    TempTree tree;
    for (int round = 0; round < 20; ++round) {
        // Seven levels, all new in each round, give the six threads a race at each one. A thread
        // that finds a level just made by another must take it as done and go on.
        const std::string path = tree.path("r" + std::to_string(round) + "/a/b/c/d/e/f");
        std::atomic<int> failed{0};
        std::vector<std::thread> threads;
        for (int i = 0; i < 6; ++i) {
            threads.emplace_back([&] {
                if (!Directory::createAll(path).ok()) ++failed;
            });
        }
        for (auto& thread : threads) thread.join();
        ASSERT_EQ(failed.load(), 0);
        ASSERT_TRUE(Directory::exists(path));
    }
}

TEST(RemoveAll, RemovesATreeAndCountsWhatItRemoved) {
    TempTree tree;
    tree.file("victim/a.txt", "a");
    tree.file("victim/sub/b.txt", "b");
    tree.file("victim/sub/deeper/c.txt", "c");
    tree.dir("victim/empty");
    tree.file("keep.txt", "k");
    // The count covers the start directory as well as its contents, and keep.txt, a sibling of the
    // start, shows that the removal stays below it.
    const TreeResult result = Directory::removeAll(tree.path("victim"));
    EXPECT_TRUE(result.ok()) << result.error.message() << " at " << result.failedPath;
    EXPECT_EQ(result.removed, 7u);  // three files and four directories, the start among them
    EXPECT_EQ(result.notRemoved, 0u);
    EXPECT_FALSE(fs::exists(tree.root() / "victim"));
    EXPECT_EQ(contentOf(tree.root() / "keep.txt"), "k");
}

TEST(RemoveAll, NothingThereIsSuccessAndRootsAndDotsAreRefused) {
    TempTree tree;
    tree.file("dir/f", "f");
    // Having nothing to remove is a success with a count of 0, so a caller need not look first or
    // may repeat a removal.
    const TreeResult missing = Directory::removeAll(tree.path("missing"));
    EXPECT_TRUE(missing.ok());
    EXPECT_EQ(missing.removed, 0u);
    const std::string separator = onWindows ? "\\" : "/";
    // The root of the current drive only where that drive is a throw-away
    // one (under Wine the current drive is Z:, the real root): a refusal that
    // failed must cost nothing.
    const auto throwAway = OrvelTest::environment("ORVEL_TEST_DRIVE");
    // Off Windows the bare separator is always among the refusals. On Windows it is tried only
    // when ORVEL_TEST_DRIVE is set.
    const bool rootIsSafe = !onWindows || throwAway.has_value();
    std::optional<OrvelTest::CurrentDirectory> onThrowAway;
    // The backslash is needed: a drive letter and colon alone mean that drive's current directory,
    // not its root. The object lives to the end of the test, so the bare separator below refers to
    // this drive.
    if (onWindows && throwAway) onThrowAway.emplace(OrvelTest::fromUtf8(*throwAway + "\\"));
    // Written out with the separator so that the dots reach removeAll as they are. The first names
    // dir itself and the second its parent, the whole test tree.
    std::vector<std::string> refusals = {tree.path("dir") + separator + ".", tree.path("dir") + separator + "..",
                                         std::string("")};
    if (rootIsSafe) refusals.push_back(separator);
    for (const std::string& refused : refusals) {
        const TreeResult result = Directory::removeAll(refused);
        EXPECT_FALSE(result.ok()) << refused;
        EXPECT_EQ(result.removed, 0u) << refused;
    }
    EXPECT_EQ(contentOf(tree.root() / "dir" / "f"), "f");
}

TEST(RemoveAll, RemovesLinksNeverWhatTheyLeadTo) {
    TempTree tree;
    tree.file("outside/precious.txt", "p");
    tree.file("victim/file.txt", "f");
    // The first link doubles as a probe: where it cannot be made the test is skipped, and from
    // then on a link that fails is an error.
    if (!tree.link("victim/to-outside", tree.path("outside"))) GTEST_SKIP() << "no links here";
    ASSERT_TRUE(tree.link("victim/to-file", tree.path("outside/precious.txt"), false));
    ASSERT_TRUE(tree.link("start-link", tree.path("outside")));

    // Here the start itself is a link. The link must go, while the directory it leads to keeps its
    // content, which the last check reads after both removals.
    const TreeResult viaLink = Directory::removeAll(tree.path("start-link"));
    EXPECT_TRUE(viaLink.ok()) << viaLink.error.message();
    // symlink_status looks at the link itself. A plain exists would follow it, and a link left
    // dangling would pass for removed.
    EXPECT_FALSE(fs::exists(fs::symlink_status(tree.root() / "start-link")));
    const TreeResult result = Directory::removeAll(tree.path("victim"));
    EXPECT_TRUE(result.ok()) << result.error.message() << " at " << result.failedPath;
    EXPECT_FALSE(fs::exists(fs::symlink_status(tree.root() / "victim")));
    EXPECT_EQ(contentOf(tree.root() / "outside" / "precious.txt"), "p");
}

namespace {

// Swaps a directory for a link to `outside` just before the removal opens
// it, moving the directory out of the tree.
struct Swap {
    // Compared as text with the path the removal hands over, so it must be spelled just as the
    // removal spells it.
    std::string directory;
    std::string outside;
    std::string aside;
    // Set once the link is in place. It stops a second swap and lets the test tell that the hook
    // did its work.
    bool swapped = false;
};

// The removal calls this with the path it is about to open and the context pointer it was given,
// here the Swap. Other paths are let through untouched.
void swapForLink(const std::string& path, void* context) {
    auto& swap = *static_cast<Swap*>(context);
    if (path != swap.directory || swap.swapped) return;
    std::error_code ignored;
    fs::rename(OrvelTest::fromUtf8(path), OrvelTest::fromUtf8(swap.aside), ignored);
    fs::create_directory_symlink(OrvelTest::fromUtf8(swap.outside), OrvelTest::fromUtf8(path), ignored);
    // The error tested is that of the last call. It covers a failed rename too: the directory
    // would then still hold the name, and the link could not be made.
    swap.swapped = !ignored;
}

}  // namespace

TEST(RemoveAll, ALinkSwappedInForADirectoryIsRemovedNotFollowed) {
    TempTree tree;
    tree.file("outside/precious.txt", "p");
    tree.file("victim/sub/inner.txt", "i");
    if (!tree.link("probe", tree.path("outside"))) GTEST_SKIP() << "no links here";
    Swap swap{OrvelTest::joined(tree.path("victim"), "sub"), tree.path("outside"), tree.path("aside")};
    // Calls the inner removal directly because it accepts the hook and its context, which the
    // public removeAll is not given here. The swap thus falls at one fixed moment instead of
    // depending on a race.
    const auto report = FileSys::Detail::removeTree(tree.path("victim"), swapForLink, &swap);
    // Without this check the test would also pass if the hook never met its directory, for
    // instance because of a different spelling.
    ASSERT_TRUE(swap.swapped);
    EXPECT_FALSE(report.firstError) << report.firstError.message() << " at " << report.firstFailedPath;
    EXPECT_EQ(contentOf(tree.root() / "outside" / "precious.txt"), "p");
    EXPECT_FALSE(fs::exists(fs::symlink_status(tree.root() / "victim")));
}

#ifndef _WIN32
TEST(RemoveAll, ARacingSwapperNeverMakesItRemoveAnythingOutside) {
    TempTree tree;
    constexpr int swapped = 8;
    for (int round = 0; round < 200; ++round) {
        tree.file("outside/precious.txt", "p");
        tree.file("outside/nested/also.txt", "a");
        // Each of the eight directories gets three subdirectories with a file, 24 files in all, so
        // the removal has work at several levels while the swapper runs.
        for (int s = 0; s < swapped; ++s) {
            for (int i = 0; i < 3; ++i)
                tree.file("victim/s" + std::to_string(s) + "/d" + std::to_string(i) + "/f", "x");
        }
        std::atomic<bool> done{false};
        std::thread swapper([&] {
            // Moves each directory out of the tree, puts a link to `outside`
            // in its place, and back, over and over.
            for (int s = 0; !done; s = (s + 1) % swapped) {
                const fs::path directory = tree.root() / "victim" / ("s" + std::to_string(s));
                const fs::path aside = tree.root() / ("aside" + std::to_string(s));
                // Errors are expected: the removal may already have taken the directory or the
                // link. The loop just goes on to the next one.
                std::error_code ignored;
                fs::rename(directory, aside, ignored);
                fs::create_directory_symlink(tree.root() / "outside", directory, ignored);
                std::this_thread::yield();
                // Removes the link and not its target. If the real directory still stands here
                // with content, the call fails and leaves it.
                fs::remove(directory, ignored);
                fs::rename(aside, directory, ignored);
            }
        });
        const TreeResult result = Directory::removeAll(tree.path("victim"));
        // Must come before the join, as the swapper loops until it sees this flag.
        done = true;
        swapper.join();
        (void)result;  // it may or may not get everything: the swapper keeps changing the tree
        ASSERT_EQ(contentOf(tree.root() / "outside" / "precious.txt"), "p") << "round " << round;
        ASSERT_EQ(contentOf(tree.root() / "outside" / "nested" / "also.txt"), "a") << "round " << round;
        std::error_code ignored;
        // The swapper may stop with directories in either place. Leftovers would carry over into
        // the next round, and a filled aside directory would make its rename fail.
        fs::remove_all(tree.root() / "victim", ignored);
        for (int s = 0; s < swapped; ++s) fs::remove_all(tree.root() / ("aside" + std::to_string(s)), ignored);
    }
}

TEST(RemoveAll, ReachesAnyDepthWithinAFewDescriptors) {
    TempTree tree;
    // 5,000 levels, far beyond a path the system takes at once, under a limit
    // that leaves the removal a handful of descriptors.
    constexpr int levels = 5000;
    // Runs in a child because the current directory and the descriptor limit belong to the whole
    // process. The returned number tells which step failed, and 0 means that the whole sequence
    // held.
    const int exit = OrvelTest::inChildWithin(120, [&] {
        std::string name = tree.path("deep");
        if (mkdir(name.c_str(), 0700) != 0 || chdir(name.c_str()) != 0) return 2;
        // Goes down one relative step at a time, since the full path would be about 5,000 × 21 =
        // 105,000 bytes long.
        for (int i = 0; i < levels; ++i) {
            if (mkdir("level-directory-name", 0700) != 0 || chdir("level-directory-name") != 0) return 3;
        }
        std::ofstream("bottom.txt") << "b";
        if (chdir(tree.path().c_str()) != 0) return 4;
        rlimit limit{};
        getrlimit(RLIMIT_NOFILE, &limit);
        // Lowers only the soft limit; the hard one is passed back as it was read. With 40
        // descriptors, a removal that held one open for each level would run out long before the
        // bottom.
        limit.rlim_cur = 40;
        if (setrlimit(RLIMIT_NOFILE, &limit) != 0) return 5;
        const TreeResult result = Directory::removeAll(tree.path("deep"));
        // 5,002 entries: the 5,000 levels, "deep" itself and bottom.txt.
        if (!result.ok() || result.removed != levels + 2) return 6;
        return access(tree.path("deep").c_str(), F_OK) == 0 ? 7 : 0;
    });
    EXPECT_EQ(exit, 0);
    EXPECT_FALSE(fs::exists(tree.root() / "deep"));
}

TEST(RemoveAll, RemovesWhatItCanAndSaysWhatStayed) {
    // Root is needed to change user, and the change is needed because root is not held back by the
    // directory's permissions.
    if (geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
    TempTree tree;
    tree.file("victim/locked/a.txt", "a");
    tree.file("victim/locked/b.txt", "b");
    tree.file("victim/free/c.txt", "c");
    tree.file("victim/d.txt", "d");
    // Removing an entry takes write permission on its directory, so 0555 here protects a.txt and
    // b.txt whatever their own permissions are. The directories opened up below let the other user
    // remove the rest.
    ASSERT_EQ(chmod(tree.path("victim/locked").c_str(), 0555), 0);
    fs::permissions(tree.root(), fs::perms::all);
    fs::permissions(tree.root() / "victim", fs::perms::all);
    fs::permissions(tree.root() / "victim" / "free", fs::perms::all);
    // As another user, the read-only directory keeps its two files, and so
    // itself and the start stay.
    const int exit = OrvelTest::asNobodyWithin(30, [&] {
        const TreeResult result = Directory::removeAll(tree.path("victim"));
        if (result.ok() || result.error != std::errc::permission_denied) return 2;
        // What stays is a.txt, b.txt, locked and victim; what goes is c.txt, free and d.txt.
        // Directories that could not be emptied count as not removed.
        if (result.notRemoved != 4 || result.removed != 3) return 3;
        // Only part of the path is checked, because the order in which a directory lists its
        // entries is not fixed and either file may fail first.
        return result.failedPath.find("locked") == std::string::npos ? 4 : 0;
    });
    EXPECT_EQ(exit, 0);
    EXPECT_TRUE(fs::exists(tree.root() / "victim" / "locked" / "a.txt"));
    EXPECT_FALSE(fs::exists(tree.root() / "victim" / "free"));
    EXPECT_FALSE(fs::exists(tree.root() / "victim" / "d.txt"));
    chmod(tree.path("victim/locked").c_str(), 0755);
}
#endif

#ifdef _WIN32
TEST(RemoveAll, RemovesLinksMadeOutsideNeverWhatTheyLeadTo) {
    // Links made for this test where it cannot make them (under Wine):
    // victim\\toOutside and victim\\sub\\toOutside lead to outside.
    const auto links = OrvelTest::environment("ORVEL_TEST_LINK_TREE");
    if (!links) GTEST_SKIP() << "no tree with links given";
    const std::string root = *links + "\\removal";
    // This uses up the tree that was handed in, so another run needs a fresh one.
    const TreeResult result = Directory::removeAll(root + "\\victim");
    EXPECT_EQ(contentOf(OrvelTest::fromUtf8(root + "\\outside\\precious.txt")), "p\n");
    EXPECT_EQ(contentOf(OrvelTest::fromUtf8(root + "\\outside\\nested\\also.txt")), "n\n");
    const bool underWine = GetProcAddress(GetModuleHandleA("ntdll.dll"), "wine_get_version") != nullptr;
    if (underWine) {
        // Wine would remove what the links lead to: they stay, and are said to.
        EXPECT_EQ(result.error.value(), ERROR_NOT_SUPPORTED) << result.error.message() << " at " << result.failedPath;
        EXPECT_EQ(result.notRemoved, 4u);  // two links, sub and victim
        EXPECT_EQ(result.removed, 1u);     // sub\\file.txt
        EXPECT_FALSE(File::exists(root + "\\victim\\sub\\file.txt"));
    } else {
        EXPECT_TRUE(result.ok()) << result.error.message() << " at " << result.failedPath;
        EXPECT_FALSE(File::exists(root + "\\victim"));
    }
}

TEST(RemoveAll, ClearsReadOnlyAttributesOnWindows) {
    TempTree tree;
    tree.file("victim/ro.txt", "r");
    tree.dir("victim/rodir");
    // Windows refuses to delete a file or directory with this attribute, so the removal has to
    // clear it first, for the directory as well as for the file.
    ASSERT_TRUE(SetFileAttributesA(tree.path("victim/ro.txt").c_str(), FILE_ATTRIBUTE_READONLY));
    ASSERT_TRUE(SetFileAttributesA(tree.path("victim/rodir").c_str(), FILE_ATTRIBUTE_READONLY));
    const TreeResult result = Directory::removeAll(tree.path("victim"));
    EXPECT_TRUE(result.ok()) << result.error.message() << " at " << result.failedPath;
    EXPECT_FALSE(fs::exists(tree.root() / "victim"));
}
#endif
