// SPDX-License-Identifier: MIT
// The metadata of one entry: lookup, name, date texts, size, attributes and
// comparisons.
#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <locale>

#include <orvel/filemanager/FileMgr.h>
#include <orvel/filesys/Directory.h>
#include <orvel/filesys/File.h>
#include <orvel/filesys/FileInfo.h>
#include <orvel/filesys/Path.h>
#include "support/TempTree.h"

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

using FileSys::FileInfo;
using OrvelTest::TempTree;
namespace fs = std::filesystem;

namespace {

// 7 March 2016, 09:05:03 UTC.
constexpr long long march7 = 1457341503;

}  // namespace

TEST(FileInfoLookup, NothingFoundAnswersFromAZeroedRecord) {
    TempTree tree;
    // The date text is written in local time, so the zone is pinned to UTC; in a zone east or west
    // of it the expected text further down could differ.
    OrvelTest::TimeZone utc("UTC0");
    const FileInfo info(tree.path("missing.txt"));
    EXPECT_FALSE(info.good());
    EXPECT_EQ(info.name(), "");
    EXPECT_EQ(info.size(), 0u);
    // No attribute bit is set in a zeroed record, and that includes the normal one: isNormal tests
    // a bit of its own and is not simply the absence of the others.
    EXPECT_FALSE(info.isArchive() || info.isCompressed() || info.isDirectory() || info.isEncrypted() ||
                 info.isHidden() || info.isNormal() || info.isOffline() || info.isReadOnly() || info.isSystem() ||
                 info.isTemporary());
    if (!OrvelTest::onWindows) {
        // Zero ticks stand for the first instant of 1601, where FILETIME counting begins, so a
        // failed lookup still yields a date text and not an empty one. Callers have to ask good()
        // to tell the two apart.
        EXPECT_EQ(info.dateTime(), "01/01/1601 00:00:00");
    }
    // Equality goes by the name, and both names are empty here, so two failed lookups are equal
    // although their paths differ.
    EXPECT_TRUE(info == FileInfo(tree.path("also-missing")));
}

TEST(FileInfoLookup, AWildcardTakesTheFirstMatchingEntry) {
    TempTree tree;
    tree.file("dir/archive.tar.gz", "12345");
    tree.file("dir/other.dat", "x");
    // One entry alone ends in ".gz", so the result does not depend on the order in which the
    // directory is enumerated. The size of 5 is the length of "12345" and shows that the record
    // belongs to that entry.
    const FileInfo info(tree.path("dir/*.gz"));
    ASSERT_TRUE(info.good());
    EXPECT_EQ(info.name(), "archive.tar.gz");
    EXPECT_EQ(info.size(), 5u);
    EXPECT_TRUE(info.isArchive());
    // The archive bit is set, and an entry with another bit does not count as normal.
    EXPECT_FALSE(info.isNormal());
    EXPECT_FALSE(info.isDirectory());
    EXPECT_FALSE(FileInfo(tree.path("dir/*.none")).good());
}

#ifndef _WIN32
TEST(FileInfoLookup, ANameHoldingAWildcardIsThatEntry) {
    // POSIX names may hold "*" and "?": the entry with the exact name is the
    // one looked up; the wildcard applies only where no entry has the name.
    TempTree tree;
    // Each file has a length of its own, 1 to 5 bytes, so the size tells which entry was found.
    // Taken as a pattern, "a*" would also match "a?" and "ab", and "*" would match all five.
    tree.file("dir/a*", "1");
    tree.file("dir/a?", "22");
    tree.file("dir/*", "333");
    tree.file("dir/[x]", "4444");
    tree.file("dir/ab", "55555");
    for (const auto& [name, size] : {std::pair<const char*, std::uint64_t>{"a*", 1}, {"a?", 2}, {"*", 3}, {"[x]", 4}}) {
        const FileInfo info(tree.path(std::string("dir/") + name));
        ASSERT_TRUE(info.good()) << name;
        EXPECT_EQ(info.name(), name);
        EXPECT_EQ(info.size(), size) << name;
    }
    // No entry is named "b?" or "a??": the patterns match as before.
    EXPECT_FALSE(FileInfo(tree.path("dir/b?")).good());
    // A "?" stands for one character, so this pattern needs a name of three that begins with "a".
    // The names beginning with "a" have two, and nothing is found.
    const FileInfo twoAfterA(tree.path("dir/a??"));
    EXPECT_FALSE(twoAfterA.good());
    // "ab" is the one name of two characters that ends in "b", so again the order of enumeration
    // does not matter.
    const FileInfo anyAb(tree.path("dir/?b"));
    ASSERT_TRUE(anyAb.good());
    EXPECT_EQ(anyAb.name(), "ab");
}

