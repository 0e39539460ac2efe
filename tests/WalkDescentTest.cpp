// SPDX-License-Identifier: MIT
// The walk's descent where descriptors are scarce and the tree moves: an
// ancestor renamed, moved out, swapped for a link or a decoy or covered by a
// mount while the walk is far beneath it; a start too long for the system; a
// current directory that is gone; searches that share one low limit; the cores
// the process may use. CTest runs this suite with read-ahead off, by default
// and on eight threads; every expectation holds for each.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <orvel/filemanager/FileMgr.h>
#include <orvel/filesys/DirectoryListing.h>
#include <orvel/filesys/Path.h>
#include "filesys/detail/OpenListing.h"
#include "support/RecordingMgr.h"
#include "support/TempTree.h"

#ifndef _WIN32
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

using FileSys::StringList;
using OrvelTest::count;
using OrvelTest::RecordingMgr;
using OrvelTest::TempTree;
namespace fs = std::filesystem;

namespace {

// Exit statuses of the children the tests run.
constexpr int skipped = 125;

// Runs `action` in a child process whose descriptor limit is `limit`.
int withDescriptorLimit(rlim_t limit, const std::function<int()>& action) {
    return OrvelTest::inChildWithin(120, [&] {
        rlimit bounds{};
        getrlimit(RLIMIT_NOFILE, &bounds);
        bounds.rlim_cur = std::min(limit, bounds.rlim_max);
        if (setrlimit(RLIMIT_NOFILE, &bounds) != 0) return skipped;
        return action();
    });
}

// Every call of a walk, unreadable directories included, as events.
StringList eventsOf(RecordingMgr& manager) {
    StringList events = manager.events;
    for (const std::string& path : manager.unreadables) events.push_back("unreadable " + path);
    return events;
}

// A chain of `levels` levels below `top`, each level holding four
// directories with a file each (but those in `alone`, which hold the chain
// alone): the chain goes on in the one the system lists first, so that the
// walk comes back up to every level for siblings it has not visited yet.
// The levels' paths, `top` first.
std::vector<fs::path> makeChainWithSiblings(const fs::path& top, int levels, const std::vector<int>& alone = {}) {
    std::vector<fs::path> chain{top};
    fs::create_directories(top);
    for (int depth = 0; depth < levels; ++depth) {
        const fs::path level = chain.back();
        const bool single = std::find(alone.begin(), alone.end(), depth) != alone.end();
        for (int sibling = 0; sibling < (single ? 1 : 4); ++sibling) {
            const std::string name = "s" + std::to_string(depth) + "_" + std::to_string(sibling);
            fs::create_directory(level / name);
            std::ofstream(level / name / (name + ".h")).put('x');
        }
        for (const auto& entry : fs::directory_iterator(level)) {
            if (!entry.is_directory()) continue;
            chain.push_back(entry.path());
            break;
        }
    }
    return chain;
}

// What is done to the ancestor at depth 2 once the walk is at the bottom.
enum class Move { rename, moveOut, link, decoy, cover };

const char* nameOf(Move move) {
    switch (move) {
        case Move::rename: return "renamed";
        case Move::moveOut: return "moved out";
        case Move::link: return "swapped for a link";
        case Move::decoy: return "swapped for a decoy";
        case Move::cover: return "covered by a mount";
    }
    return "";
}

// Moves the ancestor from the hook of the bottom directory, once.
struct Mover : RecordingMgr {
    Mover(const std::string& root, int bottom, std::function<bool()> move)
        : RecordingMgr(root), bottom_(bottom), move_(std::move(move)) {
        addPattern("*.h");
    }
    void dir(const std::string& path) override {
        RecordingMgr::dir(path);
        if (depth() == bottom_ && !moved) moved = move_();
    }
    int bottom_;
    std::function<bool()> move_;
    bool moved = false;
};

constexpr int chainLevels = 40;
constexpr int movedDepth = 2;

// The mutation itself, in the child; false where it could not be made.
bool makeMove(Move move, const fs::path& tree, const std::vector<fs::path>& chain) {
    const fs::path& ancestor = chain[movedDepth];
    const fs::path parent = ancestor.parent_path();
    std::error_code error;
    switch (move) {
        case Move::rename: fs::rename(ancestor, parent / "renamed", error); break;
        case Move::moveOut: fs::rename(ancestor, tree / "elsewhere" / "moved", error); break;
        case Move::link:
            fs::rename(ancestor, parent / "away", error);
            if (!error) fs::create_directory_symlink(tree / "outside", ancestor, error);
            break;
        case Move::decoy:
            fs::rename(ancestor, parent / "away", error);
            if (!error) fs::create_directories(ancestor / "a", error);
            if (!error) std::ofstream(ancestor / "a" / "decoy.h").put('x');
            break;
        case Move::cover: return mount((tree / "outside").c_str(), ancestor.c_str(), nullptr, MS_BIND, nullptr) == 0;
    }
    return !error;
}

}  // namespace

