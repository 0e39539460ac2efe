// SPDX-License-Identifier: MIT
#include "filesys/FileInfo.h"

#include <cstring>
#include <iomanip>
#include <locale>
#include <sstream>

#include "filesys/platform/FindRecordAccess.h"
#include "filesys/platform/Services.h"
#include "filesys/platform/Win32Api.h"

namespace FileSys {

using namespace Platform;

namespace {

std::ostream& twoDigits(std::ostream& out, unsigned number) {
    return out << std::setw(2) << std::setfill('0') << number;
}

// 100-ns ticks from 1601-01-01 to 1970-01-01, the clock's epoch.
constexpr std::uint64_t ticksTo1970 = 116444736000000000ull;

// A FILETIME and the nanoseconds beyond its ticks as an instant of the
// system clock, saturating where the clock's range ends.
std::chrono::system_clock::time_point instantOf(const FILETIME& time, unsigned extraNanoseconds) {
    using Clock = std::chrono::system_clock;
    using Ticks = std::chrono::duration<long double, std::ratio<1, 10000000>>;
    const std::uint64_t ticks = (static_cast<std::uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
    const long double sinceEpoch = static_cast<long double>(ticks) - static_cast<long double>(ticksTo1970);
    const auto wanted =
        std::chrono::duration_cast<std::chrono::duration<long double, Clock::period>>(Ticks(sinceEpoch));
    const auto lowest = static_cast<long double>(Clock::duration::min().count());
    const auto highest = static_cast<long double>(Clock::duration::max().count());
    if (wanted.count() <= lowest) return Clock::time_point::min();
    if (wanted.count() >= highest) return Clock::time_point::max();
    // Whole ticks exactly, in the clock's own integer unit, then the rest.
    const auto whole = std::chrono::duration_cast<Clock::duration>(
        std::chrono::duration<std::int64_t, std::ratio<1, 10000000>>(static_cast<std::int64_t>(ticks - ticksTo1970)));
    const auto extra = std::chrono::duration_cast<Clock::duration>(std::chrono::nanoseconds(extraNanoseconds));
    if (whole > Clock::duration::max() - extra) return Clock::time_point::max();
    return Clock::time_point(whole + extra);
}

bool hasAttribute(const FindRecord& record, DWORD bit) { return (recordIn(record)->dwFileAttributes & bit) != 0; }

}  // namespace

FileInfo::FileInfo(const std::string& path) : FileInfo(path, Links::follow) {}

FileInfo::FileInfo(const std::string& path, Links links) : found(false), findData{} {
    WIN32_FIND_DATAA* record = makeRecord(findData);
    // A trailing separator names a directory, as the system resolves "dir/":
    // the entry before it, links followed, and only if it is a directory. A
    // root ("/", "C:\\") keeps its separator.
    std::size_t length = path.size();
    while (length > 0 && Platform::isSeparator(path[length - 1])) --length;
    const bool root = length == 0 || (Platform::backslashSeparates && path[length - 1] == ':');
    const bool directoryOnly = length < path.size() && !root;
    if (!directoryOnly) length = path.size();
    const std::string lookup = path.substr(0, length);
    const Platform::LastLink lastLink =
        links == Links::describe && !directoryOnly ? Platform::LastLink::refuse : Platform::LastLink::follow;
    Platform::clearSystemError();
    HANDLE search = Platform::findEntry(Platform::nativeText(lookup), record, lastLink);
    if (search == INVALID_HANDLE_VALUE) {
        reason_ = Platform::lastSystemErrorOr(Platform::notFoundError());
        *record = WIN32_FIND_DATAA{};
        return;
    }
    // The search may report only the name and the kind; ask for the rest. An
    // entry whose record cannot be completed (gone since, or in a directory
    // that can be read but not searched) was not found. With a trailing
    // separator, a pattern's first match that is a directory is taken.
    for (;;) {
        found = Platform::completeFindData(search, record);
        if (!found) reason_ = Platform::lastSystemErrorOr(Platform::notFoundError());
        if (!found || !directoryOnly || (record->dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) break;
        found = false;
        reason_ = Platform::notADirectoryError();
        if (!Platform::FindNextFileA(search, record)) break;
    }
    Platform::FindClose(search);
    if (!found) *record = WIN32_FIND_DATAA{};
}

// The record holds a bare name; on POSIX a "\\" in it is an ordinary character.
std::string FileInfo::name() const { return recordIn(findData)->cFileName; }

std::chrono::system_clock::time_point FileInfo::lastWriteTime() const {
    const WIN32_FIND_DATAA& record = *recordIn(findData);
    return instantOf(record.ftLastWriteTime, Platform::timeRemainder(record, 2));
}

std::chrono::system_clock::time_point FileInfo::lastAccessTime() const {
    const WIN32_FIND_DATAA& record = *recordIn(findData);
    return instantOf(record.ftLastAccessTime, Platform::timeRemainder(record, 1));
}

std::chrono::system_clock::time_point FileInfo::creationTime() const {
    const WIN32_FIND_DATAA& record = *recordIn(findData);
    return instantOf(record.ftCreationTime, Platform::timeRemainder(record, 0));
}

std::string FileInfo::dateTime(int selector) const {
    FILETIME local{};
    SYSTEMTIME fields{};
    Platform::FileTimeToLocalFileTime(&recordIn(findData)->ftLastWriteTime, &local);
    Platform::FileTimeToSystemTime(&local, &fields);
    std::ostringstream date;
    date.imbue(std::locale::classic());
    twoDigits(date, fields.wMonth) << '/';
    twoDigits(date, fields.wDay) << '/';
    twoDigits(date, fields.wYear);
    std::ostringstream time;
    time.imbue(std::locale::classic());
    twoDigits(time, fields.wHour) << ':';
    twoDigits(time, fields.wMinute) << ':';
    twoDigits(time, fields.wSecond);
    if (selector == dateOnly) return date.str();
    if (selector == timeOnly) return time.str();
    return date.str() + ' ' + time.str();
}

std::uint64_t FileInfo::size() const {
    const WIN32_FIND_DATAA* record = recordIn(findData);
    return (static_cast<std::uint64_t>(record->nFileSizeHigh) << 32) | record->nFileSizeLow;
}

bool FileInfo::earlierThan(const FileInfo& other) const {
    return Platform::CompareFileTime(&recordIn(findData)->ftLastWriteTime,
                                     &recordIn(other.findData)->ftLastWriteTime) == -1;
}

bool FileInfo::laterThan(const FileInfo& other) const {
    return Platform::CompareFileTime(&recordIn(findData)->ftLastWriteTime,
                                     &recordIn(other.findData)->ftLastWriteTime) == 1;
}

bool FileInfo::isArchive() const { return hasAttribute(findData, FILE_ATTRIBUTE_ARCHIVE); }
bool FileInfo::isCompressed() const { return hasAttribute(findData, FILE_ATTRIBUTE_COMPRESSED); }
bool FileInfo::isDirectory() const { return hasAttribute(findData, FILE_ATTRIBUTE_DIRECTORY); }
bool FileInfo::isEncrypted() const { return hasAttribute(findData, FILE_ATTRIBUTE_ENCRYPTED); }
bool FileInfo::isHidden() const { return hasAttribute(findData, FILE_ATTRIBUTE_HIDDEN); }
bool FileInfo::isNormal() const { return hasAttribute(findData, FILE_ATTRIBUTE_NORMAL); }
bool FileInfo::isOffline() const { return hasAttribute(findData, FILE_ATTRIBUTE_OFFLINE); }
bool FileInfo::isReadOnly() const { return hasAttribute(findData, FILE_ATTRIBUTE_READONLY); }
bool FileInfo::isSystem() const { return hasAttribute(findData, FILE_ATTRIBUTE_SYSTEM); }
bool FileInfo::isTemporary() const { return hasAttribute(findData, FILE_ATTRIBUTE_TEMPORARY); }
bool FileInfo::isLink() const { return Platform::recordIsLink(*recordIn(findData)); }

int FileInfo::compareNames(const FileInfo& other) const {
    // std::strcmp compares as unsigned char, as the order by name asks.
    return std::strcmp(recordIn(findData)->cFileName, recordIn(other.findData)->cFileName);
}

}  // namespace FileSys
