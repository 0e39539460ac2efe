// SPDX-License-Identifier: MIT
// Removing a tree on Windows: each directory is held open, without letting
// anyone delete or rename it, while its entries go, so that no part of the
// path beneath the start can be swapped for a link meanwhile; a link
// (junction, symbolic link) is removed itself, never entered; each entry goes
// through a handle of its own, made writable first where it is read-only.
// The start is judged by the full path it resolves to: a volume's root in
// any spelling is refused.
#include <algorithm>
#include <cctype>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "filesys/platform/Services.h"
#include "filesys/platform/Win32Api.h"
#include "filesys/platform/Win32Wide.h"

namespace FileSys::Platform {
namespace {

constexpr int emptyingPasses = 3;

std::error_code windowsError(DWORD code) { return {static_cast<int>(code), std::system_category()}; }

bool isMissing(DWORD error) { return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND; }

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

struct Pending {
    std::string name;
    int pass = 0;
    std::optional<Identity> expected;  // on a later pass: the directory emptied before
};

struct Level {
    std::string path;
    HANDLE hold = INVALID_HANDLE_VALUE;
    Identity identity;
    int pass = 0;
    bool listed = false;
    std::size_t failuresBefore = 0;
    std::vector<Pending> subdirectories;
};

class Removal {
public:
    Removal(BeforeOpening before, void* context) : before_(before), context_(context) {}
    ~Removal() {
        for (Level& level : levels_) {
            if (level.hold != INVALID_HANDLE_VALUE) ::CloseHandle(level.hold);
        }
    }
    RemovalReport run(const std::string& start);

private:
    // `path` as the caller wrote the start, never in the "\\?\" form the
    // removal works in.
    std::string callerPath(const std::string& path) const {
        if (path == extended_) return start_;
        return startsWith(path, extended_) ? callerStart_ + path.substr(extended_.size()) : path;
    }
    void fail(const std::string& where, DWORD error) {
        ++report_.notRemoved;
        if (!report_.firstError) {
            report_.firstError = windowsError(error);
            report_.firstFailedPath = callerPath(where);
        }
    }
    void removed(bool worked, const std::string& where) {
        if (worked) {
            ++report_.removed;
        } else if (!isMissing(::GetLastError())) {
            fail(where, ::GetLastError());
        }
    }
    void removeLink(const std::string& path) {
        if (removingALinkFollowsIt()) {
            fail(path, ERROR_NOT_SUPPORTED);
        } else {
            removed(removeEntry(path, lingering_), path);
        }
    }
    void enterOrRemove(const std::string& path, const Pending& pending);
    void empty(Level& level);
    void leave();

    BeforeOpening before_;
    void* context_;
    std::string start_;        // as the caller gave it
    std::string callerStart_;  // the same without separators at its end
    std::string extended_;     // its full path in the "\\?\" form
    std::vector<Level> levels_;
    std::vector<Lingering> lingering_;
    RemovalReport report_;
};

// Holds the directory `path`, or removes what stands there where it is a
// link or a file. On a later pass, a directory that is no longer the one
// emptied before (moved away, another put in its place) is not entered as
// that one: the directory the removal emptied has left the tree. (Below the
// start, the parent's next pass takes what stands there now as something
// put in it meanwhile.)
void Removal::enterOrRemove(const std::string& path, const Pending& pending) {
    if (before_ != nullptr) before_(callerPath(path), context_);
    const DWORD named = fileAttributes(path.c_str());
    if (named != INVALID_FILE_ATTRIBUTES && (named & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        removeLink(path);
        return;
    }
    // No FILE_SHARE_DELETE: nobody may rename or remove it while it is held.
    HANDLE hold = retryingWhileBusy([&] {
        return createFile(path.c_str(), FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE,
                          OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT);
    });
    if (hold == INVALID_HANDLE_VALUE) {
        const DWORD error = ::GetLastError();
        if (!isMissing(error)) fail(path, error);
        return;
    }
    BY_HANDLE_FILE_INFORMATION information{};
    if (!::GetFileInformationByHandle(hold, &information)) {
        fail(path, ::GetLastError());
        ::CloseHandle(hold);
        return;
    }
    const DWORD attributes = information.dwFileAttributes;
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0 || (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        // A file, or a link that took the directory's place: it goes itself.
        ::CloseHandle(hold);
        if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
            removeLink(path);
        } else {
            removed(removeEntry(path, lingering_), path);
        }
        return;
    }
    const Identity identity{information.dwVolumeSerialNumber,
                            (static_cast<std::uint64_t>(information.nFileIndexHigh) << 32) | information.nFileIndexLow};
    if (pending.expected && !(*pending.expected == identity)) {
        ::CloseHandle(hold);
        return;
    }
    Level level;
    level.path = path;
    level.hold = hold;
    level.identity = identity;
    level.pass = pending.pass;
    level.failuresBefore = report_.notRemoved;
    levels_.push_back(std::move(level));
}

void Removal::empty(Level& level) {
    level.listed = true;
    WideSearch find(level.path + "\\*");
    if (!find.found()) {
        const DWORD error = find.error();
        if (!isMissing(error)) fail(level.path, error);
        return;
    }
    for (; find.found(); find.next()) {
        const WIN32_FIND_DATAW& record = find.record();
        const std::string& name = find.name();
        if (name == "." || name == "..") continue;
        const std::string child = level.path + "\\" + name;
        const DWORD attributes = record.dwFileAttributes;
        if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
            removeLink(child);  // the link, not what it leads to
        } else if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
            removed(removeEntry(child, lingering_), child);
        } else {
            level.subdirectories.push_back({name, 0, std::nullopt});
        }
    }
    const DWORD last = find.error();
    if (last != ERROR_NO_MORE_FILES && !isMissing(last)) fail(level.path, last);
}