// Whether a directory that a mount comes to cover can be reached again once
// let go: by a Linux file handle; the other systems' branch keeps none.
#ifdef ORVEL_PORTABLE_POSIX
constexpr bool coveredDirectoriesReachable = false;
#else
constexpr bool coveredDirectoriesReachable = true;
#endif

TEST(AncestorMoves, TheWalkListsWhatAWalkHoldingEveryDirectoryLists) {
    for (const Move move : {Move::rename, Move::moveOut, Move::link, Move::decoy, Move::cover}) {
        if (move == Move::cover && !coveredDirectoriesReachable) {
            std::printf("not tried here: an ancestor covered by a mount (no directory keys on this branch)\n");
            continue;
        }
        TempTree tree;
        tree.file("outside/secret.h");
        tree.dir("elsewhere");
        const fs::path top = tree.root() / "top";
        const std::vector<fs::path> chain = makeChainWithSiblings(top, chainLevels);
        RecordingMgr reference(top.string());
        reference.addPattern("*.h");
        reference.search();
        const StringList expected = eventsOf(reference);
        ASSERT_EQ(count(expected, "file secret.h"), 0);
        // Low enough that most of the chain is let go on the way down.
        const int status = withDescriptorLimit(24, [&] {
            if (move == Move::cover) {
                if (unshare(CLONE_NEWNS) != 0) return skipped;
                if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return skipped;
            }
            Mover manager(top.string(), chainLevels, [&] { return makeMove(move, tree.root(), chain); });
            OrvelTest::applyReadAheadSetting(manager);
            manager.search();
            if (!manager.moved) return move == Move::cover ? skipped : 3;
            const StringList events = eventsOf(manager);
            if (events == expected) return 0;
            for (std::size_t i = 0; i < std::max(events.size(), expected.size()); ++i) {
                const std::string got = i < events.size() ? events[i] : "(none)";
                const std::string want = i < expected.size() ? expected[i] : "(none)";
                if (got != want) {
                    std::fprintf(stderr, "event %zu: got %s, expected %s\n", i, got.c_str(), want.c_str());
                    break;
                }
            }
            return 1;
        });
        if (status == skipped) {
            std::printf("not tried here: an ancestor %s\n", nameOf(move));
            continue;
        }
        EXPECT_EQ(status, 0) << "an ancestor " << nameOf(move);
    }
}

TEST(LongStarts, AnAbsoluteStartLongerThanThePathLimitIsWalked) {
    TempTree tree;
    tree.dir("chain");
    const OrvelTest::LongChain chain(tree.path("chain"), 24, "f.h");  // about 6,000 bytes deep
    std::string start = tree.path("chain");
    for (int level = 0; level < 20; ++level) start += "/" + OrvelTest::LongChain::levelName();
    ASSERT_GT(start.size(), 5000u);
    for (const std::string& given : {start, start + "/.", start + "/../" + OrvelTest::LongChain::levelName()}) {
        RecordingMgr manager(given);
        manager.addPattern("*.h");
        manager.search();
        EXPECT_TRUE(manager.unreadables.empty());
        ASSERT_EQ(manager.dirs.size(), 5u);
        EXPECT_TRUE(manager.dirs.front() == start);  // not printed: 5,000 bytes
        EXPECT_EQ(manager.files.size(), 4u);
    }
}

