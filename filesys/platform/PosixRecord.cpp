// SPDX-License-Identifier: MIT
#include "filesys/platform/PosixRecord.h"
#include "filesys/platform/PosixSupport.h"

#include <dirent.h>

#include <algorithm>
#include <cstring>

namespace FileSys::Platform {
namespace {

// Seconds from 1601-01-01 to 1970-01-01.
constexpr std::int64_t epochDifference = 11644473600LL;

// Both attribute builders end here, because the normal bit may stand only alone: ".profile" with
// no type bit gets hidden, "notes" with none gets normal. Names that isDotEntry accepts stay
// unhidden.
DWORD withNameAndNormal(DWORD attributes, const char* name) {
    if (name[0] == '.' && !isDotEntry(name)) attributes |= FILE_ATTRIBUTE_HIDDEN;
    return attributes == 0 ? FILE_ATTRIBUTE_NORMAL : attributes;
}

}  // namespace

// The three times of an entry; macOS names the fields differently.
#ifdef __APPLE__
const timespec& changeTimeOf(const struct stat& s) { return s.st_ctimespec; }
const timespec& accessTimeOf(const struct stat& s) { return s.st_atimespec; }
const timespec& writeTimeOf(const struct stat& s) { return s.st_mtimespec; }
#else
// The reference points into the caller's stat, so it must not outlive that structure.
const timespec& changeTimeOf(const struct stat& s) { return s.st_ctim; }
const timespec& accessTimeOf(const struct stat& s) { return s.st_atim; }
const timespec& writeTimeOf(const struct stat& s) { return s.st_mtim; }
#endif

DWORD attributesFromMode(mode_t mode, const char* name) {
    DWORD attributes = 0;
    if (S_ISDIR(mode)) {
        attributes |= FILE_ATTRIBUTE_DIRECTORY;
    } else if (S_ISREG(mode)) {
        attributes |= FILE_ATTRIBUTE_ARCHIVE;
    } else if (!S_ISLNK(mode)) {
        attributes |= FILE_ATTRIBUTE_SYSTEM;
    }
    // Only the owner's write bit counts, and for directories too: mode 0575 on a regular file
    // gives archive plus read-only, whatever the group may do.
    if ((mode & S_IWUSR) == 0) attributes |= FILE_ATTRIBUTE_READONLY;
    return withNameAndNormal(attributes, name);
}

DWORD attributesFromType(unsigned char direntType, const char* name) {
    DWORD attributes = 0;
    switch (direntType) {
        case DT_DIR: attributes = FILE_ATTRIBUTE_DIRECTORY; break;
        case DT_REG: attributes = FILE_ATTRIBUTE_ARCHIVE; break;
        // A link adds no type bit, so it ends as normal, or as hidden when its name begins with a
        // dot.
        case DT_LNK: break;
        default: attributes = FILE_ATTRIBUTE_SYSTEM; break;
    }
    return withNameAndNormal(attributes, name);
}

FILETIME fileTimeFromTimespec(const timespec& time) {
    // Instants outside what a FILETIME can hold saturate at its ends.
    constexpr std::int64_t lastSecond = maxFileTimeTicks / ticksPerSecond - epochDifference;
    const auto seconds = static_cast<std::int64_t>(time.tv_sec);
    // Both range checks come before the multiplication, which could otherwise overflow a signed
    // 64-bit count.
    if (seconds < -epochDifference) return fileTimeFromTicks(0);
    if (seconds > lastSecond) return fileTimeFromTicks(maxFileTimeTicks);
    const std::int64_t whole = (seconds + epochDifference) * ticksPerSecond;
    const std::int64_t fraction = time.tv_nsec / 100;
    // The last second has room for only 4775807 ticks of fraction. Comparing by subtraction finds
    // that without the sum overflowing.
    const std::int64_t ticks = whole > maxFileTimeTicks - fraction ? maxFileTimeTicks : whole + fraction;
    return fileTimeFromTicks(static_cast<std::uint64_t>(ticks < 0 ? 0 : ticks));
}

timespec timespecFromFileTime(const FILETIME& time) {
    // Counts with the top bit set become the last instant, which keeps the signed cast below in
    // range.
    const std::uint64_t ticks = std::min(ticksOf(time), static_cast<std::uint64_t>(maxFileTimeTicks));
    timespec result{};
    // The subtraction is signed, so times before 1970 give negative seconds while tv_nsec stays
    // from 0 to 999999900. Zero ticks give -11644473600 seconds.
    result.tv_sec = static_cast<time_t>(static_cast<std::int64_t>(ticks / ticksPerSecond) - epochDifference);
    result.tv_nsec = static_cast<long>((ticks % ticksPerSecond) * 100);
    return result;
}

namespace {

// The nanoseconds a FILETIME's 100-ns ticks leave out of `time` (none where
// the FILETIME saturated), as kept in the record's second reserved word.
DWORD remainderOf(const timespec& time, const FILETIME& kept) {
    // A tv_nsec of 123456789 gives 1234567 ticks and leaves 89. A remainder is at most 99, so it
    // fits in one byte.
    const bool saturated = ticksOf(kept) == 0 || ticksOf(kept) == static_cast<std::uint64_t>(maxFileTimeTicks);
    return saturated ? 0 : static_cast<DWORD>(time.tv_nsec % 100);
}

}  // namespace

// The name serves only the hidden bit; it is not copied into the record.
void fillFromStat(const struct stat& status, const char* name, WIN32_FIND_DATAA* record) {
    record->dwFileAttributes = attributesFromMode(status.st_mode, name);
    // POSIX keeps no creation time everywhere; the status-change time stands in.
    record->ftCreationTime = fileTimeFromTimespec(changeTimeOf(status));
    record->ftLastAccessTime = fileTimeFromTimespec(accessTimeOf(status));
    record->ftLastWriteTime = fileTimeFromTimespec(writeTimeOf(status));
    // One byte per time: change lowest, then access, then write. The FILETIMEs must be set first,
    // since each remainder depends on whether its own saturated.
    record->dwReserved1 = remainderOf(changeTimeOf(status), record->ftCreationTime) |
                          remainderOf(accessTimeOf(status), record->ftLastAccessTime) << 8 |
                          remainderOf(writeTimeOf(status), record->ftLastWriteTime) << 16;
    // Directories report size 0. A file of 5368709120 bytes splits into high 1 and low 1073741824.
    const auto size = S_ISDIR(status.st_mode) ? 0 : static_cast<std::uint64_t>(status.st_size);
    record->nFileSizeHigh = static_cast<DWORD>(size >> 32);
    record->nFileSizeLow = static_cast<DWORD>(size & 0xFFFFFFFFu);
    record->dwReserved0 = S_ISLNK(status.st_mode) ? linkMark : 0;
}

// Reads back the byte packed by fillFromStat: 0 for change, 1 for access, 2 for write. A `which`
// of 4 or more would shift past the 32-bit word.
unsigned timeRemainder(const WIN32_FIND_DATAA& record, int which) {
    return (record.dwReserved1 >> (8 * which)) & 0xFFu;
}

}  // namespace FileSys::Platform
