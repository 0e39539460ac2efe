// SPDX-License-Identifier: MIT
// The walk under what a real system throws at it: links swapped in after a
// directory was listed, descriptor limits, paths longer than the system
// takes, directories that change or go after they were read ahead, and the
// threads it may start. CTest runs this suite with read-ahead off, by
// default and on four threads; every expectation holds for each.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <thread>

#include <orvel/filemanager/FileMgr.h>
#include <orvel/filesys/Directory.h>
#include <orvel/filesys/Path.h>
#include "support/RecordingMgr.h"
#include "support/TempTree.h"

#ifndef _WIN32
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#ifdef __linux__
#include <sched.h>
#include <sys/inotify.h>
#include <sys/mount.h>
#endif
#endif

using FileSys::StringList;
using OrvelTest::count;
using OrvelTest::joined;
using OrvelTest::RecordingMgr;
using OrvelTest::sorted;
using OrvelTest::TempTree;
namespace fs = std::filesystem;

TEST(Siblings, EnterReadsTheParentsDepthForEverySibling) {
    TempTree tree;
    tree.file("a/deep/x.h");
    tree.file("b/y.h");
    struct Depths : RecordingMgr {
        using RecordingMgr::RecordingMgr;
        bool enter(const std::string& path) override {
            entered.push_back(fs::path(path).filename().string() + "@" + std::to_string(depth()));
            return true;
        }
        StringList entered;
    } manager(tree.path());
    manager.search();
    EXPECT_EQ(sorted(manager.entered), (StringList{"a@0", "b@0", "deep@1"}));
}

TEST(Siblings, ANestedSearchFromAHookLeavesTheOuterDepth) {
    TempTree tree;
    tree.file("a/deep/x.h");
    tree.file("b/y.h");
    tree.file("other/o/p/q.h");
    struct Nesting : RecordingMgr {
        Nesting(const std::string& root, std::string other) : RecordingMgr(root), other_(std::move(other)) {}
        void dir(const std::string& path) override {
            RecordingMgr::dir(path);
            const int before = depth();
            if (path.find("other") == std::string::npos && depth() == 1) find(other_);
            if (depth() != before) wrong.push_back(path);
        }
        bool enter(const std::string& path) override {
            if (path.find("other") == std::string::npos) depthsInEnter.push_back(depth());
            return path.find(other_) == 0 || fs::path(path).filename() != "other";
        }
        std::string other_;
        StringList wrong;
        std::vector<int> depthsInEnter;
    } manager(tree.path(), tree.path("other"));
    manager.search();
    EXPECT_TRUE(manager.wrong.empty());
    // a, b (depth 0) and a's child (depth 1), each asked at the parent's depth.
    EXPECT_EQ(sorted({std::to_string(manager.depthsInEnter.at(0)), std::to_string(manager.depthsInEnter.at(1))}),
              (StringList{"0", "0"}));
    EXPECT_EQ(manager.depthsInEnter.back(), 1);
}

TEST(Patterns, APatternWithADirectoryPartListsWhatTheListingGives) {
    TempTree tree;
    tree.file("sub/a.h");
    tree.file("sub/b.cpp");
    tree.file("top.h");
    RecordingMgr manager(tree.path());
    manager.addPattern(std::string("sub") + FileSys::Path::separator() + "*.h");
    manager.setMaxDepth(0);
    manager.search();
    EXPECT_EQ(manager.files, FileSys::Directory::listFiles(tree.path(), std::string("sub/*.h")));
    EXPECT_EQ(manager.files, (StringList{"a.h"}));
}

