// SPDX-License-Identifier: MIT
// The held-directory engine by itself, on a real tree, with the platform's
// steps put in by the test: levels let go and reached again while the tree
// changes between two steps, and descriptors that run out mid-descent.
#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "filesys/detail/HeldDirectories.h"
#include "filesys/detail/OpenListing.h"
#include "support/TempTree.h"

using FileSys::Detail::DescentCalls;
using FileSys::Detail::DescriptorBudget;
using FileSys::Detail::HeldDirectories;
using FileSys::Platform::LastLink;
using OrvelTest::TempTree;
using Reached = HeldDirectories::Reached;
namespace fs = std::filesystem;

namespace {

// The platform's steps, but for opens that fail for want of descriptors
// while `shortFor` says so, and waits that are counted, not waited.
struct Fake {
    int shortFor = 0;
    int opens = 0;
    int waits = 0;
    std::size_t open = 0;  // what `openCount` says, beside the real count, where set
};
Fake fake;

FileSys::Platform::OpenedDirectory fakeOpen(const FileSys::Platform::OpenDirectory* parent, const std::string& name,
                                            const std::string& path, LastLink lastLink) {
    ++fake.opens;
    if (fake.shortFor > 0) {
        --fake.shortFor;
        FileSys::Platform::OpenedDirectory failed;
        failed.error = std::make_error_code(std::errc::too_many_files_open);
        return failed;
    }
    return FileSys::Platform::openDirectory(parent, name, path, lastLink);
}

std::size_t fakeOpenCount() { return FileSys::Platform::openDirectoryCount() + fake.open; }

void fakeWait(std::chrono::milliseconds) { ++fake.waits; }

const DescentCalls& fakeCalls() {
    static const DescentCalls calls{fakeOpen,
                                    FileSys::Platform::reopenParent,
                                    FileSys::Platform::reopenByKey,
                                    FileSys::Platform::directoryKey,
                                    fakeOpenCount,
                                    fakeWait};
    return calls;
}

// t/a/b/c/d, with "mine" in c: entered level by level, depth 0 the tree's root.
void enterChain(HeldDirectories& levels, const TempTree& tree) {
    levels.start(tree.path("t"), tree.path("t"), LastLink::follow);
    const std::vector<std::string> names{"a", "b", "c", "d"};
    std::string path = "t";
    for (std::size_t depth = 0; depth < names.size(); ++depth) {
        path += "/" + names[depth];
        ASSERT_FALSE(levels.enter(depth, names[depth], tree.path(path), LastLink::refuse).error) << path;
    }
}

}  // namespace

TEST(HeldDirectories, ALevelLetGoComesBackOnlyToTheSameDirectoryOrIsGone) {
    // Depth 3 (c) is let go, depth 2 (b) renamed meanwhile (and another
    // b/c put in its place, where said), and depth 3 reached again.
    enum class Change { none, renamed, renamedAndReplaced };
    struct Case {
        const char* what;
        Change change;
        bool childHeld;  // d, below it, still held: its ".." leads back
        HeldDirectories::Ways ways;
        Reached expected;
    };
    const HeldDirectories::Ways namesOnly{false, false};
    const HeldDirectories::Ways byPath{false, true};
    const Case cases[] = {
        {"unchanged, by names", Change::none, false, namesOnly, Reached::held},
        {"unchanged, by ..", Change::none, true, namesOnly, Reached::held},
        {"renamed, by .. of the child it moved with", Change::renamed, true, namesOnly, Reached::held},
        {"renamed, names lead nowhere", Change::renamed, false, namesOnly, Reached::vanished},
        {"renamed, path leads nowhere", Change::renamed, false, byPath, Reached::vanished},
        {"replaced, names lead to another", Change::renamedAndReplaced, false, namesOnly, Reached::lost},
        {"replaced, path leads to another", Change::renamedAndReplaced, false, byPath, Reached::lost},
        {"replaced, by ..", Change::renamedAndReplaced, true, namesOnly, Reached::held},
    };
    for (const Case& c : cases) {
        TempTree tree;
        tree.dir("t/a/b/c/d");
        tree.dir("t/a/b/c/mine");
        fake = {};
        const DescriptorBudget budget(0);
        HeldDirectories levels(budget, 2, c.ways, fakeCalls());
        enterChain(levels, tree);
        levels.letGo(3);
        levels.letGo(2);
        if (!c.childHeld) levels.letGo(4);
        ASSERT_EQ(levels.held(3), nullptr) << c.what;
        if (c.change != Change::none) fs::rename(tree.root() / "t/a/b", tree.root() / "t/a/b2");
        if (c.change == Change::renamedAndReplaced) tree.dir("t/a/b/c");
        const Reached reached = levels.reach(3);
        EXPECT_EQ(reached, c.expected) << c.what;
        EXPECT_EQ(levels.held(3) != nullptr, reached == Reached::held) << c.what;
        if (reached != Reached::held) continue;
        // What is held is the directory that was let go, wherever it is now:
        // its own entry "mine" opens from it, which the other c has not.
        EXPECT_FALSE(levels.enter(3, "mine", tree.path("t/a/b/c/mine"), LastLink::refuse).error) << c.what;
    }
}

