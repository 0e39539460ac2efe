// SPDX-License-Identifier: MIT
// The single steps of removing a tree on Windows; the descent that puts them
// together, on the held-directory engine, is detail/TreeRemoval.cpp. The
// operand is judged by the full path it resolves to (a volume's root in any
// spelling is refused) and worked on in the "\\?\" form; each directory is
// held open, without letting anyone delete or rename it, while its entries
// go, so that no part of the path beneath the start can be swapped for a
// link meanwhile; a link (junction, symbolic link) is removed itself, never
// entered; each entry goes through a handle of its own, made writable first
// where it is read-only.
#include <algorithm>
#include <cctype>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "filesys/platform/Services.h"
#include "filesys/platform/Win32Api.h"
#include "filesys/platform/Win32Directory.h"
#include "filesys/platform/Win32Wide.h"

namespace FileSys::Platform {
namespace {

std::error_code windowsError(DWORD code) { return {static_cast<int>(code), std::system_category()}; }

bool startsWith(const std::string& text, std::string_view start) { return text.compare(0, start.size(), start) == 0; }

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::toupper(static_cast<unsigned char>(x)) == std::toupper(static_cast<unsigned char>(y));
           });
}

// "\\?\": the form the system passes to the file system as it is.
bool isVerbatim(const std::string& path) { return startsWith(path, "\\\\?\\"); }

std::string withoutTrailingSeparators(std::string path) {
    while (!path.empty() && isSeparator(path.back())) path.pop_back();
    return path;
}

// The components of `path` between separators, empty ones left out.
std::vector<std::string_view> componentsOf(std::string_view path) {
    std::vector<std::string_view> components;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= path.size(); ++i) {
        if (i < path.size() && !isSeparator(path[i])) continue;
        if (i > start) components.push_back(path.substr(start, i - start));
        start = i + 1;
    }
    return components;
}

// Whether the last component of `path` as written is "." or "..", or is
// missing: "C:" alone names that drive's current directory, as "." does,
// and "C:.." its parent.
bool endsInDots(const std::string& path) {
    const std::string trimmed = withoutTrailingSeparators(path);
    std::size_t start = trimmed.size();
    while (start > 0 && !isSeparator(trimmed[start - 1])) --start;
    std::string_view last = std::string_view(trimmed).substr(start);
    if (start == 0 && last.size() >= 2 && last[1] == ':') last.remove_prefix(2);
    return last.empty() || last == "." || last == "..";
}

// Whether the full path `full` ("\\" its only separator) is the root of a
// volume, or less: a drive ("C:\\"), a share or its server
// ("\\\\srv\\share"), or a device path with nothing after its volume
// ("\\\\?\\C:\\", "\\\\.\\C:", "\\\\?\\Volume{...}\\", "\\\\?\\UNC\\srv\\share",
// "\\\\?\\GLOBALROOT\\Device\\HarddiskVolume1").
bool isVolumeRoot(const std::string& full) {
    if (full.size() >= 2 && full[1] == ':') return componentsOf(std::string_view(full).substr(2)).empty();
    if (startsWith(full, "\\\\?\\") || startsWith(full, "\\\\.\\")) {
        const auto parts = componentsOf(std::string_view(full).substr(4));
        if (parts.empty()) return true;
        const bool share = equalsIgnoringCase(parts[0], "UNC");
        return parts.size() <= (share || equalsIgnoringCase(parts[0], "GLOBALROOT") ? 3u : 1u);
    }
    const bool unc = full.size() >= 2 && isSeparator(full[0]) && isSeparator(full[1]);
    return componentsOf(full).size() <= (unc ? 2u : 0u);
}

// Whether a component of the verbatim path `path` is "." or "..": the system
// passes them to the file system unresolved, where they name nothing on
// Windows and, under other hosts, may lead out of the volume.
bool holdsDots(const std::string& path) {
    for (const std::string_view component : componentsOf(std::string_view(path).substr(4))) {
        if (component == "." || component == "..") return true;
    }
    return false;
}

// `path` made absolute as the rest of the library reads it (drive-relative
// and current-directory resolution included), "\\" for every separator; ""
// where the system cannot resolve it.
std::string resolved(const std::string& path) {
    std::string full;
    if (const auto kept = fullPathKeepingNames(path)) {
        full = *kept;
    } else {
        DWORD length = GetFullPathNameA(path.c_str(), 0, nullptr, nullptr);
        while (length > full.size()) {
            full.assign(length, '\0');
            length = GetFullPathNameA(path.c_str(), length, full.data(), nullptr);
        }
        full.resize(length);
    }
    std::replace(full.begin(), full.end(), '/', '\\');
    return full;
}