TEST(ReadAhead, TheLibrarysOwnManagersPrintTheSameWithAndWithoutIt) {
    // Their `enter` lets everything in, so readers run ahead down the tree.
    TempTree tree;
    for (int a = 0; a < 6; ++a) {
        for (int b = 0; b < 6; ++b) {
            for (int c = 0; c < 4; ++c) {
                tree.file("a" + std::to_string(a) + "/b" + std::to_string(b) + "/c" + std::to_string(c) + "/f" +
                          std::to_string(c) + (c % 2 == 0 ? ".h" : ".cpp"));
            }
        }
    }
    const auto print = [&](unsigned threads, int maxDepth) {
        return OrvelTest::captureStdout([&] {
            FileManager::FileMgr base(tree.path());
            base.addPattern("*.h");
            base.addPattern("*.cpp");
            FileManager::AppSpecificFileMgr derived(tree.path());
            for (FileManager::FileMgr* manager : {&base, static_cast<FileManager::FileMgr*>(&derived)}) {
                manager->setReadAheadThreads(threads);
                manager->setMaxDepth(maxDepth);
                manager->search();
            }
        });
    };
    for (const int maxDepth : {-1, 1, 2}) {
        const std::string alone = print(0, maxDepth);
        for (int run = 0; run < 10; ++run) EXPECT_EQ(print(4, maxDepth), alone) << "depth " << maxDepth;
    }
}

#ifndef _WIN32

TEST(Links, TheLinkRuleGoesToTheEntryItBelongsTo) {
    // Files and a real directory between two links to that same directory: the
    // real one is always entered, a link only while its target was not.
    TempTree tree;
    tree.file("real/in.h");
    tree.file("f1.h");
    tree.file("f2.h");
    tree.file("zother/z.h");
    ASSERT_TRUE(tree.link("link1", "real"));
    ASSERT_TRUE(tree.link("link2", "real"));
    RecordingMgr manager(tree.path());
    manager.search();
    const StringList order = FileSys::Directory::listDirectories(tree.path(), "*.*");
    const auto at = [&](const char* name) { return std::find(order.begin(), order.end(), name) - order.begin(); };
    EXPECT_EQ(count(manager.dirs, tree.path("real")), 1);
    EXPECT_EQ(count(manager.dirs, tree.path("zother")), 1);
    // Only the first of the three ways to "real" that comes before it is a link may lead in.
    const long linksBefore = (at("link1") < at("real") ? 1 : 0) + (at("link2") < at("real") ? 1 : 0);
    EXPECT_EQ(count(manager.dirs, tree.path("link1")) + count(manager.dirs, tree.path("link2")),
              std::min(linksBefore, 1L));
}

TEST(Links, TheChildrenOfTheRootAreJoinedWithOneSeparator) {
    RecordingMgr manager("/");
    manager.setMaxDepth(1);
    manager.search();
    ASSERT_GT(manager.dirs.size(), 1u);
    EXPECT_EQ(manager.dirs.front(), "/");
    for (std::size_t i = 1; i < manager.dirs.size(); ++i) {
        EXPECT_EQ(manager.dirs[i].rfind("//", 0), std::string::npos) << manager.dirs[i];
        EXPECT_EQ(std::count(manager.dirs[i].begin(), manager.dirs[i].end(), '/'), 1) << manager.dirs[i];
    }
}

namespace {

// Swaps `root/d` for a link to `elsewhere` from the first hook that runs
// for a sibling of d, after root was listed.
struct Swapper : RecordingMgr {
    Swapper(const std::string& root, std::string elsewhere) : RecordingMgr(root), elsewhere_(std::move(elsewhere)) {}
    void dir(const std::string& path) override {
        RecordingMgr::dir(path);
        if (swapped || fs::path(path).parent_path() != fs::path(startPath())) return;
        if (fs::path(path).filename() == "d") return;
        swapped = true;
        fs::rename(fs::path(startPath()) / "d", fs::path(startPath()) / "moved");
        fs::create_directory_symlink(elsewhere_, fs::path(startPath()) / "d");
    }
    std::string elsewhere_;
    bool swapped = false;
};

}  // namespace

TEST(Links, ADirectorySwappedForALinkAfterItWasListedIsTakenForTheLink) {
    for (const bool follow : {false, true}) {
        TempTree tree;
        tree.file("outside/secret.h");
        for (const char* sibling : {"a", "b", "c", "e", "f"}) tree.file(std::string("walked/") + sibling + "/s.h");
        tree.file("walked/d/inside.h");
        Swapper manager(tree.path("walked"), tree.path("outside"));
        manager.setFollowLinks(follow);
        manager.search();
        ASSERT_TRUE(manager.swapped);
        // d comes before or after the sibling that swapped it; once it is a
        // link, it is followed only when links are.
        const bool metAsLink = count(manager.dirs, tree.path("walked/d")) == 1 && count(manager.files, "inside.h") == 0;
        if (!follow) {
            EXPECT_EQ(count(manager.files, "secret.h"), 0) << "the walk left its tree";
            EXPECT_FALSE(metAsLink);
        } else if (metAsLink) {
            EXPECT_EQ(count(manager.files, "secret.h"), 1);
        }
        EXPECT_TRUE(manager.unreadables.empty());
    }
}

