// SPDX-License-Identifier: MIT
// Removing a whole tree acts on what it was named and nothing else: hostile
// operands (links at the end, roots in every spelling) inside a jail where a
// mistake costs nothing, file systems mounted below the start, and other
// removers and creators at work in the same tree.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <orvel/filesys/Directory.h>
#include "filesys/detail/TreeRemoval.h"
#include "filesys/platform/Services.h"
#include "support/TempTree.h"

#ifndef _WIN32
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

using FileSys::Directory;
using FileSys::OtherFileSystems;
using FileSys::TreeResult;
using OrvelTest::contentOf;
using OrvelTest::TempTree;
namespace fs = std::filesystem;

namespace {

// Every entry below `root` and `root` itself, as a removal counts them.
std::size_t entriesAt(const fs::path& root) {
    std::error_code error;
    if (!fs::exists(fs::symlink_status(root, error))) return 0;
    std::size_t count = 1;
    for (auto it = fs::recursive_directory_iterator(root, error); !error && it != fs::end(it); it.increment(error))
        ++count;
    return count;
}

// A tree of `directories` directories of `files` files each below `root` (its
// cases run on POSIX only).
[[maybe_unused]] std::size_t buildTree(TempTree& tree, const std::string& root, int directories, int files) {
    for (int d = 0; d < directories; ++d) {
        const std::string directory = root + "/d" + std::to_string(d % 8) + "/s" + std::to_string(d);
        for (int f = 0; f < files; ++f) tree.file(directory + "/f" + std::to_string(f), "x");
    }
    return entriesAt(tree.root() / root);
}

}  // namespace

TEST(RemoveAll, ALinkAtTheEndIsRemovedItselfWhateverFollowsIt) {
    TempTree tree;
    tree.file("outside/precious.txt", "p");
    if (!tree.link("probe", tree.path("outside"))) GTEST_SKIP() << "no links here";
    const std::string separator = OrvelTest::onWindows ? "\\" : "/";
    for (const std::string& ending : {separator, separator + separator}) {
        ASSERT_TRUE(tree.link("start-link", tree.path("outside")));
        const TreeResult result = Directory::removeAll(tree.path("start-link") + ending);
        EXPECT_TRUE(result.ok()) << ending << ": " << result.error.message();
        EXPECT_EQ(result.removed, 1u) << ending;
        EXPECT_FALSE(fs::exists(fs::symlink_status(tree.root() / "start-link"))) << ending;
        EXPECT_EQ(contentOf(tree.root() / "outside" / "precious.txt"), "p") << ending;
    }
    // A final "." is refused, with nothing removed.
    ASSERT_TRUE(tree.link("start-link", tree.path("outside")));
    const TreeResult dotted = Directory::removeAll(tree.path("start-link") + separator + ".");
    EXPECT_FALSE(dotted.ok());
    EXPECT_EQ(dotted.removed, 0u);
    EXPECT_EQ(contentOf(tree.root() / "outside" / "precious.txt"), "p");
}

TEST(RemoveAll, ADirectoryFilledWhileItsSubdirectoriesGoIsEmptiedAgain) {
    // The start, and a directory below it, each given a new file while the
    // removal is inside one of its subdirectories.
    for (const std::string filled : {"victim", "victim/sub"}) {
        TempTree tree;
        tree.file("victim/sub/deeper/inner.txt", "i");
        tree.file("victim/other/inner.txt", "i");
        struct Filler {
            std::string when, late;
            bool done = false;
        } filler{tree.path("victim/sub/deeper"), tree.path(filled + "/late.txt")};
        const auto fill = [](const std::string& path, void* context) {
            auto& self = *static_cast<Filler*>(context);
            if (self.done || OrvelTest::fromUtf8(path) != OrvelTest::fromUtf8(self.when)) return;
            std::ofstream(OrvelTest::fromUtf8(self.late)) << "l";
            self.done = true;
        };
        const auto report = FileSys::Detail::removeTree(tree.path("victim"), fill, &filler);
        ASSERT_TRUE(filler.done) << filled;
        EXPECT_FALSE(report.firstError) << filled << ": " << report.firstError.message() << " at "
                                        << report.firstFailedPath;
        EXPECT_EQ(report.removed, 7u) << filled;  // the late file among them
        EXPECT_EQ(report.notRemoved, 0u) << filled;
        EXPECT_FALSE(fs::exists(tree.root() / "victim")) << filled;
    }
}

