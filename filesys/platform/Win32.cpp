// SPDX-License-Identifier: MIT
// The few services that Windows does not offer under one name of its own.
#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <string_view>

#include "filesys/platform/LexicalPath.h"
#include "filesys/platform/Services.h"
#include "filesys/platform/Win32Api.h"
#include "filesys/platform/Win32Directory.h"
#include "filesys/platform/Win32Wide.h"

namespace FileSys::Platform {

namespace {

// A search's record and a handle's information name these alike.
template <typename Source>
void takeAttributesTimesAndSize(const Source& from, WIN32_FIND_DATAA& record) {
    record.dwFileAttributes = from.dwFileAttributes;
    record.ftCreationTime = from.ftCreationTime;
    record.ftLastAccessTime = from.ftLastAccessTime;
    record.ftLastWriteTime = from.ftLastWriteTime;
    record.nFileSizeHigh = from.nFileSizeHigh;
    record.nFileSizeLow = from.nFileSizeLow;
}

// `text` by GetFullPathNameA's convention: the length written (without the
// NUL), or the size needed (with it) where `bufferLength` is too small.
DWORD giveText(const std::string& text, DWORD bufferLength, char* buffer) {
    if (text.size() + 1 > bufferLength) return static_cast<DWORD>(text.size() + 1);
    std::memcpy(buffer, text.c_str(), text.size() + 1);
    return static_cast<DWORD>(text.size());
}

// What a wide call that fills a buffer gives, whole: it is called again with
// the size it asks for until the text fits. Empty where it fails.
template <typename Call>
std::wstring wholeText(Call call) {
    std::wstring text(MAX_PATH, L'\0');
    DWORD length = call(static_cast<DWORD>(text.size()), text.data());
    while (length >= text.size()) {
        text.assign(length, L'\0');
        length = call(length, text.data());
    }
    text.resize(length);
    return text;
}

// A search of the seam: the wide search, and whether it passed over a name
// too long for the record.
struct NarrowSearch {
    explicit NarrowSearch(const char* pattern) : wide(pattern) {}
    WideSearch wide;
    bool passedOver = false;
};

// Fills `record` from the entry the search stands on, or from the next one
// whose name fits; false at the end, with the reason as the last error.
bool fillRecord(NarrowSearch& search, WIN32_FIND_DATAA* record) {
    for (; search.wide.found(); search.wide.next()) {
        const std::string& name = search.wide.name();
        if (name.size() >= sizeof record->cFileName) {
            search.passedOver = true;
            continue;
        }
        const WIN32_FIND_DATAW& found = search.wide.record();
        takeAttributesTimesAndSize(found, *record);
        record->dwReserved0 = found.dwReserved0;
        record->dwReserved1 = found.dwReserved1;
        std::memcpy(record->cFileName, name.c_str(), name.size() + 1);
        std::string shortName;
        if (!toUtf8(found.cAlternateFileName, shortName) || shortName.size() >= sizeof record->cAlternateFileName) {
            shortName.clear();
        }
        std::memcpy(record->cAlternateFileName, shortName.c_str(), shortName.size() + 1);
        return true;
    }
    const DWORD error = search.wide.error();
    ::SetLastError(error == ERROR_NO_MORE_FILES && search.passedOver ? ERROR_FILENAME_EXCED_RANGE : error);
    return false;
}

}  // namespace

HANDLE FindFirstFileA(const char* fileName, WIN32_FIND_DATAA* findData) {
    auto search = std::make_unique<NarrowSearch>(fileName);
    if (!fillRecord(*search, findData)) {
        const DWORD error = ::GetLastError();
        search.reset();
        ::SetLastError(error);
        return INVALID_HANDLE_VALUE;
    }
    return search.release();
}

BOOL FindNextFileA(HANDLE findFile, WIN32_FIND_DATAA* findData) {
    auto& search = *static_cast<NarrowSearch*>(findFile);
    search.wide.next();
    return fillRecord(search, findData);
}

BOOL FindClose(HANDLE findFile) {
    delete static_cast<NarrowSearch*>(findFile);
    return TRUE;
}

DWORD GetFullPathNameA(const char* fileName, DWORD bufferLength, char* buffer, char** filePart) {
    std::wstring wide;
    if (!toWide(fileName, wide)) return 0;
    const std::wstring full =
        wholeText([&](DWORD length, wchar_t* text) { return ::GetFullPathNameW(wide.c_str(), length, text, nullptr); });
    std::string text;
    if (full.empty() || !toUtf8(full, text)) return 0;
    const DWORD given = giveText(text, bufferLength, buffer);
    if (filePart != nullptr && given == text.size()) {
        const std::size_t separator = text.find_last_of("\\/");
        const std::size_t name = separator == std::string::npos ? 0 : separator + 1;
        *filePart = name < text.size() ? buffer + name : nullptr;
    }
    return given;
}

DWORD GetCurrentDirectoryA(DWORD bufferLength, char* buffer) {
    const std::wstring current = wholeText(::GetCurrentDirectoryW);
    std::string text;
    if (current.empty() || !toUtf8(current, text)) return 0;
    return giveText(text, bufferLength, buffer);
}

// The current directory is held to MAX_PATH by Windows itself (without the
// long-path setting of the system and the program), so the path is only converted.
BOOL SetCurrentDirectoryA(const char* pathName) {
    std::wstring path;
    return toWide(pathName, path) && ::SetCurrentDirectoryW(path.c_str());
}

BOOL CreateDirectoryA(const char* pathName, LPSECURITY_ATTRIBUTES securityAttributes) {
    const WidePath path(pathName);
    return path.valid() && ::CreateDirectoryW(path.c_str(), securityAttributes);
}

BOOL RemoveDirectoryA(const char* pathName) {
    const WidePath path(pathName);
    return path.valid() && ::RemoveDirectoryW(path.c_str());
}

DWORD GetFileAttributesA(const char* fileName) { return fileAttributes(fileName); }

BOOL CopyFileA(const char* existingFileName, const char* newFileName, BOOL failIfExists) {
    const WidePath from(existingFileName);
    if (!from.valid()) return FALSE;
    const WidePath to(newFileName);
    return to.valid() && ::CopyFileW(from.c_str(), to.c_str(), failIfExists);
}

BOOL DeleteFileA(const char* fileName) {
    const WidePath path(fileName);
    return path.valid() && ::DeleteFileW(path.c_str());
}

BOOL MoveFileExA(const char* existingFileName, const char* newFileName, DWORD flags) {
    const WidePath from(existingFileName);
    if (!from.valid()) return FALSE;
    const WidePath to(newFileName);
    return to.valid() && ::MoveFileExW(from.c_str(), to.c_str(), flags);
}

std::optional<DirectoryIdentity> directoryIdentity(const std::string& path) {
    if (path.empty() || path.find('\0') != std::string::npos) return std::nullopt;
    // Backup semantics let CreateFileA open a directory; no access right is
    // needed to read its identity, and every kind of sharing stays allowed.
    HANDLE directory = createFile(nativeText(path), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS);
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

bool startsWith(const std::string& text, std::string_view start) { return text.compare(0, start.size(), start) == 0; }

// "\\?\" exactly: the form the system passes to the file system as it is.
bool isVerbatim(const std::string& path) { return startsWith(path, "\\\\?\\"); }

// The device forms the system normalizes as it does any other path ("\\.\",
// "//./", "//?/", either separator in each place), stripping a final dot or
// space: all but the verbatim "\\?\".
bool isNormalizedDeviceForm(const std::string& path) {
    const bool device = path.size() >= 4 && isSeparator(path[0]) && isSeparator(path[1]) &&
                        (path[2] == '.' || path[2] == '?') && isSeparator(path[3]);
    return device && !isVerbatim(path);
}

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

// Whether the last component is a reserved device name ("nul", "COM1."),
// with or without an extension or trailing dots and spaces: the system
// gives every program the device for it, and so does the library.
bool namesADevice(const std::string& path) {
    std::size_t start = path.size();
    while (start > 0 && !isSeparator(path[start - 1]) && path[start - 1] != ':') --start;
    std::string base = path.substr(start, path.find('.', start) - start);
    while (!base.empty() && base.back() == ' ') base.pop_back();
    for (char& c : base) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
    if (base == "CON" || base == "PRN" || base == "AUX" || base == "NUL") return true;
    return base.size() == 4 && (startsWith(base, "COM") || startsWith(base, "LPT")) && base[3] >= '1' && base[3] <= '9';
}

// The current directory, as GetCurrentDirectoryA gives it.
std::string currentDirectory() {
    std::string buffer(MAX_PATH, '\0');
    DWORD length = GetCurrentDirectoryA(static_cast<DWORD>(buffer.size()), buffer.data());
    while (length >= buffer.size()) {
        buffer.assign(length, '\0');
        length = GetCurrentDirectoryA(length, buffer.data());
    }
    buffer.resize(length);
    return buffer;
}

// Whether `path` is read against the current directory: relative, or
// relative to the current drive's directory ("C:x" with C: current).
bool readAgainstCurrent(const std::string& path, const std::string& current) {
    if (!path.empty() && isSeparator(path[0])) return false;
    if (path.size() < 2 || path[1] != ':') return true;
    return path.size() == 2 || !isSeparator(path[2]) ? ::toupper(path[0]) == ::toupper(current[0]) : false;
}

// The directory a drive-relative path ("T:x") is read against: the current
// directory where T: is the current drive, else the one the process keeps
// for T: (the "=T:" variable), else T:'s root.
std::string currentDirectoryOf(char drive, const std::string& current) {
    if (current.size() >= 2 && current[1] == ':' && ::toupper(current[0]) == ::toupper(drive)) return current;
    const wchar_t variable[] = {L'=', static_cast<wchar_t>(static_cast<unsigned char>(drive)), L':', L'\0'};
    const std::wstring value =
        wholeText([&](DWORD length, wchar_t* text) { return ::GetEnvironmentVariableW(variable, text, length); });
    std::string directory;
    if (!value.empty() && toUtf8(value, directory)) return directory;
    return std::string{drive, ':', '\\'};
}

// The root of the current drive or share ("C:\\", "\\\\srv\\share\\").
std::string rootOf(const std::string& current) {
    if (!startsWith(current, "\\\\")) return current.substr(0, 2) + "\\";
    std::size_t end = current.find('\\', 2);
    end = end == std::string::npos ? current.size() : current.find('\\', end + 1);
    return (end == std::string::npos ? current : current.substr(0, end)) + "\\";
}

// Where the root of an absolute path ends: "C:\\", "\\\\srv\\share\\", and in
// the device forms "\\\\.\\C:\\", "\\\\?\\UNC\\srv\\share\\".
std::size_t rootEnd(const std::string& full) {
    const auto afterComponents = [&](std::size_t from, int count) {
        std::size_t at = from;
        for (int i = 0; i < count && at != std::string::npos; ++i) {
            at = full.find('\\', at);
            if (at != std::string::npos) ++at;
        }
        return at == std::string::npos ? full.size() : at;
    };
    if (startsWith(full, "\\\\.\\") || startsWith(full, "\\\\?\\")) {
        return startsWith(full.substr(4), "UNC\\") ? afterComponents(8, 2) : afterComponents(4, 1);
    }
    if (startsWith(full, "\\\\")) return afterComponents(2, 2);
    return 3;
}

// `path` made absolute as Windows reads it, with "\\" alone, "." and ".."
// resolved and every other component kept as it is.
std::string resolveKeepingNames(const std::string& path, const std::string& current) {
    std::string full = path;
    std::replace(full.begin(), full.end(), '/', '\\');
    const bool unc = startsWith(full, "\\\\");
    const bool driveAbsolute = full.size() >= 3 && full[1] == ':' && full[2] == '\\';
    if (!unc && !driveAbsolute) {
        if (!full.empty() && full[0] == '\\') {
            full = rootOf(current) + full.substr(1);
        } else if (full.size() >= 2 && full[1] == ':') {
            full = currentDirectoryOf(full[0], current) + '\\' + full.substr(2);
        } else {
            full = current + '\\' + full;
        }
    }
    // The root stays; the rest is folded as a POSIX full path is, with "/"
    // standing for "\\" meanwhile.
    const std::size_t end = std::min(rootEnd(full), full.size());
    std::string rest = "/" + full.substr(end);
    std::replace(rest.begin(), rest.end(), '\\', '/');
    std::string folded = resolveLexically("", rest);
    std::replace(folded.begin(), folded.end(), '/', '\\');
    std::string root = full.substr(0, end);
    if (!root.empty() && root.back() != '\\') root += '\\';
    return root + folded.substr(1);
}

// Whether the system's own reading of `path` would strip a dot or a space
// that names another entry: in `path`, or in the current directory it is
// read against.
bool wouldLoseNames(const std::string& path) {
    if (isVerbatim(path) || namesADevice(path)) return false;
    if (isNormalizedDeviceForm(path)) return false;  // such a form asks for the system's stripping
    if (hasNameTheSystemWouldStrip(path)) return true;
    const bool relative =
        path.empty() || !(isSeparator(path[0]) || (path.size() >= 3 && path[1] == ':' && isSeparator(path[2])));
    if (!relative) return false;
    const std::string current = currentDirectory();
    return readAgainstCurrent(path, current) && hasNameTheSystemWouldStrip(current);
}

// The "\\?\" form of a full path, which the system takes as it is.
std::string verbatimForm(const std::string& full) {
    if (isVerbatim(full)) return full;
    if (startsWith(full, "\\\\.\\")) return "\\\\?\\" + full.substr(4);
    if (startsWith(full, "\\\\")) return "\\\\?\\UNC\\" + full.substr(2);
    return "\\\\?\\" + full;
}

}  // namespace

NativeText::NativeText(const std::string& path) : text_(path.c_str()) {
    if (path.find('\0') != std::string::npos) {
        text_ = "";
    } else if (wouldLoseNames(path)) {
        kept_ = verbatimForm(resolveKeepingNames(path, currentDirectory()));
        text_ = kept_.c_str();
    }
}

std::optional<std::string> fullPathKeepingNames(const std::string& path) {
    if (path.empty() || path.find('\0') != std::string::npos) return std::nullopt;
    if (isVerbatim(path)) return path;  // taken as it is, by the system too
    if (!wouldLoseNames(path)) return std::nullopt;
    return resolveKeepingNames(path, currentDirectory());
}

std::string fullPathKeepingNamesAgainst(const std::string& path, const std::string& current) {
    return resolveKeepingNames(path, current);
}

namespace {
std::atomic<std::size_t> openDirectories{0};
}  // namespace

OpenDirectory::OpenDirectory(std::string path, HANDLE hold, std::shared_ptr<void> removal)
    : path_(std::move(path)), hold_(hold), removal_(std::move(removal)) {
    ++openDirectories;
}

OpenDirectory::~OpenDirectory() {
    if (hold_ != INVALID_HANDLE_VALUE) ::CloseHandle(hold_);
    --openDirectories;
}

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
    const WidePath wide(nativeText(path));
    if (!wide.valid() || !::GetFileAttributesExW(wide.c_str(), GetFileExInfoStandard, &data)) {
        return windowsError(::GetLastError());
    }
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
    constexpr std::uint64_t unsettledTicks = unsettledSeconds * 10000000ull;  // in FILETIME's 100 ns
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

std::string directoryKey(const OpenDirectory&) { return {}; }

DirectoryHandle reopenByKey(const OpenDirectory&, const std::string&, const DirectoryIdentity&) { return nullptr; }

void readEntries(const OpenDirectory& directory, DirectoryEntries& out) {
    out.names.clear();
    out.entries.clear();
    out.error.clear();
    out.links = false;
    out.unknownKinds = false;
    std::string search(nativeText(directory.path()));
    if (search.empty()) {
        out.error = windowsError(ERROR_PATH_NOT_FOUND);
        return;
    }
    if (search.back() != '\\' && search.back() != '/') search += '\\';
    search += '*';
    WideSearch find(search);
    for (; find.found(); find.next()) {
        const WIN32_FIND_DATAW& record = find.record();
        const std::string& name = find.name();
        const std::size_t length = name.size();
        if (name == "." || name == "..") continue;
        EntryKind kind = EntryKind::file;
        const bool reparse = (record.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
        if ((record.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
            kind = reparse ? EntryKind::directoryLink : EntryKind::directory;
        }
        // The enumeration tells a link by its reparse tag, not whether its target exists.
        LinkKind link = LinkKind::none;
        if (kind == EntryKind::directoryLink) link = LinkKind::toDirectory;
        if (kind == EntryKind::file && reparse && record.dwReserved0 == IO_REPARSE_TAG_SYMLINK) link = LinkKind::toFile;
        out.links = out.links || link != LinkKind::none;
        out.entries.push_back(
            {static_cast<std::uint32_t>(out.names.size()), static_cast<std::uint32_t>(length), kind, link, 0});
        out.names.append(name);
    }
    if (find.error() != ERROR_NO_MORE_FILES) out.error = windowsError(find.error());
}

std::uint64_t directoryStamp(const OpenDirectory& directory) {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (attributesOf(directory.path(), data) || (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) return 0;
    return stampOf(data.ftLastWriteTime);
}

// Local volumes stamp changes by this machine's clock (FAT's local times
// converted by the zone in force); a network share by its server's.
bool stampsFollowTheProcessClock(const OpenDirectory& directory) {
    const WidePath path(nativeText(directory.path()));
    if (!path.valid()) return false;
    const std::wstring full =
        wholeText([&](DWORD length, wchar_t* text) { return ::GetFullPathNameW(path.c_str(), length, text, nullptr); });
    std::wstring volume(full.size() + 1, L'\0');
    if (full.empty() || !::GetVolumePathNameW(full.c_str(), volume.data(), static_cast<DWORD>(volume.size()))) {
        return false;
    }
    switch (::GetDriveTypeW(volume.c_str())) {
        case DRIVE_FIXED:
        case DRIVE_REMOVABLE:
        case DRIVE_CDROM:
        case DRIVE_RAMDISK: return true;
        default: return false;
    }
}

std::optional<std::size_t> freeDescriptors() { return std::nullopt; }

void reserveDescriptors(std::size_t) {}

void lockStandardOutput() { _lock_file(stdout); }

void unlockStandardOutput() { _unlock_file(stdout); }

std::string programName() {
    // GetModuleFileNameW cuts what does not fit, and says so by filling the buffer.
    std::wstring buffer(MAX_PATH, L'\0');
    DWORD length = ::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    while (length == buffer.size()) {
        buffer.assign(buffer.size() * 2, L'\0');
        length = ::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    }
    buffer.resize(length);
    std::string name;
    if (length == 0 || !toUtf8(buffer, name)) return {};
    name.erase(0, name.find_last_of("\\/") + 1);
    const std::string exe = ".exe";
    if (name.size() > exe.size() && _stricmp(name.c_str() + name.size() - exe.size(), exe.c_str()) == 0) {
        name.resize(name.size() - exe.size());
    }
    return name;
}

namespace {

// What `path` names itself (a link not followed): its attributes and identity.
struct EntryFacts {
    DWORD attributes;
    DWORD volume;
    std::uint64_t index;
    bool sameEntryAs(const EntryFacts& other) const { return volume == other.volume && index == other.index; }
};

std::optional<EntryFacts> entryFacts(const char* path) {
    HANDLE entry = createFile(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, OPEN_EXISTING,
                              FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT);
    if (entry == INVALID_HANDLE_VALUE) return std::nullopt;
    BY_HANDLE_FILE_INFORMATION information{};
    const BOOL known = ::GetFileInformationByHandle(entry, &information);
    ::CloseHandle(entry);
    if (!known) return std::nullopt;
    return EntryFacts{information.dwFileAttributes, information.dwVolumeSerialNumber,
                      (static_cast<std::uint64_t>(information.nFileIndexHigh) << 32) | information.nFileIndexLow};
}

}  // namespace

// Windows refuses both itself; Wine's MoveFileExA replaces a file by a
// directory and a read-only file, so the library looks first. A name given
// to the entry that already holds it (its case changed) replaces nothing.
BOOL moveEntry(const char* from, const char* to, DWORD flags) {
    if ((flags & MOVEFILE_REPLACE_EXISTING) != 0) {
        const auto replaced = entryFacts(to);
        const auto moved = replaced ? entryFacts(from) : std::nullopt;
        if (moved && !moved->sameEntryAs(*replaced) && (replaced->attributes & FILE_ATTRIBUTE_DIRECTORY) == 0 &&
            ((replaced->attributes & FILE_ATTRIBUTE_READONLY) != 0 ||
             (moved->attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)) {
            ::SetLastError(ERROR_ACCESS_DENIED);
            return FALSE;
        }
    }
    return MoveFileExA(from, to, flags);
}

HANDLE findEntry(const char* path, WIN32_FIND_DATAA* record, LastLink lastLink) {
    HANDLE search = Platform::FindFirstFileA(path, record);
    if (search == INVALID_HANDLE_VALUE || lastLink == LastLink::refuse || !recordIsLink(*record)) return search;
    // The search describes the link itself: what it leads to is opened (the
    // system follows a link it opens) and its own record asked for. A link
    // that leads nowhere keeps the link's record.
    const std::string_view text(path);
    const std::size_t separator = text.find_last_of("\\/:");
    const std::string entry =
        std::string(text.substr(0, separator == std::string_view::npos ? 0 : separator + 1)) + record->cFileName;
    HANDLE target =
        createFile(entry.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                   OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS);
    if (target == INVALID_HANDLE_VALUE) return search;
    BY_HANDLE_FILE_INFORMATION led{};
    if (::GetFileInformationByHandle(target, &led)) {
        takeAttributesTimesAndSize(led, *record);
        record->dwReserved0 = 0;
    }
    ::CloseHandle(target);
    return search;
}

// The C runtime's own file, in its text or binary mode.
class FileBuffer : public std::filebuf {};

void CloseFileBuffer::operator()(FileBuffer* file) const noexcept { delete file; }

FileBufferHandle openFileBuffer(const std::string& path, FileAccess access, bool binary, std::error_code& reason) {
    const bool reading = access == FileAccess::read;
    const std::ios::openmode mode =
        (binary ? std::ios::binary : std::ios::openmode{}) | (reading ? std::ios::in : std::ios::out | std::ios::trunc);
    // By the wide name, so that the process's code page plays no part and any
    // length is taken; a path that is not UTF-8 opens nothing.
    const WidePath wide(nativeText(path));
    if (!wide.valid()) {
        reason = lastSystemError();
        return nullptr;
    }
    FileBufferHandle file(new FileBuffer);
    clearSystemError();
    const bool opened = file->open(wide.c_str(), mode) != nullptr;
    const std::error_code failed = opened ? std::error_code() : lastSystemErrorOr(notFoundError());
    // A directory is not an input file, although some runtimes open one.
    const DWORD attributes = reading ? ::GetFileAttributesW(wide.c_str()) : INVALID_FILE_ATTRIBUTES;
    const bool directory = attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    if (!opened || directory) {
        reason = directory ? isADirectoryError() : failed;
        return nullptr;
    }
    reason.clear();
    return file;
}

std::streambuf& streamBufferOf(FileBuffer& file) { return file; }

bool isOpen(const FileBuffer& file) { return file.is_open(); }

bool closeFileBuffer(FileBuffer& file, std::error_code& reason) {
    clearSystemError();
    if (file.close() != nullptr) {
        reason.clear();
        return true;
    }
    reason = lastSystemErrorOr(std::make_error_code(std::errc::io_error));
    return false;
}

std::error_code lastSystemError() { return windowsError(::GetLastError()); }

void clearSystemError() { ::SetLastError(0); }

std::error_code notFoundError() { return windowsError(ERROR_FILE_NOT_FOUND); }

// What CreateFileA says of a directory opened as a file.
std::error_code isADirectoryError() { return windowsError(ERROR_ACCESS_DENIED); }

std::error_code notADirectoryError() { return windowsError(ERROR_DIRECTORY); }

bool outOfDescriptors(const std::error_code& error) {
    return error.value() == ERROR_TOO_MANY_OPEN_FILES || error.value() == ERROR_NO_SYSTEM_RESOURCES;
}

}  // namespace FileSys::Platform
