// SPDX-License-Identifier: MIT
// The pure parts of the POSIX backend: the wildcard matcher and the lexical
// full-path resolver.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include <orvel/filesys/Directory.h>
#include <orvel/filesys/DirectoryListing.h>
#include "support/TempTree.h"
#ifndef _WIN32
#include "filesys/platform/PosixRecord.h"
#endif

#include "filesys/platform/LexicalPath.h"
#include "filesys/platform/Wildcard.h"

using FileSys::Platform::resolveLexically;
using FileSys::Platform::wildcardMatch;

// One row for the matcher: a pattern, a single entry name without any directory, and whether the
// two match.
struct MatchCase {
    const char* pattern;
    const char* name;
    bool matches;
};

TEST(Wildcard, MatchesLikeTheSearchRules) {
    // A pattern must use up the whole name, so "*.h" takes neither "a.hpp" nor "x.h.bak". A
    // question mark needs exactly one character. A closing ".*" may stand for nothing, so "name.*"
    // takes "name". The backslash is an ordinary character. The row of many stars against twenty
    // times "a" has no match and makes a matcher that retries every split do a great deal of work.
    const MatchCase cases[] = {
        {"*.*", "readme", true},
        {"*.*", "a.b.c", true},
        {"*.*", ".git", true},
        {"*.*", ".", true},
        {"*.h", "a.h", true},
        {"*.h", "a.hpp", false},
        {"*.h", "x.h.bak", false},
        {"*.h", ".h", true},
        {"*.cpp", "main.cpp", true},
        {"?", "a", true},
        {"?", "", false},
        {"?", "ab", false},
        {"a?c", "abc", true},
        {"a?c", "ac", false},
        {"*", "", true},
        {"name.*", "name", true},
        {"name.*", "name.txt", true},
        {"name.*", "names", false},
        {"*a*b*c", "xaybzc", true},
        {"*a*b*c", "xaybz", false},
        {"a*a*a*a*b", "aaaaaaaaaaaaaaaaaaaa", false},
        {"*.H", "a.h", false},
        {"A.h", "a.h", false},
        {"a\\b", "a\\b", true},
        {"a\\*", "a\\x", true},
        {"*n*", "readn*me", true},
        {"*.*", "star*.x", true},
        {"a*", "a*b", true},
        {"*b", "*", false},
        {"abc", "abc", true},
        {"abc", "abd", false},
        // The patterns of the README's table, by the POSIX column.
        {"*.", "b", true},
        {"*.", "b.1", false},
        {"*.", "x.", false},
        {"a.", "a", false},
        {"a.", "a.", true},
        {"a.", "a.b", false},
        // A plain pattern names one entry, exactly, also where it ends in dots.
        {"x.h.", "x.h.", true},
        {"x.h.", "x.h", false},
        {"a.b.", "a.b.", true},
        {"...", "...", true},
        {"....", "....", true},
        {"...", "", false},
        // The ".*" rule goes on through what precedes it.
        {"*.*.*", "readme", true},
        {"*.*.*", "a.b", true},
        {"*.*.*.*", "readme", true},
        {"a.*.*", "a", true},
        {"a.*.*", "a.b.c", true},
        {"a.*.*", "b", false},
        {"*.*.", "readme", true},
        {"*.*.", "a.b", false},
        {"a?", "ab", true},
        {"a?", "a", false},
        {"??", "ab", true},
        {"??", "a", false},
        {"*b.*", "a.bb", true},
        {"*b.*", "b.txt", true},
        {"*b.*", "a.c", false},
        {"*.h", "A.H", false},
        {"a ", "a ", true},
        {"a ", "a", false},
    };
    for (const auto& c : cases) {
        // The message names both sides, because a bare true or false would not tell which row
        // failed.
        EXPECT_EQ(wildcardMatch(c.pattern, c.name), c.matches) << c.pattern << " vs " << c.name;
    }
}

