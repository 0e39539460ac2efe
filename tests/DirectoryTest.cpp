// SPDX-License-Identifier: MIT
// Listings of one directory, the search string they build, and full paths.
#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <utility>

#include <orvel/filesys/Directory.h>
#include <orvel/filesys/DirectoryListing.h>
#include <orvel/filesys/Path.h>
#include "filesys/detail/OpenListing.h"
#include "support/RecordingMgr.h"
#include "support/TempTree.h"

using FileSys::Directory;
using FileSys::DirectoryScan;
using FileSys::Path;
using FileSys::StringList;
using OrvelTest::sorted;
using OrvelTest::TempTree;
namespace fs = std::filesystem;

TEST(Listing, MissingDirectoryOrAFileGivesEmptyLists) {
    TempTree tree;
    tree.file("plain.txt", "x");
    // The second path exists but is a file, and it must give the same empty answer as no entry at
    // all.
    for (const std::string& path : {tree.path("missing"), tree.path("plain.txt")}) {
        EXPECT_TRUE(Directory::listFiles(path, "*.*").empty()) << path;
        EXPECT_TRUE(Directory::listDirectories(path, "*.*").empty()) << path;
    }
}

TEST(Listing, EmptyDirectoryHoldsOnlyDotEntries) {
    TempTree tree;
    tree.dir("empty");
    EXPECT_TRUE(Directory::listFiles(tree.path("empty"), "*.*").empty());
    // The dot entries are reported as directories only, so "empty" means no files but still two
    // directory names. Sorting keeps the check independent of enumeration order.
    EXPECT_EQ(sorted(Directory::listDirectories(tree.path("empty"), "*.*")), (StringList{".", ".."}));
}

TEST(Listing, SortsEntriesByKindNotByName) {
    TempTree tree;
    tree.file("b.h");
    tree.file("a.cpp");
    tree.file(".hidden");
    tree.file("noext");
    tree.dir("x.h");
    tree.dir(".git");
    // "*.*" takes "noext" too, although that name has no dot. The pattern means every name here,
    // not every name with an extension.
    EXPECT_EQ(sorted(Directory::listFiles(tree.path(), "*.*")), (StringList{".hidden", "a.cpp", "b.h", "noext"}));
    EXPECT_EQ(sorted(Directory::listDirectories(tree.path(), "*.*")), (StringList{".", "..", ".git", "x.h"}));
    // "x.h" is a directory and "b.h" a file, and both match "*.h". The entry's kind decides which
    // list a name goes to, whatever its extension suggests.
    EXPECT_EQ(Directory::listFiles(tree.path(), "*.h"), (StringList{"b.h"}));
    EXPECT_EQ(Directory::listDirectories(tree.path(), "*.h"), (StringList{"x.h"}));
    EXPECT_TRUE(Directory::listFiles(tree.path(), "*.txt").empty());
}

TEST(Listing, KeepsThePlatformsOrder) {
    TempTree tree;
    for (const char* name : {"m.cpp", "z.cpp", "a.cpp", "k.cpp", "q.cpp"}) tree.file(name);
    tree.dir("d1.cpp");
    tree.dir("d2.cpp");
    // The expected order comes from directory_iterator on the same tree, so nothing is sorted on
    // either side. The two directories match "*.cpp" as well and are left out of both lists.
    StringList enumerated;
    for (const auto& entry : fs::directory_iterator(tree.root())) {
        if (!entry.is_directory()) enumerated.push_back(entry.path().filename().string());
    }
    EXPECT_EQ(Directory::listFiles(tree.path(), "*.cpp"), enumerated);
}

TEST(Listing, CaseRulesAreThePlatforms) {
    TempTree tree;
    tree.file("Main.CPP");
    // On Windows "*.cpp" finds "Main.CPP", on POSIX it does not. The exact case in the next check
    // must match on both.
    EXPECT_EQ(Directory::listFiles(tree.path(), "*.cpp").size(), OrvelTest::onWindows ? 1u : 0u);
    EXPECT_EQ(Directory::listFiles(tree.path(), "*.CPP"), (StringList{"Main.CPP"}));
}