TEST(LongStarts, AStartThatCannotBeResolvedIsReportedAsUnlistable) {
    TempTree tree;
    tree.dir("gone");
    const int status = OrvelTest::inChildWithin(30, [&] {
        if (chdir(tree.path("gone").c_str()) != 0 || rmdir(tree.path("gone").c_str()) != 0) return skipped;
        RecordingMgr manager("..");
        manager.search();
        const bool reported = manager.unreadables == StringList{".."} && manager.dirs == StringList{".."};
        return reported && manager.unlistedCount() == 1 && manager.completions == 1 ? 0 : 1;
    });
    ASSERT_NE(status, skipped);
    EXPECT_EQ(status, 0);
}

TEST(Stamps, AListingOfADirectoryChangedJustNowIsNotTakenForCurrent) {
    // A change in the same tick of the file system's clock as the read may
    // leave the stamp as it was: only a directory changed long enough before
    // its read can be vouched for by its stamp, and only where the file
    // system stamps by the process's clock.
    TempTree tree;
    tree.file("parent/child/x.h");
    using FileSys::Detail::OpenListing;
    using FileSys::Platform::LastLink;
    const OpenListing parent = OpenListing::read(tree.path("parent"));
    for (const bool settled : {false, true}) {
        if (settled) {
            ASSERT_TRUE(OrvelTest::setWriteTime(tree.path("parent/child"), std::time(nullptr) - 3600));
        }
        OpenListing child;
        OpenListing::readEntry(parent.sharedDirectory(), "child", tree.path("parent/child"), LastLink::refuse, false,
                               child);
        ASSERT_TRUE(child.listing().good());
        EXPECT_TRUE(child.openedFromParent());
        EXPECT_EQ(child.stillCurrent(parent, "child", LastLink::refuse), settled && OrvelTest::clocksKnown);
        OpenListing byPath;
        OpenListing::readEntry(nullptr, "child", tree.path("parent/child"), LastLink::refuse, false, byPath);
        EXPECT_FALSE(byPath.openedFromParent());
        EXPECT_EQ(parent.confirmChild(byPath, "child", LastLink::refuse, false), settled && OrvelTest::clocksKnown);
    }
}

TEST(DescriptorLimits, AHookThatTakesEveryFreeDescriptorLosesNothing) {
    TempTree tree;
    const std::vector<fs::path> chain = makeChainWithSiblings(tree.root() / "t", 30);
    RecordingMgr reference(tree.path("t"));
    reference.search();
    const StringList expected = eventsOf(reference);
    const int status = withDescriptorLimit(64, [&] {
        // From the bottom of the chain on, the hooks hold every descriptor
        // the walk does not: its next open fails until it lets some go.
        struct Greedy : RecordingMgr {
            Greedy(const std::string& root, int bottom) : RecordingMgr(root), bottom_(bottom) {}
            void dir(const std::string& path) override {
                RecordingMgr::dir(path);
                if (depth() != bottom_ || !held.empty()) return;
                for (int fd; (fd = open("/dev/null", O_RDONLY)) >= 0;) held.push_back(fd);
            }
            ~Greedy() override {
                for (const int fd : held) close(fd);
            }
            int bottom_;
            std::vector<int> held;
        } manager(tree.path("t"), 30);
        OrvelTest::applyReadAheadSetting(manager);
        manager.search();
        return manager.held.empty() ? 2 : eventsOf(manager) == expected ? 0 : 1;
    });
    EXPECT_EQ(status, 0);
}

