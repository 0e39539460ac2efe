// SPDX-License-Identifier: MIT
// The depth-first search: pattern handling, hook order, links, failures.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <stdexcept>

#include <orvel/filemanager/FileMgr.h>
#include <orvel/filesys/Path.h>
#include "support/RecordingMgr.h"
#include "support/TempTree.h"

using FileManager::AppSpecificFileMgr;
using FileManager::FileMgr;
using FileSys::Path;
using FileSys::StringList;
using OrvelTest::count;
using OrvelTest::joined;
using OrvelTest::RecordingMgr;
using OrvelTest::TempTree;
namespace fs = std::filesystem;

namespace {

// The index of the first event equal to `event`. An event that never came gives events.size(),
// which is past each valid index, so a header missing from the list makes a "comes before" check
// fail instead of passing by accident.
std::size_t positionOf(const StringList& events, const std::string& event) {
    return static_cast<std::size_t>(std::find(events.begin(), events.end(), event) - events.begin());
}

}  // namespace

TEST(Patterns, TheDefaultGivesWayOnlyWhenAlone) {
    struct Case {
        StringList added;
        StringList expected;
    };
    // The default "*.*" is replaced when a pattern is added while it stands alone in the list. In
    // {"*.*", "*.h"} the first call swaps the default for an equal "*.*", which still stands
    // alone, so "*.h" replaces that too. Once "*.h" is in, a later "*.*" is appended and stays.
    // Duplicates and letter case are kept as given.
    const Case cases[] = {
        {{}, {"*.*"}},
        {{"*.h", "*.cpp"}, {"*.h", "*.cpp"}},
        {{"*.*"}, {"*.*"}},
        {{"*.*", "*.h"}, {"*.h"}},
        {{"*.h", "*.*", "*.c"}, {"*.h", "*.*", "*.c"}},
        {{"*.h", "*.h"}, {"*.h", "*.h"}},
        {{"*.H"}, {"*.H"}},
    };
    for (const auto& c : cases) {
        FileMgr manager("..");
        for (const auto& pattern : c.added) manager.addPattern(pattern);
        EXPECT_EQ(manager.patternList(), c.expected);
        EXPECT_EQ(manager.startPath(), "..");
    }
}

TEST(Search, VisitsPreOrderWithFilesGroupedByPattern) {
    TempTree tree;
    tree.file("a.cpp");
    tree.file("b.h");
    tree.file("c.h");
    tree.file("d.txt");
    // A directory whose name matches a pattern: it has to come out as a directory to enter, not as
    // a file.
    tree.dir("x.h");
    tree.file("src/e.h");
    tree.dir(".git/objects");
    tree.dir("empty");
    RecordingMgr manager(tree.path());
    manager.addPattern("*.h");
    manager.addPattern("*.cpp");
    manager.search();
    const StringList& e = manager.events;

    ASSERT_FALSE(e.empty());
    EXPECT_EQ(e.front(), "dir " + tree.path());
    EXPECT_EQ(e.back(), "done");
    EXPECT_EQ(count(e, "done"), 1);
    // Both headers come before the source file, right after the directory.
    EXPECT_LT(std::max(positionOf(e, "file b.h"), positionOf(e, "file c.h")), positionOf(e, "file a.cpp"));
    // The start directory is event 0 and the two headers take 1 and 2 in either order, so the
    // first file of the second pattern is 3.
    EXPECT_EQ(positionOf(e, "file a.cpp"), 3u);
    EXPECT_EQ(count(e, "file d.txt"), 0);
    EXPECT_EQ(count(e, "file x.h"), 0);
    for (const char* sub : {"x.h", "src", ".git", "empty"}) {
        EXPECT_EQ(count(e, "dir " + joined(tree.path(), sub)), 1) << sub;
    }
    // Nothing in .git matches a pattern, so pre-order puts its child directly after it. The order
    // of the siblings below the start is left open, because it depends on the listing.
    EXPECT_EQ(positionOf(e, "dir " + joined(joined(tree.path(), ".git"), "objects")),
              positionOf(e, "dir " + joined(tree.path(), ".git")) + 1);
    EXPECT_EQ(positionOf(e, "file e.h"), positionOf(e, "dir " + joined(tree.path(), "src")) + 1);
    // One start directory, its 3 matching files, then 6 events for the 5 directories below it and
    // e.h, and "done": 11 in all. The exact total catches extra events that the checks by name
    // would miss.
    EXPECT_EQ(e.size(), 1u + 3u + 6u + 1u);
}

TEST(Search, APatternAddedTwiceReportsEachMatchTwice) {
    TempTree tree;
    tree.file("one.h");
    tree.file("two.cpp");
    RecordingMgr manager(tree.path());
    manager.addPattern("*.h");
    manager.addPattern("*.h");
    manager.search();
    // Each pattern makes its own pass over the directory, so one.h appears once for each time
    // "*.h" was added, and two.cpp not at all.
    EXPECT_EQ(manager.events, (StringList{"dir " + tree.path(), "file one.h", "file one.h", "done"}));
}