TEST(Links, ADirectorySwappedForALinkToASiblingWalkedAlreadyIsNotEnteredAgain) {
    using Reason = FileManager::SkipReason;
    for (const bool follow : {true, false}) {
        TempTree tree;
        tree.file("walked/a/a.h");
        tree.file("walked/a/deep/d.h");
        tree.file("walked/b/b.h");
        // While a is visited (b listed, not yet opened), b becomes a link to a.
        struct SwapInLink : RecordingMgr {
            using RecordingMgr::RecordingMgr;
            void dir(const std::string& path) override {
                RecordingMgr::dir(path);
                if (fs::path(path).filename() != "a") return;
                const fs::path start(startPath());
                fs::rename(start / "b", start / "moved");
                fs::create_directory_symlink(start / "a", start / "b");
            }
            void skipped(const std::string& path, FileManager::SkipReason reason) override {
                skips.emplace_back(path, reason);
            }
            std::vector<std::pair<std::string, FileManager::SkipReason>> skips;
        } manager(tree.path("walked"));
        manager.setSorted(true);
        manager.setFollowLinks(follow);
        manager.search();
        EXPECT_EQ(manager.dirs, (StringList{tree.path("walked"), tree.path("walked/a"), tree.path("walked/a/deep")}))
            << "follow " << follow;
        EXPECT_EQ(count(manager.files, "a.h"), 1) << "follow " << follow;
        const std::vector<std::pair<std::string, Reason>> said{
            {tree.path("walked/b"), follow ? Reason::linkTargetEntered : Reason::linkNotFollowed}};
        EXPECT_EQ(manager.skips, said) << "follow " << follow;
    }
}

namespace {

// Runs `walk` in a child process whose descriptor limit is `limit`.
int withDescriptorLimit(rlim_t limit, const std::function<int()>& walk) {
    return OrvelTest::inChildWithin(120, [&] {
        rlimit bounds{};
        getrlimit(RLIMIT_NOFILE, &bounds);
        bounds.rlim_cur = std::min(limit, bounds.rlim_max);
        if (setrlimit(RLIMIT_NOFILE, &bounds) != 0) return 125;
        return walk();
    });
}

// A chain of `levels` directories "m", each also holding the leaves "x" and
// "y" with a file each: every level has three subdirectories.
void makeBranchingChain(const std::string& root, int levels) {
    int fd = open(root.c_str(), O_RDONLY | O_DIRECTORY);
    for (int level = 0; level < levels && fd >= 0; ++level) {
        for (const char* leaf : {"x", "y"}) {
            mkdirat(fd, leaf, 0755);
            const int leafFd = openat(fd, leaf, O_RDONLY | O_DIRECTORY);
            close(openat(leafFd, "f.h", O_CREAT | O_WRONLY, 0644));
            close(leafFd);
        }
        mkdirat(fd, "m", 0755);
        const int next = openat(fd, "m", O_RDONLY | O_DIRECTORY);
        close(fd);
        fd = next;
    }
    if (fd >= 0) close(fd);
}

// Every call the walk makes of `root`, as events.
StringList walkEvents(const std::string& root) {
    RecordingMgr manager(root);
    manager.addPattern("*.h");
    manager.search();
    StringList events = manager.events;
    for (const std::string& path : manager.unreadables) events.push_back("unreadable " + path);
    return events;
}

}  // namespace