TEST(DescriptorLimits, TheWalkHoldsNoMoreThanAQuarterOfWhatWasFree) {
    // The budget is a quarter of the descriptors free when the search
    // starts; the walk alone (no readers) keeps within it at every hook, on
    // the way down a chain and coming back up to siblings.
    TempTree tree;
    makeChainWithSiblings(tree.root() / "siblings", 40);
    std::string chain = tree.path("chain");
    for (int level = 0; level < 60; ++level) chain += "/n";
    tree.file(chain.substr(tree.path().size() + 1) + "/leaf.h");
    for (const char* shape : {"siblings", "chain"}) {
        for (const rlim_t limit : {40, 64, 120}) {
            const int status = withDescriptorLimit(limit, [&] {
                struct Holding : RecordingMgr {
                    using RecordingMgr::RecordingMgr;
                    void dir(const std::string& path) override {
                        RecordingMgr::dir(path);
                        most = std::max(most, FileSys::Detail::OpenListing::openDirectories());
                    }
                    std::size_t most = 0;
                } manager(tree.path(shape));
                manager.setReadAheadThreads(0);
                const auto free = FileSys::Detail::OpenListing::freeDescriptors();
                if (!free) return skipped;
                const std::size_t budget = std::max<std::size_t>(*free / 4, 2);
                manager.search();
                if (!manager.unreadables.empty()) return 3;
                if (manager.most > budget) {
                    std::fprintf(stderr, "%s, limit %d: held %zu, budget %zu\n", shape, static_cast<int>(limit),
                                 manager.most, budget);
                    return 1;
                }
                // The budget is what bounds it: the walk holds as much as it may.
                return manager.most + 1 >= budget ? 0 : 2;
            });
            if (status == skipped) GTEST_SKIP() << "no descriptor count here";
            EXPECT_EQ(status, 0) << shape << " under a limit of " << limit;
        }
    }
}

namespace {

// Its hooks take a while, so that searches on other threads overlap.
struct Overlapping : RecordingMgr {
    explicit Overlapping(const std::string& root) : RecordingMgr(root) { addPattern("*.h"); }
    void dir(const std::string& path) override {
        RecordingMgr::dir(path);
        std::this_thread::sleep_for(std::chrono::microseconds(300));
    }
};

}  // namespace

TEST(SharedLimit, SixSearchesAtOnceUnderOneLowLimitListEverything) {
    TempTree tree;
    const std::vector<fs::path> chain = makeChainWithSiblings(tree.root() / "t", 30);
    Overlapping reference(tree.path("t"));
    reference.search();
    const StringList expected = OrvelTest::sorted(reference.dirs);
    for (int run = 0; run < 3; ++run) {
        const int status = withDescriptorLimit(24, [&] {
            std::atomic<int> wrong{0};
            std::vector<std::thread> searches;
            for (int s = 0; s < 6; ++s) {
                searches.emplace_back([&] {
                    Overlapping manager(tree.path("t"));
                    OrvelTest::applyReadAheadSetting(manager);
                    manager.search();
                    if (!manager.unreadables.empty() || OrvelTest::sorted(manager.dirs) != expected) ++wrong;
                });
            }
            for (std::thread& search : searches) search.join();
            return wrong.load();
        });
        EXPECT_EQ(status, 0) << "searches that missed something, run " << run;
    }
}

#ifdef __linux__
namespace {

// Records what is visited and what is skipped, and why.
struct Accounting : RecordingMgr {
    using RecordingMgr::RecordingMgr;
    bool enter(const std::string& path) override { return fs::path(path).filename() != "refused"; }
    void skipped(const std::string& path, FileManager::SkipReason reason) override { skips.emplace_back(path, reason); }
    std::vector<std::pair<std::string, FileManager::SkipReason>> skips;
    bool skippedFor(const fs::path& path, FileManager::SkipReason reason) const {
        return std::find(skips.begin(), skips.end(), std::make_pair(path.string(), reason)) != skips.end();
    }
};

// The directories a walk meets in the listing of `directory`: its entries that
// are directories or lead to one.
std::size_t directoriesIn(const std::string& directory) {
    std::size_t met = 0;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(directory, error)) met += fs::is_directory(entry.path(), error);
    return met;
}

}  // namespace