TEST(Listing, LinksAreClassedByWhatTheyReach) {
    TempTree tree;
    tree.dir("real");
    tree.file("data.txt");
    if (!tree.link("toDir", "real") || !tree.link("toFile", "data.txt", false) ||
        !tree.link("broken", "nowhere", false)) {
        GTEST_SKIP() << "links are not available here";
    }
    EXPECT_EQ(sorted(Directory::listDirectories(tree.path(), "*.*")), (StringList{".", "..", "real", "toDir"}));
    // A link that reaches nothing still has an entry, and it is listed with the files. "toDir" and
    // "toFile" go with the kind of their targets.
    EXPECT_EQ(sorted(Directory::listFiles(tree.path(), "*.*")), (StringList{"broken", "data.txt", "toFile"}));
}

TEST(Listing, ManyListingsKeepNoHandleOpen) {
    TempTree tree;
    tree.file("a.h");
    // The baseline is taken before the first listing, and a negative count means that the platform
    // offers none.
    const long before = OrvelTest::openHandleCount();
    if (before < 0) GTEST_SKIP() << "no handle count here";
    for (int i = 0; i < 2000; ++i) {
        // Each round covers a search that finds a name, one that finds nothing, and one that
        // returns just "." and "..". One handle lost per round would add up to 2000 at the final
        // comparison.
        ASSERT_EQ(Directory::listFiles(tree.path(), "*.h").size(), 1u);
        ASSERT_TRUE(Directory::listFiles(tree.path(), "*.none").empty());
        ASSERT_EQ(Directory::listDirectories(tree.path(), "*.*").size(), 2u);
        // Wine lets go of a search that ran to its end by itself; one left
        // half-way shows whether the scan releases it.
        DirectoryScan abandoned;
        // The scan stops after its first name and is destroyed at the end of this round, so its
        // destructor has to release the open search.
        ASSERT_FALSE(abandoned.firstDirectoryName(tree.path(), "*.*").empty());
    }
    EXPECT_EQ(OrvelTest::openHandleCount(), before);
}

TEST(Scan, ContinuesOnlyWithTheKindItStarted) {
    TempTree tree;
    tree.file("one.txt");
    DirectoryScan scan;
    EXPECT_EQ(scan.firstFileName(tree.path(), "*.txt"), "one.txt");
    // An empty string marks the end, and asking again after the end keeps giving it rather than
    // starting over.
    EXPECT_EQ(scan.nextFileName(), "");
    EXPECT_EQ(scan.nextFileName(), "");
    scan.close();
    // Closing twice is allowed, and a closed scan answers like an exhausted one.
    scan.close();
    EXPECT_EQ(scan.nextDirectoryName(), "");
    // The same scan object can begin a new search after close, and a missing directory yields the
    // end marker at once.
    EXPECT_EQ(scan.firstDirectoryName(tree.path("missing"), "*.*"), "");
}