TEST(RemoveAll, AFileOrLinkSwappedInForADirectoryGoesItself) {
    for (const bool asLink : {false, true}) {
        TempTree tree;
        tree.file("outside/precious.txt", "p");
        tree.file("victim/sub/inner.txt", "i");
        if (asLink && !tree.link("probe", tree.path("outside"))) GTEST_SKIP() << "no links here";
        struct Swapper {
            std::string sub, aside, outside;
            bool asLink;
            bool done = false;
        } swapper{tree.path("victim/sub"), tree.path("aside"), tree.path("outside"), asLink};
        const auto swap = [](const std::string& path, void* context) {
            auto& self = *static_cast<Swapper*>(context);
            if (self.done || OrvelTest::fromUtf8(path) != OrvelTest::fromUtf8(self.sub)) return;
            std::error_code error;
            fs::rename(OrvelTest::fromUtf8(self.sub), OrvelTest::fromUtf8(self.aside), error);
            if (self.asLink) {
                fs::create_directory_symlink(OrvelTest::fromUtf8(self.outside), OrvelTest::fromUtf8(self.sub), error);
            } else {
                std::ofstream(OrvelTest::fromUtf8(self.sub)) << "file";
            }
            self.done = !error;
        };
        const auto report = FileSys::Detail::removeTree(tree.path("victim"), swap, &swapper);
        ASSERT_TRUE(swapper.done);
        EXPECT_FALSE(report.firstError) << asLink << ": " << report.firstError.message() << " at "
                                        << report.firstFailedPath;
        EXPECT_EQ(report.removed, 2u) << asLink;  // what stood at sub's name, and the start
        EXPECT_FALSE(fs::exists(fs::symlink_status(tree.root() / "victim"))) << asLink;
        EXPECT_EQ(contentOf(tree.root() / "outside" / "precious.txt"), "p") << asLink;
        EXPECT_EQ(contentOf(tree.root() / "aside" / "inner.txt"), "i") << asLink;  // moved out before it was entered
    }
}

#ifndef _WIN32
TEST(RemoveAll, AFileNamedAsADirectoryIsNotThere) {
    TempTree tree;
    tree.file("file.txt", "f");
    for (const char* ending : {"/", "//"}) {
        const TreeResult result = Directory::removeAll(tree.path("file.txt") + ending);
        EXPECT_EQ(result.error, std::errc::not_a_directory) << ending;
        EXPECT_EQ(result.removed, 0u) << ending;
        EXPECT_EQ(contentOf(tree.root() / "file.txt"), "f") << ending;
    }
}

TEST(RemoveAll, AnOperandItCannotResolveIsAFailureNotNothing) {
    TempTree tree;
    tree.file("file.txt", "f");
    tree.file("victim/inner.txt", "i");
    // A NUL ends the text the system would see: never taken for "victim".
    const TreeResult withNul = Directory::removeAll(tree.path("victim") + std::string("\0x", 2));
    EXPECT_FALSE(withNul.ok());
    EXPECT_EQ(withNul.removed, 0u);
    const TreeResult underAFile = Directory::removeAll(tree.path("file.txt/x"));
    EXPECT_EQ(underAFile.error, std::errc::not_a_directory);
    EXPECT_EQ(contentOf(tree.root() / "victim" / "inner.txt"), "i");
    EXPECT_EQ(contentOf(tree.root() / "file.txt"), "f");
}

namespace {

// Gives `root` and everything below it to the ordinary user "nobody".
void giveToNobody(const fs::path& root) {
    constexpr uid_t nobody = 65534;
    if (lchown(root.c_str(), nobody, nobody) != 0) return;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        if (lchown(entry.path().c_str(), nobody, nobody) != 0) return;
    }
}

}  // namespace

