// SPDX-License-Identifier: MIT
// The few services that Windows does not offer under one name of its own.
#include <cstring>

#include "filesys/platform/Platform.h"

namespace FileSys::Platform {

BOOL GetDirectoryIdentity(const char* path, DirectoryIdentity* identity) {
    if (path == nullptr || identity == nullptr) return FALSE;
    // Backup semantics let CreateFileA open a directory; no access right is
    // needed to read its identity, and every kind of sharing stays allowed.
    HANDLE directory = ::CreateFileA(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                     OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (directory == INVALID_HANDLE_VALUE) return FALSE;
    BY_HANDLE_FILE_INFORMATION information{};
    const BOOL known = ::GetFileInformationByHandle(directory, &information);
    ::CloseHandle(directory);
    if (!known || (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) return FALSE;
    identity->volume = information.dwVolumeSerialNumber;
    identity->index = (static_cast<std::uint64_t>(information.nFileIndexHigh) << 32) | information.nFileIndexLow;
    return TRUE;
}

}  // namespace FileSys::Platform

namespace FileSys::Platform {

// Windows reads every directory by its full path; nothing is kept open.
class OpenDirectory {};

std::shared_ptr<OpenDirectory> ReadDirectory(const OpenDirectory*, const std::string&, const std::string& fullPath,
                                             DirectoryContents& contents) {
    contents = DirectoryContents{};
    if (fullPath.empty() || fullPath.find('\0') != std::string::npos) {
        contents.error = std::error_code(ERROR_PATH_NOT_FOUND, std::system_category());
        return nullptr;
    }
    contents.stamp = DirectoryStamp(nullptr, fullPath);
    std::string search = fullPath;
    if (search.back() != '\\' && search.back() != '/') search += '\\';
    search += '*';
    WIN32_FIND_DATAA record{};
    HANDLE find = ::FindFirstFileA(search.c_str(), &record);
    if (find == INVALID_HANDLE_VALUE) {
        contents.error = std::error_code(static_cast<int>(::GetLastError()), std::system_category());
        return nullptr;
    }
    do {
        const std::size_t length = std::strlen(record.cFileName);
        const bool dotEntry =
            record.cFileName[0] == '.' && (length == 1 || (length == 2 && record.cFileName[1] == '.'));
        if (dotEntry) continue;
        EntryKind kind = EntryKind::file;
        if ((record.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
            kind = (record.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 ? EntryKind::directoryLink
                                                                                 : EntryKind::directory;
        }
        contents.entries.push_back(
            {static_cast<std::uint32_t>(contents.names.size()), static_cast<std::uint32_t>(length), kind});
        contents.names.append(record.cFileName, length);
    } while (::FindNextFileA(find, &record));
    const DWORD last = ::GetLastError();
    ::FindClose(find);
    if (last != ERROR_NO_MORE_FILES) contents.error = std::error_code(static_cast<int>(last), std::system_category());
    contents.hasIdentity = GetDirectoryIdentity(fullPath.c_str(), &contents.identity) != 0;
    return nullptr;
}

std::uint64_t DirectoryStamp(const OpenDirectory*, const std::string& fullPath) {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (fullPath.find('\0') != std::string::npos ||
        !::GetFileAttributesExA(fullPath.c_str(), GetFileExInfoStandard, &data) ||
        (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        return 0;
    }
    return ((static_cast<std::uint64_t>(data.ftLastWriteTime.dwHighDateTime) << 32) |
            data.ftLastWriteTime.dwLowDateTime) +
           1;
}

}  // namespace FileSys::Platform