TEST(DescriptorLimits, TheWalkIsTheSameUnderAnyLimit) {
    TempTree tree;
    tree.dir("deep");
    makeBranchingChain(tree.path("deep"), 500);
    for (int i = 0; i < 300; ++i) tree.file("wide/d" + std::to_string(i) + "/in" + std::to_string(i) + ".h");
    for (const char* shape : {"deep", "wide"}) {
        const StringList expected = walkEvents(tree.path(shape));
        ASSERT_EQ(count(expected, "file f.h"), std::string(shape) == "deep" ? 1000 : 0);
        for (const rlim_t limit : {16, 64, 300, 1024}) {
            const int status =
                withDescriptorLimit(limit, [&] { return walkEvents(tree.path(shape)) == expected ? 0 : 1; });
            EXPECT_EQ(status, 0) << shape << " under a limit of " << limit;
        }
    }
}

TEST(DescriptorLimits, SearchesAtOnceNearTheLimitWaitForEachOtherRatherThanFail) {
    TempTree tree;
    for (int i = 0; i < 8; ++i) tree.file("t/d" + std::to_string(i) + "/e/f/g/in.h");
    const StringList expected = walkEvents(tree.path("t"));
    // Eight searches at once, where the descriptors free hold the least of
    // a few only: the others wait their turn, and none finds a directory
    // unreadable for want of one.
    constexpr int searchers = 8;
    for (const rlim_t limit : {16, 64}) {
        const int status = withDescriptorLimit(limit, [&] {
            std::atomic<int> wrong{0};
            std::vector<std::thread> threads;
            for (int t = 0; t < searchers; ++t) {
                threads.emplace_back([&] {
                    for (int round = 0; round < 40; ++round) {
                        if (walkEvents(tree.path("t")) != expected) ++wrong;
                    }
                });
            }
            for (auto& thread : threads) thread.join();
            return wrong.load();
        });
        EXPECT_EQ(status, 0) << "searches that went wrong under a limit of " << limit;
    }
}

namespace {

// A chain with a file "f.h" at every level but the last, in tree/chain.
struct LongChain {
    LongChain(const TempTree& tree, int levels)
        : root((fs::create_directory(tree.path("chain")), tree.path("chain"))), chain(root, levels, "f.h") {}
    std::string root;
    OrvelTest::LongChain chain;
};

}  // namespace

TEST(LongPaths, AChainLongerThanThePathLimitIsWalkedToTheBottom) {
    TempTree tree;
    const LongChain chain(tree, 24);  // about 6,000 bytes deep
    for (const rlim_t limit : {rlim_t{0}, rlim_t{16}}) {
        const int status = withDescriptorLimit(limit == 0 ? RLIM_INFINITY : limit, [&] {
            RecordingMgr manager(chain.root);
            manager.addPattern("*.h");
            manager.search();
            if (!manager.unreadables.empty() || manager.dirs.size() != 25 || manager.files.size() != 24) return 1;
            for (std::size_t i = 1; i < manager.dirs.size(); ++i) {
                if (manager.dirs[i] != joined(manager.dirs[i - 1], OrvelTest::LongChain::levelName())) return 2;
            }
            return manager.dirs.back().size() > 6000 ? 0 : 3;
        });
        EXPECT_EQ(status, 0) << "limit " << limit;
    }
}

TEST(LongPaths, ARelativeStartBeyondThePathLimitIsWalked) {
    TempTree tree;
    const LongChain chain(tree, 24);
    const int status = OrvelTest::inChildWithin(60, [&] {
        // Down to level 20 (over 5,000 bytes), one step at a time.
        if (chdir(chain.root.c_str()) != 0) return 10;
        for (int level = 0; level < 20; ++level) {
            if (chdir(OrvelTest::LongChain::levelName().c_str()) != 0) return 11;
        }
        const std::string here = FileSys::Directory::current();
        if (here.size() < 5000) return 12;
        RecordingMgr manager(".");
        manager.addPattern("*.h");
        manager.search();
        if (!manager.unreadables.empty()) return 13;
        if (manager.dirs.size() != 5 || manager.dirs.front() != here) return 14;
        return manager.files.size() == 4 ? 0 : 15;
    });
    EXPECT_EQ(status, 0);
}