TEST(RemoveAll, WhatItMayNotLookAtIsAFailureNeverSuccess) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
    TempTree tree;
    tree.file("locked/inner/victim/a.txt", "a");
    tree.file("open/victim/sub/b.txt", "b");
    fs::permissions(tree.root(), fs::perms::all);
    giveToNobody(tree.root() / "locked");
    giveToNobody(tree.root() / "open");
    ASSERT_EQ(chmod(tree.path("locked").c_str(), 0), 0);
    struct Locker {
        std::string when, parent;
    } locker{tree.path("open/victim/sub"), tree.path("open")};
    // Once the removal is inside the start, its parent is closed to search:
    // the removal can no longer tell that the start is still there.
    const auto lock = [](const std::string& path, void* context) {
        auto& self = *static_cast<Locker*>(context);
        if (path == self.when) chmod(self.parent.c_str(), 0);
    };
    const int exit = OrvelTest::asNobodyWithin(30, [&] {
        const TreeResult behindALock = Directory::removeAll(tree.path("locked/inner/victim"));
        if (behindALock.error != std::errc::permission_denied || behindALock.removed != 0) return 2;
        const auto lostSight = FileSys::Detail::removeTree(tree.path("open/victim"), lock, &locker);
        if (lostSight.firstError != std::errc::permission_denied) return 3;
        if (lostSight.removed != 2 || lostSight.notRemoved != 1) return 4;  // the start stays, emptied
        return 0;
    });
    chmod(tree.path("locked").c_str(), 0755);
    chmod(tree.path("open").c_str(), 0755);
    EXPECT_EQ(exit, 0);
    EXPECT_EQ(contentOf(tree.root() / "locked" / "inner" / "victim" / "a.txt"), "a");
    EXPECT_TRUE(fs::is_directory(tree.root() / "open" / "victim"));
}

TEST(RemoveAll, RemovalsOfOneTreeAtOnceAllSucceedAndCountEachEntryOnce) {
    TempTree tree;
    constexpr int removers = 4;
    for (int round = 0; round < 20; ++round) {
        const std::size_t entries = buildTree(tree, "victim", 40, 6);
        std::vector<TreeResult> results(removers);
        std::vector<std::thread> threads;
        for (int r = 0; r < removers; ++r)
            threads.emplace_back([&, r] { results[r] = Directory::removeAll(tree.path("victim")); });
        for (auto& thread : threads) thread.join();
        std::size_t removed = 0;
        for (const TreeResult& result : results) {
            EXPECT_TRUE(result.ok()) << "round " << round << ": " << result.error.message() << " at "
                                     << result.failedPath;
            EXPECT_EQ(result.notRemoved, 0u) << "round " << round;
            removed += result.removed;
        }
        EXPECT_EQ(removed, entries) << "round " << round;
        ASSERT_FALSE(fs::exists(tree.root() / "victim")) << "round " << round;
    }
}

namespace {

// Sets this process's soft limit of descriptors (in a child made for it).
bool limitDescriptors(rlim_t most) {
    rlimit limit{};
    getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = most;
    return setrlimit(RLIMIT_NOFILE, &limit) == 0;
}

}  // namespace

TEST(RemoveAll, RemovalsAtOnceThatLetLevelsGoAllSucceed) {
    TempTree tree;
    // Chains deeper than the few descriptors each removal may hold, so that
    // each lets levels go and comes back to them after another removed them.
    constexpr int removers = 4;
    const int exit = OrvelTest::inChildWithin(120, [&] {
        if (!limitDescriptors(64)) return 2;
        for (int round = 0; round < 20; ++round) {
            std::size_t entries = 1;
            for (int chain = 0; chain < 4; ++chain) {
                std::string level = "victim/c" + std::to_string(chain);
                for (int depth = 0; depth < 40; ++depth, level += "/l") tree.file(level + "/f", "x");
                entries += 40 * 2;
            }
            std::vector<TreeResult> results(removers);
            std::vector<std::thread> threads;
            for (int r = 0; r < removers; ++r)
                threads.emplace_back([&, r] { results[r] = Directory::removeAll(tree.path("victim")); });
            for (auto& thread : threads) thread.join();
            std::size_t removed = 0;
            for (const TreeResult& result : results) {
                if (!result.ok()) return 3;
                removed += result.removed;
            }
            if (removed != entries) return 4;
            if (fs::exists(tree.root() / "victim")) return 5;
        }
        return 0;
    });
    EXPECT_EQ(exit, 0);
}

TEST(RemoveAll, WhenTheCallerTakesEveryFreeDescriptorItLetsLevelsGoAndGoesOn) {
    TempTree tree;
    std::string deep = "victim";
    for (int depth = 1; depth <= 12; ++depth) tree.file((deep += "/l") + "/f", "x");
    struct Taker {
        std::string at;
        std::vector<int> taken;
    } taker{tree.path(deep), {}};
    // Just before the deepest level is opened, the caller opens descriptors
    // until none is left, and keeps them.
    const auto takeAll = [](const std::string& path, void* context) {
        auto& self = *static_cast<Taker*>(context);
        if (!self.taken.empty() || path != self.at) return;
        for (int fd; (fd = open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC)) >= 0;) self.taken.push_back(fd);
    };
    const int exit = OrvelTest::inChildWithin(60, [&] {
        if (!limitDescriptors(40)) return 2;
        const auto report = FileSys::Detail::removeTree(tree.path("victim"), takeAll, &taker);
        if (taker.taken.empty()) return 3;
        if (report.firstError || report.notRemoved != 0) return 4;
        return fs::exists(tree.root() / "victim") ? 5 : 0;
    });
    EXPECT_EQ(exit, 0);
}