TEST(Search, FindWithAnEmptyPathWalksTheStartWithoutDone) {
    TempTree tree;
    tree.file("run/here.cpp");
    // With run as the current directory, the start path ".." means the tree's root. The hooks are
    // expected to get that resolved full path, not "..".
    OrvelTest::CurrentDirectory inRun(tree.root() / "run");
    RecordingMgr manager("..");
    manager.find("");
    const StringList once = manager.events;
    EXPECT_EQ(once, (StringList{"dir " + tree.path(), "dir " + tree.path("run"), "file here.cpp"}));
    manager.events.clear();
    // Two searches on the same manager must give the same events twice. Had the first left its
    // record of entered directories behind, the second would come out shorter.
    manager.search();
    manager.search();
    StringList oneRun = once;
    oneRun.push_back("done");
    StringList twice = oneRun;
    twice.insert(twice.end(), oneRun.begin(), oneRun.end());
    EXPECT_EQ(manager.events, twice);
}

TEST(Search, APathThatCannotBeResolvedIsReportedAsUnlistable) {
    // An empty start path cannot be resolved. The dir hook still gets it unchanged, the directory
    // is reported as unreadable once, and the search goes on to "done".
    RecordingMgr manager("");
    manager.search();
    EXPECT_EQ(manager.events, (StringList{"dir ", "done"}));
    EXPECT_EQ(manager.unreadables, (StringList{""}));
    EXPECT_EQ(manager.unlistedCount(), 1u);
}

TEST(Search, AnUnlistableDirectoryStillGetsItsDirCall) {
    TempTree tree;
    // The tree never makes "gone". The dir call does not depend on whether the listing succeeds,
    // so a missing start directory still gives one.
    RecordingMgr manager(tree.path("gone"));
    manager.search();
    EXPECT_EQ(manager.events, (StringList{"dir " + tree.path("gone"), "done"}));
}

TEST(Search, LinksBackIntoTheWalkAreNotEntered) {
    TempTree tree;
    tree.file("top/a/inside.h");
    tree.file("top/b/other.h");
    // A relative target counts from the directory that holds the link: up leads to top, self to a
    // itself, and toB and toA lead across between a and b. Following them without a record of
    // entered directories would never end.
    if (!tree.link("top/a/up", "..") || !tree.link("top/a/self", ".") || !tree.link("top/a/toB", "../b") ||
        !tree.link("top/b/toA", "../a")) {
        GTEST_SKIP() << "links are not available here";
    }
    RecordingMgr manager(tree.path("top"));
    manager.search();
    const std::string a = joined(tree.path("top"), "a");
    const std::string b = joined(tree.path("top"), "b");
    const StringList& e = manager.events;
    EXPECT_EQ(count(e, "dir " + joined(a, "up")), 0);
    EXPECT_EQ(count(e, "dir " + joined(a, "self")), 0);
    // Real directories are always entered. Of the two links between a and b,
    // whichever the walk meets first leads to a directory not entered yet and
    // is entered; the other leads to one already entered and is not.
    EXPECT_EQ(count(e, "dir " + a), 1);
    EXPECT_EQ(count(e, "dir " + b), 1);
    EXPECT_EQ(count(e, "dir " + joined(a, "toB")) + count(e, "dir " + joined(b, "toA")), 1);
    EXPECT_EQ(count(e, "dir " + joined(joined(a, "toB"), "toA")), 0);
    EXPECT_EQ(count(e, "dir " + joined(joined(b, "toA"), "toB")), 0);
    // The directory reached through the link shows its files a second time.
    EXPECT_EQ(count(e, "file inside.h") + count(e, "file other.h"), 3);
    // Four directories (top, a, b and one of the two links), three file events and "done".
    EXPECT_EQ(e.size(), 4u + 3u + 1u);
}

TEST(Search, AThrowingHookStopsTheWalkAndLeavesNoHandleOpen) {
    TempTree tree;
    tree.file("a/b/c/deep.h");
    tree.file("a/b/near.h");
    struct Throwing : RecordingMgr {
        using RecordingMgr::RecordingMgr;
        // The call is recorded before the throw, so the events show how far the walk got. The size
        // check comes first because size() - 2 would wrap around on a shorter path and make substr
        // throw an exception of its own.
        void dir(const std::string& path) override {
            RecordingMgr::dir(path);
            if (path.size() >= 2 && path.substr(path.size() - 2) == Path::separator() + std::string("c")) {
                throw std::runtime_error("stop");
            }
        }
    };
    // The C++ runtime keeps a few handles of its own after the first throw.
    try {
        throw std::runtime_error("warm-up");
    } catch (const std::runtime_error&) {
    }
    const long before = OrvelTest::openHandleCount();
    Throwing manager(tree.path());
    EXPECT_THROW(manager.search(), std::runtime_error);
    EXPECT_EQ(count(manager.events, "done"), 0);
    // The hook throws for c before the files of c are reported, so deep.h must not appear.
    EXPECT_EQ(count(manager.events, "file deep.h"), 0);
    // A negative count means there is nothing to compare on this platform.
    if (before >= 0) {
        EXPECT_EQ(OrvelTest::openHandleCount(), before);
    }
    // The walk's own bookkeeping is clean again: a second search sees everything.
    manager.events.clear();
    // The hook throws at the same place again, which shows that the walk got down to c a second
    // time. If a and b still counted as entered, neither the exception nor near.h would come.
    EXPECT_THROW(manager.search(), std::runtime_error);
    EXPECT_EQ(count(manager.events, "file near.h"), 1);
}