// The "\\?\" form of a full path that is not a root, which takes any length
// and every name as it is, with no separator at its end.
std::string verbatimForm(const std::string& full) {
    const std::string trimmed = withoutTrailingSeparators(full);
    if (isVerbatim(trimmed)) return trimmed;
    if (startsWith(trimmed, "\\\\.\\")) return "\\\\?\\" + trimmed.substr(4);
    return startsWith(trimmed, "\\\\") ? "\\\\?\\UNC\\" + trimmed.substr(2) : "\\\\?\\" + trimmed;
}

// Whether the directory at the full path `extended` is the root of a volume
// by the name the system itself gives it, whatever name reached it: under Wine
// a drive's root is reached by its host's path too ("\\?\unix\..."), or
// through another drive that holds its folder.
bool reachesAVolumeRoot(const std::string& extended) {
    HANDLE entry = createFile(extended.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT);
    if (entry == INVALID_HANDLE_VALUE) return false;
    // A volume's root has a short name: one that does not fit is no root.
    wchar_t name[MAX_PATH];
    const DWORD length = ::GetFinalPathNameByHandleW(entry, name, MAX_PATH, 0);
    ::CloseHandle(entry);
    std::string text;
    return length > 0 && length < MAX_PATH && toUtf8(std::wstring_view(name, length), text) && isVolumeRoot(text);
}

// Wine removes what a Linux link leads to where Windows removes the link
// itself (through a handle opened on the link), and shows no link through a
// handle: there a link is left in place, and said to be.
bool removingALinkFollowsIt() {
    static const bool wine = ::GetProcAddress(::GetModuleHandleA("ntdll.dll"), "wine_get_version") != nullptr;
    return wine;
}

// How long an entry that another holds is waited for before the refusal
// counts. Another removal of the same tree holds each directory while it
// empties it, and an entry it removes only for a moment; Windows denies
// opening an entry for that moment too.
// On a busy machine (and under Wine, where each step is a round trip to its
// server) that moment can last tens of milliseconds.
constexpr ULONGLONG heldDirectoryWait = 2000;  // milliseconds
constexpr ULONGLONG momentaryWait = 500;
constexpr ULONGLONG momentaryDenialWait = 200;

// Runs `open` until it gives a handle, fails otherwise, or the wait is over.
template <typename Open>
HANDLE retryingWhileBusy(Open open, ULONGLONG wait = momentaryWait) {
    const ULONGLONG start = ::GetTickCount64();
    for (int attempt = 0;; ++attempt) {
        const HANDLE result = open();
        const DWORD error = ::GetLastError();
        const ULONGLONG waited = ::GetTickCount64() - start;
        const bool busy = (error == ERROR_SHARING_VIOLATION && waited < wait) ||
                          (error == ERROR_ACCESS_DENIED && waited < momentaryDenialWait);
        if (result != INVALID_HANDLE_VALUE || !busy) {
            ::SetLastError(error);
            return result;
        }
        ::Sleep(attempt < 16 ? 0 : 1);
    }
}

// A directory's or a file's identity: its volume and its number on that volume.
struct Identity {
    DWORD volume = 0;
    std::uint64_t index = 0;
    bool operator==(const Identity& other) const { return volume == other.volume && index == other.index; }
};

std::optional<Identity> identityOf(HANDLE entry) {
    BY_HANDLE_FILE_INFORMATION information{};
    if (!::GetFileInformationByHandle(entry, &information)) return std::nullopt;
    return Identity{information.dwVolumeSerialNumber,
                    (static_cast<std::uint64_t>(information.nFileIndexHigh) << 32) | information.nFileIndexLow};
}

// The extended disposition (Windows 10 and later), by its documented values.
constexpr auto fileDispositionInfoEx = static_cast<FILE_INFO_BY_HANDLE_CLASS>(21);
constexpr DWORD dispositionDelete = 0x1;
constexpr DWORD dispositionPosixSemantics = 0x2;
constexpr DWORD dispositionIgnoreReadOnly = 0x10;
struct DispositionEx {
    DWORD flags;
};

// Marks the entry `entry` holds for removal. Where the file system can, its
// name goes at once, even while others hold it open, as DeleteFile does
// there; elsewhere (older systems, FAT, Wine) the name stays listed until
// the last handle on it is closed, and `lingers` says so.
bool markForDeletion(HANDLE entry, bool& lingers) {
    DispositionEx now{dispositionDelete | dispositionPosixSemantics | dispositionIgnoreReadOnly};
    if (::SetFileInformationByHandle(entry, fileDispositionInfoEx, &now, sizeof now)) {
        lingers = false;
        return true;
    }
    const DWORD error = ::GetLastError();
    if (error != ERROR_INVALID_PARAMETER && error != ERROR_INVALID_FUNCTION && error != ERROR_NOT_SUPPORTED) {
        return false;
    }
    lingers = true;
    FILE_DISPOSITION_INFO disposition{TRUE};
    ::SetLastError(0);
    return ::SetFileInformationByHandle(entry, FileDispositionInfo, &disposition, sizeof disposition) != 0;
}