TEST(LexicalPath, FoldsDotsAndSeparatorsWithoutTouchingTheDisk) {
    struct Case {
        const char* base;
        const char* path;
        const char* expected;
    };
    // For "a/../../x" the steps are /work/proj/a, /work/proj, /work and then /work/x. Going up
    // from "/" stays there, a trailing separator is kept, an absolute path ignores the base, and
    // an empty path gives an empty result and not the base.
    const Case cases[] = {
        {"/work/proj", "..", "/work"},
        {"/work/proj", ".", "/work/proj"},
        {"/work/proj", "a/./b//c", "/work/proj/a/b/c"},
        {"/work/proj", "a/../../x", "/work/x"},
        {"/work/proj", "../../../../..", "/"},
        {"/work/proj", "/abs//path/.", "/abs/path"},
        {"/work/proj", "sub/", "/work/proj/sub/"},
        {"/work/proj", "/", "/"},
        {"/", "..", "/"},
        {"/work/proj", "no/such/entry", "/work/proj/no/such/entry"},
        {"/work/proj", "a\\b", "/work/proj/a\\b"},
        {"/work/proj", "", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(resolveLexically(c.base, c.path), c.expected) << c.path;
}

#ifndef _WIN32
// The edges of the POSIX backend's own conversions and services.
TEST(PosixEdges, TimesBeyondEitherEndOfTheFileTimeRangeClamp) {
    using namespace FileSys::Platform;
    // The reference for the clamping: the last tick of the range, converted the same way as the
    // values beyond it.
    const timespec last = timespecFromFileTime(fileTimeFromTicks(maxFileTimeTicks));
    for (const std::uint64_t ticks : {std::uint64_t{1} << 63, ~std::uint64_t{0}}) {
        const timespec clamped = timespecFromFileTime(fileTimeFromTicks(ticks));
        EXPECT_EQ(clamped.tv_sec, last.tv_sec) << ticks;
        EXPECT_EQ(clamped.tv_nsec, last.tv_nsec) << ticks;
    }
    // The last second of the range, with a fraction, stays inside it.
    const timespec lastSecond{last.tv_sec, 999999999};
    // Adding 999999999 nanoseconds to the last second can pass the last tick, so the conversion
    // has to stop there. The two bounds below pin the result to within one second of the end.
    const std::uint64_t ticks = ticksOf(fileTimeFromTimespec(lastSecond));
    EXPECT_LE(ticks, static_cast<std::uint64_t>(maxFileTimeTicks));
    EXPECT_GE(ticks, static_cast<std::uint64_t>(maxFileTimeTicks) - ticksPerSecond);
    // Before 1601, however far, is 1601.
    for (const std::int64_t seconds : {std::int64_t{-11644473601}, std::numeric_limits<std::int64_t>::min()}) {
        // One second before 1601 and the smallest 64-bit number both give tick 0. Scaling the
        // second one to ticks before checking its range would overflow.
        EXPECT_EQ(ticksOf(fileTimeFromTimespec(timespec{static_cast<time_t>(seconds), 0})), 0u) << seconds;
    }
}

TEST(PosixEdges, LocalTimesOfTheLastFileTimesSaturateAtTheTop) {
    // A FILETIME is unsigned: one above 2^63 lies beyond the last instant,
    // never before 1601.
    using namespace FileSys::Platform;
    // One hour in ticks, 36,000,000,000, computed unsigned like the values it is taken from.
    constexpr std::uint64_t hour = 3600 * static_cast<std::uint64_t>(ticksPerSecond);
    const std::uint64_t top = maxFileTimeTicks;
    // In these zone strings the number counts hours west of UTC. JST-9 is therefore nine hours
    // ahead, and adding them at the top must stay at the top, while EST5 gives the top less five
    // hours.
    const struct {
        const char* zone;
        std::uint64_t local;
    } cases[] = {{"UTC0", top}, {"JST-9", top}, {"EST5", top - 5 * hour}};
    for (const auto& c : cases) {
        const OrvelTest::TimeZone zone(c.zone);
        for (const std::uint64_t ticks : {top, top + 1, std::uint64_t{1} << 63 | 12345, ~std::uint64_t{0}}) {
            // Values above the top are treated as the top before the zone is applied, so the four
            // inputs share one result per zone.
            const FILETIME utc = fileTimeFromTicks(ticks);
            FILETIME local{};
            ASSERT_TRUE(FileTimeToLocalFileTime(&utc, &local));
            EXPECT_EQ(ticksOf(local), c.local) << c.zone << " " << ticks;
        }
    }
}

TEST(PosixEdges, ListingsOfShortDotNamesAndOfPathsHoldingANul) {
    OrvelTest::TempTree tree;
    tree.file("dir/.a", "x");
    tree.file("dir/b", "x");
    // Unlike a platform search for "*", the listing leaves out "." and "..". The name ".a" begins
    // the same way and must still be there.
    const FileSys::DirectoryListing listing = FileSys::DirectoryListing::read(tree.path("dir"));
    ASSERT_TRUE(listing.good());
    std::vector<std::string> names;
    for (std::size_t i = 0; i < listing.size(); ++i) names.emplace_back(listing.name(i));
    EXPECT_EQ(OrvelTest::sorted(names), (std::vector<std::string>{".a", "b"}));
    // Cut at the NUL it would name "dir", which exists: it must name nothing.
    const FileSys::DirectoryListing cut =
        FileSys::DirectoryListing::read(tree.path("dir") + std::string(1, '\0') + "x");
    EXPECT_FALSE(cut.good());
    EXPECT_EQ(cut.error(), std::errc::no_such_file_or_directory);
    // A failed listing is empty as well as not good, so a loop over its size does nothing.
    EXPECT_EQ(cut.size(), 0u);
}

TEST(PosixEdges, ADirectorysStampSeesChangesWithinASecondAndItsRemoval) {
    OrvelTest::TempTree tree;
    tree.dir("dir");
    const FileSys::DirectoryListing listing = FileSys::DirectoryListing::read(tree.path("dir"));
    ASSERT_TRUE(listing.isCurrent());
    // A tick of the file system's clock is a few milliseconds at most.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // This change may fall in the same second as the reading, so whole seconds of the directory's
    // time would not show it.
    tree.file("dir/new", "x");
    EXPECT_FALSE(listing.isCurrent()) << "a change within the second went unseen";
    const FileSys::DirectoryListing again = FileSys::DirectoryListing::read(tree.path("dir"));
    ASSERT_TRUE(again.isCurrent());
    // The second listing was taken after the change and was current. With the directory gone there
    // is nothing left to compare it with, and that too must count as not current.
    std::filesystem::remove_all(tree.path("dir"));
    EXPECT_FALSE(again.isCurrent()) << "a removed directory still looks current";
}

TEST(PosixEdges, AListingIsJudgedByItsPathAtAnyLength) {
    // A listing holds nothing open: whether it is current is asked of its
    // path, however long.
    OrvelTest::TempTree tree;
    const OrvelTest::LongChain chain(tree.path(), 19);
    // The same path as the chain's, built as text, so that the length can be checked and the path
    // handed to the library.
    std::string deep = tree.path();
    for (int level = 0; level < 19; ++level) deep += "/" + OrvelTest::LongChain::levelName();
    // Past 4096 bytes the path no longer fits one ordinary system call on Linux, so the library
    // has to reach it in another way.
    ASSERT_GT(deep.size(), 4096u);
    // Here false is the answer for success: the directory made by this call is listed a few lines
    // below.
    ASSERT_EQ(FileSys::Directory::create(deep + "/sub"), false);
    tree.dir("sub");
    // The short path runs through the same steps as the long one, so a failure at one size alone
    // points to the handling of length.
    for (const std::string& path : {tree.path("sub"), deep + "/sub"}) {
        FileSys::DirectoryListing listing = FileSys::DirectoryListing::read(path);
        ASSERT_TRUE(listing.good()) << path.size();
        EXPECT_TRUE(listing.isCurrent()) << path.size();
        ASSERT_EQ(FileSys::Directory::remove(path), false);
        EXPECT_FALSE(listing.isCurrent()) << path.size();
    }
}
#endif

#ifdef _WIN32
#include "filesys/platform/Services.h"

TEST(WindowsResolver, ReadsEachFormAgainstTheRightDirectoryKeepingNames) {
    using FileSys::Platform::fullPathKeepingNamesAgainst;
    struct Case {
        const char* path;
        const char* current;
        const char* full;
    };
    // Trailing dots in names are kept, forward slashes become backslashes, and ".." never climbs
    // past the root of the path. From \\srv\share\sub the first ".." drops "sub" and the other two
    // change nothing. A path that begins with one backslash takes its root, share or drive, from
    // the current directory.
    const Case cases[] = {
        {"\\dot.h.", "\\\\srv\\share\\sub", "\\\\srv\\share\\dot.h."},  // rooted, under a share
        {"\\dot.h.", "C:\\windows", "C:\\dot.h."},
        {"x.\\..\\y.", "\\\\srv\\share\\sub", "\\\\srv\\share\\sub\\y."},
        {"..\\..\\..\\z.", "\\\\srv\\share\\sub", "\\\\srv\\share\\z."},  // never above the share
        {"//./T:/a/../dot.h.", "C:\\", "\\\\.\\T:\\dot.h."},
        {"//?/UNC/srv/share/a/../../dot.h.", "C:\\", "\\\\?\\UNC\\srv\\share\\dot.h."},
    };
    for (const Case& c : cases) EXPECT_EQ(fullPathKeepingNamesAgainst(c.path, c.current), c.full) << c.path;
}
#endif
