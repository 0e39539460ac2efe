// SPDX-License-Identifier: MIT
// What a derived manager can ask of the walk beyond the three hooks: pruning,
// depth and its limit, unreadable directories, links and file-system bounds.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <thread>

#include <orvel/filemanager/FileMgr.h>
#include <orvel/filesys/Directory.h>
#include <orvel/filesys/Path.h>
#include "filesys/Machine.h"
#include "support/RecordingMgr.h"
#include "support/TempTree.h"

#ifndef _WIN32
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

using FileSys::StringList;
using OrvelTest::count;
using OrvelTest::joined;
using OrvelTest::RecordingMgr;
using OrvelTest::sorted;
using OrvelTest::TempTree;
namespace fs = std::filesystem;

namespace {

// Records depths and what `enter` was asked, skips the names it is given.
struct Pruning : RecordingMgr {
    using RecordingMgr::RecordingMgr;
    // The path is recorded before the answer is worked out, so a refused directory shows up in
    // `asked` as well. `depth()` here is still that of the parent being read, not of the directory
    // asked about.
    bool enter(const std::string& path) override {
        asked.push_back(path);
        enterDepths.push_back(depth());
        // The name after the separator the walk put there (on POSIX a "\\" is
        // part of a name).
        const std::string name = path.substr(path.find_last_of(FileSys::Path::separator()) + 1);
        // Returning true lets the walk descend. With `skipped` empty, `find` gives `end()` at once
        // and nothing is refused.
        return std::find(skipped.begin(), skipped.end(), name) == skipped.end();
    }
    // The base is called first because the tests compare the `dirs` list it fills. The depth is
    // then added, one entry per call.
    void dir(const std::string& path) override {
        RecordingMgr::dir(path);
        dirDepths.push_back(depth());
    }
    void file(const std::string& name) override {
        RecordingMgr::file(name);
        fileDepths.push_back(depth());
    }
    // Path and reason are pushed in the same call, so the two lists keep equal length and the same
    // index speaks of the same failure.
    void unreadable(const std::string& path, std::error_code reason) override {
        unreadables.push_back(path);
        reasons.push_back(reason);
    }
    // Bare names compared whole, without wildcards. They must be set before `search()`, since
    // `enter` consults them during the walk.
    StringList skipped;
    StringList asked;
    StringList unreadables;
    std::vector<std::error_code> reasons;
    // One entry per hook call, in call order: `enterDepths[i]` belongs to `asked[i]`.
    std::vector<int> enterDepths, dirDepths, fileDepths;
};

}  // namespace

TEST(Prune, ASkippedDirectoryAndItsSubtreeAreNotVisited) {
    TempTree tree;
    tree.file("src/main.cpp");
    tree.file(".git/objects/deep.cpp");
    tree.file("build/gen/out.cpp");
    Pruning manager(tree.path());
    manager.skipped = {".git", "build"};
    manager.search();
    // Nothing asks this walk for an order, so both sides are sorted before they are compared.
    EXPECT_EQ(sorted(manager.dirs), sorted({tree.path(), joined(tree.path(), "src")}));
    EXPECT_EQ(manager.files, (StringList{"main.cpp"}));
    // Asked once per subdirectory met, with its full path; never beneath a pruned one.
    EXPECT_EQ(sorted(manager.asked),
              sorted({joined(tree.path(), ".git"), joined(tree.path(), "build"), joined(tree.path(), "src")}));
    EXPECT_EQ(manager.completions, 1);
}

