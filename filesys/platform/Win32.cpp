// SPDX-License-Identifier: MIT
// The few services that Windows does not offer under one name of its own.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <string_view>

#include "filesys/platform/LexicalPath.h"
#include "filesys/platform/Services.h"
#include "filesys/platform/Win32Api.h"

namespace FileSys::Platform {

std::optional<DirectoryIdentity> directoryIdentity(const std::string& path) {
    if (path.empty() || path.find('\0') != std::string::npos) return std::nullopt;
    // Backup semantics let CreateFileA open a directory; no access right is
    // needed to read its identity, and every kind of sharing stays allowed.
    HANDLE directory = ::CreateFileA(nativeText(path), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                     nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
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

namespace {

bool isSeparator(char c) { return c == '\\' || c == '/'; }

// Whether a component of `path` ends in a dot or a space ("." and ".." aside).
bool hasNameTheSystemWouldStrip(const std::string& path) {
    std::size_t start = 0;
    for (std::size_t i = 0; i <= path.size(); ++i) {
        if (i < path.size() && !isSeparator(path[i])) continue;
        const std::string_view component(path.data() + start, i - start);
        const bool dots = component == "." || component == "..";
        if (!component.empty() && !dots && (component.back() == '.' || component.back() == ' ')) return true;
        start = i + 1;
    }
    return false;
}

// The current directory, as GetCurrentDirectoryA gives it.
std::string currentDirectory() {
    std::string buffer(MAX_PATH, '\0');
    DWORD length = ::GetCurrentDirectoryA(static_cast<DWORD>(buffer.size()), buffer.data());
    while (length >= buffer.size()) {
        buffer.assign(length, '\0');
        length = ::GetCurrentDirectoryA(length, buffer.data());
    }
    buffer.resize(length);
    return buffer;
}

// `path` made absolute against the current directory, with "\\" alone, "."
// and ".." resolved and every other component kept as it is.
std::string resolveKeepingNames(const std::string& path) {
    std::string full = path;
    std::replace(full.begin(), full.end(), '/', '\\');
    const bool unc = full.rfind("\\\\", 0) == 0;
    const bool driveAbsolute = full.size() >= 3 && full[1] == ':' && full[2] == '\\';
    if (!unc && !driveAbsolute) {
        const std::string current = currentDirectory();
        if (!full.empty() && full[0] == '\\') {
            full = current.substr(0, 2) + full;  // the current drive's root
        } else if (full.size() >= 2 && full[1] == ':') {
            full = current + '\\' + full.substr(2);  // another drive's current directory is not known here
        } else {
            full = current + '\\' + full;
        }
    }
    // The root ("C:\\" or "\\\\server\\share\\") stays; the rest is folded as a
    // POSIX full path is, with "/" standing for "\\" meanwhile.
    std::size_t rootEnd = 3;
    if (unc) {
        rootEnd = full.find('\\', 2);
        rootEnd = rootEnd == std::string::npos ? full.size() : full.find('\\', rootEnd + 1);
        rootEnd = rootEnd == std::string::npos ? full.size() : rootEnd + 1;
    }
    std::string rest = "/" + full.substr(rootEnd);
    std::replace(rest.begin(), rest.end(), '\\', '/');
    std::string folded = resolveLexically("", rest);
    std::replace(folded.begin(), folded.end(), '/', '\\');
    return full.substr(0, rootEnd) + folded.substr(1);
}

}  // namespace

NativeText::NativeText(const std::string& path) : text_(path.c_str()) {
    if (path.find('\0') != std::string::npos) {
        text_ = "";
    } else if (path.rfind("\\\\?\\", 0) != 0 && hasNameTheSystemWouldStrip(path)) {
        const std::string full = resolveKeepingNames(path);
        kept_ = full.rfind("\\\\", 0) == 0 ? "\\\\?\\UNC\\" + full.substr(2) : "\\\\?\\" + full;
        text_ = kept_.c_str();
    }
}

std::optional<std::string> fullPathKeepingNames(const std::string& path) {
    if (path.empty() || path.find('\0') != std::string::npos || !hasNameTheSystemWouldStrip(path)) return std::nullopt;
    return resolveKeepingNames(path);
}

namespace {
std::atomic<std::size_t> openDirectories{0};
}  // namespace

// Windows opens every directory by its full path; nothing is kept open but the path.
class OpenDirectory {
public:
    explicit OpenDirectory(std::string path) : path_(std::move(path)) { ++openDirectories; }
    OpenDirectory(const OpenDirectory&) = delete;
    OpenDirectory& operator=(const OpenDirectory&) = delete;
    ~OpenDirectory() { --openDirectories; }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

std::size_t openDirectoryCount() { return openDirectories.load(); }

unsigned usableCores() {
    DWORD_PTR process = 0;
    DWORD_PTR system = 0;
    unsigned cores = 0;
    if (::GetProcessAffinityMask(::GetCurrentProcess(), &process, &system)) {
        for (; process != 0; process &= process - 1) ++cores;
    }
    return cores == 0 ? 1 : cores;
}

void CloseDirectory::operator()(OpenDirectory* directory) const noexcept { delete directory; }

namespace {

std::error_code windowsError(DWORD code) { return {static_cast<int>(code), std::system_category()}; }

std::uint64_t stampOf(const FILETIME& written) {
    return ((static_cast<std::uint64_t>(written.dwHighDateTime) << 32) | written.dwLowDateTime) + 1;
}

// The attributes and stamp of what `path` names, or why there is nothing.
std::error_code attributesOf(const std::string& path, WIN32_FILE_ATTRIBUTE_DATA& data) {
    if (path.empty() || path.find('\0') != std::string::npos) return windowsError(ERROR_PATH_NOT_FOUND);
    if (!::GetFileAttributesExA(nativeText(path), GetFileExInfoStandard, &data)) return windowsError(::GetLastError());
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
    std::string search(nativeText(directory.path()));
    if (search.empty()) {
        out.error = windowsError(ERROR_PATH_NOT_FOUND);
        return;
    }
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

std::error_code lastSystemError() { return windowsError(::GetLastError()); }

void clearSystemError() { ::SetLastError(0); }

std::error_code notFoundError() { return windowsError(ERROR_FILE_NOT_FOUND); }

// What CreateFileA says of a directory opened as a file.
std::error_code isADirectoryError() { return windowsError(ERROR_ACCESS_DENIED); }

bool outOfDescriptors(const std::error_code& error) {
    return error.value() == ERROR_TOO_MANY_OPEN_FILES || error.value() == ERROR_NO_SYSTEM_RESOURCES;
}

}  // namespace FileSys::Platform