TEST(Account, EveryDirectoryMetIsVisitedOrSkippedWithItsReason) {
    using Reason = FileManager::SkipReason;
    TempTree tree;
    for (const char* path : {"a/b/c/d/e/x.h", "a/refused/r.h", "a/prune-me/p.h", "s/y.h", "m/z.h"}) tree.file(path);
    const fs::path root = tree.root();
    const bool links = tree.link("a/up", "..") && tree.link("l-to-s", "s") && tree.link("s/back", "../a/b");
    ASSERT_TRUE(links);
    const int status = OrvelTest::inChildWithin(60, [&] {
        // A loop of real directories and a second file system, in a mount
        // namespace of this child's own.
        if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            return skipped;
        fs::create_directory(root / "a/b/loop");
        fs::create_directory(root / "m/tmp");
        if (mount((root / "a").c_str(), (root / "a/b/loop").c_str(), nullptr, MS_BIND, nullptr) != 0) return skipped;
        if (mount("orvel-test", (root / "m/tmp").c_str(), "tmpfs", 0, nullptr) != 0) return skipped;
        fs::create_directories(root / "m/tmp/t1/t2");
        int wrong = 0;
        for (const bool follow : {true, false}) {
            for (const int depth : {-1, 2}) {
                for (const bool oneFileSystem : {false, true}) {
                    Accounting manager(root.string());
                    OrvelTest::applyReadAheadSetting(manager);
                    manager.addPrune("prune-*");
                    manager.setFollowLinks(follow);
                    manager.setMaxDepth(depth);
                    manager.setOneFileSystem(oneFileSystem);
                    manager.search();
                    std::size_t met = 0;
                    for (const std::string& dir : manager.dirs) met += directoriesIn(dir);
                    bool right = manager.unreadables.empty() && manager.dirs.size() - 1 + manager.skips.size() == met;
                    right = right && manager.skippedFor(root / "a/prune-me", Reason::pruned);
                    right = right && manager.skippedFor(root / "a/refused", Reason::pruned);
                    if (depth < 0) {
                        right = right && manager.skippedFor(root / "a/b/loop", Reason::onTheWalk);
                        right = right &&
                                manager.skippedFor(root / "m/tmp", oneFileSystem ? Reason::otherFileSystem
                                                                                 : Reason::onTheWalk) == oneFileSystem;
                        if (follow) {
                            right = right && manager.skippedFor(root / "a/up", Reason::onTheWalk);
                        } else {
                            right = right && manager.skippedFor(root / "a/up", Reason::linkNotFollowed);
                        }
                    } else {
                        right = right && manager.skippedFor(root / "a/b/c", Reason::depthLimit);
                    }
                    if (!right) {
                        std::fprintf(stderr, "follow %d depth %d one %d: %zu visited, %zu skipped, %zu met\n", follow,
                                     depth, oneFileSystem, manager.dirs.size(), manager.skips.size(), met);
                        ++wrong;
                    }
                }
            }
        }
        return wrong;
    });
    if (status == skipped) GTEST_SKIP() << "no mount namespace here";
    EXPECT_EQ(status, 0);
}