TEST(FileInfoLookup, TheSizeTotallerCountsEveryFileOfAFolderWithWildcardNames) {
    TempTree tree;
    tree.file("dir/a*", std::string(10, 'x'));
    tree.file("dir/a?", std::string(20, 'x'));
    // The walk hands over the folder through dir() and then bare names through file(), so the
    // folder has to be remembered in between for a full path to be built.
    struct Totaller : FileManager::FileMgr {
        using FileMgr::FileMgr;
        void dir(const std::string& path) override { current = path; }
        // Each name goes into FileInfo as it is, wildcard characters included. Were "a*" and "a?"
        // taken as patterns, both would match both files, and the first match would be counted
        // twice: 20 or 40 instead of 10 + 20 = 30.
        void file(const std::string& name) override { total += FileInfo(current + "/" + name).size(); }
        void done() override {}
        std::string current;
        std::uint64_t total = 0;
    } totaller(tree.path("dir"));
    totaller.search();
    EXPECT_EQ(totaller.total, 30u);
}
#endif

TEST(FileInfoLookup, DirectoriesAndLinksToThem) {
    TempTree tree;
    tree.dir("sub");
    const FileInfo directory(tree.path("sub"));
    ASSERT_TRUE(directory.good());
    EXPECT_TRUE(directory.isDirectory());
    EXPECT_EQ(directory.name(), "sub");
    // The platform is tested first, so on Windows the link is not even made. The constructor with
    // a path alone follows links, which is why the link answers as the directory it leads to.
    if (!OrvelTest::onWindows && tree.link("toSub", "sub")) {
        EXPECT_TRUE(FileInfo(tree.path("toSub")).isDirectory());
    }
}

#ifndef _WIN32
TEST(FileInfoLookup, PosixEntriesMapToAttributeBits) {
    TempTree tree;
    tree.file(".hidden", "x");
    tree.file("locked.txt", "x");
    // Without an option argument the permissions are replaced, not added to: the owner may read,
    // and nobody has a write bit left.
    fs::permissions(tree.root() / "locked.txt", fs::perms::owner_read);
    tree.link("broken", "nowhere", false);
    // The standard filesystem library has no call that makes a fifo, so the shell does it. The
    // path is quoted to keep blanks in it from splitting the argument.
    ASSERT_EQ(system(("mkfifo '" + tree.path("pipe") + "'").c_str()), 0);

    EXPECT_TRUE(FileInfo(tree.path(".hidden")).isHidden());
    EXPECT_TRUE(FileInfo(tree.path(".hidden")).isArchive());
    const FileInfo locked(tree.path("locked.txt"));
    EXPECT_TRUE(locked.isReadOnly());
    EXPECT_FALSE(locked.isHidden());
    // A fifo is neither a regular file nor a directory; the system bit marks it, and the archive
    // bit of regular files stays off.
    const FileInfo fifo(tree.path("pipe"));
    EXPECT_TRUE(fifo.isSystem());
    EXPECT_FALSE(fifo.isArchive());
    const FileInfo broken(tree.path("broken"));
    // The target does not exist, yet the lookup succeeds: where following leads nowhere, the link
    // itself is described.
    ASSERT_TRUE(broken.good());
    EXPECT_TRUE(broken.isNormal());
    // A listing lookup with a wildcard completes the record as well.
    EXPECT_TRUE(FileInfo(tree.path("lock*")).isReadOnly());
    EXPECT_TRUE(FileInfo(tree.path(".hid*")).isHidden());
}

TEST(FileInfoTime, SelectorsGiveDateTimeOrBoth) {
    TempTree tree;
    tree.file("stamped.txt");
    // The zone set below lies five hours behind UTC, so five hours are added to the instant for
    // the local clock to read 09:05:03.
    ASSERT_TRUE(OrvelTest::setWriteTime(tree.path("stamped.txt"), march7 + 5 * 3600));
    OrvelTest::TimeZone eastern("EST5");
    const FileInfo info(tree.path("stamped.txt"));
    EXPECT_EQ(info.dateTime(FileInfo::dateOnly), "03/07/2016");
    EXPECT_EQ(info.dateTime(FileInfo::timeOnly), "09:05:03");
    // A selector that is neither dateOnly nor timeOnly gives both parts, so values such as 7 and
    // -1 are not errors.
    for (const int selector : {FileInfo::dateAndTime, 7, -1}) {
        EXPECT_EQ(info.dateTime(selector), "03/07/2016 09:05:03") << selector;
    }
    // 19497 seconds after march7, which is 5 h 24 min 57 s: 09:05:03 becomes 14:30:00. An hour
    // past noon also shows that the text uses the 24-hour clock.
    ASSERT_TRUE(OrvelTest::setWriteTime(tree.path("stamped.txt"), 1457361000 + 5 * 3600));
    EXPECT_EQ(FileInfo(tree.path("stamped.txt")).dateTime(FileInfo::timeOnly), "14:30:00");
    // The snapshot does not follow the entry on disk.
    EXPECT_EQ(info.dateTime(FileInfo::timeOnly), "09:05:03");
}