TEST(RemoveAll, OutOfDescriptorsItWaitsForOthersToLetTheirsGo) {
    TempTree tree;
    tree.file("victim/a/f", "x");
    tree.file("victim/b/f", "x");
    struct Taker {
        std::string at;
        std::vector<int> taken;
        std::atomic<bool> allTaken{false};
    } taker{tree.path("victim/a"), {}};
    // Just before the first level below the start is opened, where the
    // removal holds nothing it could let go, someone else takes every free
    // descriptor and gives them back a moment later (from a thread started
    // beforehand: starting one needs descriptors of its own under some
    // runtimes).
    const auto takeAWhile = [](const std::string& path, void* context) {
        auto& self = *static_cast<Taker*>(context);
        if (!self.taken.empty() || path != self.at) return;
        for (int fd; (fd = open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC)) >= 0;) self.taken.push_back(fd);
        self.allTaken = true;
    };
    const int exit = OrvelTest::inChildWithin(60, [&] {
        if (!limitDescriptors(40)) return 2;
        std::atomic<bool> done{false};
        std::thread giver([&] {
            while (!taker.allTaken && !done) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            for (const int fd : taker.taken) close(fd);
        });
        const auto report = FileSys::Detail::removeTree(tree.path("victim"), takeAWhile, &taker);
        done = true;
        giver.join();
        if (taker.taken.empty()) return 3;
        if (report.firstError || report.notRemoved != 0) return 4;
        return fs::exists(tree.root() / "victim") ? 5 : 0;
    });
    EXPECT_EQ(exit, 0);
}

TEST(RemoveAll, ALevelLetGoAndRemovedMeanwhileIsNoFailure) {
    TempTree tree;
    std::string deep = "victim";
    std::string moved;
    for (int depth = 1; depth <= 12; ++depth) {
        tree.file((deep += "/l") + "/f", "x");
        if (depth == 9) moved = deep;
    }
    struct Remover {
        std::string at, moved, aside, above;
        bool done = false;
    } remover{tree.path(deep), tree.path(moved), tree.path("aside"), tree.path("victim/l")};
    // Just before the deepest level is opened, another moves a level of the
    // way out of the tree and removes the rest below the start: coming back
    // up, the removal finds the levels it let go above the moved one gone.
    const auto moveAndRemove = [](const std::string& path, void* context) {
        auto& self = *static_cast<Remover*>(context);
        if (self.done || path != self.at) return;
        std::error_code ignored;
        fs::rename(OrvelTest::fromUtf8(self.moved), OrvelTest::fromUtf8(self.aside), ignored);
        fs::remove_all(OrvelTest::fromUtf8(self.above), ignored);
        self.done = !ignored;
    };
    const int exit = OrvelTest::inChildWithin(60, [&] {
        if (!limitDescriptors(20)) return 2;  // a removal holds four levels at most
        const auto report = FileSys::Detail::removeTree(tree.path("victim"), moveAndRemove, &remover);
        if (!remover.done) return 3;
        if (report.firstError || report.notRemoved != 0) return 4;
        return fs::exists(tree.root() / "victim") ? 5 : 0;
    });
    EXPECT_EQ(exit, 0);
    EXPECT_FALSE(fs::exists(tree.root() / "aside" / "f"));  // emptied: it was in the tree when the removal began
}

namespace {

// victim/s/a and victim/s/b, each with a chain c1/c2/.../c8 below it, and
// precious files outside the tree under the same names; when the removal is
// about to open the first chain's deepest level, `change` acts on the tree.
// Run where a removal holds four levels at most, so that the levels above
// are let go and come back through ".." or by their names.
struct Interference {
    TempTree tree;
    std::string chain;  // "a" or "b", whichever the removal took first
    void (*change)(Interference&) = nullptr;
    bool done = false;