namespace {

// A tree whose listings readers can read far ahead: two chains of 30 levels
// under the start, and a few wide directories.
void makeDeepTree(TempTree& tree) {
    for (const char* chain : {"p", "q"}) {
        std::string path = chain;
        for (int level = 0; level < 30; ++level) path += "/n";
        tree.file(path + "/leaf.h");
    }
    for (int i = 0; i < 8; ++i) tree.file("w" + std::to_string(i) + "/x.h");
}

// Overrides `file` and `dir`, as a manager users write does; its `dir` takes
// a little while, as a hook that does real work would, so that a reader that
// starts (a thread takes a while to start) has time to deliver.
struct Own : FileManager::FileMgr {
    using FileMgr::FileMgr;
    void file(const std::string&) override { ++files; }
    void dir(const std::string&) override {
        ++dirs;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    void done() override {}
    int files = 0;
    int dirs = 0;
};

}  // namespace

TEST(Readers, AreBoundedByTheCoresTheProcessMayUse) {
#ifdef ORVEL_PORTABLE_POSIX
    GTEST_SKIP() << "the other POSIX systems' branch counts the cores online";
#endif
    TempTree tree;
    makeDeepTree(tree);
    const unsigned cores = std::thread::hardware_concurrency();
    for (const unsigned allowed : {1u, 2u, 7u}) {
        if (allowed > cores) continue;
        const int status = OrvelTest::inChildWithin(60, [&] {
            cpu_set_t set;
            CPU_ZERO(&set);
            for (unsigned cpu = 0; cpu < allowed; ++cpu) CPU_SET(cpu, &set);
            if (sched_setaffinity(0, sizeof set, &set) != 0) return skipped;
            // Counts the threads that were not there before the search (a
            // sanitizer may have some of its own, started with the first
            // thread: one is started and joined first; a joined thread may
            // still be listed for a while, so threads are told apart by id,
            // not counted).
            std::thread([] {}).join();
            const auto threadsNow = [] {
                std::set<std::string> threads;
                for (const auto& task : fs::directory_iterator("/proc/self/task")) {
                    threads.insert(task.path().filename().string());
                }
                return threads;
            };
            struct Counting : Own {
                Counting(const std::string& root, std::function<std::set<std::string>()> now)
                    : Own(root), now_(std::move(now)), before_(now_()) {}
                void dir(const std::string& path) override {
                    Own::dir(path);
                    std::size_t started = 0;
                    for (const std::string& thread : now_()) started += before_.count(thread) == 0 ? 1 : 0;
                    most = std::max(most, started);
                }
                std::function<std::set<std::string>()> now_;
                std::set<std::string> before_;
                std::size_t most = 0;
            } manager(tree.path(), threadsNow);
            manager.setHooksObserve(true);
            manager.setReadAheadThreads(100);
            manager.search();
            if (manager.most > allowed - 1) return 1;
            // With one core, no reader starts; with more, they do and deliver.
            return (allowed == 1) == (manager.readAheadCount() == 0) ? 0 : 2;
        });
        ASSERT_NE(status, skipped);
        EXPECT_EQ(status, 0) << allowed << " cores allowed";
    }
}

TEST(Readers, TheSwitchForTestsStartsThemOnOneCore) {
    TempTree tree;
    makeDeepTree(tree);
    const int status = OrvelTest::inChildWithin(60, [&] {
        cpu_set_t set;
        CPU_ZERO(&set);
        CPU_SET(0, &set);
        if (sched_setaffinity(0, sizeof set, &set) != 0) return skipped;
        Own manager(tree.path());
        manager.setHooksObserve(true);
        manager.setReadAheadThreads(2);
        manager.setReadersOnAnyMachine(true);
        manager.search();
        return manager.readAheadCount() > 0 && manager.dirs == 71 ? 0 : 1;
    });
    ASSERT_NE(status, skipped);
    EXPECT_EQ(status, 0);
}

TEST(Readers, ADerivedManagerThatObservesGetsReadersBeneath) {
    TempTree tree;
    makeDeepTree(tree);
    // Sixty chain levels that no directory has a sibling for: only readers
    // that read beneath what they read can read them ahead.
    for (const bool observe : {false, true}) {
        std::size_t most = 0;
        for (int run = 0; run < 5; ++run) {
            Own manager(tree.path());
            manager.setHooksObserve(observe);
            manager.setReadAheadThreads(8);
            manager.setReadersOnAnyMachine(true);
            manager.search();
            EXPECT_EQ(manager.dirs, 71);
            EXPECT_EQ(manager.files, 10);
            most = std::max(most, manager.readAheadCount());
        }
        if (observe) {
            EXPECT_GT(most, 20u) << "readers did not read beneath";
        } else {
            // Only the later siblings of the start's subdirectories.
            EXPECT_LE(most, 10u);
        }
    }
}
#endif  // __linux__

#endif  // _WIN32
