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

bool hasAttribute(const FindRecord& record, DWORD bit) { return (recordIn(record)->dwFileAttributes & bit) != 0; }

}  // namespace

FileInfo::FileInfo(const std::string& path) : found(false), findData{} {
    WIN32_FIND_DATAA* record = makeRecord(findData);
    Platform::clearSystemError();
    // A name that holds "*" or "?" (POSIX allows it) is that entry where one
    // has it; only then does the pattern take its first match.
    HANDLE search = Platform::findExactName(Platform::nativeText(path), record);
    if (search == INVALID_HANDLE_VALUE) search = Platform::FindFirstFileA(Platform::nativeText(path), record);
    if (search == INVALID_HANDLE_VALUE) {
        reason_ = Platform::lastSystemErrorOr(Platform::notFoundError());
        *record = WIN32_FIND_DATAA{};
        return;
    }
    // The search may report only the name and the kind; ask for the rest. An
    // entry whose record cannot be completed (gone since, or in a directory
    // that can be read but not searched) was not found.
    found = Platform::completeFindData(search, record);
    if (!found) reason_ = Platform::lastSystemErrorOr(Platform::notFoundError());
    Platform::FindClose(search);
    if (!found) *record = WIN32_FIND_DATAA{};
}

// The record holds a bare name; on POSIX a "\\" in it is an ordinary character.
std::string FileInfo::name() const { return recordIn(findData)->cFileName; }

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

int FileInfo::compareNames(const FileInfo& other) const {
    // std::strcmp compares as unsigned char, as the order by name asks.
    return std::strcmp(recordIn(findData)->cFileName, recordIn(other.findData)->cFileName);
}

}  // namespace FileSys