    std::string deepest(const std::string& top) const {
        std::string path = "victim/s/" + top;
        for (int depth = 1; depth <= 8; ++depth) path += "/c" + std::to_string(depth);
        return tree.path(path);
    }
    static void before(const std::string& path, void* context) {
        auto& self = *static_cast<Interference*>(context);
        if (self.done) return;
        for (const char* top : {"a", "b"}) {
            if (path == self.deepest(top)) self.chain = top;
        }
        if (self.chain.empty()) return;
        self.change(self);
        self.done = true;
    }
    // Runs the removal in a child under a small descriptor limit; gives its
    // exit status (1 where `change` never ran).
    int remove() {
        for (const char* top : {"a", "b"}) {
            tree.file(std::string("outside/") + top + "/precious.txt", "p");
            tree.file(deepest(top).substr(tree.path().size() + 1) + "/f", "x");
        }
        tree.dir("outside/np");
        return OrvelTest::inChildWithin(60, [&] {
            if (!limitDescriptors(20)) return 2;
            const auto report = FileSys::Detail::removeTree(tree.path("victim"), before, this);
            (void)report;  // it may or may not get everything: what matters is what it left outside
            return done ? 0 : 1;
        });
    }
};

// The chain below its first level moves under outside/np: its ".." leads
// there now, and that directory's ".." to outside, which holds the names of
// the directories still to remove.
void moveChainOut(Interference& self) {
    std::error_code ignored;
    fs::rename(OrvelTest::fromUtf8(self.tree.path("victim/s/" + self.chain + "/c1")),
               self.tree.root() / "outside" / "np" / "c1", ignored);
}

// The same, and victim/s replaced by a new directory with precious files
// under the same names: a level reached again by its names finds another
// directory there.
void moveChainOutAndReplaceTheLevels(Interference& self) {
    moveChainOut(self);
    std::error_code ignored;
    fs::rename(self.tree.root() / "victim" / "s", self.tree.root() / "aside", ignored);
    self.tree.file("victim/s/a/precious.txt", "p");
    self.tree.file("victim/s/b/precious.txt", "p");
}

}  // namespace

TEST(RemoveAll, LevelsMovedOrReplacedMeanwhileNeverLeadItOutOfTheTree) {
    {
        Interference moved;
        moved.change = moveChainOut;
        ASSERT_EQ(moved.remove(), 0);
        EXPECT_EQ(contentOf(moved.tree.root() / "outside" / "a" / "precious.txt"), "p");
        EXPECT_EQ(contentOf(moved.tree.root() / "outside" / "b" / "precious.txt"), "p");
    }
    {
        Interference replaced;
        replaced.change = moveChainOutAndReplaceTheLevels;
        ASSERT_EQ(replaced.remove(), 0);
        EXPECT_EQ(contentOf(replaced.tree.root() / "outside" / "a" / "precious.txt"), "p");
        EXPECT_EQ(contentOf(replaced.tree.root() / "outside" / "b" / "precious.txt"), "p");
        EXPECT_EQ(contentOf(replaced.tree.root() / "victim" / "s" / "a" / "precious.txt"), "p");
        EXPECT_EQ(contentOf(replaced.tree.root() / "victim" / "s" / "b" / "precious.txt"), "p");
    }
}

TEST(RemoveAll, AStartReplacedMeanwhileIsNotRemoved) {
    TempTree tree;
    tree.file("victim/sub/inner.txt", "i");
    struct Replacer {
        std::string sub, victim, aside;
        bool done = false;
    } replacer{tree.path("victim/sub"), tree.path("victim"), tree.path("aside")};
    // Once the removal is inside the start, the start moves aside and a new,
    // empty directory takes its name: not the one the removal emptied.
    const auto replace = [](const std::string& path, void* context) {
        auto& self = *static_cast<Replacer*>(context);
        if (self.done || path != self.sub) return;
        std::error_code error;
        fs::rename(self.victim, self.aside, error);
        fs::create_directory(self.victim, error);
        self.done = !error;
    };
    const auto report = FileSys::Detail::removeTree(tree.path("victim"), replace, &replacer);
    ASSERT_TRUE(replacer.done);
    EXPECT_EQ(report.firstError, std::errc::resource_unavailable_try_again);
    EXPECT_EQ(report.firstFailedPath, tree.path("victim"));
    EXPECT_TRUE(fs::is_directory(tree.root() / "victim"));
    EXPECT_FALSE(fs::exists(tree.root() / "aside" / "sub"));  // emptied: it was the start when the removal began
}

