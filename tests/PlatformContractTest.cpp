// SPDX-License-Identifier: MIT
// The contract of the platform layer, written once and run on both backends:
// natively against the POSIX implementation and, in the Windows build under
// Wine, against the Windows backend (the real wide Win32 functions behind the
// narrow names), which is the reference. Where the
// two must differ (separator, case rules, attribute mapping), the case says so
// in its own row.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>

#include "filesys/platform/Services.h"
#include "filesys/platform/Win32Api.h"
#include "support/TempTree.h"

#ifndef _WIN32
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#endif

using namespace FileSys::Platform;
namespace Platform = FileSys::Platform;  // the seam's names, not the system's ones beside them
using OrvelTest::TempTree;
namespace fs = std::filesystem;

namespace {

// Names of the entries a search for `search` reports, in the platform's order.
std::vector<std::string> searchNames(const std::string& search) {
    std::vector<std::string> names;
    WIN32_FIND_DATAA record{};
    HANDLE handle = Platform::FindFirstFileA(search.c_str(), &record);
    // An invalid handle ends the search with an empty list, so a search that failed and one that
    // matched nothing look the same to the caller. There is nothing to close in that case.
    if (handle == INVALID_HANDLE_VALUE) return names;
    // FindFirstFileA has already filled the record with the first entry, so the name is taken
    // before the next one is asked for. A plain while loop would lose that entry.
    do {
        names.emplace_back(record.cFileName);
    } while (Platform::FindNextFileA(handle, &record));
    Platform::FindClose(handle);
    return names;
}

// The completed record of the first entry `search` reports; false when none.
bool lookUp(const std::string& search, WIN32_FIND_DATAA& record) {
    // Cleared first, so a caller that reuses one record cannot read the fields of an earlier entry
    // after a search that finds nothing.
    record = WIN32_FIND_DATAA{};
    HANDLE handle = Platform::FindFirstFileA(search.c_str(), &record);
    if (handle == INVALID_HANDLE_VALUE) return false;
    // Completing the record takes the search handle, so it must come before FindClose. The verdict
    // is kept in a variable so that the handle is closed whether it succeeds or not.
    const bool complete = completeFindData(handle, &record);
    Platform::FindClose(handle);
    return complete;
}

// The high half is widened before the shift, because shifting a 32-bit value by 32 is undefined.
// High 1 and low 5 give 4294967301.
std::uint64_t ticksOf(const FILETIME& time) {
    return (static_cast<std::uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
}

// The inverse of ticksOf. FILETIME holds its low half first, so the order of the two initializers
// matters.
FILETIME fileTimeOf(std::uint64_t ticks) {
    return FILETIME{static_cast<DWORD>(ticks & 0xFFFFFFFFu), static_cast<DWORD>(ticks >> 32)};
}

// A FILETIME counts steps of 100 nanoseconds, ten million to a second.
constexpr std::uint64_t ticksPerSecond = 10000000ULL;

// Moves the epoch from 1970 back to 1601 and then scales to ticks. Unix second -11644473600
// becomes tick 0, the earliest instant the result can hold; anything before it would wrap around
// in the cast to unsigned.
std::uint64_t ticksOfUnixTime(long long seconds) {
    return static_cast<std::uint64_t>(seconds + 11644473600LL) * ticksPerSecond;
}

}  // namespace

TEST(PlatformContract, APlainLookupReportsItsOneEntryAndEnds) {
    TempTree tree;
    tree.file("a.txt", "x");
    WIN32_FIND_DATAA record{};
    HANDLE handle = Platform::FindFirstFileA(tree.path("a.txt").c_str(), &record);
    ASSERT_NE(handle, INVALID_HANDLE_VALUE);
    EXPECT_STREQ(record.cFileName, "a.txt");
    EXPECT_FALSE(Platform::FindNextFileA(handle, &record));
    // Asked again after the end, the search must still say no: an ended search neither starts over
    // nor repeats its entry.
    EXPECT_FALSE(Platform::FindNextFileA(handle, &record));
    Platform::FindClose(handle);
}

TEST(PlatformContract, SearchesReportMatchesAndTheDotEntries) {
    TempTree tree;
    tree.file("dir/one.txt");
    tree.file("dir/two.dat");
    tree.dir("dir/sub");
    const std::string dir = tree.path("dir");
    // The separator differs between the backends, so the search strings are put together from it
    // instead of a written slash.
    const std::string s(1, pathSeparator);
    // Neither backend promises an order for the entries, so the names are sorted before they are
    // compared.
    EXPECT_EQ(OrvelTest::sorted(searchNames(dir + s + "*.txt")), (std::vector<std::string>{"one.txt"}));
    EXPECT_EQ(OrvelTest::sorted(searchNames(dir + s + "*")),
              (std::vector<std::string>{".", "..", "one.txt", "sub", "two.dat"}));
    // A pattern without a match in a directory that exists, and any pattern in a directory that
    // does not, both come back as an empty list.
    EXPECT_TRUE(searchNames(dir + s + "*.none").empty());
    EXPECT_TRUE(searchNames(tree.path("missing") + s + "*").empty());
    // A search string that ends in a separator names no entry.
    EXPECT_TRUE(searchNames(dir + s).empty());
}

TEST(PlatformContract, MatchingFollowsEachSystemsRules) {
    // The rows where the backends differ by design say so: Windows matches
    // without regard to case, POSIX with it.
    TempTree tree;
    tree.file("dir/Upper.TXT");
    tree.file("dir/lower.txt");
    tree.file("dir/plain");
    const std::string dir = tree.path("dir") + pathSeparator;
    struct Case {
        const char* pattern;
        // The names expected from each backend, without the dot entries. The loop sorts them, so
        // their order in a row does not matter.
        std::vector<std::string> onPosix;
        std::vector<std::string> onWindows;
    };
    // The "*.*" row shows that a name without any dot, "plain", still matches on both systems.
    // Five question marks fit "Upper" as well as "lower", so in that row case alone decides.
    const Case cases[] = {
        {"*.txt", {"lower.txt"}, {"Upper.TXT", "lower.txt"}},
        {"*.TXT", {"Upper.TXT"}, {"Upper.TXT", "lower.txt"}},
        {"*.*", {"Upper.TXT", "lower.txt", "plain"}, {"Upper.TXT", "lower.txt", "plain"}},
        {"?????.txt", {"lower.txt"}, {"Upper.TXT", "lower.txt"}},
        {"pl*", {"plain"}, {"plain"}},
        {"PLAIN", {}, {"plain"}},
    };
    for (const auto& c : cases) {
        auto names = OrvelTest::sorted(searchNames(dir + c.pattern));
        // The dot entries match some of these patterns, such as "*.*", and not others. Dropping
        // them keeps the rows to the three files made above.
        names.erase(
            std::remove_if(names.begin(), names.end(), [](const std::string& n) { return n == "." || n == ".."; }),
            names.end());
        EXPECT_EQ(names, OrvelTest::sorted(OrvelTest::onWindows ? c.onWindows : c.onPosix)) << c.pattern;
    }
}

TEST(PlatformContract, APatternWithoutADirectoryIsRelativeToTheCurrentOne) {
    TempTree tree;
    tree.file("here/one.txt");
    // Locals are destroyed in reverse order, so this object goes before the tree whose directory
    // it was given.
    OrvelTest::CurrentDirectory inHere(tree.root() / "here");
    // The name comes back bare, with no directory in front, both for a wildcard and for a plain
    // name.
    EXPECT_EQ(searchNames("*.txt"), (std::vector<std::string>{"one.txt"}));
    EXPECT_EQ(searchNames("one.txt"), (std::vector<std::string>{"one.txt"}));
}

TEST(PlatformContract, TheRootOfTheFileSystemCanBeListed) {
    TempTree tree;
    // "/" on POSIX; the drive root (such as "C:\") on Windows.
    const std::string full = tree.path();
    // The search for the separator starts just past the root, or it would find the root's own. For
    // "/tmp/x" it starts at 1 and finds 4, which makes the top name the three characters "tmp". If
    // the tree lay directly under the root, the result would be npos and the substring below would
    // run to the end of the path.
    const std::size_t firstSeparator = full.find(pathSeparator, OrvelTest::onWindows ? 3 : 1);
    const std::string root = OrvelTest::onWindows ? full.substr(0, 3) : "/";
    const std::string topName = full.substr(root.size(), firstSeparator - root.size());
    const auto names = searchNames(root + "*");
    // The root holds whatever the machine has there, so only the one name known to exist is looked
    // for.
    EXPECT_NE(std::find(names.begin(), names.end(), topName), names.end()) << topName;
}

TEST(PlatformContract, RecordsOfDirectoriesAndTheirDotEntries) {
    TempTree tree;
    // The 5000 bytes belong to a file inside "sub". The record of "sub" itself must still give
    // size 0, whatever size the file system keeps for a directory.
    tree.file("dir/sub/x.txt", std::string(5000, 'x'));
    const std::string s(1, pathSeparator);
    WIN32_FIND_DATAA record{};
    ASSERT_TRUE(lookUp(tree.path("dir") + s + "sub", record));
    EXPECT_NE(record.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY, 0u);
    EXPECT_EQ(record.nFileSizeHigh, 0u);
    EXPECT_EQ(record.nFileSizeLow, 0u);

    // "." and ".." are directories, never hidden, of size 0.
    WIN32_FIND_DATAA entry{};
    // Walked by hand and not through searchNames, because completeFindData works on the entry the
    // open search currently stands at.
    HANDLE handle = Platform::FindFirstFileA((tree.path("dir") + s + "*").c_str(), &entry);
    ASSERT_NE(handle, INVALID_HANDLE_VALUE);
    int dotEntries = 0;
    do {
        const std::string name = entry.cFileName;
        // In a do-while loop, continue jumps to the condition, so FindNextFileA still moves the
        // search on past the ordinary entries.
        if (name != "." && name != "..") continue;
        ++dotEntries;
        ASSERT_TRUE(completeFindData(handle, &entry));
        EXPECT_NE(entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY, 0u) << name;
        EXPECT_EQ(entry.dwFileAttributes & FILE_ATTRIBUTE_HIDDEN, 0u) << name;
        EXPECT_EQ(entry.nFileSizeLow, 0u) << name;
    } while (Platform::FindNextFileA(handle, &entry));
    Platform::FindClose(handle);
    // Without this count the test would pass on a search that left the dot entries out, since the
    // checks above would never run.
    EXPECT_EQ(dotEntries, 2);
}

TEST(PlatformContract, SizesUseBothWords) {
    TempTree tree;
    struct Case {
        std::uint64_t size;
    };
    // 3 GiB has bit 31 of the low word set; 4 GiB + 5 needs the high word.
    const Case cases[] = {{0}, {1}, {0x7FFFFFFFull}, {3ull << 30}, {(4ull << 30) + 5}};
    for (const auto& c : cases) {
        const std::string name = tree.path("sparse-" + std::to_string(c.size));
        // The tree takes names relative to its root, so the last part of the full path is cut off
        // again here.
        tree.file(fs::path(name).filename().string());
        std::error_code error;
        // Growing the file sets its length without writing data, so where the file system keeps
        // holes even the 4 GiB case takes hardly any space.
        fs::resize_file(name, c.size, error);
        // A file system or quota that refuses such a size ends the whole test as skipped, not just
        // this row.
        if (error) GTEST_SKIP() << "cannot make a file of " << c.size << " bytes here";
        WIN32_FIND_DATAA record{};
        ASSERT_TRUE(lookUp(name, record)) << c.size;
        // The halves are joined in 64 bits. For 4 GiB + 5 the high word must be 1 and the low word
        // 5; a backend that filled the low word alone would report 5.
        EXPECT_EQ((static_cast<std::uint64_t>(record.nFileSizeHigh) << 32) | record.nFileSizeLow, c.size);
        // Removed at once, so that no two of the large files exist together.
        fs::remove(name);
    }
}

TEST(PlatformContract, WriteTimesKeepTheirHundredNanosecondTicks) {
    TempTree tree;
    tree.file("early.txt");
    tree.file("late.txt");
    // The two files differ by 8 ticks, 800 nanoseconds, within one second. Both fractions are
    // below a microsecond, so a backend that rounds to microseconds or seconds would make the
    // times equal and fail the comparisons below.
    ASSERT_TRUE(OrvelTest::setWriteTimeTicks(tree.path("early.txt"), 1457341503, 1));
    ASSERT_TRUE(OrvelTest::setWriteTimeTicks(tree.path("late.txt"), 1457341503, 9));
    WIN32_FIND_DATAA early{};
    WIN32_FIND_DATAA late{};
    ASSERT_TRUE(lookUp(tree.path("early.txt"), early));
    ASSERT_TRUE(lookUp(tree.path("late.txt"), late));
    EXPECT_EQ(ticksOf(early.ftLastWriteTime), ticksOfUnixTime(1457341503) + 1);
    EXPECT_EQ(ticksOf(late.ftLastWriteTime), ticksOfUnixTime(1457341503) + 9);
    EXPECT_EQ(CompareFileTime(&early.ftLastWriteTime, &late.ftLastWriteTime), -1);
    EXPECT_EQ(CompareFileTime(&late.ftLastWriteTime, &early.ftLastWriteTime), 1);
    EXPECT_EQ(CompareFileTime(&late.ftLastWriteTime, &late.ftLastWriteTime), 0);
}

TEST(PlatformContract, CalendarFieldsAcrossMonthAndYearEnds) {
    struct Case {
        long long unixSeconds;
        // The day of the week counts from 0 for Sunday: the last day of 2023 has 0 and the day
        // after it has 1.
        int year, month, day, hour, minute, second, dayOfWeek;
    };
    // The rows stand on both sides of the leap rules. 1900 and 2100 have no 29 February, while
    // 2000 and 2024 do. The two rows of 1900 are one second apart, from 28 February 23:59:59 to 1
    // March. The first row is tick 0 itself.
    const Case cases[] = {
        {-11644473600LL, 1601, 1, 1, 0, 0, 0, 1},  {-2203891201LL, 1900, 2, 28, 23, 59, 59, 3},
        {-2203891200LL, 1900, 3, 1, 0, 0, 0, 4},   {0, 1970, 1, 1, 0, 0, 0, 4},
        {951825600, 2000, 2, 29, 12, 0, 0, 2},     {951868800, 2000, 3, 1, 0, 0, 0, 3},
        {1704067199, 2023, 12, 31, 23, 59, 59, 0}, {1704067200, 2024, 1, 1, 0, 0, 0, 1},
        {1706659200, 2024, 1, 31, 0, 0, 0, 3},     {1709251199, 2024, 2, 29, 23, 59, 59, 4},
        {4107456000LL, 2100, 2, 28, 0, 0, 0, 0},   {4107542400LL, 2100, 3, 1, 0, 0, 0, 1},
    };
    for (const auto& c : cases) {
        const FILETIME time = fileTimeOf(ticksOfUnixTime(c.unixSeconds));
        SYSTEMTIME fields{};
        ASSERT_TRUE(FileTimeToSystemTime(&time, &fields)) << c.unixSeconds;
        EXPECT_EQ(fields.wYear, c.year) << c.unixSeconds;
        EXPECT_EQ(fields.wMonth, c.month) << c.unixSeconds;
        EXPECT_EQ(fields.wDay, c.day) << c.unixSeconds;
        EXPECT_EQ(fields.wHour, c.hour) << c.unixSeconds;
        EXPECT_EQ(fields.wMinute, c.minute) << c.unixSeconds;
        EXPECT_EQ(fields.wSecond, c.second) << c.unixSeconds;
        EXPECT_EQ(fields.wDayOfWeek, c.dayOfWeek) << c.unixSeconds;
    }
    // The last instant a FILETIME holds.
    const FILETIME last = fileTimeOf(0x7FFFFFFFFFFFFFFFull);
    SYSTEMTIME fields{};
    ASSERT_TRUE(FileTimeToSystemTime(&last, &fields));
    // 2^63 - 1 ticks are about 922 billion seconds, some 29227 years after 1601.
    EXPECT_EQ(fields.wYear, 30828);
    EXPECT_EQ(fields.wMonth, 9);
    EXPECT_EQ(fields.wDay, 14);
    EXPECT_EQ(fields.wHour, 2);
    EXPECT_EQ(fields.wMinute, 48);
    EXPECT_EQ(fields.wSecond, 5);
    // Beyond it, from 2^63 on, there is no calendar date: the conversion fails.
    for (const unsigned long long ticks : {0x8000000000000000ull, 0x8000000000000001ull, 0xFFFFFFFFFFFFFFFFull}) {
        const FILETIME beyond = fileTimeOf(ticks);
        // These values have the top bit set. A conversion that read them as signed would see times
        // before 1601, and it must refuse them instead of giving some date.
        EXPECT_FALSE(FileTimeToSystemTime(&beyond, &fields)) << ticks;
    }
}

TEST(PlatformContract, TextResultsAnswerAtOnceWhenTheyFitExactly) {
    // The length without the NUL when the text fits; the size needed, NUL
    // included, when it does not.
    TempTree tree;
    const std::string base = tree.path() + pathSeparator;
    for (const std::size_t length : {255u, 256u, 257u}) {
        // Pads the last name so that the whole path has exactly the wanted length. This needs a
        // tree path shorter than 255 characters, because the subtraction is unsigned. The file is
        // never made, since resolving a path does not need it to exist.
        const std::string path = base + std::string(length - base.size(), 'p');
        char buffer[256] = {};
        const DWORD answer = Platform::GetFullPathNameA(path.c_str(), sizeof buffer, buffer, nullptr);
        // 255 characters and the NUL fill the 256 bytes exactly and must count as fitting. A path
        // of 256 does not fit, and the answer is then 257, the buffer size to try next.
        if (length < sizeof buffer) {
            EXPECT_EQ(answer, length);
            EXPECT_EQ(std::string(buffer), path);
        } else {
            EXPECT_EQ(answer, length + 1) << length;
        }
    }
}

TEST(PlatformContract, AttributeWords) {
    TempTree tree;
    tree.file("plain.txt", "x");
    tree.file("locked.txt", "x");
    tree.dir("dir");
    // With the write permission taken from owner, group and others alike, the file must be
    // reported as read-only on both backends.
    fs::permissions(tree.root() / "locked.txt",
                    fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                    fs::perm_options::remove);
    struct Case {
        const char* name;
        // Bits that must be set and bits that must be clear. A bit named in neither word is left
        // open, as ARCHIVE is for the read-only file.
        DWORD set;
        DWORD clear;
    };
    const Case cases[] = {
        {"plain.txt", FILE_ATTRIBUTE_ARCHIVE,
         FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_HIDDEN},
        {"locked.txt", FILE_ATTRIBUTE_READONLY, FILE_ATTRIBUTE_DIRECTORY},
        {"dir", FILE_ATTRIBUTE_DIRECTORY, FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN},
    };
    for (const auto& c : cases) {
        WIN32_FIND_DATAA record{};
        ASSERT_TRUE(lookUp(tree.path(c.name), record)) << c.name;
        EXPECT_EQ(record.dwFileAttributes & c.set, c.set) << c.name;
        EXPECT_EQ(record.dwFileAttributes & c.clear, 0u) << c.name;
        // The attributes reach a caller by two routes, a search record and a direct question, and
        // both must give the same word.
        EXPECT_EQ(Platform::GetFileAttributesA(tree.path(c.name).c_str()), record.dwFileAttributes) << c.name;
    }
    EXPECT_EQ(Platform::GetFileAttributesA(tree.path("missing").c_str()), INVALID_FILE_ATTRIBUTES);
}

TEST(PlatformContract, DirectoryIdentities) {
    TempTree tree;
    tree.file("dir/file.txt");
    const std::string s(1, pathSeparator);
    const auto first = directoryIdentity(tree.path("dir"));
    ASSERT_TRUE(first.has_value());
    // Another spelling of the same directory, with "." and a trailing separator, must give an
    // equal identity: it tells the directory, not the text of its path.
    EXPECT_TRUE(first == directoryIdentity(tree.path("dir") + s + "." + s));
    EXPECT_FALSE(first == directoryIdentity(tree.path()));
    EXPECT_FALSE(directoryIdentity(tree.path("missing")).has_value());
    // A path that exists but names a file has no directory identity either.
    EXPECT_FALSE(directoryIdentity(tree.path("dir/file.txt")).has_value());
}

TEST(PlatformContract, ALocalFileSystemStampsByTheProcessClock) {
    TempTree tree;
    tree.dir("dir");
    const OpenedDirectory local = openDirectory(nullptr, tree.path("dir"), tree.path("dir"), LastLink::follow);
    // The handle is used only once the open is known to have worked, as the checks below
    // dereference it.
    ASSERT_FALSE(local.error);
    // What to expect comes from the test support and is not simply true, because it depends on
    // where the tests run.
    EXPECT_EQ(stampsFollowTheProcessClock(*local.handle), OrvelTest::clocksKnown);
#ifdef __linux__
    // sysfs: a file system the list does not know.
    const OpenedDirectory other = openDirectory(nullptr, "/sys/kernel", "/sys/kernel", LastLink::follow);
    // Where /sys/kernel cannot be opened, this half of the test is passed over without failing.
    if (!other.error) {
        EXPECT_FALSE(stampsFollowTheProcessClock(*other.handle));
    }
#endif
}

// The calls build on each other: each checks what the one before it left on disk, so their order
// matters. Making, removing, copying and deleting are each asked twice, and the second call must
// fail.
TEST(PlatformContract, SingleSteps) {
    TempTree tree;
    tree.file("full/item.txt", "x");
    const std::string made = tree.path("made");
    EXPECT_TRUE(Platform::CreateDirectoryA(made.c_str(), nullptr));
    EXPECT_FALSE(Platform::CreateDirectoryA(made.c_str(), nullptr));
    // Creating a directory makes one level and not the parents on the way.
    EXPECT_FALSE(Platform::CreateDirectoryA(tree.path("no/such").c_str(), nullptr));
    // A directory that still holds an entry cannot be removed, and DeleteFileA does not take
    // directories at all.
    EXPECT_FALSE(Platform::RemoveDirectoryA(tree.path("full").c_str()));
    EXPECT_FALSE(Platform::DeleteFileA(tree.path("full").c_str()));
    EXPECT_TRUE(Platform::RemoveDirectoryA(made.c_str()));
    EXPECT_FALSE(Platform::RemoveDirectoryA(made.c_str()));
    // The last argument asks to fail if the target exists. The first copy finds the name free, and
    // the same call again is refused.
    EXPECT_TRUE(Platform::CopyFileA(tree.path("full/item.txt").c_str(), tree.path("copy.txt").c_str(), TRUE));
    EXPECT_FALSE(Platform::CopyFileA(tree.path("full/item.txt").c_str(), tree.path("copy.txt").c_str(), TRUE));
    EXPECT_TRUE(Platform::DeleteFileA(tree.path("copy.txt").c_str()));
    EXPECT_FALSE(Platform::DeleteFileA(tree.path("copy.txt").c_str()));
}

TEST(PlatformContract, MovesInOneStepReplacingOnlyWhenAsked) {
    TempTree tree;
    tree.file("a.txt", "A");
    tree.file("b.txt", "B");
    tree.file("dir/inner.txt", "I");
    const std::string a = tree.path("a.txt");
    const std::string b = tree.path("b.txt");
    EXPECT_FALSE(Platform::MoveFileExA(a.c_str(), b.c_str(), 0));  // taken: left as it is
    EXPECT_EQ(OrvelTest::contentOf(b), "B");
    EXPECT_TRUE(Platform::MoveFileExA(a.c_str(), b.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH));
    EXPECT_EQ(OrvelTest::contentOf(b), "A");
    EXPECT_EQ(Platform::GetFileAttributesA(a.c_str()), INVALID_FILE_ATTRIBUTES);
    // A directory moves as a whole, with what is in it, and needs no flag as long as the new name
    // is free.
    EXPECT_TRUE(Platform::MoveFileExA(tree.path("dir").c_str(), tree.path("moved").c_str(), 0));
    EXPECT_EQ(OrvelTest::contentOf(tree.path("moved/inner.txt")), "I");
    EXPECT_FALSE(Platform::MoveFileExA(tree.path("missing").c_str(), tree.path("other").c_str(), 0));
    EXPECT_FALSE(Platform::MoveFileExA(b.c_str(), tree.path("moved").c_str(),
                                       MOVEFILE_REPLACE_EXISTING));  // not onto a directory
    // The refused move must leave its source in place with its content.
    EXPECT_EQ(OrvelTest::contentOf(b), "A");
}

#ifndef _WIN32
TEST(PlatformContract, NewDirectoriesHonourTheUmask) {
    TempTree tree;
    // The umask belongs to the whole process. It is restored before the first assertion, which
    // could otherwise leave the test with the changed mask still in force.
    const mode_t saved = umask(022);
    const bool created = Platform::CreateDirectoryA(tree.path("made").c_str(), nullptr) != 0;
    umask(saved);
    ASSERT_TRUE(created);
    struct stat status {};
    ASSERT_EQ(stat(tree.path("made").c_str(), &status), 0);
    // A directory asked for with mode 0777 under umask 022 comes out as 0755.
    EXPECT_EQ(status.st_mode & 07777, 0755u);
}
#endif
