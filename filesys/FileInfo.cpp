#include "filesys/FileInfo.h"

#include <cstring>
#include <iomanip>
#include <locale>
#include <sstream>

namespace FileSys {

using namespace Platform;

namespace {

std::ostream& twoDigits(std::ostream& out, unsigned number) {
    return out << std::setw(2) << std::setfill('0') << number;
}

}  // namespace

FileInfo::FileInfo(const std::string& path) : found(false), findData{} {
    const HANDLE search = Platform::FindFirstFileA(Platform::nativeText(path), &findData);
    if (search == INVALID_HANDLE_VALUE) {
        findData = WIN32_FIND_DATAA{};
        return;
    }
    // The search may report only the name and the kind; ask for the rest. An
    // entry whose record cannot be completed (gone since, or in a directory
    // that can be read but not searched) was not found.
    found = Platform::CompleteFindData(search, &findData) != 0;
    Platform::FindClose(search);
    if (!found) findData = WIN32_FIND_DATAA{};
}

// The record holds a bare name; on POSIX a "\\" in it is an ordinary character.
std::string FileInfo::name() const { return findData.cFileName; }

std::string FileInfo::dateTime(int selector) const {
    FILETIME local{};
    SYSTEMTIME fields{};
    Platform::FileTimeToLocalFileTime(&findData.ftLastWriteTime, &local);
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
    return (static_cast<std::uint64_t>(findData.nFileSizeHigh) << 32) | findData.nFileSizeLow;
}

bool FileInfo::earlierThan(const FileInfo& other) const {
    return Platform::CompareFileTime(&findData.ftLastWriteTime, &other.findData.ftLastWriteTime) == -1;
}

bool FileInfo::laterThan(const FileInfo& other) const {
    return Platform::CompareFileTime(&findData.ftLastWriteTime, &other.findData.ftLastWriteTime) == 1;
}

bool FileInfo::isArchive() const { return (findData.dwFileAttributes & FILE_ATTRIBUTE_ARCHIVE) != 0; }
bool FileInfo::isCompressed() const { return (findData.dwFileAttributes & FILE_ATTRIBUTE_COMPRESSED) != 0; }
bool FileInfo::isDirectory() const { return (findData.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0; }
bool FileInfo::isEncrypted() const { return (findData.dwFileAttributes & FILE_ATTRIBUTE_ENCRYPTED) != 0; }
bool FileInfo::isHidden() const { return (findData.dwFileAttributes & FILE_ATTRIBUTE_HIDDEN) != 0; }
bool FileInfo::isNormal() const { return (findData.dwFileAttributes & FILE_ATTRIBUTE_NORMAL) != 0; }
bool FileInfo::isOffline() const { return (findData.dwFileAttributes & FILE_ATTRIBUTE_OFFLINE) != 0; }
bool FileInfo::isReadOnly() const { return (findData.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0; }
bool FileInfo::isSystem() const { return (findData.dwFileAttributes & FILE_ATTRIBUTE_SYSTEM) != 0; }
bool FileInfo::isTemporary() const { return (findData.dwFileAttributes & FILE_ATTRIBUTE_TEMPORARY) != 0; }

int FileInfo::compareNames(const FileInfo& other) const {
    // std::strcmp compares as unsigned char, as the order by name asks.
    return std::strcmp(findData.cFileName, other.findData.cFileName);
}

}  // namespace FileSys