TEST(RemoveAll, WhileAnotherFillsTheTreeItsCountsStayExact) {
    TempTree tree;
    for (int round = 0; round < 10; ++round) {
        const std::size_t entries = buildTree(tree, "victim", 24, 10);
        std::atomic<bool> done{false};
        std::atomic<std::size_t> created{0};
        std::thread filler([&] {
            // Files in the start and in every directory, for as long as it
            // runs; each one made is counted.
            for (int n = 0; !done; ++n) {
                const fs::path in =
                    n % 3 == 0 ? tree.root() / "victim" : tree.root() / "victim" / ("d" + std::to_string(n % 8));
                std::error_code error;
                if (!fs::is_directory(in, error)) continue;
                std::ofstream out(in / ("late" + std::to_string(n)));
                if (out) ++created;
            }
        });
        const TreeResult result = Directory::removeAll(tree.path("victim"));
        done = true;
        filler.join();
        const std::size_t left = entriesAt(tree.root() / "victim");
        EXPECT_EQ(result.removed + left, entries + created) << "round " << round;
        EXPECT_EQ(result.ok(), left == 0) << "round " << round << ": " << result.error.message();
        EXPECT_EQ(result.notRemoved == 0, left == 0) << "round " << round;
        std::error_code ignored;
        fs::remove_all(tree.root() / "victim", ignored);
    }
}

namespace {

// What `inJail` gives where the system does not let it make one.
constexpr int noJail = 77;

// Runs `action` in a child process inside a private mount namespace, with
// `jail` as its root directory and its current directory: whatever the
// removal does there, only the jail can lose anything.
int inJail(const std::string& jail, const std::function<int()>& action) {
    return OrvelTest::inChildWithin(60, [&] {
        if (geteuid() != 0 || unshare(CLONE_NEWNS) != 0) return noJail;
        if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return noJail;
        if (chroot(jail.c_str()) != 0 || chdir("/") != 0) return noJail;
        return action();
    });
}

// The jail's own files, each of which must outlive every refused removal.
const std::vector<std::string> jailFiles = {"canary.txt", "dir/inner.txt", "ordinary/kept.txt", "x/y.txt"};

bool jailIntact() {
    for (const std::string& file : jailFiles) {
        if (access(("/" + file).c_str(), F_OK) != 0) return false;
    }
    return true;
}

}  // namespace

TEST(RemoveAll, NothingButWhatItNamesIsRemovedNeverTheRootInAnySpelling) {
    TempTree tree;
    for (const std::string& file : jailFiles) tree.file("jail/" + file, "j");
    // Inside the jail: rootlink -> /, x/up -> .., t/link -> /ordinary, and
    // rootbind, where the root itself is bound again.
    tree.dir("jail/t");
    tree.dir("jail/rootbind");
    struct Case {
        const char* operand;
        bool refused;  // else the link it ends in is removed itself
    };
    static const Case cases[] = {
        {"/rootlink/", false}, {"rootlink/", false}, {"/rootlink//", false}, {"rootlink", false},
        {"x/up/", false},      {"/x/up//", false},   {"t/link/", false},     {"/", true},
        {"//", true},          {"/.", true},         {"/..", true},          {".", true},
        {"..", true},          {"x/..", true},       {"rootlink/.", true},   {"x/up/.", true},
        {"rootlink/..", true}, {"/rootbind", true},  {"rootbind/", true},    {"x/up/x/..", true},
    };
    const int exit = inJail(tree.path("jail"), [&] {
        if (mount("/", "/rootbind", nullptr, MS_BIND, nullptr) != 0) return noJail;
        int index = 0;
        for (const Case& c : cases) {
            ++index;
            if (symlink("/", "/rootlink") != 0 && errno != EEXIST) return 200;
            if (symlink("..", "/x/up") != 0 && errno != EEXIST) return 200;
            if (symlink("/ordinary", "/t/link") != 0 && errno != EEXIST) return 200;
            const TreeResult result = Directory::removeAll(c.operand);
            if (!jailIntact()) return index;
            if (c.refused && (result.ok() || result.removed != 0)) return 100 + index;
            if (!c.refused && (!result.ok() || result.removed != 1)) return 100 + index;
        }
        return 0;
    });
    if (exit == noJail) GTEST_SKIP() << "no private mount namespace and root directory here";
    // A number below 100 names the case that removed what it must not; above,
    // the case whose answer was wrong.
    EXPECT_EQ(exit, 0) << (exit > 100 && exit < 200 ? cases[exit - 101].operand
                           : exit > 0 && exit < 100 ? cases[exit - 1].operand
                                                    : "");
    EXPECT_EQ(contentOf(tree.root() / "jail" / "canary.txt"), "j");
}