namespace {

// The threads of this process now (a sanitizer may have some of its own).
std::set<std::string> tasksNow() {
    std::set<std::string> tasks;
    for (const auto& task : fs::directory_iterator("/proc/self/task")) tasks.insert(task.path().filename());
    return tasks;
}

// Records the threads that exist during each hook, beyond those before.
struct Counting : RecordingMgr {
    Counting(const std::string& root, std::set<std::string> before) : RecordingMgr(root), before_(std::move(before)) {}
    void dir(const std::string& path) override {
        RecordingMgr::dir(path);
        std::size_t now = 0;
        for (const std::string& task : tasksNow()) {
            if (before_.count(task) != 0) continue;
            started.insert(task);
            ++now;
        }
        most = std::max(most, now);
    }
    std::set<std::string> before_;
    std::set<std::string> started;
    std::size_t most = 0;
};

}  // namespace

TEST(Threads, ReadersAreBoundedAndStartedOncePerSearch) {
    if (!fs::exists("/proc/self/task")) GTEST_SKIP() << "no /proc here";
    TempTree tree;
    for (int i = 0; i < 40; ++i) tree.file("d" + std::to_string(i % 8) + "/e" + std::to_string(i) + "/x.h");
    Counting none(tree.path(), tasksNow());
    none.setReadAheadThreads(0);
    none.search();
    EXPECT_TRUE(none.started.empty()) << "read-ahead 0 started a thread";

    Counting greedy(tree.path(), tasksNow());
    greedy.setReadAheadThreads(0x7fffffff);
    greedy.search();
    const std::size_t cores = std::max(1u, std::thread::hardware_concurrency());
    const std::size_t bound = std::min<std::size_t>(cores - 1, 8);
    EXPECT_LE(greedy.most, bound);
    // Readers that were started anew for each directory would show as new threads.
    EXPECT_LE(greedy.started.size(), bound);
}

#ifdef __linux__
namespace {

// Watches a directory for `mask` events: what the walk's readers do there.
class Watch {
public:
    Watch(const std::string& path, std::uint32_t mask) : fd_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
        if (fd_ >= 0) inotify_add_watch(fd_, path.c_str(), mask);
    }
    ~Watch() {
        if (fd_ >= 0) close(fd_);
    }
    bool valid() const { return fd_ >= 0; }
    /// Whether an event came within `milliseconds`.
    bool seen(int milliseconds) const {
        pollfd ready{fd_, POLLIN, 0};
        if (poll(&ready, 1, milliseconds) <= 0) return false;
        char buffer[4096];
        return read(fd_, buffer, sizeof buffer) > 0;
    }
    /// How many events have come so far.
    std::size_t count() const {
        std::size_t events = 0;
        alignas(inotify_event) char buffer[4096];
        for (ssize_t got; (got = read(fd_, buffer, sizeof buffer)) > 0;) {
            for (ssize_t at = 0; at < got; ++events) {
                at += static_cast<ssize_t>(sizeof(inotify_event) + reinterpret_cast<inotify_event*>(buffer + at)->len);
            }
        }
        return events;
    }

private:
    int fd_;
};

}  // namespace

TEST(Prune, APrunedDirectoryIsNeverOpened) {
    TempTree tree;
    for (const char* name : {"a", "b", "pruned", "c", "d"}) tree.file(std::string(name) + "/deeper/x.h");
    const Watch watch(tree.path("pruned"), IN_OPEN);
    ASSERT_TRUE(watch.valid());
    struct Pruning : RecordingMgr {
        using RecordingMgr::RecordingMgr;
        bool enter(const std::string& path) override { return fs::path(path).filename() != "pruned"; }
    };
    for (int run = 0; run < 5; ++run) {
        Pruning manager(tree.path());
        manager.search();
        EXPECT_EQ(count(manager.dirs, tree.path("pruned")), 0);
        EXPECT_EQ(manager.dirs.size(), 9u);
    }
    EXPECT_FALSE(watch.seen(0)) << "the pruned directory was opened";
}

TEST(Descriptors, WhereDescriptorsAreFreeTheStartIsReadOnce) {
    // The start is tried again only where its read ran out of descriptors:
    // a search that reads it again and again (letting go, waiting) is a
    // search a quarter second slower that reports nothing wrong.
    TempTree tree;
    tree.file("a.h");
    tree.file("b.h");
    for (const unsigned threads : {0u, 4u}) {
        const Watch opens(tree.path(), IN_OPEN | IN_CLOSE_NOWRITE);
        ASSERT_TRUE(opens.valid());
        RecordingMgr manager(tree.path());
        manager.setReadAheadThreads(threads);
        manager.search();
        EXPECT_EQ(manager.files.size(), 2u);
        // An open and a close (folded into one where they come together).
        const std::size_t seen = opens.count();
        EXPECT_GE(seen, 1u) << "the watch saw nothing";
        EXPECT_LE(seen, 2u) << threads << " readers";
    }
}