TEST(FileInfoTime, DaylightSavingTimeOfTheInstantApplies) {
    TempTree tree;
    tree.file("summer.txt");
    ASSERT_TRUE(OrvelTest::setWriteTime(tree.path("summer.txt"), 1467900000));  // 7 July 2016, 14:00 UTC
    // One hour ahead of UTC, and two from the last Sunday in March to the last Sunday in October.
    // The July instant of 14:00 UTC therefore reads 16:00; using the offset in force when the test
    // runs would give 15:00 in winter.
    OrvelTest::TimeZone central("CET-1CEST,M3.5.0,M10.5.0/3");
    EXPECT_EQ(FileInfo(tree.path("summer.txt")).dateTime(), "07/07/2016 16:00:00");
}
#endif

TEST(FileInfoTime, MatchesTheLocalCalendar) {
    TempTree tree;
    tree.file("t.txt");
    ASSERT_TRUE(OrvelTest::setWriteTime(tree.path("t.txt"), march7));
    // No zone is set here, so the test holds in whichever zone the machine uses: the expected text
    // comes from the C library's calendar for the same instant.
    const std::tm local = OrvelTest::localTime(static_cast<std::time_t>(march7));
    char expected[32];
    std::strftime(expected, sizeof expected, "%m/%d/%Y %H:%M:%S", &local);
    EXPECT_EQ(FileInfo(tree.path("t.txt")).dateTime(), expected);
}

TEST(FileInfoCompare, ByTimeSizeAndName) {
    TempTree tree;
    // The first two files tie in size and, below, in write time, and differ in name. The third
    // shares the name of the first but is shorter and one second later. Each comparison can so be
    // tested apart from the others.
    tree.file("a/a.txt", "123456");
    tree.file("b/B.txt", "123456");
    tree.file("c/a.txt", "1");
    ASSERT_TRUE(OrvelTest::setWriteTime(tree.path("a/a.txt"), march7));
    ASSERT_TRUE(OrvelTest::setWriteTime(tree.path("b/B.txt"), march7));
    ASSERT_TRUE(OrvelTest::setWriteTime(tree.path("c/a.txt"), march7 + 1));
    const FileInfo a(tree.path("a/a.txt"));
    const FileInfo bigB(tree.path("b/B.txt"));
    const FileInfo laterA(tree.path("c/a.txt"));

    // On a tie both directions are false; earlierThan and laterThan are strict, as are largerThan
    // and smallerThan.
    EXPECT_FALSE(a.earlierThan(bigB) || a.laterThan(bigB));
    EXPECT_TRUE(a.earlierThan(laterA));
    EXPECT_TRUE(laterA.laterThan(a));
    EXPECT_FALSE(a.largerThan(bigB) || a.smallerThan(bigB));
    EXPECT_TRUE(laterA.smallerThan(a));

    // The operators order by name, and upper and lower case differ: "a" (97) comes after "B" (66).
    // An order that ignored case would put "a.txt" first.
    EXPECT_TRUE(a > bigB);
    EXPECT_TRUE(bigB < a);
    EXPECT_FALSE(a == bigB);
    // The folder, size and time differ, but the names are the same, so the two are equal to the
    // operators.
    EXPECT_TRUE(a == laterA);
    EXPECT_FALSE(a < laterA || a > laterA);
}

TEST(FileInfoSize, BeyondFourGigabytes) {
    TempTree tree;
    tree.file("sparse.bin");
    tree.file("six.bin", "123456");
    std::error_code error;
    // This is 4294967301 bytes, whose low 32 bits hold just 5. If the high half were dropped, the
    // file would seem smaller than the 6 bytes of "six.bin", and the comparisons below would turn
    // round.
    const std::uintmax_t size = (std::uintmax_t{1} << 32) + 5;
    // Growing the file this way writes no data, so a file system with sparse files needs next to
    // no space for it. Where the size is refused, the error code leads to a skip and not to a
    // failure.
    fs::resize_file(tree.root() / "sparse.bin", size, error);
    if (error) GTEST_SKIP() << "cannot make a sparse file here: " << error.message();
    const FileInfo sparse(tree.path("sparse.bin"));
    EXPECT_EQ(sparse.size(), size);
    EXPECT_TRUE(sparse.largerThan(FileInfo(tree.path("six.bin"))));
    EXPECT_TRUE(FileInfo(tree.path("six.bin")).smallerThan(sparse));
}

