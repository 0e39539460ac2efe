// SPDX-License-Identifier: MIT
// FILETIME conversions on POSIX.
#include <algorithm>
#include <ctime>

#include "filesys/platform/PosixRecord.h"
#include "filesys/platform/Win32Api.h"

namespace FileSys::Platform {
namespace {

// Days since 1970-01-01 to a civil date (proleptic Gregorian calendar).
void civilFromDays(std::int64_t days, std::int64_t& year, unsigned& month, unsigned& day) {
    // Counting from 0000-03-01 puts the leap day at the end of each counted year, so month lengths
    // need no leap-year case.
    days += 719468;
    // Division truncates toward zero, so negative days are biased first to round down: -1 gives
    // era -1, day 146096.
    const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const auto dayOfEra = static_cast<unsigned>(days - era * 146097);
    // Takes out the leap days gathered so far, so that 365 divides evenly; the last term keeps day
    // 146096 in year 399 instead of 400.
    const unsigned yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const unsigned dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    // Months count from March as 0, and every five of them from there span 153 days.
    const unsigned shiftedMonth = (5 * dayOfYear + 2) / 153;
    day = dayOfYear - (153 * shiftedMonth + 2) / 5 + 1;
    month = shiftedMonth < 10 ? shiftedMonth + 3 : shiftedMonth - 9;
    // January and February belong to the year that began the March before.
    year = static_cast<std::int64_t>(yearOfEra) + era * 400 + (month <= 2 ? 1 : 0);
}

}  // namespace

BOOL FileTimeToLocalFileTime(const FILETIME* fileTime, FILETIME* localFileTime) {
    if (fileTime == nullptr || localFileTime == nullptr) return FALSE;
    // The offset used is the one in force at the converted instant, daylight saving included, not
    // today's.
    const timespec instant = timespecFromFileTime(*fileTime);
    std::tm local{};
    if (localtime_r(&instant.tv_sec, &local) == nullptr) return FALSE;
    // The shifted instant saturates at the ends of the FILETIME range.
    const auto ticks = static_cast<std::int64_t>(std::min(ticksOf(*fileTime), std::uint64_t{maxFileTimeTicks}));
    const std::int64_t offset = static_cast<std::int64_t>(local.tm_gmtoff) * ticksPerSecond;
    std::int64_t shifted = 0;
    // Tested by subtraction before adding, so the sum never exceeds the maximum; a negative offset
    // is clamped at 0 below.
    if (offset > 0 && ticks > maxFileTimeTicks - offset) {
        shifted = maxFileTimeTicks;
    } else {
        shifted = std::max<std::int64_t>(ticks + offset, 0);
    }
    *localFileTime = fileTimeFromTicks(static_cast<std::uint64_t>(shifted));
    return TRUE;
}

BOOL FileTimeToSystemTime(const FILETIME* fileTime, SYSTEMTIME* systemTime) {
    if (fileTime == nullptr || systemTime == nullptr) return FALSE;
    const std::uint64_t ticks = ticksOf(*fileTime);
    // Keeps the signed casts in range and the year, at most 30828, within a WORD.
    if (ticks >= 0x8000000000000000ull) return FALSE;
    constexpr std::int64_t secondsPerDay = 86400;
    constexpr std::int64_t daysFrom1601To1970 = 134774;
    const auto seconds = static_cast<std::int64_t>(ticks / ticksPerSecond);
    const std::int64_t days = seconds / secondsPerDay;
    const std::int64_t secondOfDay = seconds % secondsPerDay;
    std::int64_t year = 0;
    unsigned month = 0;
    unsigned day = 0;
    // Tick 0 passes -134774, which becomes era 4, day 306, shifted month 10: 1601-01-01.
    civilFromDays(days - daysFrom1601To1970, year, month, day);
    systemTime->wYear = static_cast<WORD>(year);
    systemTime->wMonth = static_cast<WORD>(month);
    systemTime->wDay = static_cast<WORD>(day);
    systemTime->wDayOfWeek = static_cast<WORD>((days + 1) % 7);  // 1601-01-01 was a Monday
    systemTime->wHour = static_cast<WORD>(secondOfDay / 3600);
    systemTime->wMinute = static_cast<WORD>(secondOfDay / 60 % 60);
    systemTime->wSecond = static_cast<WORD>(secondOfDay % 60);
    // A millisecond is 10000 ticks; the rest is cut off, not rounded.
    systemTime->wMilliseconds = static_cast<WORD>(ticks / 10000 % 1000);
    return TRUE;
}

LONG CompareFileTime(const FILETIME* fileTime1, const FILETIME* fileTime2) {
    const std::uint64_t first = ticksOf(*fileTime1);
    const std::uint64_t second = ticksOf(*fileTime2);
    // Compared rather than subtracted, since a 64-bit difference may not fit a LONG.
    return first < second ? -1 : (first > second ? 1 : 0);
}

}  // namespace FileSys::Platform