// The other POSIX systems' branch tells a mount by its device alone, so a
// bind mount of the same file system looks like any directory there.
#ifdef ORVEL_PORTABLE_POSIX
constexpr bool bindMountsTold = false;
#else
constexpr bool bindMountsTold = true;
#endif

TEST(RemoveAll, LeavesOtherFileSystemsMountedBelowUnlessAskedToCross) {
    TempTree tree;
    tree.file("outside/precious.txt", "p");
    tree.file("victim/a.txt", "a");
    tree.dir("victim/tmp");
    tree.dir("victim/sub/bound");
    const std::string victim = tree.path("victim");
    const int exit = OrvelTest::inChildWithin(60, [&] {
        if (geteuid() != 0 || unshare(CLONE_NEWNS) != 0) return noJail;
        if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return noJail;
        if (mount("orvel-test", tree.path("victim/tmp").c_str(), "tmpfs", 0, "size=64k") != 0) return noJail;
        if (bindMountsTold &&
            mount(tree.path("outside").c_str(), tree.path("victim/sub/bound").c_str(), nullptr, MS_BIND, nullptr) != 0)
            return noJail;
        tree.file("victim/tmp/mounted.txt", "m");
        // By default both mounts are left, with what they hold: each counts
        // as staying, and so do the directories above them.
        const TreeResult left = Directory::removeAll(victim);
        if (left.ok() || left.error != std::errc::cross_device_link) return 2;
        if (left.failedPath != tree.path("victim/tmp") && left.failedPath != tree.path("victim/sub/bound")) return 3;
        if (left.removed != (bindMountsTold ? 1u : 3u) || left.notRemoved != (bindMountsTold ? 4u : 2u)) return 4;
        if (contentOf(tree.root() / "victim" / "tmp" / "mounted.txt") != "m") return 5;
        if (bindMountsTold && contentOf(tree.root() / "victim" / "sub" / "bound" / "precious.txt") != "p") return 6;
        // Asked to cross, it empties the tmpfs and then cannot remove where
        // it is mounted.
        if (bindMountsTold && umount(tree.path("victim/sub/bound").c_str()) != 0) return 7;
        const TreeResult crossed = Directory::removeAll(victim, OtherFileSystems::cross);
        if (crossed.error != std::errc::device_or_resource_busy) return 8;
        if (fs::exists(tree.root() / "victim" / "tmp" / "mounted.txt")) return 9;
        if (fs::exists(tree.root() / "victim" / "sub")) return 10;
        return 0;
    });
    if (exit == noJail) GTEST_SKIP() << "no private mount namespace here";
    EXPECT_EQ(exit, 0);
    EXPECT_EQ(contentOf(tree.root() / "outside" / "precious.txt"), "p");
}

namespace {

// The names of a directory read as the system reads them, but for the first
// `failures` reads of the directory that holds `failing`, which stop with
// EIO before they give any.
struct FailingReads {
    std::string failing;
    int failures = 0;
};
FailingReads failingReads;

std::error_code readFailing(const FileSys::Platform::OpenDirectory& directory,
                            std::vector<FileSys::Platform::NamedEntry>& out) {
    const std::error_code error = FileSys::Platform::readNames(directory, out);
    const bool failing = std::any_of(out.begin(), out.end(), [](const FileSys::Platform::NamedEntry& entry) {
        return entry.name == failingReads.failing;
    });
    if (error || !failing || failingReads.failures == 0) return error;
    --failingReads.failures;
    out.clear();
    return std::make_error_code(std::errc::io_error);
}

}  // namespace