TEST(FileInfoLookup, EachPredicateTestsItsOwnBit) {
    // A positive and a negative entry per predicate that this platform can make.
    TempTree tree;
    tree.file("writable.txt", "x");
    tree.file("locked.txt", "x");
    tree.dir("dir");
    // Write permission is taken from the owner, the group and the others, since one write bit left
    // may be enough for the file not to count as read-only. On Windows the same call sets the
    // read-only attribute.
    fs::permissions(tree.root() / "locked.txt",
                    fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                    fs::perm_options::remove);
    using Predicate = bool (FileInfo::*)() const;
    // One row per predicate: an entry for which it must hold and one for which it must not. The
    // first is null where this test makes no such entry, and then the negative half alone is
    // checked.
    struct Case {
        const char* name;
        Predicate predicate;
        const char* yes;
        const char* no;
    };
    const Case cases[] = {
        {"isReadOnly", &FileInfo::isReadOnly, "locked.txt", "writable.txt"},
        {"isDirectory", &FileInfo::isDirectory, "dir", "writable.txt"},
        {"isArchive", &FileInfo::isArchive, "writable.txt", "dir"},
        {"isHidden", &FileInfo::isHidden, nullptr, "writable.txt"},
        {"isSystem", &FileInfo::isSystem, nullptr, "writable.txt"},
        {"isCompressed", &FileInfo::isCompressed, nullptr, "writable.txt"},
        {"isEncrypted", &FileInfo::isEncrypted, nullptr, "writable.txt"},
        {"isOffline", &FileInfo::isOffline, nullptr, "writable.txt"},
        {"isTemporary", &FileInfo::isTemporary, nullptr, "writable.txt"},
        {"isNormal", &FileInfo::isNormal, nullptr, "writable.txt"},
    };
    for (const auto& c : cases) {
        if (c.yes != nullptr) {
            // The inner parentheses are needed: a call binds more tightly than ".*", so without
            // them the member pointer itself would be called.
            EXPECT_TRUE((FileInfo(tree.path(c.yes)).*c.predicate)()) << c.name << " " << c.yes;
        }
        EXPECT_FALSE((FileInfo(tree.path(c.no)).*c.predicate)()) << c.name << " " << c.no;
    }
    // Windows can refuse to delete a file marked read-only, so write permission is given back
    // before the tree is done with.
    fs::permissions(tree.root() / "locked.txt", fs::perms::owner_write, fs::perm_options::add);
}

TEST(FileInfoLookup, TheNameIsTheRecordsNameWhole) {
    TempTree tree;
    // On POSIX the backslash is an ordinary character of a name. Cutting the name after it would
    // give "b.txt" instead of the whole.
    const std::string name = OrvelTest::onWindows ? "plain.txt" : "a\\b.txt";
    tree.file(name, "x");
    // With the tree as the current directory the lookup gets a bare name, with no folder in front.
    // Declared after the tree, this object is destroyed before it.
    OrvelTest::CurrentDirectory inTree(tree.root());
    const FileInfo info(name);
    ASSERT_TRUE(info.good());
    EXPECT_EQ(info.name(), name);
}

TEST(FileInfoLookup, APathHoldingANulNamesNothing) {
    TempTree tree;
    tree.file("victim", "x");
    // The length is passed because a string built from the literal alone would end at the NUL and
    // add nothing. Cut at that NUL, the path would name "victim", which exists, so a success here
    // would mean that the rest had been dropped.
    EXPECT_FALSE(FileInfo(tree.path("victim") + std::string("\0.txt", 5)).good());
    // The same for a pattern: cut at the NUL it would be "vic*", which matches "victim".
    EXPECT_FALSE(FileInfo(tree.path("vic") + std::string("*\0", 2)).good());
    // The counter-check: without a NUL the file is found, so the failures above are not due to a
    // missing file.
    EXPECT_TRUE(FileInfo(tree.path("victim")).good());
}

TEST(FileInfoTime, TheGlobalLocaleNeverGroupsTheDigits) {
    // A number facet that puts a comma between groups of three digits: a stream using it writes
    // 2016 as "2,016".
    struct Grouping : std::numpunct<char> {
        char do_thousands_sep() const override { return ','; }
        std::string do_grouping() const override { return "\3"; }
    };
    TempTree tree;
    tree.file("t.txt");
    ASSERT_TRUE(OrvelTest::setWriteTime(tree.path("t.txt"), march7));
    // The locale takes ownership of the facet and deletes it with its last reference, so there is
    // no delete here. The global locale is changed for the lookup and its text alone, and is put
    // back before the check may print numbers of its own.
    const std::locale saved = std::locale::global(std::locale(std::locale::classic(), new Grouping));
    const std::string text = FileInfo(tree.path("t.txt")).dateTime(FileInfo::dateOnly);
    std::locale::global(saved);
    // Grouped, the text would end in "2,016" and its last four characters would be ",016".
    EXPECT_EQ(text.substr(text.size() - 4), "2016") << text;
}