TEST(DefaultHooks, PrintAnIndentedListing) {
    TempTree tree;
    tree.file("one.cpp");
    tree.file("sub/two.h");
    tree.file("sub/skip.txt");
    FileMgr manager(tree.path());
    manager.addPattern("*.h");
    manager.addPattern("*.cpp");
    const std::string sub = joined(tree.path(), "sub");
    // Each line begins with its newline, so the output starts with one and ends without.
    // Directories are indented by two spaces and files by four, whatever their depth, and skip.txt
    // matches no pattern.
    EXPECT_EQ(OrvelTest::captureStdout([&] { manager.search(); }),
              "\n  " + tree.path() + "\n    one.cpp\n  " + sub + "\n    two.h\n  file search complete");
}

TEST(DefaultHooks, DerivedManagerPrintsFullPathsOnly) {
    TempTree tree;
    tree.file("one.cpp");
    tree.file("sub/two.txt");
    tree.dir("nothing");
    AppSpecificFileMgr manager(tree.path());
    // The current directory is empty until a search has made its first dir call.
    EXPECT_EQ(manager.currentDirectory(), "");
    const std::string sub = joined(tree.path(), "sub");
    // This manager prints no line for a directory, so "nothing" leaves no trace. Each file line
    // carries the full path instead, since no directory line above it says where the file is.
    EXPECT_EQ(OrvelTest::captureStdout([&] { manager.search(); }),
              "\n  " + joined(tree.path(), "one.cpp") + "\n  " + joined(sub, "two.txt") + "\n  file search complete");
    EXPECT_EQ(manager.patternList(), (StringList{"*.*"}));
    EXPECT_FALSE(manager.currentDirectory().empty());
}

TEST(DefaultHooks, DispatchThroughABaseReference) {
    TempTree tree;
    tree.file("f.txt");
    AppSpecificFileMgr derived(tree.path());
    // The call goes through the base type, yet the output must have the derived format: the hooks
    // are virtual.
    FileMgr& base = derived;
    EXPECT_EQ(OrvelTest::captureStdout([&] { base.search(); }),
              "\n  " + joined(tree.path(), "f.txt") + "\n  file search complete");
    EXPECT_EQ(derived.currentDirectory(), tree.path());
}

namespace {

// A directory under `tree` whose full path is `length` bytes long, made of
// names of at most 200 bytes.
std::string directoryOfLength(const TempTree& tree, std::size_t length) {
    std::string path = tree.path();
    while (length - path.size() > 251) path = joined(path, std::string(200, 'd'));
    // The last name fills what is left after one byte for the separator. For a 40 byte tree path
    // and length 510, the loop grows the path to 241 and then 442 bytes, and the last name gets
    // 67: 442 + 1 + 67 = 510. Because the loop goes on only above 251, the last name has from 50
    // to 250 bytes once it has run, within the usual limit of 255.
    path = joined(path, std::string(length - path.size() - 1, 'e'));
    std::error_code error;
    // The error is dropped here; the caller finds out by looking for the directory.
    fs::create_directories(OrvelTest::fromUtf8(path), error);
    return path;
}

}  // namespace

TEST(DefaultHooks, LinesOfAnyLengthComeOutWhole) {
    // Either side of the line the hooks put together on the stack, and of
    // twice that: each line is written whole, and nothing beyond its buffer.
    for (const std::size_t line : {511u, 512u, 513u, 700u, 1024u, 1025u, 2100u}) {
        TempTree tree;
        // directoryOfLength subtracts unsigned sizes, so the tree's own path must be clearly
        // shorter than the length asked for, or the difference would wrap around.
        ASSERT_LT(tree.path().size() + 10, line - 3);
        // "\n  " and the directory's path.
        const std::string visited = directoryOfLength(tree, line - 3);
        if (!fs::is_directory(OrvelTest::fromUtf8(visited))) GTEST_SKIP() << "paths this long cannot be made here";
        FileMgr manager(visited);
        EXPECT_EQ(OrvelTest::captureStdout([&] { manager.search(); }), "\n  " + visited + "\n  file search complete")
            << line;
        // The narrow Windows functions list nothing beyond MAX_PATH (the
        // README's table): a file line that long needs POSIX.
        if (OrvelTest::onWindows) continue;
        // "\n  ", the directory's path, the separator and the name "f".
        const std::string holding = directoryOfLength(tree, line - 5);
        // TempTree::file takes a path relative to the tree, so the tree's path and the separator
        // after it are cut off.
        tree.file(holding.substr(tree.path().size() + 1) + "/f");
        AppSpecificFileMgr derived(holding);
        EXPECT_EQ(OrvelTest::captureStdout([&] { derived.search(); }),
                  "\n  " + joined(holding, "f") + "\n  file search complete")
            << line;
    }
}