TEST(Scan, JoinsPathAndPattern) {
    // Windows takes "\\" for a separator too; on POSIX it is part of a name, so
    // a directory named "x\\" is listed as "x\\/*.h", never as "x\\*.h" in its parent.
    struct Case {
        const char* path;
        const char* pattern;
        const char* onWindows;
        const char* onPosix;
    };
    const Case cases[] = {
        {"C:\\src", "*.h", "C:\\src\\*.h", "C:\\src/*.h"},
        {"C:\\", "*.*", "C:\\*.*", "C:\\/*.*"},
        {"x\\", "*.h", "x\\*.h", "x\\/*.h"},
        {"..", "*.*", "../*.*", "../*.*"},
        {"a\\b/c", "*.h", "a\\b/c/*.h", "a\\b/c/*.h"},
        {"dir/", "*.h", "dir/*.h", "dir/*.h"},
        {"a//b", "*", "a//b/*", "a//b/*"},
        {"/", "*.*", "/*.*", "/*.*"},
        {"", "*.cpp", "*.cpp", "*.cpp"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(DirectoryScan::joinPattern(c.path, c.pattern), OrvelTest::onWindows ? c.onWindows : c.onPosix)
            << c.path;
    }
}

TEST(Listing, APlainNameListsThatOneEntry) {
    TempTree tree;
    tree.file("dir/a.txt");
    tree.file("dir/b.txt");
    EXPECT_EQ(Directory::listFiles(tree.path("dir"), "a.txt"), (StringList{"a.txt"}));
    // Asked for directories, the name of a file gives nothing, and the dot entries do not appear
    // because they do not match "a.txt".
    EXPECT_EQ(Directory::listDirectories(tree.path("dir"), "a.txt"), StringList{});
    OrvelTest::CurrentDirectory inDir(tree.root() / "dir");
    // An empty path lists the current directory, which is why the test moves into "dir" first.
    EXPECT_EQ(OrvelTest::sorted(Directory::listFiles("", "*.txt")), (StringList{"a.txt", "b.txt"}));
}

TEST(Listing, APathOrPatternHoldingANulListsNothing) {
    TempTree tree;
    tree.file("dir/a.txt");
    // The explicit length keeps the NUL inside the string, where a plain literal would end at it.
    // Cut at the NUL, the path would name the existing "dir" and list "a.txt".
    EXPECT_TRUE(Directory::listFiles(tree.path("dir") + std::string("\0x", 2), "*.*").empty());
    EXPECT_TRUE(Directory::listFiles(tree.path("dir"), std::string("a\0*", 3)).empty());
    // create and remove return true for failure, while exists and setCurrent return false for it.
    // Hence the mixed expectations for four calls that must all refuse the path.
    EXPECT_TRUE(Directory::create(tree.path("dir") + std::string("\0new", 4)));
    EXPECT_TRUE(Directory::remove(tree.path("dir") + std::string("\0x", 2)));
    EXPECT_FALSE(Directory::exists(tree.path("dir") + std::string("\0x", 2)));
    EXPECT_FALSE(Directory::setCurrent(tree.path("dir") + std::string("\0x", 2)));
    EXPECT_TRUE(fs::is_directory(tree.root() / "dir"));
}

TEST(Identity, OnlyDirectoriesHaveOne) {
    TempTree tree;
    tree.file("dir/file.txt");
    EXPECT_TRUE(Directory::identity(tree.path("dir")).has_value());
    EXPECT_FALSE(Directory::identity(tree.path("missing")).has_value());
    // Both a missing path and a plain file give no identity, so a value also tells the caller that
    // the path is a directory.
    EXPECT_FALSE(Directory::identity(tree.path("dir/file.txt")).has_value());
}

TEST(FullPath, ResolvesAgainstTheCurrentDirectory) {
    TempTree tree;
    tree.dir("work/proj");
    OrvelTest::CurrentDirectory inProject(tree.root() / "work" / "proj");
    EXPECT_EQ(Path::fullPath(".."), (tree.root() / "work").string());
    EXPECT_EQ(Path::fullPath("."), (tree.root() / "work" / "proj").string());
    // The path is resolved by its text alone: neither "not" nor "there" exists, yet ".." still
    // removes "there" and leaves "not".
    EXPECT_EQ(Path::fullPath("not/there/.."), (tree.root() / "work" / "proj" / "not").string());
}

TEST(FullPath, HandlesLongPathsAndNothingAtAll) {
    TempTree tree;
    const std::string deep =
        tree.path() + Path::separator() + std::string(200, 'x') + Path::separator() + std::string(200, 'y');
    // Never a cut path: the whole of it, or nothing where the platform's narrow
    // functions refuse paths of this length (Windows).
    const std::string full = Path::fullPath(deep);
    // The appended ".." has to take off the last name and its separator, 200 + 1 characters, which
    // is the 201 subtracted in the checks below.
    const std::string parent = Path::fullPath(deep + Path::separator() + "..");
    if (OrvelTest::onWindows) {
        EXPECT_TRUE(full.empty() || full == deep) << full;
        EXPECT_TRUE(parent.empty() || parent == deep.substr(0, deep.size() - 201)) << parent;
    } else {
        EXPECT_EQ(full, deep);
        EXPECT_EQ(parent, deep.substr(0, deep.size() - 201));
    }
    // An empty path stays empty and does not turn into the current directory.
    EXPECT_EQ(Path::fullPath(""), "");
}

TEST(FullPath, PathsAroundTheUsualBufferComeBackWhole) {
    TempTree tree;
    const std::string base = tree.path() + Path::separator();
    for (const std::size_t length : {254u, 255u, 256u, 257u, 300u}) {
        const std::string path = base + std::string(length - base.size(), 'p');
        const std::string full = Path::fullPath(path);
        if (OrvelTest::onWindows && full.empty()) continue;  // the narrow functions may refuse long paths
        EXPECT_EQ(full, path) << length;
    }
}

#ifndef _WIN32
TEST(Matching, TheScanTheListingAndTheWalkListTheSameNames) {
    // Names ending in dots are ordinary names on POSIX; a plain pattern names
    // one entry exactly, whatever it ends in, and the ".*" rule goes on
    // through what precedes it.
    TempTree tree;
    for (const char* name : {"a", "a.", "x.h", "x.h.", "a.b", "a.b.", "...", "....", "readme", "b.1.2"}) {
        tree.file(std::string("dir/") + name);
    }
    const std::string dir = tree.path("dir");
    const FileSys::DirectoryListing listing = FileSys::DirectoryListing::read(dir);
    const struct {
        const char* pattern;
        StringList names;
    } cases[] = {
        {"a.", {"a."}},
        {"x.h.", {"x.h."}},
        {"a.b.", {"a.b."}},
        {"...", {"..."}},
        {"....", {"...."}},
        {"a", {"a"}},
        {"*.", {"a", "readme"}},
        {"*.*.", {"a", "readme"}},
        {"*.*.*", {"....", "...", "a", "a.", "a.b", "a.b.", "b.1.2", "readme", "x.h", "x.h."}},
        {"*.*.*.*", {"....", "...", "a", "a.", "a.b", "a.b.", "b.1.2", "readme", "x.h", "x.h."}},
        {"a.*.*", {"a", "a.", "a.b", "a.b."}},
    };
    for (const auto& c : cases) {
        const StringList expected = sorted(c.names);
        EXPECT_EQ(sorted(Directory::listFiles(dir, c.pattern)), expected) << c.pattern << " by the scan";
        EXPECT_EQ(sorted(Directory::listFiles(listing, FileSys::FilePattern(c.pattern))), expected)
            << c.pattern << " in memory";
        OrvelTest::RecordingMgr walk(dir);
        walk.addPattern(c.pattern);
        walk.search();
        EXPECT_EQ(sorted(walk.files), expected) << c.pattern << " by the walk";
    }
}
#endif

#ifndef _WIN32
TEST(Matching, InMemoryTheWildcardsAndTrailingDotsKeepTheirRules) {
    // What the walk and a listing match in memory, against what the scan's
    // matcher gives: every run of trailing dots goes, a "?" is one character,
    // a dot is only itself, and an ending is compared literally only where it
    // holds no wildcard.
    TempTree tree;
    for (const char* name : {"a", "x", "a.", "a..", "a.h", "b.h", ".h", ".hidden", "x.c", "xy.c", "ab.txt"}) {
        tree.file(std::string("dir/") + name);
    }
    const std::string dir = tree.path("dir");
    const FileSys::DirectoryListing listing = FileSys::DirectoryListing::read(dir);
    const struct {
        const char* pattern;
        StringList names;
    } cases[] = {
        {"*..", {"a", "x"}},
        {"a*..", {"a"}},
        {"?..", {"a", "x"}},
        {"*...", {"a", "x"}},
        {"a..", {"a.."}},
        {".*", {".h", ".hidden"}},
        {"?", {"a", "x"}},
        {"??", {".h", "a."}},
        {"*.?", {".h", "a..", "a.h", "b.h", "x.c", "xy.c"}},
        {"*?.c", {"x.c", "xy.c"}},
        {"*b.?", {"b.h"}},
        {"b.h", {"b.h"}},
        {"a.h", {"a.h"}},
        {"*.h", {".h", "a.h", "b.h"}},
        {"*h", {".h", "a.h", "b.h"}},
        {"x*", {"x", "x.c", "xy.c"}},
    };
    for (const auto& c : cases) {
        const StringList expected = sorted(c.names);
        EXPECT_EQ(sorted(Directory::listFiles(dir, c.pattern)), expected) << c.pattern << " by the scan";
        EXPECT_EQ(sorted(Directory::listFiles(listing, FileSys::FilePattern(c.pattern))), expected)
            << c.pattern << " in memory";
        for (const bool sortedWalk : {false, true}) {
            OrvelTest::RecordingMgr walk(dir);
            walk.setSorted(sortedWalk);
            walk.addPattern(c.pattern);
            walk.search();
            EXPECT_EQ(sorted(walk.files), expected) << c.pattern << " by the walk";
        }
    }
}
#endif

TEST(DirectoryListing, OneReadGivesEveryEntryItsKindAndTheListingsOfEachPattern) {
    TempTree tree;
    tree.file("dir/a.h");
    tree.file("dir/b.cpp");
    tree.file("dir/c.h.bak");
    tree.dir("dir/sub.h");
    const std::string dir = tree.path("dir");
    const FileSys::DirectoryListing listing = FileSys::DirectoryListing::read(dir);
    ASSERT_TRUE(listing.good());
    EXPECT_TRUE(listing.identity() == Directory::identity(dir));
    StringList files;
    StringList directories;
    // Anything that is not of kind file goes to the directories, so an entry given the wrong kind
    // shows up in one list and is missing from the other.
    for (std::size_t i = 0; i < listing.size(); ++i) {
        (listing.kind(i) == FileSys::EntryKind::file ? files : directories).emplace_back(listing.name(i));
    }
    EXPECT_EQ(sorted(files), (StringList{"a.h", "b.cpp", "c.h.bak"}));
    EXPECT_EQ(directories, (StringList{"sub.h"}));  // "." and ".." are not entries of a listing
    // In memory or by the system's search, the same names as the listings give.
    for (const char* pattern : {"*.h", "*.cpp", "*.*", "b.cpp", "none"}) {
        // Both sides are sorted because only the set of names has to agree. "b.cpp" covers a
        // pattern without wildcards and "none" one that matches nothing.
        EXPECT_EQ(sorted(Directory::listFiles(listing, FileSys::FilePattern(pattern))),
                  sorted(Directory::listFiles(dir, pattern)))
            << pattern;
    }
    // A failed read still gives a usable object: it reports not good, holds no entries and has no
    // identity, so a loop over its size does nothing.
    const FileSys::DirectoryListing missing = FileSys::DirectoryListing::read(tree.path("missing"));
    EXPECT_FALSE(missing.good());
    EXPECT_EQ(missing.size(), 0u);
    EXPECT_FALSE(missing.identity().has_value());
}

TEST(OpenListing, ADirectoryLetGoIsReadFromAgainOnlyWhereItStillStands) {
    // Once let go, a directory is opened again by its path for a child, and
    // for itself, only where the path still leads to that same directory:
    // what stands there now is never read in its place, and a child of it
    // is an error, not an empty listing.
    using FileSys::Detail::OpenListing;
    using FileSys::Platform::LastLink;
    enum class Change { none, renamedAway, replaced };
    for (const Change change : {Change::none, Change::renamedAway, Change::replaced}) {
        TempTree tree;
        tree.file("p/c/mine.h");
        OpenListing parent = OpenListing::read(tree.path("p"));
        ASSERT_TRUE(parent.listing().good());
        parent.release();
        if (change != Change::none) fs::rename(tree.root() / "p", tree.root() / "away");
        if (change == Change::replaced) tree.file("p/c/theirs.h");
        OpenListing child;
        parent.readChild("c", tree.path("p/c"), LastLink::refuse, false, child);
        const int at = static_cast<int>(change);
        if (change == Change::none) {
            ASSERT_TRUE(child.listing().good()) << child.listing().error().message();
            ASSERT_EQ(child.listing().size(), 1u);
            EXPECT_EQ(child.listing().name(0), "mine.h");
        } else {
            EXPECT_FALSE(child.listing().good()) << at;
            EXPECT_EQ(child.listing().error(), std::errc::no_such_file_or_directory) << at;
            EXPECT_EQ(child.listing().size(), 0u) << at;
        }
        EXPECT_EQ(parent.reopenByPath(), change == Change::none) << at;
        EXPECT_EQ(parent.holdsDirectory(), change == Change::none) << at;
    }
}

TEST(OpenListing, AStampVouchesOnlyForADirectoryLastWrittenMoreThanTwoSecondsBefore) {
    // A change within the file system's clock tick of the read may leave the
    // stamp as it was; a directory written within two seconds of its read is
    // not vouched for by its stamp.
    using FileSys::Detail::OpenListing;
    using FileSys::Platform::LastLink;
    TempTree tree;
    tree.file("parent/child/x.h");
    const OpenListing parent = OpenListing::read(tree.path("parent"));
    for (const auto& [ago, settled] : {std::pair<long long, bool>{0, false}, {1, false}, {5, true}, {3600, true}}) {
        // Again where the read came a second or more after the write time
        // was set: the write is then further back than asked for.
        for (int attempt = 0; attempt < 5; ++attempt) {
            const std::time_t before = std::time(nullptr);
            ASSERT_TRUE(OrvelTest::setWriteTime(tree.path("parent/child"), before - ago));
            OpenListing child;
            OpenListing::readEntry(parent.sharedDirectory(), "child", tree.path("parent/child"), LastLink::refuse,
                                   false, child);
            ASSERT_TRUE(child.listing().good());
            if (std::time(nullptr) != before && !settled) continue;
            EXPECT_EQ(child.stillCurrent(parent, "child", LastLink::refuse), settled && OrvelTest::clocksKnown)
                << "written " << ago << " s before";
            break;
        }
    }
}

TEST(OpenListing, ADirectoryLetGoIsHeldAgainFromBesideItOnlyWhereItIsStillThatDirectory) {
    // From its parent by its name, or from a child held open by that child's
    // parent link: either way only the same directory, by its identity, is
    // held again; whatever else stands there now is not.
    using FileSys::Detail::OpenListing;
    using FileSys::Platform::LastLink;
    enum class Way { fromParent, fromChild };
    const struct {
        const char* change;
        Way way;
        bool heldAgain;
    } cases[] = {
        {"nothing", Way::fromParent, true},         {"replaced", Way::fromParent, false},
        {"nothing", Way::fromChild, true},          {"renamed", Way::fromChild, true},
        {"child moved out", Way::fromChild, false},
    };
    for (const auto& c : cases) {
        // On Windows a directory is held by its path alone: there is no
        // parent link to climb back by.
        if (OrvelTest::onWindows && c.way == Way::fromChild) continue;
        TempTree tree;
        tree.file("top/p/c/f");
        tree.dir("top/other");
        const OpenListing top = OpenListing::read(tree.path("top"));
        OpenListing p = OpenListing::read(tree.path("top/p"));
        OpenListing child;
        p.readChild("c", tree.path("top/p/c"), LastLink::refuse, true, child);
        ASSERT_TRUE(top.holdsDirectory() && p.holdsDirectory() && child.holdsDirectory()) << c.change;
        p.release();
        const std::string change = c.change;
        if (change == "replaced") {
            fs::rename(tree.root() / "top/p", tree.root() / "top/away");
            tree.file("top/p/c/theirs");
        } else if (change == "renamed") {
            fs::rename(tree.root() / "top/p", tree.root() / "top/q");
        } else if (change == "child moved out") {
            fs::rename(tree.root() / "top/p/c", tree.root() / "top/other/c");
        }
        const bool held = c.way == Way::fromParent ? p.reopenFromParent(top, "p") : p.reopenFromChild(child);
        EXPECT_EQ(held, c.heldAgain) << change << (c.way == Way::fromParent ? " from the parent" : " from the child");
        EXPECT_EQ(p.holdsDirectory(), c.heldAgain) << change;
    }
}

TEST(OpenListing, ADirectoryHeldStaysHeldAndOneNeverReadIsNeverHeld) {
    // Asked to reach again what it holds, a listing keeps holding it, every
    // way; one whose read failed has no identity to check and holds nothing.
    using FileSys::Detail::OpenListing;
    using FileSys::Platform::LastLink;
    TempTree tree;
    tree.file("top/p/c/f");
    const OpenListing top = OpenListing::read(tree.path("top"));
    OpenListing p = OpenListing::read(tree.path("top/p"));
    OpenListing child;
    p.readChild("c", tree.path("top/p/c"), LastLink::refuse, true, child);
    ASSERT_TRUE(top.holdsDirectory() && p.holdsDirectory() && child.holdsDirectory());
    EXPECT_TRUE(p.reopenByPath());
    EXPECT_TRUE(p.reopenFromParent(top, "p"));
    EXPECT_TRUE(p.reopenFromChild(child));
    EXPECT_TRUE(p.holdsDirectory());
    OpenListing missing = OpenListing::read(tree.path("top/missing"));
    ASSERT_FALSE(missing.listing().good());
    EXPECT_FALSE(missing.reopenByPath());
    EXPECT_FALSE(missing.reopenFromParent(top, "missing"));
    EXPECT_FALSE(missing.reopenFromChild(child));
    EXPECT_FALSE(missing.holdsDirectory());
}

#ifndef _WIN32
TEST(DirectoryListing, EachEntrySaysWhetherItIsALinkAndToWhat) {
    TempTree tree;
    tree.file("dir/plain.h");
    tree.dir("dir/sub");
    tree.file("closed/f.h");
    if (!tree.link("dir/toFile.h", "plain.h", false) || !tree.link("dir/toSub", "sub") ||
        !tree.link("dir/dangling", "missing", false) || !tree.link("dir/loop", "loop", false) ||
        !tree.link("dir/intoClosed", "../closed/f.h", false)) {
        GTEST_SKIP() << "links are not available here";
    }
    fs::permissions(tree.root() / "closed", fs::perms::none);
    fs::permissions(tree.root(), fs::perms::all, fs::perm_options::add);
    using FileSys::EntryKind;
    using FileSys::LinkKind;
    struct Case {
        const char* name;
        EntryKind kind;
        LinkKind link;
    };
    const Case cases[] = {
        {"plain.h", EntryKind::file, LinkKind::none},
        {"sub", EntryKind::directory, LinkKind::none},
        {"toFile.h", EntryKind::file, LinkKind::toFile},
        {"toSub", EntryKind::directoryLink, LinkKind::toDirectory},
        {"dangling", EntryKind::file, LinkKind::toNothing},
        {"loop", EntryKind::file, LinkKind::toNothing},
        // Its target may not be looked at: neither a file nor a directory.
        {"intoClosed", EntryKind::unknown, LinkKind::none},
    };
    const std::string dir = tree.path("dir");
    const auto check = [&] {
        const FileSys::DirectoryListing listing = FileSys::DirectoryListing::read(dir);
        if (!listing.good() || listing.size() != std::size(cases)) return 1;
        for (std::size_t i = 0; i < listing.size(); ++i) {
            const Case* found = nullptr;
            for (const Case& c : cases) found = listing.name(i) == c.name ? &c : found;
            if (found == nullptr || listing.kind(i) != found->kind || listing.link(i) != found->link) return 2;
            const bool unknown = found->kind == EntryKind::unknown;
            if (unknown != (listing.kindError(i) == std::errc::permission_denied)) return 3;
            if (!unknown && listing.kindError(i)) return 4;
        }
        // A directory it holds is a directory or a link to one, never an unknown kind.
        return listing.hasSubdirectories() ? 0 : 5;
    };
    EXPECT_EQ(OrvelTest::asNobodyWithin(20, check), 0);
}
#endif
