// SPDX-License-Identifier: MIT
#pragma once
// Turning POSIX metadata into the fields of a find-data record.
#include <sys/stat.h>

#include "filesys/platform/Win32Api.h"

namespace FileSys::Platform {

/// The attribute word for an entry of this `mode` called `name`:
/// directory for a directory (or a link to one), hidden for a name that begins
/// with ".", read-only when the owner may not write, archive for a regular
/// file, system for devices, FIFOs and sockets, normal when no other bit applies.
DWORD attributesFromMode(mode_t mode, const char* name);

/// The attribute word known from a directory entry's type alone (no read-only
/// bit, which needs the permission bits).
DWORD attributesFromType(unsigned char direntType, const char* name);

/// The times of an entry (the fields are named differently on macOS).
const timespec& changeTimeOf(const struct stat& status);
const timespec& accessTimeOf(const struct stat& status);
const timespec& writeTimeOf(const struct stat& status);

/// 100-nanosecond ticks in a second, the unit of a FILETIME.
inline constexpr std::int64_t ticksPerSecond = 10000000LL;

/// The last instant a FILETIME holds: 30828-09-14 02:48:05.4775807 UTC.
inline constexpr std::int64_t maxFileTimeTicks = 0x7FFFFFFFFFFFFFFFLL;

/// A FILETIME as one 64-bit count, and back.
inline std::uint64_t ticksOf(const FILETIME& time) {
    return (static_cast<std::uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
}
inline FILETIME fileTimeFromTicks(std::uint64_t ticks) {
    return FILETIME{static_cast<DWORD>(ticks & 0xFFFFFFFFu), static_cast<DWORD>(ticks >> 32)};
}

/// POSIX time to FILETIME and back; instants before 1601 or after the last
/// FILETIME saturate at those ends.
FILETIME fileTimeFromTimespec(const timespec& time);
timespec timespecFromFileTime(const FILETIME& time);

/// What the record of a link itself holds in its first reserved word, as
/// Windows keeps a symbolic link's reparse tag there; 0 for anything else.
inline constexpr DWORD linkMark = 0xA000000C;

/// Fills attributes, the three times, the size and the link mark from `status`.
void fillFromStat(const struct stat& status, const char* name, WIN32_FIND_DATAA* record);

}  // namespace FileSys::Platform