// The tree is a chain with one subdirectory at each level, so the order of the calls is fixed
// without asking for a sorted walk.
TEST(Depth, EveryHookReadsTheDepthOfTheDirectoryBeingVisited) {
    TempTree tree;
    tree.file("top.h");
    tree.file("a/one.h");
    tree.file("a/b/two.h");
    Pruning manager(tree.path());
    manager.search();
    EXPECT_EQ(manager.dirDepths, (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(manager.fileDepths, (std::vector<int>{0, 1, 2}));
    // `enter` is asked from the parent: `a` while the start (depth 0) is read, `a/b` while `a`
    // (depth 1) is. The start itself is not asked about, hence two entries against three visits.
    EXPECT_EQ(manager.enterDepths, (std::vector<int>{0, 1}));
    // The depth is back at its initial value once the search is over.
    EXPECT_EQ(manager.depth(), 0);
}

// Each of the four chained directories holds exactly one file, so one expected number serves for
// both directories and files.
TEST(Depth, TheMaximumStopsTheDescent) {
    TempTree tree;
    tree.file("top.h");
    tree.file("a/one.h");
    tree.file("a/b/two.h");
    tree.file("a/b/c/three.h");
    struct Case {
        int levels;
        std::size_t directories;
    };
    // A limit of 0 visits the start alone, and 1 adds `a`; -1 means no limit and reaches all four.
    // The start is not asked about, so `enter` calls are one fewer than visits: for limit 2, three
    // visits and two questions (`a` and `a/b`).
    for (const Case c : {Case{0, 1}, Case{1, 2}, Case{2, 3}, Case{-1, 4}}) {
        Pruning manager(tree.path());
        manager.setMaxDepth(c.levels);
        manager.search();
        EXPECT_EQ(manager.dirs.size(), c.directories) << c.levels;
        EXPECT_EQ(manager.files.size(), c.directories) << c.levels;
        // Nothing below the limit is even asked about.
        EXPECT_EQ(manager.asked.size(), c.directories == 4 ? 3u : c.directories - 1) << c.levels;
    }
}

TEST(Links, WithoutFollowingADirectoryLinkIsNeitherEnteredNorAFile) {
    // The link leads out of the walked tree, so the link rule alone would enter it.
    TempTree tree;
    tree.file("walked/real/inside.h");
    tree.file("outside/far.h");
    // Link targets are relative to the directory holding the link, so `../outside` leads from
    // `walked` to its sibling. The link to a file passes false as the last argument.
    if (!tree.link("walked/toOutside", "../outside") || !tree.link("walked/toFile.h", "real/inside.h", false)) {
        GTEST_SKIP() << "links are not available here";
    }
    const std::string walked = tree.path("walked");
    // The default walk follows links. Running it first shows that the link can be entered at all,
    // so its absence from the second walk is due to the setting.
    RecordingMgr following(walked);
    following.search();
    // A directory reached through a link is reported under the path that was walked,
    // `walked/toOutside`, not under the path of its target.
    EXPECT_EQ(sorted(following.dirs), sorted({walked, joined(walked, "real"), joined(walked, "toOutside")}));
    EXPECT_EQ(sorted(following.files), (StringList{"far.h", "inside.h", "toFile.h"}));

    RecordingMgr manager(walked);
    manager.setFollowLinks(false);
    manager.search();
    EXPECT_EQ(sorted(manager.dirs), sorted({walked, joined(walked, "real")}));
    // `toFile.h` stays in the list: turning off following drops links to directories, while a link
    // to a file still counts as a file.
    EXPECT_EQ(sorted(manager.files), (StringList{"inside.h", "toFile.h"}));
}

#ifndef _WIN32
TEST(Errors, AnUnreadableDirectoryIsReportedOnceWithTheReason) {
    TempTree tree;
    tree.file("open/seen.h");
    tree.file("closed/hidden.h");
    // Left empty on purpose, because `fs::remove` deletes a directory only when nothing is in it.
    tree.dir("gone");
    // A hook removes "gone" after its parent was read, before the walk enters
    // it: as root too, it cannot be read.
    struct Remover : Pruning {
        using Pruning::Pruning;
        void dir(const std::string& path) override {
            Pruning::dir(path);
            // Depth 0 is the start alone, so the removal is tried once. By the time `gone` has its
            // turn, the walk already knows its name from the listing of the parent.
            if (depth() == 0) fs::remove(fs::path(path) / "gone");
        }
    } manager(tree.path());
    manager.search();
    EXPECT_EQ(manager.unreadables, (StringList{joined(tree.path(), "gone")}));
    ASSERT_EQ(manager.reasons.size(), 1u);
    EXPECT_EQ(manager.reasons[0], std::errc::no_such_file_or_directory);
    // `dir` is called for a directory even when listing it fails, so `gone` appears both among the
    // visited and among the unreadable.
    EXPECT_EQ(count(manager.dirs, joined(tree.path(), "gone")), 1);

    fs::permissions(tree.root() / "closed", fs::perms::none);
    // The second walk runs as another user, who must be able to pass through the tree's root to
    // reach `closed`. Without the added permissions the walk would fail at the start instead.
    fs::permissions(tree.root(), fs::perms::all, fs::perm_options::add);
    // Permission bits do not hold back root, so this walk has to run as an unprivileged user. Its
    // outcome comes back as a number, 0 when everything matched. `gone` was removed by the first
    // walk, which leaves `closed` as the only directory that can fail.
    auto walk = [&] {
        Pruning walker(tree.path());
        walker.search();
        const bool once = walker.unreadables == StringList{joined(tree.path(), "closed")};
        const bool reason = walker.reasons.size() == 1 && walker.reasons[0] == std::errc::permission_denied;
        const bool visited = count(walker.dirs, joined(tree.path(), "closed")) == 1;
        return once && reason && visited ? 0 : 1;
    };
    EXPECT_EQ(OrvelTest::asNobodyWithin(20, walk), 0);
}

TEST(Errors, AStartThatCannotBeListedIsReportedToo) {
    TempTree tree;
    Pruning manager(tree.path("missing"));
    manager.search();
    // The start gets its `dir` call before its listing fails, just like a directory met further
    // down.
    EXPECT_EQ(manager.dirs, (StringList{tree.path("missing")}));
    ASSERT_EQ(manager.reasons.size(), 1u);
    EXPECT_EQ(manager.reasons[0], std::errc::no_such_file_or_directory);
}

TEST(OneFileSystem, TheWalkStaysOnTheStartingDevice) {
    if (!fs::is_directory("/dev/shm")) GTEST_SKIP() << "no tmpfs at /dev/shm";
    TempTree tree;
    // The process id keeps apart the directories of test processes that run at the same time,
    // since `/dev/shm` is shared by the whole machine.
    const fs::path elsewhere = fs::path("/dev/shm") / ("orvel-xdev-" + std::to_string(getpid()));
    fs::create_directories(elsewhere / "deeper");
    std::ofstream(elsewhere / "far.h").put('x');
    tree.file("near/near.h");
    struct stat here {
    }, there{};
    stat(tree.path().c_str(), &here);
    stat(elsewhere.c_str(), &there);
    // The result is kept rather than checked here: `GTEST_SKIP` returns from the test, and that
    // must not happen before `elsewhere` is removed.
    const bool linked = tree.link("away", elsewhere.string());
    RecordingMgr roaming(tree.path());
    roaming.search();
    RecordingMgr staying(tree.path());
    staying.setOneFileSystem(true);
    staying.search();
    // Both walks are finished and only their recorded results are needed from here on. `TempTree`
    // does not cover this directory, so it is removed by hand before the first statement that can
    // leave the test.
    fs::remove_all(elsewhere);
    // With equal device numbers the link would cross no boundary, and the bounded walk could not
    // be told from the free one.
    if (!linked || here.st_dev == there.st_dev) GTEST_SKIP() << "no second file system to cross into";
    // The unbounded walk has to reach `far.h`; otherwise its absence from the bounded walk would
    // show nothing about the device rule.
    EXPECT_EQ(count(roaming.files, "far.h"), 1);
    // Neither `away` nor `deeper` is visited. The linked directory on the other device is not
    // entered at all, rather than entered and then left unlisted.
    EXPECT_EQ(sorted(staying.dirs), sorted({tree.path(), joined(tree.path(), "near")}));
    EXPECT_EQ(staying.files, (StringList{"near.h"}));
}

TEST(LinkGraph, LinksThatNeverCloseALoopAreWalkedOncePerDirectory) {
    // Sixteen levels of two links each to the next: 2^16 paths through the
    // graph, 17 directories. Each directory is entered at most twice.
    TempTree tree;
    constexpr int levels = 16;
    // The bound is inclusive: 16 levels of links need a 17th directory, `d16`, for the last pair
    // to point to.
    for (int level = 0; level <= levels; ++level) tree.file("d" + std::to_string(level) + "/x.h");
    for (int level = 0; level < levels; ++level) {
        const std::string next = "../d" + std::to_string(level + 1);
        ASSERT_TRUE(tree.link("d" + std::to_string(level) + "/a", next));
        ASSERT_TRUE(tree.link("d" + std::to_string(level) + "/b", next));
    }
    // A walk that followed each path would take far too long, so it runs in a child with a limit
    // of 20 seconds. The test then fails instead of hanging.
    const int status = OrvelTest::inChildWithin(20, [&] {
        RecordingMgr manager(tree.path());
        manager.search();
        // The bound is 1 + 2 * 17 = 35: the start once, and each of the 17 directories at most
        // twice.
        return manager.dirs.size() <= 1 + 2 * (levels + 1) ? 0 : 1;
    });
    EXPECT_EQ(status, 0) << (status == OrvelTest::timedOut ? "the walk did not end" : "too many directories");
}

TEST(LinkGraph, ABindMountLoopOfRealDirectoriesIsNotEntered) {
    // root/a/loop is the root itself, mounted there: a real directory, not a
    // link, that leads back to an ancestor. In a mount namespace of the child's
    // own, so that nothing outlives the test.
    TempTree tree;
    tree.file("a/inside.h");
    tree.dir("a/loop");
    // Different from the 0 and 1 returned by the walk's own check, so that lacking the right to
    // mount leads to a skip and not to a failure.
    constexpr int cannotMount = 77;
    const int status = OrvelTest::inChildWithin(20, [&] {
        // The order matters. `unshare` gives the child its own mount namespace, the recursive
        // `MS_PRIVATE` stops mounts made there from propagating back, and only then is the tree
        // bound onto `a/loop`. The `||` chain stops at the first refusal, so the bind mount is not
        // attempted without the two steps before it.
        if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            mount(tree.path().c_str(), tree.path("a/loop").c_str(), nullptr, MS_BIND, nullptr) != 0) {
            return cannotMount;
        }
        RecordingMgr manager(tree.path());
        manager.search();
        // The unsorted comparison is sound because there is one subdirectory per level. `a/loop`
        // must be missing altogether: it is recognized before its `dir` call, not after a first
        // round.
        return manager.dirs == StringList{tree.path(), joined(tree.path(), "a")} ? 0 : 1;
    });
    if (status == cannotMount) GTEST_SKIP() << "cannot make a bind mount here";
    EXPECT_EQ(status, 0) << (status == OrvelTest::timedOut ? "the walk did not end" : "wrong directories");
}

TEST(Backslash, ADirectoryWhoseNameHoldsABackslashIsWalkedWhole) {
    TempTree tree;
    // The literal stands for `x\/in.h`, a directory named `x\` with a file in it. Code that took
    // the backslash for a separator would look for a directory `x` and miss both files.
    tree.file("x\\/in.h");
    tree.file("x\\/deeper/more.h");
    RecordingMgr manager(tree.path());
    manager.addPattern("*.h");
    manager.search();
    // The expected paths are spelled out with `/` instead of being built by `joined`, so the
    // result does not depend on how that helper treats a trailing backslash.
    EXPECT_EQ(manager.dirs, (StringList{tree.path(), tree.path() + "/x\\", tree.path() + "/x\\/deeper"}));
    EXPECT_EQ(manager.files, (StringList{"in.h", "more.h"}));
}
#endif

namespace {

// Records every hook call, and stops the walk in the n-th call of `hook`.
struct Stopper : RecordingMgr {
    // `n` counts from 1: `n` = 1 stops in the first call of the named hook.
    Stopper(const std::string& root, std::string hook, int n) : RecordingMgr(root), hook_(std::move(hook)), n_(n) {}
    // The base records the event before `maybeStop` runs, so the call that stops is itself counted
    // in `stoppedAt`. The other hooks keep the same order.
    void dir(const std::string& path) override {
        RecordingMgr::dir(path);
        maybeStop("dir");
    }
    void file(const std::string& name) override {
        RecordingMgr::file(name);
        maybeStop("file");
    }
    bool enter(const std::string& path) override {
        events.push_back("enter " + path);
        maybeStop("enter");
        return true;
    }
    void unreadable(const std::string& path, std::error_code reason) override {
        RecordingMgr::unreadable(path, reason);
        events.push_back("unreadable " + path);
        maybeStop("unreadable");
    }
    void maybeStop(const std::string& hook) {
        // The countdown moves only when the name matches, because `||` does not evaluate `--n_`
        // otherwise. With "file" and 7, six calls bring `n_` to 1 and the seventh to 0, which
        // stops the walk. Later calls make it negative, so it cannot fire a second time.
        if (hook != hook_ || --n_ != 0) return;
        stop();
        stoppedAt = events.size();
    }
    std::string hook_;
    int n_;
    // Number of events recorded when the walk was stopped. 0 means that it was not stopped, since
    // the stopping call has already recorded its own event.
    std::size_t stoppedAt = 0;
};

}  // namespace

TEST(Stop, NoHookRunsAfterTheOneThatStoppedButDone) {
    TempTree tree;
    for (int i = 0; i < 6; ++i) {
        for (int j = 0; j < 4; ++j) tree.file("d" + std::to_string(i) + "/e" + std::to_string(j) + "/f.h");
    }
    tree.file("top.h");
    if (!OrvelTest::onWindows) {
        tree.dir("closed");
        fs::permissions(tree.root() / "closed", fs::perms::none);
    }
    // Taken before the first walk, as the base line for finding directories that a stopped walk
    // leaves open.
    const long handles = OrvelTest::openHandleCount();
    for (const auto& [hook, n] :
         {std::pair<const char*, int>{"dir", 1}, {"dir", 9}, {"file", 1}, {"file", 7}, {"enter", 1}, {"enter", 5}}) {
        Stopper manager(tree.path(), hook, n);
        manager.search();
        // Without this a case whose hook is called fewer than `n` times would run to the end, and
        // the count below would compare against 0. For "dir" with 1, the events are the start's
        // `dir` and "done": `stoppedAt` is 1 and the size 2.
        ASSERT_GT(manager.stoppedAt, 0u) << hook << " " << n;
        EXPECT_TRUE(manager.stopped());
        // Everything up to the call that stopped, then done alone.
        EXPECT_EQ(manager.events.size(), manager.stoppedAt + 1) << hook << " " << n;
        EXPECT_EQ(manager.events.back(), "done");
        // Descriptors on POSIX. On Windows a directory holds no handle (only its
        // path), and the slot measure moves with the readers' thread handles.
        if (!OrvelTest::onWindows) {
            EXPECT_EQ(OrvelTest::openHandleCount(), handles) << "a directory stays open";
        }
        // The next search runs whole.
        Stopper whole(tree.path(), "none", 1);
        // No hook passes the name "none" to `maybeStop`, so this walk cannot stop itself.
        whole.search();
        EXPECT_FALSE(whole.stopped());
        // The start, 6 directories `d*` and 24 directories `e*` make 31. `closed`, made only on
        // POSIX, is the 32nd and counts even when it cannot be listed.
        EXPECT_EQ(whole.dirs.size(), 32u - (OrvelTest::onWindows ? 1 : 0));
    }
}

TEST(Stop, AFindStartedFromAHookAndStoppedEndsOnlyThatFind) {
    TempTree tree;
    tree.file("outer/a/x.h");
    tree.file("outer/b/y.h");
    tree.file("inner/c/z.h");
    tree.file("inner/d/w.h");
    struct Nesting : RecordingMgr {
        Nesting(const std::string& root, std::string inner) : RecordingMgr(root), inner_(std::move(inner)) {}
        // The same object serves both walks, so this hook is entered again from within its own
        // `find` call. The path's prefix tells which walk is calling.
        void dir(const std::string& path) override {
            RecordingMgr::dir(path);
            if (path.find(inner_) == 0) {
                // The inner find stops at its first directory.
                stop();
                return;
            }
            if (!nested) {
                // Set before `find`, and only the first directory of the outer walk gets here. The
                // later ones go on without starting another inner walk.
                nested = true;
                find(inner_);
                // Read directly after `find` returns, while `stopped()` still answers for the
                // inner walk. After the outer search it answers for that one, and must be false.
                innerStopped = stopped();
            }
        }
        std::string inner_;
        bool nested = false;
        bool innerStopped = false;
    } manager(tree.path("outer"), tree.path("inner"));
    manager.search();
    EXPECT_TRUE(manager.innerStopped);
    EXPECT_FALSE(manager.stopped());
    EXPECT_EQ(count(manager.dirs, tree.path("inner")), 1);
    EXPECT_EQ(count(manager.dirs, joined(tree.path("inner"), "c")), 0);
    // The outer walk goes on to the end.
    EXPECT_EQ(
        count(manager.dirs, joined(tree.path("outer"), "a")) + count(manager.dirs, joined(tree.path("outer"), "b")), 2);
    // `done` ran once for the two walks together: the nested `find` does not add a completion of
    // its own.
    EXPECT_EQ(manager.completions, 1);
}

namespace {

// What a sorted walk of `directory` calls, by the tree itself: the directory,
// its files by pattern in byte order, `enter` for its subdirectories in byte
// order, then each of them.
void sortedModel(const fs::path& directory, const std::vector<std::string>& patterns, StringList& events) {
    // Builds the expected events straight from the file system, without the walk under test. It
    // assumes that `enter` refuses nothing and that the tree holds no links.
    const std::string path = OrvelTest::toUtf8(directory);
    events.push_back("dir " + path);
    std::vector<std::string> files;
    std::vector<std::string> subdirectories;
    // The iterator gives entries in no specified order, hence the two sorts below. `std::string`
    // compares its characters as unsigned bytes, which is the byte order wanted here.
    for (const auto& entry : fs::directory_iterator(directory)) {
        (entry.is_directory() ? subdirectories : files).push_back(OrvelTest::toUtf8(entry.path().filename()));
    }
    std::sort(files.begin(), files.end());
    std::sort(subdirectories.begin(), subdirectories.end());
    // Patterns form the outer loop, so all matches of the first come before those of the second.
    // For "*.h" and "*.cpp", `topzeta.h` precedes `top10.cpp`. A file that matched two patterns
    // would be listed twice.
    for (const std::string& pattern : patterns) {
        // Only patterns made of one leading `*` and literal text are understood; a pattern must
        // not be empty. "*.h" leaves ".h" as the ending to compare.
        const std::string ending = pattern.substr(1);  // "*.h" and the like
        for (const std::string& file : files) {
            if (file.size() >= ending.size() && file.compare(file.size() - ending.size(), ending.size(), ending) == 0) {
                events.push_back("file " + file);
            }
        }
    }
    // All `enter` calls of a directory come before the first visit beneath it, which is why this
    // and the recursion are two separate loops.
    for (const std::string& sub : subdirectories) events.push_back("enter " + joined(path, sub));
    for (const std::string& sub : subdirectories) sortedModel(OrvelTest::fromUtf8(joined(path, sub)), patterns, events);
}

}  // namespace

TEST(Sorted, FilesAndSubdirectoriesComeInByteOrder) {
    TempTree tree;
    // Names on which byte order differs from numeric or alphabetical order: 10, 9, Alpha, _under,
    // beta, then the name with the two-byte letter, and zeta. That letter starts with 0xc3, which
    // is above the 0x65 of the `e` in beta.
    for (const char* name : {"zeta", "Alpha", "beta", "_under", "10", "9", "b\xc3\xa9ta"}) {
        tree.file(std::string(name) + "/in.h");
        tree.file(std::string(name) + "/" + name + ".cpp");
        tree.file(std::string("top") + name + ".h");
        tree.file(std::string("top") + name + ".cpp");
    }
    tree.file("beta/deep/z.h");
    tree.file("beta/deep/a.h");
    StringList expected;
    sortedModel(tree.root(), {"*.h", "*.cpp"}, expected);
    struct Entering : RecordingMgr {
        using RecordingMgr::RecordingMgr;
        bool enter(const std::string& path) override {
            events.push_back("enter " + path);
            return true;
        }
    };
    // Run without readers and with eight of them: reading ahead may change how listings are
    // obtained, but not the order in which hooks are called.
    for (const unsigned threads : {0u, 8u}) {
        Entering manager(tree.path());
        manager.addPattern("*.h");
        manager.addPattern("*.cpp");
        manager.setSorted(true);
        manager.setReadAheadThreads(threads);
        manager.setReadersOnAnyMachine(true);
        manager.setHooksObserve(threads > 0);
        manager.search();
        StringList events = manager.events;
        // The model has no "done", so it is taken off before the comparison. The assertion makes
        // sure that nothing else is removed.
        ASSERT_EQ(events.back(), "done");
        events.pop_back();
        EXPECT_EQ(events, expected) << threads << " readers";
    }
}

TEST(Skipped, PrunedAndBeyondTheDepthLimitAreSaidWithTheirReason) {
    TempTree tree;
    for (const char* path : {"a/b/c/x.h", "a/node_modules/m.h", "a/refused/r.h", "d/e.h"}) tree.file(path);
    struct Account : RecordingMgr {
        using RecordingMgr::RecordingMgr;
        // A refusal by the hook is reported with the same reason as a declared pattern, `pruned`.
        bool enter(const std::string& path) override { return fs::path(path).filename() != "refused"; }
        void skipped(const std::string& path, FileManager::SkipReason reason) override {
            skips.push_back(fs::path(path).filename().string() + " " + std::to_string(static_cast<int>(reason)));
        }
        StringList skips;
    } manager(tree.path());
    manager.addPrune("node_*");
    // `a` is at depth 1 and `a/b` at 2, so `c` at depth 3 is the first one beyond the limit.
    manager.setMaxDepth(2);
    manager.search();
    using Reason = FileManager::SkipReason;
    const auto said = [](const char* name, Reason reason) {
        return std::string(name) + " " + std::to_string(static_cast<int>(reason));
    };
    EXPECT_EQ(sorted(manager.skips), sorted({said("node_modules", Reason::pruned), said("refused", Reason::pruned),
                                             said("c", Reason::depthLimit)}));
    // Visited, the start aside, and skipped: the five directories beneath it.
    EXPECT_EQ(manager.dirs.size() - 1 + manager.skips.size(), 6u);
}

TEST(Sorted, APatternMatchingEveryNameGivesTheFilesInByteOrderToo) {
    TempTree tree;
    // Made out of order, so that the platform's order is not byte order.
    for (const int i : {17, 3, 25, 8, 30, 1, 12, 21, 5, 28, 14, 9, 2, 19, 26, 6, 11, 23, 4, 16}) {
        tree.file("dir/f" + std::to_string(i) + ".txt");
        tree.file("dir/sub/g" + std::to_string(i));
    }
    for (const std::string directory : {"dir", "dir/sub"}) {
        // If the file system already lists in byte order, an unsorted walk would pass too, and the
        // test would prove nothing.
        const StringList listed = FileSys::Directory::listFiles(tree.path(directory), "*");
        if (listed == sorted(listed)) GTEST_SKIP() << "this file system lists " << directory << " in byte order";
    }
    // The empty string stands for adding no pattern at all. "*.*.*" has to match every name as
    // well, even `g17`, which has no dot.
    for (const char* pattern : {"", "*", "*.*.*"}) {
        for (const unsigned threads : {0u, 8u}) {
            RecordingMgr manager(tree.path("dir"));
            if (*pattern != '\0') manager.addPattern(pattern);
            manager.setSorted(true);
            manager.setReadAheadThreads(threads);
            manager.setReadersOnAnyMachine(true);
            manager.search();
            ASSERT_EQ(manager.files.size(), 40u) << pattern;
            // The 20 files of `dir` come before the 20 of `dir/sub`, and the order holds within a
            // directory. The list is therefore split at 20 and each half checked by itself.
            const StringList top(manager.files.begin(), manager.files.begin() + 20);
            const StringList beneath(manager.files.begin() + 20, manager.files.end());
            EXPECT_EQ(top, sorted(top)) << "pattern \"" << pattern << "\", " << threads << " readers";
            EXPECT_EQ(beneath, sorted(beneath)) << "pattern \"" << pattern << "\", " << threads << " readers";
        }
    }
}

namespace {

// Also records `skipped`, may stop in it, and refuses in `enter` the
// directories named "refused".
struct SkipStopper : Stopper {
    using Stopper::Stopper;
    bool enter(const std::string& path) override {
        // Called for its recording and its possible stop; its answer, which is true, is dropped.
        // This lets the walk be stopped in the very call that refuses, after which no `skipped`
        // may follow.
        Stopper::enter(path);
        return fs::path(path).filename() != "refused";
    }
    void skipped(const std::string& path, FileManager::SkipReason) override {
        events.push_back("skipped " + path);
        maybeStop("skipped");
    }
};

}  // namespace

TEST(Stop, NothingIsSaidSkippedAfterTheHookThatStopped) {
    TempTree tree;
    // `skipped` is called first for the top `refused`, twice for entries of `a`, then for
    // `a/b/refused`. The fifth call is therefore `d` and the sixth `e`: stopping there leaves
    // further entries of `c` that must not be reported.
    for (const char* path : {"a/refused/x.h", "a/b/refused/x.h", "a/b/c/d/x.h", "a/b/c/e/x.h", "a/b/c/f/x.h",
                             "a/node_modules/x.h", "a/refused2/x.h", "refused/x.h", "z/x.h"}) {
        tree.file(path);
    }
    // In byte order: `enter` is asked of a, refused and z, then of a's b,
    // refused and refused2 (node_modules is pruned by name); c is at the
    // depth limit, so d, e and f are skipped one after the other.
    for (const auto& [hook, n] : {std::pair<const char*, int>{"enter", 2},
                                  {"enter", 5},
                                  {"enter", 6},
                                  {"skipped", 1},
                                  {"skipped", 2},
                                  {"skipped", 5},
                                  {"skipped", 6}}) {
        SkipStopper manager(tree.path(), hook, n);
        manager.addPrune("node_*");
        manager.setMaxDepth(3);
        manager.setSorted(true);
        manager.search();
        // Proves that the n-th call happened, so that the event count below is measured from a
        // real stop.
        ASSERT_GT(manager.stoppedAt, 0u) << hook << " " << n;
        EXPECT_EQ(manager.events.size(), manager.stoppedAt + 1) << hook << " " << n << ": " << manager.events.back();
        EXPECT_EQ(manager.events.back(), "done");
    }
}

TEST(Prune, EveryDeclarativePatternCounts) {
    TempTree tree;
    for (const char* path : {"node_modules/a.h", "src/.git/b.h", "src/c.h", "src/x.tmp/d.h", "keep/e.h"}) {
        tree.file(path);
    }
    for (const unsigned threads : {0u, 8u}) {
        RecordingMgr manager(tree.path());
        // Each pattern is met by a directory of its own: `node_modules` at the top, `.git` one
        // level down, and `x.tmp` through the wildcard. If a later `addPrune` replaced an earlier
        // one, `a.h` or `b.h` would turn up.
        manager.addPrune("node_modules");
        manager.addPrune(".git");
        manager.addPrune("*.tmp");
        manager.setReadAheadThreads(threads);
        manager.setReadersOnAnyMachine(true);
        manager.setHooksObserve(threads > 0);
        manager.search();
        EXPECT_EQ(sorted(manager.files), (StringList{"c.h", "e.h"})) << threads << " readers";
        // The start, `src` and `keep`.
        EXPECT_EQ(manager.dirs.size(), 3u) << threads << " readers";
    }
}

TEST(Readers, NoneReadAheadUnaskedWhereReadingADirectoryKeepsItFromRemoval) {
    // There (Windows) a reader holding a directory could make a hook's
    // removal of it fail: readers run only where they are asked for.
    if (FileSys::Machine::readsLeaveDirectoriesRemovable()) GTEST_SKIP() << "readers may run unasked here";
    TempTree tree;
    for (int i = 0; i < 40; ++i) tree.file("d" + std::to_string(i) + "/x.h");
    // Its hooks take a while, as real work would: readers that run deliver.
    struct Slow : FileManager::FileMgr {
        using FileMgr::FileMgr;
        void dir(const std::string&) override {
            ++dirs;
            // The pause gives readers time to finish a listing before the walk needs it. Without
            // it a count of 0 could simply mean that the walk was faster.
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        void file(const std::string&) override {}
        void done() override {}
        int dirs = 0;
    };
    Slow unasked(tree.path());
    // Declaring that the hooks only observe is not by itself a request for readers here, so the
    // count must stay at 0.
    unasked.setHooksObserve(true);
    unasked.search();
    EXPECT_EQ(unasked.dirs, 41);
    EXPECT_EQ(unasked.readAheadCount(), 0u);
    // Asked for, they run, and would be seen.
    std::size_t delivered = 0;
    // Whether a reader gets ahead of the walk depends on scheduling, so up to five runs are
    // allowed and the first delivery ends the loop.
    for (int run = 0; run < 5 && delivered == 0; ++run) {
        Slow asked(tree.path());
        asked.setHooksObserve(true);
        asked.setReadAheadThreads(2);
        asked.setReadersOnAnyMachine(true);
        asked.search();
        delivered = asked.readAheadCount();
    }
    // Shows that `readAheadCount()` does count deliveries, which gives the 0 above its meaning.
    EXPECT_GT(delivered, 0u);
}

TEST(Sorted, TheDepthLimitsSkippedCallsComeInByteOrderToo) {
    TempTree tree;
    // Made out of order, so that the platform's order is not byte order.
    for (const int i : {17, 3, 25, 8, 30, 1, 12, 21, 5, 28, 14, 9, 2, 19, 26, 6, 11, 23, 4, 16}) {
        tree.dir("top/d" + std::to_string(i) + "/below");
    }
    StringList listed;
    for (const std::string& name : FileSys::Directory::listDirectories(tree.path("top"), "*")) {
        // The entries for the directory itself and its parent are left out, since the walk does
        // not report them and they would distort the check for byte order.
        if (name != "." && name != "..") listed.push_back(name);
    }
    if (listed == sorted(listed)) GTEST_SKIP() << "this file system lists in byte order";
    struct Skips : RecordingMgr {
        using RecordingMgr::RecordingMgr;
        void skipped(const std::string& path, FileManager::SkipReason) override { skips.push_back(path); }
        StringList skips;
    };
    // Limit 0 skips the 20 directories `d*` themselves; limit 1 visits them and skips the one
    // `below` in each, so 20 calls are expected either way. Comparing whole paths works for both:
    // `/` (0x2f) is below the digits, so `d1/below` precedes `d11/below` just as `d1` precedes
    // `d11`.
    for (const int levels : {0, 1}) {
        for (const unsigned threads : {0u, 8u}) {
            Skips manager(tree.path("top"));
            manager.setMaxDepth(levels);
            manager.setSorted(true);
            manager.setReadAheadThreads(threads);
            manager.setReadersOnAnyMachine(true);
            manager.search();
            EXPECT_EQ(manager.skips.size(), 20u) << levels << " levels, " << threads << " readers";
            EXPECT_EQ(manager.skips, sorted(manager.skips)) << levels << " levels, " << threads << " readers";
        }
    }
}

namespace {

// Records what the hooks are told of links: "file NAME LINK", "dir PATH
// THROUGH", "enter PATH THROUGH", "skipped PATH DEPTH THROUGH".
struct LinkWatcher : RecordingMgr {
    using RecordingMgr::RecordingMgr;
    // The hooks of this type write to `said` alone and do not call the base, so `dirs` and `files`
    // stay empty and "done" does not appear in `said`.
    void file(const std::string& name) override {
        said.push_back("file " + name + " " + std::to_string(static_cast<int>(fileLink())));
    }
    void dir(const std::string& path) override {
        said.push_back("dir " + path + " " + std::to_string(reachedThroughLink()));
        // The kind of link belongs to the file being reported. Were it still set during a later
        // `dir`, this extra line would break the comparison with the expected list.
        if (fileLink() != FileSys::LinkKind::none) said.push_back("a file's link in dir");
    }
    bool enter(const std::string& path) override {
        said.push_back("enter " + path + " " + std::to_string(reachedThroughLink()));
        return fs::path(path).filename() != "refused";
    }
    void skipped(const std::string& path, FileManager::SkipReason) override {
        // The depth is that of the directory in which the skipped one was found, not the depth it
        // would have had itself.
        said.push_back("skipped " + path + " " + std::to_string(depth()) + " " + std::to_string(reachedThroughLink()));
    }
    StringList said;
};

}  // namespace

TEST(Links, AHookTellsALinkFromAFileAndAPathReachedThroughALink) {
    TempTree tree;
    tree.file("walked/plain.h");
    tree.file("walked/real/in.h");
    tree.dir("walked/refused");
    tree.file("outside/keep/build/o.h");
    // Five kinds of link are needed: to a file, to nothing, to itself, out of the tree, and to a
    // sibling directory. `start` is a link to the whole tree, and the walk begins there.
    if (!tree.link("walked/toFile.h", "plain.h", false) || !tree.link("walked/dangling.h", "missing.h", false) ||
        !tree.link("walked/loop.h", "loop.h", false) || !tree.link("walked/keeplink", "../outside/keep") ||
        !tree.link("walked/zlink", "real") || !tree.link("start", "walked")) {
        GTEST_SKIP() << "links are not available here";
    }
    using Link = FileSys::LinkKind;
    const auto file = [](const char* name, Link link) {
        return std::string("file ") + name + " " + std::to_string(static_cast<int>(link));
    };
    // The start is itself a link, yet its hooks report 0: only links met during the walk count as
    // being reached through one.
    const std::string start = tree.path("start");
    // Once `keeplink` is entered, everything beneath it reports 1, also `build`, which is a real
    // directory inside the link's target.
    const std::string keep = joined(start, "keeplink");
    const std::string real = joined(start, "real");
    // In byte order: the start's files, then `enter` of keeplink, real,
    // refused and zlink; keeplink's visit comes through the link, real's does
    // not; refused is skipped from the start (depth 0, not through a link),
    // and so is zlink, once real was visited (it leads there).
    const StringList expected{"dir " + start + " 0",
                              file("dangling.h", Link::toNothing),
                              file("loop.h", Link::toNothing),
                              file("plain.h", Link::none),
                              file("toFile.h", Link::toFile),
                              "enter " + keep + " 0",
                              "enter " + real + " 0",
                              "enter " + joined(start, "refused") + " 0",
                              "skipped " + joined(start, "refused") + " 0 0",
                              "enter " + joined(start, "zlink") + " 0",
                              "dir " + keep + " 1",
                              "enter " + joined(keep, "build") + " 1",
                              "dir " + joined(keep, "build") + " 1",
                              file("o.h", Link::none),
                              "dir " + real + " 0",
                              file("in.h", Link::none),
                              "skipped " + joined(start, "zlink") + " 0 0"};
    for (const unsigned threads : {0u, 8u}) {
        LinkWatcher manager(start);
        manager.setSorted(true);
        manager.setReadAheadThreads(threads);
        manager.setReadersOnAnyMachine(true);
        manager.search();
        EXPECT_EQ(manager.said, expected) << threads << " readers";
        // After the search both queries are back to their neutral answers, so nothing of the last
        // file or directory lingers.
        EXPECT_EQ(manager.fileLink(), Link::none);
        EXPECT_FALSE(manager.reachedThroughLink());
    }
}

#ifndef _WIN32
TEST(Errors, AnEntryWhoseKindCannotBeLearnedIsUnreadableNeverAFile) {
    TempTree tree;
    tree.file("walked/seen.h");
    tree.file("closed/inner/x.h");
    tree.file("closed/f.h");
    // Both links point into `closed`, so finding out what they lead to is denied. The target of
    // `dangling.h` is plainly absent, which is a known answer, and it still counts as a file.
    if (!tree.link("walked/intoClosed", "../closed/inner") ||
        !tree.link("walked/fileInClosed.h", "../closed/f.h", false) ||
        !tree.link("walked/dangling.h", "missing.h", false)) {
        GTEST_SKIP() << "links are not available here";
    }
    fs::permissions(tree.root() / "closed", fs::perms::none);
    fs::permissions(tree.root(), fs::perms::all, fs::perm_options::add);
    const std::string walked = tree.path("walked");
    // Not following makes no difference to the expectation: the kind of target has to be learned
    // in either mode to tell a file from a directory.
    for (const bool follow : {true, false}) {
        for (const unsigned threads : {0u, 8u}) {
            // Only a number comes back from the other process, so each check has its own value
            // from 1 to 5 and a failure names the one that did not hold.
            const auto walk = [&] {
                Pruning manager(walked);
                manager.setFollowLinks(follow);
                manager.setSorted(true);
                manager.setReadAheadThreads(threads);
                manager.setReadersOnAnyMachine(true);
                manager.search();
                // The walk is sorted, so the order is fixed: `f` comes before `i`.
                if (manager.unreadables != StringList{joined(walked, "fileInClosed.h"), joined(walked, "intoClosed")}) {
                    return 1;
                }
                for (const std::error_code& reason : manager.reasons) {
                    if (reason != std::errc::permission_denied) return 2;
                }
                if (sorted(manager.files) != StringList{"dangling.h", "seen.h"}) return 3;
                if (manager.dirs != StringList{walked}) return 4;
                return manager.unlistedCount() == 2 ? 0 : 5;
            };
            EXPECT_EQ(OrvelTest::asNobodyWithin(20, walk), 0)
                << "following " << follow << ", " << threads << " readers";
        }
    }
}
#endif

#ifndef _WIN32
namespace {

// Whether another thread could take standard output's lock just now.
bool standardOutputFree() {
    bool free = false;
    // The lock of a stdio stream is recursive: the thread that holds it would get it again and see
    // it as free. Only a different thread can tell, and `join` makes sure it has written `free`
    // before the value is read.
    std::thread([&] {
        free = ftrylockfile(stdout) == 0;
        // Given back at once by the thread that took it; otherwise the probe itself would leave
        // the stream locked for everyone else.
        if (free) funlockfile(stdout);
    }).join();
    return free;
}

// Records, for each hook, whether standard output was left free while it ran.
struct OutputWatching : RecordingMgr {
    using RecordingMgr::RecordingMgr;
    void dir(const std::string& path) override {
        RecordingMgr::dir(path);
        // Pushed after the base has recorded its own event, so each hook leaves a pair: what was
        // called, then the state of the lock during that call.
        events.push_back(standardOutputFree() ? "free" : "held");
    }
    void file(const std::string& name) override {
        RecordingMgr::file(name);
        events.push_back(standardOutputFree() ? "free" : "held");
    }
    bool enter(const std::string& path) override {
        events.push_back("enter " + path);
        events.push_back(standardOutputFree() ? "free" : "held");
        return true;
    }
};

}  // namespace

TEST(StandardOutput, HeldForADirectorysLinesOnlyWhereAskedAndNeverWhileAHookDecides) {
    TempTree tree;
    tree.file("top.h");
    tree.file("sub/inner.h");
    for (const bool hold : {true, false}) {
        OutputWatching manager(tree.path());
        manager.setHooksObserve(true);
        // The only setting that differs between the two runs, so a change from "free" to "held"
        // can come from nothing else.
        manager.setHoldStandardOutput(hold);
        manager.setSorted(true);
        manager.search();
        // Held for `dir` and `file` where asked; free for `enter`, which
        // decides, and after the search; never held unasked (a hook may wait
        // for a thread that prints).
        const std::string lines = hold ? "held" : "free";
        const StringList expected{"dir " + tree.path(),
                                  lines,
                                  "file top.h",
                                  lines,
                                  "enter " + joined(tree.path(), "sub"),
                                  "free",
                                  "dir " + joined(tree.path(), "sub"),
                                  lines,
                                  "file inner.h",
                                  lines,
                                  "done"};
        EXPECT_EQ(manager.events, expected) << "holding " << hold;
        // Checked from outside any hook: the lock taken for the last directory's lines must have
        // been released by the time `search()` returns.
        EXPECT_TRUE(standardOutputFree());
    }
}
#endif
