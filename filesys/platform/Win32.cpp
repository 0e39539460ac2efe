// SPDX-License-Identifier: MIT
// The few services that Windows does not offer under one name of its own.
#include <cstring>

#include "filesys/platform/Services.h"
#include "filesys/platform/Win32Api.h"

namespace FileSys::Platform {

std::optional<DirectoryIdentity> directoryIdentity(const std::string& path) {
    if (path.empty() || path.find('\0') != std::string::npos) return std::nullopt;
    // Backup semantics let CreateFileA open a directory; no access right is
    // needed to read its identity, and every kind of sharing stays allowed.
    HANDLE directory = ::CreateFileA(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                     OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (directory == INVALID_HANDLE_VALUE) return std::nullopt;
    BY_HANDLE_FILE_INFORMATION information{};
    const BOOL known = ::GetFileInformationByHandle(directory, &information);
    ::CloseHandle(directory);
    if (!known || (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) return std::nullopt;
    return DirectoryIdentity{
        information.dwVolumeSerialNumber,
        (static_cast<std::uint64_t>(information.nFileIndexHigh) << 32) | information.nFileIndexLow};
}

}  // namespace FileSys::Platform

namespace FileSys::Platform {

// Windows opens every directory by its full path; nothing is kept open but the path.
class OpenDirectory {
public:
    explicit OpenDirectory(std::string path) : path_(std::move(path)) {}
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

void CloseDirectory::operator()(OpenDirectory* directory) const noexcept { delete directory; }

namespace {

std::error_code windowsError(DWORD code) { return {static_cast<int>(code), std::system_category()}; }

std::uint64_t stampOf(const FILETIME& written) {
    return ((static_cast<std::uint64_t>(written.dwHighDateTime) << 32) | written.dwLowDateTime) + 1;
}

// The attributes and stamp of what `path` names, or why there is nothing.
std::error_code attributesOf(const std::string& path, WIN32_FILE_ATTRIBUTE_DATA& data) {
    if (path.empty() || path.find('\0') != std::string::npos) return windowsError(ERROR_PATH_NOT_FOUND);
    if (!::GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &data)) return windowsError(::GetLastError());
    return {};
}

}  // namespace

OpenedDirectory openDirectory(const OpenDirectory*, const std::string&, const std::string& path, LastLink lastLink) {
    OpenedDirectory opened;
    WIN32_FILE_ATTRIBUTE_DATA data{};
    opened.error = attributesOf(path, data);
    if (opened.error) return opened;
    if ((data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        opened.error = windowsError(ERROR_DIRECTORY);
        return opened;
    }
    if (lastLink == LastLink::refuse && (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        opened.error = refusedLink;
        return opened;
    }
    const auto identity = directoryIdentity(path);
    if (!identity) {
        opened.error = windowsError(::GetLastError());
        return opened;
    }
    opened.status.identity = *identity;
    opened.status.stamp = stampOf(data.ftLastWriteTime);
    FILETIME now{};
    ::GetSystemTimeAsFileTime(&now);
    constexpr std::uint64_t unsettledTicks = 2 * 10000000ull;  // two seconds
    opened.status.settled = stampOf(data.ftLastWriteTime) + unsettledTicks < stampOf(now);
    opened.handle.reset(new OpenDirectory(path));
    return opened;
}

std::optional<DirectoryStatus> directoryStatus(const OpenDirectory*, const std::string&, const std::string& path,
                                               LastLink lastLink) {
    OpenedDirectory opened = openDirectory(nullptr, path, path, lastLink);
    if (opened.error) return std::nullopt;
    return opened.status;
}

DirectoryHandle reopenParent(const OpenDirectory&, const DirectoryIdentity&) { return nullptr; }

void readEntries(const OpenDirectory& directory, DirectoryEntries& out) {
    out.names.clear();
    out.entries.clear();
    out.error.clear();
    std::string search = directory.path();
    if (search.back() != '\\' && search.back() != '/') search += '\\';
    search += '*';
    WIN32_FIND_DATAA record{};
    HANDLE find = ::FindFirstFileA(search.c_str(), &record);
    if (find == INVALID_HANDLE_VALUE) {
        out.error = windowsError(::GetLastError());
        return;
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
        out.entries.push_back({static_cast<std::uint32_t>(out.names.size()), static_cast<std::uint32_t>(length), kind});
        out.names.append(record.cFileName, length);
    } while (::FindNextFileA(find, &record));
    const DWORD last = ::GetLastError();
    ::FindClose(find);
    if (last != ERROR_NO_MORE_FILES) out.error = windowsError(last);
}

std::uint64_t directoryStamp(const OpenDirectory& directory) {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (attributesOf(directory.path(), data) || (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) return 0;
    return stampOf(data.ftLastWriteTime);
}

std::optional<std::size_t> freeDescriptors() { return std::nullopt; }

std::string programName() {
    char buffer[MAX_PATH];
    const DWORD length = ::GetModuleFileNameA(nullptr, buffer, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) return {};
    std::string name(buffer, length);
    name.erase(0, name.find_last_of("\\/") + 1);
    const std::string exe = ".exe";
    if (name.size() > exe.size() && _stricmp(name.c_str() + name.size() - exe.size(), exe.c_str()) == 0) {
        name.resize(name.size() - exe.size());
    }
    return name;
}

bool outOfDescriptors(const std::error_code& error) {
    return error.value() == ERROR_TOO_MANY_OPEN_FILES || error.value() == ERROR_NO_SYSTEM_RESOURCES;
}

}  // namespace FileSys::Platform