#ifndef _WIN32
TEST(FileInfoLookup, AnEntryWhoseRecordCannotBeCompletedIsNotFound) {
    // Readable but not searchable: the names can be listed, but no entry's
    // metadata can be read. Root reads everything, so walk as nobody there.
    TempTree tree;
    tree.file("closed/entry.txt", "12345");
    // Read permission on a directory lets its names be listed; without execute permission, nothing
    // within it can be reached by path. The pattern thus finds "entry.txt", and reading its
    // metadata then fails.
    fs::permissions(tree.root() / "closed", fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    const std::string pattern = tree.path("closed/*.txt");
    auto check = [&] {
        const FileInfo info(pattern);
        // The condition covers all three tests, as "&&" binds more tightly than "?:". Finding the
        // name is not enough: no part of a half-filled record may show, neither size nor name.
        return !info.good() && info.size() == 0 && info.name().empty() ? 0 : 1;
    };
    EXPECT_EQ(OrvelTest::asNobodyWithin(20, check), 0);
}

TEST(FileInfoTime, TimesBeyondTheRangeSaturate) {
    // tmpfs keeps 64-bit times, so such files exist.
    const fs::path directory = "/dev/shm";
    if (!fs::is_directory(directory)) GTEST_SKIP() << "no tmpfs at /dev/shm";
    // The directory is shared by the whole machine, so the process id keeps test runs at the same
    // time from touching each other's files.
    const std::string far = (directory / ("orvel-far-" + std::to_string(getpid()))).string();
    const std::string early = (directory / ("orvel-early-" + std::to_string(getpid()))).string();
    std::ofstream(far).put('x');
    std::ofstream(early).put('x');
    // The first instant lies millions of years ahead, beyond the year 30828 where a signed 64-bit
    // count of 100 ns ticks from 1601 ends. The second falls in the 14th century, before that
    // count begins.
    const bool set = OrvelTest::setWriteTime(far, 1000000000000000LL) && OrvelTest::setWriteTime(early, -20000000000LL);
    struct stat status {};
    // Setting a time can succeed although the file system stores another one, so it is read back;
    // the later skip rests on this result.
    const bool kept = set && stat(far.c_str(), &status) == 0 && status.st_mtime == 1000000000000000LL;
    TempTree tree;
    tree.file("now.txt");
    const FileInfo farInfo(far);
    const FileInfo earlyInfo(early);
    const FileInfo now(tree.path("now.txt"));
    // The records are snapshots and stay usable without their files. Removing both files before
    // the skip leaves nothing behind on either way out.
    fs::remove(far);
    fs::remove(early);
    if (!kept) GTEST_SKIP() << "this tmpfs does not keep such times";
    // East of UTC the local time saturates too; west of it, the last day
    // begins earlier, and the first one ends at 1601's first instant.
    for (const char* zone : {"UTC0", "XST-14", "YST12"}) {
        // In POSIX zone strings the sign is turned round: "XST-14" is 14 hours ahead of UTC and
        // "YST12" is 12 hours behind. The last instant, 02:48:05 on 14 September, is 14:48:05 on
        // the 13th in the western zone.
        OrvelTest::TimeZone inZone(zone);
        const bool west = zone[0] == 'Y';
        EXPECT_EQ(farInfo.dateTime(FileInfo::dateOnly), west ? "09/13/30828" : "09/14/30828") << zone;
        // Twelve hours before the first instant would fall in 1600, which the count cannot hold,
        // so the local time stops at the first day of 1601.
        EXPECT_EQ(earlyInfo.dateTime(FileInfo::dateOnly), "01/01/1601") << zone;
    }
    OrvelTest::TimeZone utc("UTC0");
    EXPECT_EQ(farInfo.dateTime(), "09/14/30828 02:48:05");
    EXPECT_TRUE(farInfo.laterThan(now));
    EXPECT_TRUE(earlyInfo.earlierThan(now));
    EXPECT_TRUE(now.earlierThan(farInfo));
}
#endif

TEST(FileInfoTimes, InstantsAtThePlatformsPrecision) {
    using namespace std::chrono;
    TempTree tree;
    tree.file("f.txt");
    const std::string path = tree.path("f.txt");
    // The last argument counts ticks of 100 ns: 1234567 of them are 0.1234567 s.
    ASSERT_TRUE(OrvelTest::setWriteTimeTicks(path, 1700000000, 1234567));
    const FileInfo info(path);
    ASSERT_TRUE(info.good());
    // The cast brings the sum to the clock's own unit. A clock of microseconds drops the last
    // digit, and the expected value has to lose it in the same way as the one under test.
    const auto expected = system_clock::time_point(duration_cast<system_clock::duration>(
        seconds(1700000000) + duration<long long, std::ratio<1, 10000000>>(1234567)));
    EXPECT_TRUE(info.lastWriteTime() == expected);
    EXPECT_TRUE(info.lastAccessTime() == expected);  // both were set
    // The text is what it was.
    EXPECT_EQ(info.dateTime(FileInfo::timeOnly).size(), 8u);
#ifndef _WIN32
    // POSIX keeps nanoseconds, and so does the instant.
    const timespec precise{1700000000, 123456789};
    // The first element is the access time and the second the write time, an order the system call
    // prescribes.
    const timespec times[2] = {precise, precise};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    // 123456789 ns is no whole number of 100 ns ticks; a record that kept ticks alone would give
    // 123456700.
    EXPECT_TRUE(FileInfo(path).lastWriteTime() == system_clock::time_point(duration_cast<system_clock::duration>(
                                                      seconds(1700000000) + nanoseconds(123456789))));
#endif
}

TEST(FileInfoTimes, InstantsTheClockCannotHoldSaturate) {
    using namespace std::chrono;
    TempTree tree;
    tree.file("late.txt");
    // The year 3000: a FILETIME holds it; a clock of nanoseconds since 1970
    // (up to the year 2262) does not, where that is the clock's unit.
    ASSERT_TRUE(OrvelTest::setWriteTime(tree.path("late.txt"), 32503680000LL));
    const auto late = FileInfo(tree.path("late.txt")).lastWriteTime();
    // Counted in nanoseconds, the clock ends about 9223372036 seconds after 1970, well short of
    // the 32503680000 needed, and the second branch applies. A coarser unit reaches further and
    // takes the first.
    const bool clockHoldsIt = duration_cast<seconds>(system_clock::duration::max()).count() > 32503680000LL;
    if (clockHoldsIt) {
        EXPECT_EQ(duration_cast<seconds>(late.time_since_epoch()).count(), 32503680000LL);
    } else {
        EXPECT_TRUE(late == system_clock::time_point::max());
    }
    // Nothing found: 1601-01-01, before what a clock of nanoseconds holds.
    const auto none = FileInfo(tree.path("missing")).lastWriteTime();
    // A zeroed record means 1601, which is 11644473600 seconds before 1970. A nanosecond clock
    // begins at about -9223372036 seconds, later than that, so the result stops at its minimum.
    if (duration_cast<seconds>(system_clock::duration::min()).count() > -11644473600LL) {
        EXPECT_TRUE(none == system_clock::time_point::min());
    } else {
        EXPECT_EQ(duration_cast<seconds>(none.time_since_epoch()).count(), -11644473600LL);
    }
}

#ifndef _WIN32
TEST(FileInfoTimes, EachInstantKeepsItsOwnFraction) {
    // The record keeps the nanoseconds beyond each time's ticks apart: the
    // access time must not take the write time's, nor the other way round.
    using namespace std::chrono;
    TempTree tree;
    tree.file("f.txt");
    const std::string path = tree.path("f.txt");
    // Past whole ticks of 100 ns, this time has 11 ns left over and the write time below has 21
    // ns. Were the two remainders exchanged, the fractions would end in 121 and 311 instead of 111
    // and 321.
    const timespec access{1600000000, 111111111};
    const timespec write{1700000000, 987654321};
    const timespec times[2] = {access, write};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    const FileInfo info(path);
    ASSERT_TRUE(info.good());
    const auto instant = [](const timespec& time) {
        return system_clock::time_point(
            duration_cast<system_clock::duration>(seconds(time.tv_sec) + nanoseconds(time.tv_nsec)));
    };
    EXPECT_TRUE(info.lastAccessTime() == instant(access));
    EXPECT_TRUE(info.lastWriteTime() == instant(write));
}
#endif

TEST(FileInfoLookup, ATrailingSeparatorNamesADirectoryAsExistsTakesIt) {
    TempTree tree;
    tree.dir("sub");
    tree.file("sa.txt", "x");
    tree.file("f.txt", "12345");
    const bool linked = !OrvelTest::onWindows && tree.link("toSub", "sub") && tree.link("toFile", "f.txt", false);
    struct Case {
        std::string path;
        bool found;
        std::string name;
    };
    std::vector<Case> cases{{"sub/", true, "sub"},   {"sub//", true, "sub"},  {"f.txt/", false, ""},
                            {"missing/", false, ""}, {"s*/", true, "sub"},    {"f*/", false, ""},
                            {"sub", true, "sub"},    {"f.txt", true, "f.txt"}};
    if (OrvelTest::onWindows) cases.push_back({"sub\\", true, "sub"});
    if (OrvelTest::onWindows) cases.push_back({"f.txt\\", false, ""});
    if (linked) {
        cases.push_back({"toSub/", true, "toSub"});
        cases.push_back({"toFile/", false, ""});
    }
    for (const Case& c : cases) {
        const std::string path = tree.path() + FileSys::Path::separator() + c.path;
        const FileInfo info(path);
        // The choice of describing a link itself must not change whether the path is found; it is
        // looked up both ways for this reason.
        const FileInfo itself(path, FileInfo::Links::describe);
        EXPECT_EQ(info.good(), c.found) << c.path;
        EXPECT_EQ(itself.good(), c.found) << c.path;
        EXPECT_EQ(info.name(), c.name) << c.path;
        if (c.path.find('*') == std::string::npos) {
            EXPECT_EQ(info.good(), FileSys::File::exists(path)) << c.path;
        }
        if (c.found) {
            EXPECT_EQ(info.isDirectory(), c.name != "f.txt") << c.path;
            // Even when links are to be described themselves, "toSub/" gives the directory: the
            // separator asks for what lies behind the link.
            EXPECT_FALSE(itself.isLink() && c.path.back() == '/') << c.path << ": a trailing separator follows";
        } else if (c.path.rfind("missing", 0) == 0) {
            EXPECT_EQ(info.error(), std::errc::no_such_file_or_directory) << c.path;
        } else if (OrvelTest::onWindows) {
            EXPECT_EQ(info.error().value(), 267) << c.path;  // ERROR_DIRECTORY
        } else {
            EXPECT_EQ(info.error(), std::errc::not_a_directory) << c.path;
        }
    }
}

TEST(FileInfoLookup, AFollowedLinkIsDescribedByWhatItLeadsToOnEverySystem) {
    // Windows' own search describes a link itself; following, the library
    // asks what the link leads to, as on POSIX.
    TempTree tree;
    tree.file("data.bin", std::string(100, 'd'));
    tree.dir("sub");
    if (!tree.link("toData", "data.bin", false) || !tree.link("toSub", "sub")) {
        GTEST_SKIP() << "links are not available here";
    }
    using Links = FileInfo::Links;
    struct Case {
        const char* name;
        Links links;
        bool link;
        bool directory;
    };
    for (const Case& c : {Case{"toData", Links::follow, false, false}, Case{"toData", Links::describe, true, false},
                          Case{"toSub", Links::follow, false, true}, Case{"toSub", Links::describe, true, true}}) {
        const FileInfo info(tree.path(c.name), c.links);
        const std::string label = std::string(c.name) + (c.links == Links::follow ? " followed" : " itself");
        ASSERT_TRUE(info.good()) << label;
        EXPECT_EQ(info.isLink(), c.link) << label;
        // For a link described itself the directory bit is left unchecked, since systems differ: a
        // Windows link to a directory can carry that bit, while the POSIX table in the next test
        // expects it off.
        if (!c.link) {
            EXPECT_EQ(info.isDirectory(), c.directory) << label;
        }
        // 100 bytes is the length of the target; a link's own size would be another number.
        if (!c.link && !c.directory) {
            EXPECT_EQ(info.size(), 100u) << label;
        }
    }
}

#ifndef _WIN32
TEST(FileInfoLookup, ALinkIsDescribedItselfOrByWhatItLeadsTo) {
    TempTree tree;
    tree.file("data.bin", std::string(100, 'd'));
    tree.dir("sub");
    if (!tree.link("toData", "data.bin", false) || !tree.link("toSub", "sub") ||
        !tree.link("broken", "nowhere", false)) {
        GTEST_SKIP() << "links are not available here";
    }
    // The same entries again at the bottom of a chain longer than the system
    // takes at once, made there through the test's own descriptor.
    const OrvelTest::LongChain chain(tree.path(), 19);
    std::string deep = tree.path();
    // The path grows too long for one system call, so the way down goes one level at a time, each
    // opened relative to the descriptor of the one above. The string is extended alongside for the
    // lookups to use.
    int at = open(deep.c_str(), O_RDONLY | O_DIRECTORY);
    for (int level = 0; level < 19; ++level) {
        deep += "/" + OrvelTest::LongChain::levelName();
        const int next = openat(at, OrvelTest::LongChain::levelName().c_str(), O_RDONLY | O_DIRECTORY);
        // The upper level is closed once the next is open, so one descriptor remains at the end:
        // that of the deepest level.
        close(at);
        at = next;
    }
    // Linux takes paths of up to 4096 bytes at once; unless the path is longer, the second half of
    // the test would prove nothing new.
    ASSERT_GT(deep.size(), 4096u);
    ASSERT_GE(at, 0);
    const int data = openat(at, "data.bin", O_WRONLY | O_CREAT, 0644);
    ASSERT_EQ(write(data, std::string(100, 'd').data(), 100), 100);
    close(data);
    ASSERT_EQ(mkdirat(at, "sub", 0755), 0);
    // The target is stored as plain text and resolved from the link's own directory, so short
    // names work at this depth. Their lengths are the sizes expected below: "data.bin" 8, "sub" 3,
    // "nowhere" 7.
    ASSERT_EQ(symlinkat("data.bin", at, "toData"), 0);
    ASSERT_EQ(symlinkat("sub", at, "toSub"), 0);
    ASSERT_EQ(symlinkat("nowhere", at, "broken"), 0);
    using Links = FileInfo::Links;
    struct Case {
        const char* path;
        Links links;
        bool link;
        bool directory;
        std::uint64_t size;
    };
    // A link's own size is the length of the text it holds.
    const Case cases[] = {
        {"toData", Links::follow, false, false, 100}, {"toData", Links::describe, true, false, 8},
        {"toDa*", Links::follow, false, false, 100},  {"toDa*", Links::describe, true, false, 8},
        {"toSub", Links::follow, false, true, 0},     {"toSub", Links::describe, true, false, 3},
        {"toSub/", Links::describe, false, true, 0},  {"data.bin", Links::describe, false, false, 100},
        {"broken", Links::follow, true, false, 7},    {"broken", Links::describe, true, false, 7},
    };
    // The same table is used near the root and at the bottom of the chain, so a long path has to
    // give the same answers as a short one.
    for (const std::string& base : {tree.path(), deep})
        for (const Case& c : cases) {
            const FileInfo info(base + "/" + c.path, c.links);
            const std::string label = std::string(c.path) + (c.links == Links::follow ? " followed" : " itself") +
                                      (base == deep ? " beyond the path limit" : "");
            ASSERT_TRUE(info.good()) << label;
            EXPECT_EQ(info.isLink(), c.link) << label;
            EXPECT_EQ(info.isDirectory(), c.directory) << label;
            // Directories are expected to have size 0, whatever size the file system itself
            // reports for them.
            EXPECT_EQ(info.size(), c.size) << label;
            // A link itself has no bit but the normal one (table in README.md).
            if (c.link) {
                EXPECT_TRUE(info.isNormal()) << label;
            }
        }
    // By their full paths these entries could not be removed in one call, so they go through the
    // descriptor while it is still open. For a link, this removes the link and not its target.
    for (const char* name : {"data.bin", "toData", "toSub", "broken"}) unlinkat(at, name, 0);
    // Without this flag unlinkat refuses to remove a directory.
    unlinkat(at, "sub", AT_REMOVEDIR);
    close(at);
}
#endif

#ifndef _WIN32
TEST(FileInfoLookup, APathLongerThanTheSystemTakesAtOnceIsLookedUpAsAnyOther) {
    TempTree tree;
    const OrvelTest::LongChain chain(tree.path(), 20, "f.txt");  // every level but the last holds f.txt
    std::string deep = tree.path();
    // Nineteen of the twenty levels: the last one holds no "f.txt", so the path stops at the one
    // above it.
    for (int level = 0; level < 19; ++level) deep += "/" + OrvelTest::LongChain::levelName();
    ASSERT_GT(deep.size(), 4096u);
    struct Case {
        std::string path;
        bool found;
        bool directory;
    };
    const Case cases[] = {
        {deep + "/f.txt", true, false}, {deep + "/f.t*", true, false},    {deep, true, true},
        {deep + "/", true, true},       {deep + "/f.txt/", false, false}, {deep + "/none", false, false},
    };
    for (const Case& c : cases) {
        // The whole path has more than 4096 characters, so a failure message shows its last eight.
        const std::string label = "..." + c.path.substr(c.path.size() - 8);
        const FileInfo info(c.path);
        EXPECT_EQ(info.good(), c.found) << label << ": " << info.error().message();
        EXPECT_EQ(info.isDirectory(), c.directory) << label;
        if (c.path.find('*') == std::string::npos) {
            EXPECT_EQ(FileSys::File::exists(c.path), c.found) << label;
            // A file, a missing entry and a file with a separator after it all answer false here,
            // so the column for directories serves for this check too.
            EXPECT_EQ(FileSys::Directory::exists(c.path), c.directory) << label;
        }
    }
    EXPECT_EQ(FileInfo(deep + "/f.txt/").error(), std::errc::not_a_directory);
    EXPECT_EQ(FileInfo(deep + "/none").error(), std::errc::no_such_file_or_directory);
    // The listings by path take the same way.
    EXPECT_EQ(FileSys::Directory::listFiles(deep, "*.txt"), (FileSys::StringList{"f.txt"}));
    // A plain name in place of a pattern must also be found at this depth, so both forms are
    // tried.
    EXPECT_EQ(FileSys::Directory::listFiles(deep, "f.txt"), (FileSys::StringList{"f.txt"}));
}
#endif