TEST(Prune, ADeclarativelyPrunedDirectoryIsNeverOpenedWhileReadersRunBeneath) {
    TempTree tree;
    for (const char* name : {"a", "b", "c", "d"}) {
        tree.file(std::string(name) + "/deeper/x.h");
        tree.file(std::string(name) + "/node_modules/m/y.h");
    }
    tree.file("node_modules/top.h");
    std::vector<std::unique_ptr<Watch>> watches;
    for (const char* pruned :
         {"node_modules", "a/node_modules", "b/node_modules", "c/node_modules", "d/node_modules"}) {
        watches.push_back(std::make_unique<Watch>(tree.path(pruned), IN_OPEN));
        ASSERT_TRUE(watches.back()->valid());
    }
    // Asked about every subdirectory; in the first child visited (once the
    // others were asked for), waits a while at most for a reader to open a
    // directory beneath them.
    struct Asking : RecordingMgr {
        Asking(const std::string& root, std::vector<std::unique_ptr<Watch>>& beneath)
            : RecordingMgr(root), beneath_(beneath) {}
        void dir(const std::string& path) override {
            RecordingMgr::dir(path);
            if (depth() != 1 || waited_) return;
            waited_ = true;
            for (int wait = 0; wait < 200 && !readerWentBeneath; ++wait) {
                for (const auto& watch : beneath_) readerWentBeneath = readerWentBeneath || watch->seen(10);
            }
        }
        bool enter(const std::string& path) override {
            asked.push_back(path);
            return true;
        }
        std::vector<std::unique_ptr<Watch>>& beneath_;
        StringList asked;
        bool waited_ = false;
        bool readerWentBeneath = false;
    };
    std::size_t readAhead = 0;
    for (int run = 0; run < 5; ++run) {
        std::vector<std::unique_ptr<Watch>> beneath;
        for (const char* name : {"a", "b", "c", "d"}) {
            beneath.push_back(std::make_unique<Watch>(tree.path(std::string(name) + "/deeper"), IN_OPEN));
        }
        Asking manager(tree.path(), beneath);
        manager.setHooksObserve(true);
        manager.addPrune("node_*");
        manager.setReadAheadThreads(8);
        manager.setReadersOnAnyMachine(true);
        manager.search();
        EXPECT_TRUE(manager.readerWentBeneath) << "no reader read beneath the start's children";
        EXPECT_EQ(manager.dirs.size(), 9u);
        EXPECT_EQ(manager.files.size(), 4u);
        for (const std::string& path : manager.asked) EXPECT_EQ(path.find("node_modules"), std::string::npos);
        readAhead += manager.readAheadCount();
    }
    EXPECT_GT(readAhead, 0u) << "no reader ran";
    for (const auto& watch : watches) EXPECT_FALSE(watch->seen(0)) << "a pruned directory was opened";
}

namespace {

// Changes `target` from the hook of the first other directory visited, once
// a reader has read `target`, and records whether the walk had visited the
// target before and whether a reader read it. Readers run whatever the
// machine: what is checked is what a reader read.
struct Changer : RecordingMgr {
    Changer(const std::string& root, std::string target, std::function<void()> change)
        : RecordingMgr(root),
          target_(std::move(target)),
          change_(std::move(change)),
          watch_(target_, IN_CLOSE_NOWRITE) {
        setReadAheadThreads(8);
        setReadersOnAnyMachine(true);
    }
    void dir(const std::string& path) override {
        RecordingMgr::dir(path);
        if (path == target_) targetVisited_ = true;
        if (changed_ || path == startPath() || path == target_) return;
        changed_ = true;
        changedFirst = !targetVisited_;
        // A reader that read the target ahead has closed it.
        readerRead = changedFirst && watch_.seen(2000);
        change_();
    }
    std::string target_;
    std::function<void()> change_;
    Watch watch_;
    bool targetVisited_ = false;
    bool changed_ = false;
    bool changedFirst = false;
    bool readerRead = false;
};

// Three directories, each with a file (b and c with a subdirectory too, so
// that the walk holds them open), last changed an hour ago: long enough for a
// listing read ahead to be trusted while its stamp stays the same.
void makeSettledTree(TempTree& tree) {
    for (const char* name : {"a", "b", "c"}) {
        tree.file(std::string(name) + "/" + name + ".h");
        if (name[0] != 'a') tree.dir(std::string(name) + "/sub");
        ASSERT_TRUE(OrvelTest::setWriteTime(tree.path(name), std::time(nullptr) - 3600));
    }
}

}  // namespace