TEST(RemoveAll, AReadThatFailsIsTriedAgainAndOnlyWhatStaysCounts) {
    struct Case {
        int failures;  // reads of "victim/sub" that fail
        bool ok;
    };
    // Once: read again on the next pass, and all of it goes. Every time: it
    // stays, with why.
    for (const Case c : {Case{1, true}, Case{1000, false}}) {
        TempTree tree;
        tree.file("victim/sub/marker.txt", "m");
        tree.file("victim/sub/deeper/inner.txt", "i");
        tree.file("victim/top.txt", "t");
        const std::size_t entries = entriesAt(tree.root() / "victim");
        failingReads = {"marker.txt", c.failures};
        const FileSys::Detail::RemovalCalls calls{readFailing, &FileSys::Detail::systemDescentCalls()};
        const auto report = FileSys::Detail::removeTree(tree.path("victim"), nullptr, nullptr, false, calls);
        EXPECT_EQ(failingReads.failures, c.failures - (c.ok ? 1 : 3)) << c.failures;
        if (c.ok) {
            EXPECT_FALSE(report.firstError) << report.firstError.message() << " at " << report.firstFailedPath;
            EXPECT_EQ(report.notRemoved, 0u);
            EXPECT_EQ(report.removed, entries);
            EXPECT_FALSE(fs::exists(tree.root() / "victim"));
        } else {
            EXPECT_EQ(report.firstError, std::errc::io_error);
            EXPECT_EQ(report.firstFailedPath, tree.path("victim/sub"));
            EXPECT_EQ(report.notRemoved, 2u);  // victim/sub, and victim above it
            EXPECT_TRUE(fs::exists(tree.root() / "victim" / "sub"));
        }
    }
}

namespace {

// The names of a directory as a file system that gives no entry's type reads them.
std::error_code readUntyped(const FileSys::Platform::OpenDirectory& directory,
                            std::vector<FileSys::Platform::NamedEntry>& out) {
    const std::error_code error = FileSys::Platform::readNames(directory, out);
    for (FileSys::Platform::NamedEntry& entry : out) entry.kind = FileSys::EntryKind::unknown;
    return error;
}

}  // namespace

TEST(RemoveAll, RemovesATreeWhoseDirectoryGivesNoEntrysType) {
    TempTree tree;
    tree.file("victim/sub/deeper/inner.txt", "i");
    tree.file("victim/top.txt", "t");
    const std::size_t entries = entriesAt(tree.root() / "victim");
    const FileSys::Detail::RemovalCalls calls{readUntyped, &FileSys::Detail::systemDescentCalls()};
    const auto report = FileSys::Detail::removeTree(tree.path("victim"), nullptr, nullptr, false, calls);
    EXPECT_FALSE(report.firstError) << report.firstError.message() << " at " << report.firstFailedPath;
    EXPECT_EQ(report.removed, entries);
    EXPECT_FALSE(fs::exists(tree.root() / "victim"));
}

TEST(RemoveAll, ReachesAnOperandWhosePathIsLongerThanTheSystemTakes) {
    TempTree tree;
    // Levels of 200-byte names, made one from the other, down past PATH_MAX.
    const std::string name(200, 'n');
    std::string relative = "deep";
    tree.dir(relative);
    int at = open(tree.path(relative).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(at, 0);
    while (tree.path(relative).size() < 2 * PATH_MAX) {
        ASSERT_EQ(mkdirat(at, name.c_str(), 0700), 0);
        const int next = openat(at, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        close(at);
        ASSERT_GE(next, 0);
        at = next;
        relative += "/" + name;
    }
    const auto makeVictim = [&] {
        if (mkdirat(at, "victim", 0700) != 0) return false;
        const int file = openat(at, "victim/f", O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        return file >= 0 && close(file) == 0;
    };
    // Relative to the current directory too (in a child, which may change it).
    ASSERT_TRUE(makeVictim());
    const int relativeExit = OrvelTest::inChildWithin(60, [&] {
        if (chdir(tree.path().c_str()) != 0) return 2;
        const TreeResult result = Directory::removeAll(relative + "/victim");
        return result.ok() && result.removed == 2 ? 0 : 3;
    });
    EXPECT_EQ(relativeExit, 0);
    ASSERT_TRUE(makeVictim());
    const TreeResult result = Directory::removeAll(tree.path(relative + "/victim"));
    EXPECT_TRUE(result.ok()) << result.error.message() << " at " << result.failedPath.substr(0, 40);
    EXPECT_EQ(result.removed, 2u);
    struct stat status {};
    EXPECT_NE(fstatat(at, "victim", &status, AT_SYMLINK_NOFOLLOW), 0);
    EXPECT_EQ(fstatat(at, ".", &status, 0), 0);  // its parent stays
    close(at);
    // The tree's own removal cannot reach that deep by path: the library's can.
    EXPECT_TRUE(Directory::removeAll(tree.path("deep")).ok());
}
#endif