TEST(HeldDirectories, OutOfDescriptorsMidDescentItLetsLevelsGoAndTriesAgain) {
    struct Case {
        const char* what;
        int shortFor;  // opens that fail for want of descriptors
        bool entered;
        int waits;
    };
    const Case cases[] = {
        {"one open short", 1, true, 0},
        {"three opens short", 3, true, 2},
        {"short throughout", 1000, false, FileSys::Detail::descriptorRetries - 1},
    };
    for (const Case& c : cases) {
        TempTree tree;
        tree.dir("t/a/b/c/d/e");
        fake = {};
        const DescriptorBudget budget(0);
        HeldDirectories levels(budget, 2, {false, false}, fakeCalls());
        enterChain(levels, tree);
        ASSERT_EQ(levels.heldCount(), 5u) << c.what;
        fake.shortFor = c.shortFor;
        const auto opened = levels.enter(4, "e", tree.path("t/a/b/c/d/e"), LastLink::refuse);
        EXPECT_EQ(!opened.error, c.entered) << c.what;
        EXPECT_EQ(FileSys::Platform::outOfDescriptors(opened.error), !c.entered) << c.what;
        EXPECT_EQ(fake.waits, c.waits) << c.what;
        // Everything between the first level and the one opened from went.
        EXPECT_NE(levels.held(0), nullptr) << c.what;
        EXPECT_NE(levels.held(4), nullptr) << c.what;
        for (std::size_t depth = 1; depth < 4; ++depth) EXPECT_EQ(levels.held(depth), nullptr) << c.what;
        EXPECT_EQ(levels.heldCount(), c.entered ? 3u : 2u) << c.what;
        // And each comes back, from what stays held.
        fake.shortFor = 0;
        for (std::size_t depth = 3; depth > 0; --depth) EXPECT_EQ(levels.reach(depth), Reached::held) << c.what;
    }
}

TEST(HeldDirectories, BeyondTheBudgetTheShallowestGoFirstNeverTheFirst) {
    TempTree tree;
    tree.dir("t/a/b/c/d/e");
    fake = {};
    const DescriptorBudget budget(0);
    HeldDirectories levels(budget, 2, {false, false}, fakeCalls());
    enterChain(levels, tree);
    // The rest of the process holds the whole budget: each new level costs
    // the shallowest one held (but the first).
    fake.open = budget.total();
    ASSERT_FALSE(levels.enter(4, "e", tree.path("t/a/b/c/d/e"), LastLink::refuse).error);
    EXPECT_NE(levels.held(0), nullptr);
    for (std::size_t depth = 1; depth < 4; ++depth) EXPECT_EQ(levels.held(depth), nullptr) << depth;
    EXPECT_NE(levels.held(4), nullptr);
    EXPECT_NE(levels.held(5), nullptr);
    // Within the budget again, nothing more goes.
    fake.open = 0;
    EXPECT_EQ(levels.reach(2), Reached::held);
    levels.makeRoom(5, 1);
    EXPECT_NE(levels.held(2), nullptr);
}

TEST(ListingAccess, AListingReadByPathIsConfirmedOnlyWhereSettledAndUnchanged) {
    // A listing read by path for a parent's entry is taken for that entry
    // only where it was last written long enough before its read for its
    // stamp to tell, and nothing changed since.
    using FileSys::DirectoryListing;
    using FileSys::Detail::ListingAccess;
    struct Case {
        long long ago;  // seconds between the child's last write and its read
        bool changed;   // a file made in it after the read
        bool confirmed;
    };
    const Case cases[] = {{0, false, false}, {3600, false, true}, {3600, true, false}};
    for (const Case& c : cases) {
        TempTree tree;
        tree.file("parent/child/x.h");
        const auto parent =
            FileSys::Platform::openDirectory(nullptr, tree.path("parent"), tree.path("parent"), LastLink::follow);
        ASSERT_FALSE(parent.error);
        ASSERT_TRUE(OrvelTest::setWriteTime(tree.path("parent/child"), std::time(nullptr) - c.ago));
        const DirectoryListing ahead = DirectoryListing::read(tree.path("parent/child"));
        ASSERT_TRUE(ahead.good());
        if (c.changed) tree.file("parent/child/late.h");
        for (const bool keepOpen : {false, true}) {
            FileSys::Platform::DirectoryHandle opened;
            EXPECT_EQ(ListingAccess::confirm(ahead, parent.handle.get(), "child", LastLink::refuse, keepOpen, opened),
                      c.confirmed)
                << c.ago << (c.changed ? " changed" : "") << (keepOpen ? " kept open" : "");
            EXPECT_EQ(opened != nullptr, c.confirmed && keepOpen) << c.ago;
        }
        EXPECT_EQ(ListingAccess::stillCurrent(ahead, nullptr, parent.handle.get(), "child", LastLink::refuse),
                  c.confirmed)
            << c.ago << (c.changed ? " changed" : "");
    }
}