TEST(ReadAhead, ADirectoryChangedAfterItWasReadAheadIsReadAgain) {
    int checked = 0;
    for (const char* target : {"a", "b", "c"}) {
        TempTree tree;
        makeSettledTree(tree);
        const std::string path = tree.path(target);
        Changer manager(tree.path(), path, [&] { std::ofstream(fs::path(path) / "new.h").put('x'); });
        manager.search();
        if (!manager.changedFirst) continue;  // visited before any other: nothing read ahead to check
        ASSERT_TRUE(manager.readerRead) << target << " was not read ahead";
        ++checked;
        EXPECT_GT(manager.readAheadCount(), 0u);
        EXPECT_EQ(count(manager.files, "new.h"), 1) << target;
        EXPECT_EQ(count(manager.files, std::string(target) + ".h"), 1) << target;
    }
    EXPECT_GE(checked, 2);
}

TEST(ReadAhead, ADirectoryRemovedAfterItWasReadAheadIsNotListed) {
    int checked = 0;
    for (const char* target : {"a", "b", "c"}) {
        TempTree tree;
        makeSettledTree(tree);
        const std::string path = tree.path(target);
        Changer manager(tree.path(), path, [&] { fs::remove_all(path); });
        manager.search();
        if (!manager.changedFirst) continue;
        ASSERT_TRUE(manager.readerRead) << target << " was not read ahead";
        ++checked;
        EXPECT_EQ(count(manager.files, std::string(target) + ".h"), 0) << target;
        EXPECT_EQ(manager.unreadables, (StringList{path}));
    }
    EXPECT_GE(checked, 2);
}

TEST(ReadAhead, AListingOnAFileSystemWhoseClockIsNotKnownIsReadAgain) {
    // Where a file system's clock may lag the process's (a network file
    // system's server, FUSE, FAT's local times), a change just after a
    // reader's read can leave the stamp as it was: the walk reads such a
    // listing again. Here hugetlbfs stands for one (the library does not
    // know its clock); the temporary directory's own file system vouches.
    // Both hold two directories last changed an hour ago; the hook of the
    // first waits until a reader has read the second.
    struct Waiting : RecordingMgr {
        Waiting(const std::string& root, const std::string& target)
            : RecordingMgr(root), closed(target, IN_CLOSE_NOWRITE), reads(target, IN_OPEN | IN_CLOSE_NOWRITE) {
            setSorted(true);
            setReadAheadThreads(8);
            setReadersOnAnyMachine(true);
        }
        void dir(const std::string& path) override {
            RecordingMgr::dir(path);
            if (depth() == 1 && dirs.size() == 2) readerRead = closed.seen(2000);
        }
        Watch closed;
        // An open and a close for each read (inotify folds events that repeat
        // the one before into one).
        Watch reads;
        bool readerRead = false;
    };
    TempTree tree;
    constexpr int skipped = 125;
    const int status = OrvelTest::inChildWithin(60, [&] {
        const fs::path unknown = tree.root() / "unknown";
        fs::create_directory(unknown);
        if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            mount("orvel-test", unknown.c_str(), "hugetlbfs", 0, nullptr) != 0) {
            return skipped;
        }
        int wrong = 0;
        for (const fs::path& top : {tree.root() / "local", unknown}) {
            for (const char* name : {"a", "b"}) {
                fs::create_directories(top / name);
                std::ofstream(top / name / "x.h").close();
                if (!OrvelTest::setWriteTime((top / name).string(), std::time(nullptr) - 3600)) return 3;
            }
            Waiting manager(top.string(), (top / "b").string());
            manager.search();
            const std::size_t reads = manager.reads.count() / 2;
            const std::size_t expected = top == unknown || !OrvelTest::clocksKnown ? 2 : 1;
            if (!manager.readerRead || reads != expected || manager.files.size() != 2) {
                std::fprintf(stderr, "%s: read ahead %d, read %zu times, expected %zu\n", top.c_str(),
                             manager.readerRead, reads, expected);
                ++wrong;
            }
        }
        return wrong;
    });
    if (status == skipped) GTEST_SKIP() << "no mount namespace or hugetlbfs here";
    EXPECT_EQ(status, 0);
}