// An entry this removal marked whose name stays listed meanwhile.
struct Lingering {
    std::string path;
    Identity identity;
};

// Removes the entry at `path` (a link itself, never what it leads to)
// through a handle of its own, made writable first where it is read-only.
// The handle has the only delete access that the entry admits at a time, so
// of two removals at once exactly one removes (and counts) it; the other
// waits for it to go, and finds nothing there. Where the name stays listed
// after the removal (see `markForDeletion`), it is added to `lingering`: the
// same entry found there again is taken for gone, not removed (nor counted)
// twice.
bool removeEntry(const std::string& path, std::vector<Lingering>& lingering, ULONGLONG wait = momentaryWait) {
    const auto earlier =
        std::find_if(lingering.begin(), lingering.end(), [&](const Lingering& entry) { return entry.path == path; });
    HANDLE entry = retryingWhileBusy(
        [&] {
            return createFile(path.c_str(), DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES,
                              FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING,
                              FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT);
        },
        wait);
    if (entry == INVALID_HANDLE_VALUE) {
        // Windows denies opening an entry whose removal is pending.
        if (earlier != lingering.end() && ::GetLastError() == ERROR_ACCESS_DENIED) ::SetLastError(ERROR_FILE_NOT_FOUND);
        return false;
    }
    if (earlier != lingering.end() && identityOf(entry) == std::optional<Identity>(earlier->identity)) {
        ::CloseHandle(entry);
        ::SetLastError(ERROR_FILE_NOT_FOUND);
        return false;
    }
    bool lingers = false;
    bool gone = markForDeletion(entry, lingers);
    DWORD error = ::GetLastError();
    FILE_BASIC_INFO basic{};
    if (!gone && ::GetFileInformationByHandleEx(entry, FileBasicInfo, &basic, sizeof basic)) {
        if ((basic.FileAttributes & FILE_ATTRIBUTE_READONLY) != 0) {
            FILE_BASIC_INFO writable = basic;
            writable.FileAttributes &= ~FILE_ATTRIBUTE_READONLY;
            if (writable.FileAttributes == 0) writable.FileAttributes = FILE_ATTRIBUTE_NORMAL;
            if (::SetFileInformationByHandle(entry, FileBasicInfo, &writable, sizeof writable)) {
                gone = markForDeletion(entry, lingers);
                error = ::GetLastError();
                if (!gone) ::SetFileInformationByHandle(entry, FileBasicInfo, &basic, sizeof basic);
            }
        }
    }
    const std::optional<Identity> identity = gone && lingers ? identityOf(entry) : std::nullopt;
    ::CloseHandle(entry);
    // Another holds it open still: its name stays till then.
    if (identity && fileAttributes(path.c_str()) != INVALID_FILE_ATTRIBUTES) lingering.push_back({path, *identity});
    ::SetLastError(gone ? 0 : (error != 0 ? error : ERROR_ACCESS_DENIED));
    return gone;
}

// What one removal keeps beside the directories it holds: the entries it
// marked whose names stay listed meanwhile.
struct RemovalState {
    std::vector<Lingering> lingering;
};

// The full path of the entry `name` of `parent`, in the "\\?\" form.
std::string entryPath(const OpenDirectory& parent, const std::string& name) { return parent.path() + "\\" + name; }

DirectoryIdentity directoryIdentityOf(const BY_HANDLE_FILE_INFORMATION& information) {
    return DirectoryIdentity{
        information.dwVolumeSerialNumber,
        (static_cast<std::uint64_t>(information.nFileIndexHigh) << 32) | information.nFileIndexLow};
}

}  // namespace

RemovalOperand removalOperand(const std::string& path) {
    RemovalOperand operand;
    operand.named = path;
    if (path.empty() || path.find('\0') != std::string::npos) {
        operand.refused = windowsError(ERROR_PATH_NOT_FOUND);
        return operand;
    }
    // What the path reaches decides, after drive-relative and current
    // directory resolution: a root in any spelling stays, and so does a
    // path ending in "." or ".." (or a drive's current directory, "C:").
    const std::string full = resolved(path);
    if (full.empty()) {
        operand.refused = windowsError(::GetLastError() != 0 ? ::GetLastError() : ERROR_INVALID_NAME);
        return operand;
    }
    if (endsInDots(path) || isVolumeRoot(full) || (isVerbatim(path) && holdsDots(path))) {
        operand.refused = windowsError(ERROR_INVALID_PARAMETER);
        return operand;
    }
    // Without separators at its end, a link at the start is the link itself,
    // never the directory it leads to.
    const std::string extended = verbatimForm(full);
    if (reachesAVolumeRoot(extended)) {
        operand.refused = windowsError(ERROR_INVALID_PARAMETER);
        return operand;
    }
    const std::size_t split = extended.rfind('\\');
    operand.parent = extended.substr(0, split);
    operand.name = extended.substr(split + 1);
    // As the caller wrote it, never in the "\\?\" form the removal works in.
    operand.under = withoutTrailingSeparators(path);
    return operand;
}