// Removes the emptied directory on top. Where something was put in it
// meanwhile, it is emptied again (the start too), a few passes at most.
void Removal::leave() {
    Level done = std::move(levels_.back());
    levels_.pop_back();
    ::CloseHandle(done.hold);
    const bool clean = report_.notRemoved == done.failuresBefore;
    if (removeEntry(done.path, lingering_, heldDirectoryWait)) {
        ++report_.removed;
        return;
    }
    const DWORD error = ::GetLastError();
    if (error == ERROR_DIR_NOT_EMPTY && clean && done.pass + 1 < emptyingPasses) {
        if (levels_.empty()) {
            enterOrRemove(done.path, {"", done.pass + 1, done.identity});
        } else {
            const std::string name = done.path.substr(levels_.back().path.size() + 1);
            levels_.back().subdirectories.push_back({name, done.pass + 1, done.identity});
        }
    } else if (!isMissing(error)) {
        fail(done.path, error);
    }
}

RemovalReport Removal::run(const std::string& start) {
    if (start.empty() || start.find('\0') != std::string::npos) {
        fail(start, ERROR_PATH_NOT_FOUND);
        return report_;
    }
    // What the path reaches decides, after drive-relative and current
    // directory resolution: a root in any spelling stays, and so does a
    // path ending in "." or ".." (or a drive's current directory, "C:").
    const std::string full = resolved(start);
    if (full.empty()) {
        fail(start, ::GetLastError() != 0 ? ::GetLastError() : ERROR_INVALID_NAME);
        return report_;
    }
    if (endsInDots(start) || isVolumeRoot(full) || (isVerbatim(start) && holdsDots(start))) {
        fail(start, ERROR_INVALID_PARAMETER);
        return report_;
    }
    start_ = start;
    callerStart_ = withoutTrailingSeparators(start);
    // Without separators at its end, a link at the start is the link itself,
    // never the directory it leads to.
    extended_ = verbatimForm(full);
    if (reachesAVolumeRoot(extended_)) {
        fail(start, ERROR_INVALID_PARAMETER);
        return report_;
    }
    enterOrRemove(extended_, {});
    while (!levels_.empty()) {
        Level& top = levels_.back();
        if (!top.listed) empty(top);
        if (top.subdirectories.empty()) {
            leave();
            continue;
        }
        Pending next = std::move(top.subdirectories.back());
        top.subdirectories.pop_back();
        enterOrRemove(top.path + "\\" + next.name, next);
    }
    return report_;
}

}  // namespace

// A volume mounted below the start is a reparse point, which is never
// entered: there is nothing to cross.
RemovalReport removeTree(const std::string& path, BeforeOpening beforeOpening, void* context, bool) {
    return Removal(beforeOpening, context).run(path);
}

}  // namespace FileSys::Platform