TEST(OneFileSystem, ReadersDoNotGoBeneathADirectoryOnAnotherFileSystem) {
    // Readers that read beneath what they read, for hooks that observe,
    // stop where the walk would: a reader may read the mount point (the walk
    // opens it too, to see it is elsewhere), never what lies beneath it.
    constexpr int skipped = 125;
    TempTree tree;
    for (const char* name : {"a", "b", "c"}) tree.file(std::string(name) + "/deeper/x.h");
    tree.dir("m");
    const fs::path root = tree.root();
    const int status = OrvelTest::inChildWithin(120, [&] {
        if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            mount("orvel-test", (root / "m").c_str(), "tmpfs", 0, nullptr) != 0) {
            return skipped;
        }
        fs::create_directories(root / "m/t1/t2");
        std::ofstream(root / "m/t1/t2/y.h").put('x');
        const Watch beneath((root / "m/t1").string(), IN_OPEN);
        if (!beneath.valid()) return skipped;
        // In the first directory visited after the start (the others asked
        // for by then), waits a while at most for a reader to go beneath the
        // mount point.
        struct Waiting : RecordingMgr {
            Waiting(const std::string& start, const Watch& watch) : RecordingMgr(start), watch_(watch) {}
            void dir(const std::string& path) override {
                RecordingMgr::dir(path);
                if (depth() == 1 && !waited_) {
                    waited_ = true;
                    wentBeneath = watch_.seen(2000);
                }
            }
            const Watch& watch_;
            bool waited_ = false;
            bool wentBeneath = false;
        };
        std::size_t readAhead = 0;
        for (int run = 0; run < 3 && readAhead == 0; ++run) {
            Waiting manager(root.string(), beneath);
            manager.setOneFileSystem(true);
            manager.setHooksObserve(true);
            manager.setSorted(true);
            manager.setReadAheadThreads(8);
            manager.setReadersOnAnyMachine(true);
            manager.search();
            if (manager.wentBeneath) return 1;
            if (manager.dirs.size() != 7 || count(manager.dirs, (root / "m").string()) != 0) return 2;
            readAhead += manager.readAheadCount();
        }
        return readAhead > 0 ? 0 : 3;
    });
    if (status == skipped) GTEST_SKIP() << "no mount namespace or tmpfs here";
    EXPECT_EQ(status, 0) << (status == 1 ? "a reader went beneath the other file system" : "");
}

TEST(Threads, NoMoreReadersStartThanAskedFor) {
    // A wide tree and hooks that take no time: the walk keeps waiting for
    // its readers, which is when another one starts, as far as asked.
    if (!fs::exists("/proc/self/task")) GTEST_SKIP() << "no /proc here";
    // A sanitizer's own thread starts with the first thread, not counted.
    std::thread([] {}).join();
    TempTree tree;
    for (int i = 0; i < 600; ++i) tree.dir("d" + std::to_string(i % 20) + "/e" + std::to_string(i));
    for (const unsigned asked : {1u, 2u, 3u}) {
        for (const bool observe : {false, true}) {
            Counting manager(tree.path(), tasksNow());
            manager.setReadAheadThreads(asked);
            manager.setReadersOnAnyMachine(true);
            manager.setHooksObserve(observe);
            manager.search();
            EXPECT_EQ(manager.dirs.size(), 621u);
            EXPECT_LE(manager.started.size(), asked) << asked << " asked for, hooks observe: " << observe;
        }
    }
}
#endif  // __linux__

#endif  // _WIN32