// The operand's parent is held by its path alone: it is only acted in.
OpenedDirectory openToSearch(const std::string& path) {
    OpenedDirectory opened;
    opened.handle.reset(new OpenDirectory(path, INVALID_HANDLE_VALUE, std::make_shared<RemovalState>()));
    return opened;
}

OpenedDirectory openToEmpty(const OpenDirectory* parent, const std::string& name, const std::string& path,
                            LastLink lastLink) {
    OpenedDirectory opened;
    const std::string at = parent != nullptr ? entryPath(*parent, name) : path;
    const DWORD named = fileAttributes(at.c_str());
    if (lastLink == LastLink::refuse && named != INVALID_FILE_ATTRIBUTES &&
        (named & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        opened.error = refusedLink;
        return opened;
    }
    // No FILE_SHARE_DELETE: nobody may rename or remove it while it is held.
    HANDLE hold = retryingWhileBusy([&] {
        return createFile(at.c_str(), FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE,
                          OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT);
    });
    if (hold == INVALID_HANDLE_VALUE) {
        opened.error = windowsError(::GetLastError());
        return opened;
    }
    BY_HANDLE_FILE_INFORMATION information{};
    if (!::GetFileInformationByHandle(hold, &information)) {
        opened.error = windowsError(::GetLastError());
        ::CloseHandle(hold);
        return opened;
    }
    const DWORD attributes = information.dwFileAttributes;
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0 || (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        // A file, or a link that took the directory's place: it goes itself.
        ::CloseHandle(hold);
        opened.error = (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 ? refusedLink : windowsError(ERROR_DIRECTORY);
        return opened;
    }
    opened.status.identity = directoryIdentityOf(information);
    opened.handle.reset(new OpenDirectory(at, hold, parent != nullptr ? parent->removal() : nullptr));
    return opened;
}

std::error_code readNames(const OpenDirectory& directory, std::vector<NamedEntry>& out) {
    out.clear();
    WideSearch find(directory.path() + "\\*");
    for (; find.found(); find.next()) {
        const std::string& name = find.name();
        if (name == "." || name == "..") continue;
        const DWORD attributes = find.record().dwFileAttributes;
        // A link is removed itself, as a file is, never entered.
        const bool directory =
            (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0;
        out.push_back({name, directory ? EntryKind::directory : EntryKind::file});
    }
    const DWORD last = find.error();
    return last == ERROR_NO_MORE_FILES ? std::error_code() : windowsError(last);
}

std::error_code removeEntryAt(const OpenDirectory& parent, const std::string& name, bool directory) {
    const std::string at = entryPath(parent, name);
    if (!directory && removingALinkFollowsIt()) {
        const DWORD attributes = fileAttributes(at.c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
            return windowsError(ERROR_NOT_SUPPORTED);
        }
    }
    std::vector<Lingering> none;
    auto* state = static_cast<RemovalState*>(parent.removal().get());
    std::vector<Lingering>& lingering = state != nullptr ? state->lingering : none;
    if (removeEntry(at, lingering, directory ? heldDirectoryWait : momentaryWait)) return {};
    return windowsError(::GetLastError());
}

std::optional<EntryStatus> entryStatus(const OpenDirectory& parent, const std::string& name, std::error_code& error) {
    const std::string at = entryPath(parent, name);
    // Opened as a hold is, sharing its deletion with nobody: a removal of it
    // by another waits until this look is over, else (under Wine) its name
    // would stay until then and could be removed, and counted, twice. (A
    // handle for its attributes alone would pass every sharing check.)
    HANDLE entry = retryingWhileBusy([&] {
        return createFile(at.c_str(), FILE_READ_DATA | FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE,
                          OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT);
    });
    BY_HANDLE_FILE_INFORMATION information{};
    if (entry == INVALID_HANDLE_VALUE || !::GetFileInformationByHandle(entry, &information)) {
        error = windowsError(::GetLastError());
        if (entry != INVALID_HANDLE_VALUE) ::CloseHandle(entry);
        return std::nullopt;
    }
    ::CloseHandle(entry);
    error.clear();
    const DWORD attributes = information.dwFileAttributes;
    return EntryStatus{directoryIdentityOf(information), (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0,
                       (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0};
}

// A volume mounted below the start is a reparse point, which is never
// entered: there is no mount to tell apart.
std::optional<std::uint64_t> mountOf(const OpenDirectory&) { return std::nullopt; }

}  // namespace FileSys::Platform
