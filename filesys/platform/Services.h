// SPDX-License-Identifier: MIT
#pragma once
/// Orvel's own directory services, under Orvel's names: what a walk needs that
/// no single Win32 function gives (a directory kept open for its children, its
/// identity and change stamp, a link refused in the last component). Each
/// backend implements them in its own file (PosixDirectories.cpp, Win32.cpp).

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <streambuf>
#include <string>
#include <system_error>
#include <vector>

#include "filesys/DirectoryIdentity.h"
#include "filesys/EntryKind.h"
#include "filesys/platform/OpenDirectory.h"
#include "filesys/platform/Win32Api.h"

namespace FileSys::Platform {

/// The text a platform call receives for `path`, for the length of the call
/// it is made for. A path holding a NUL names nothing: it becomes "", which
/// every call refuses, instead of being cut at the NUL into the name of
/// another entry. On Windows, a path with a component that ends in a dot or a
/// space becomes its "\\?\" form, which the system takes as it is instead
/// of stripping those (so that "same." and "same" stay two names); a device
/// form ("\\.\", "//?/") asks for the stripping, and is passed as it is.
class NativeText {
public:
    explicit NativeText(const std::string& path);
    NativeText(const NativeText&) = delete;
    NativeText& operator=(const NativeText&) = delete;
    operator const char*() const { return text_; }

private:
    std::string kept_;
    const char* text_;
};
inline NativeText nativeText(const std::string& path) { return NativeText(path); }

/// Where a component of `path` ends in a dot or a space (on Windows, which
/// would strip them), the full path that keeps them, resolving only "." and
/// ".."; none where the system's own resolution serves (everywhere else, and
/// for a device form but the verbatim "\\?\" one).
std::optional<std::string> fullPathKeepingNames(const std::string& path);
#ifdef _WIN32
/// The full path keeping every name that `fullPathKeepingNames` makes of
/// `path`, where it makes one, with `current` for the current directory (a
/// share's, say, which a test cannot make current).
std::string fullPathKeepingNamesAgainst(const std::string& path, const std::string& current);
#endif

/// The separator this platform puts between a directory and a name.
#ifdef _WIN32
inline constexpr char pathSeparator = '\\';
#else
inline constexpr char pathSeparator = '/';
#endif

/// Whether the system itself takes "\\" for a separator ("/" it always does).
inline constexpr bool backslashSeparates = pathSeparator == '\\';

/// Whether the system takes `c` for a separator.
inline constexpr bool isSeparator(char c) { return c == '/' || (backslashSeparates && c == '\\'); }

/// Whether `name` names one entry of the directory it is joined to, as it
/// stands: not empty, not "." or "..", without a separator or a NUL, and on
/// Windows not ending in a dot or a space (which the system strips from a
/// path it resolves).
inline bool isPlainName(const std::string& name) {
    if (name.empty() || name == "." || name == ".." || name.find('\0') != std::string::npos) return false;
    for (const char c : name) {
        if (isSeparator(c)) return false;
    }
    return !backslashSeparates || (name.back() != '.' && name.back() != ' ');
}

/// Whether names read in a listing may be matched against patterns here (on
/// POSIX, where the matcher is the library's own) rather than by the system's
/// search for each pattern (Windows, whose matcher has rules of its own).
#ifdef _WIN32
inline constexpr bool matchesInMemory = false;
#else
inline constexpr bool matchesInMemory = true;
#endif

/// Whether the system compares names without regard to ASCII case (Windows).
#ifdef _WIN32
inline constexpr bool namesIgnoreCase = true;
#else
inline constexpr bool namesIgnoreCase = false;
#endif

/// Whether text-mode output puts a carriage return before each line feed (Windows).
#ifdef _WIN32
inline constexpr bool textLinesEndInCarriageReturn = true;
#else
inline constexpr bool textLinesEndInCarriageReturn = false;
#endif

/// Whether a directory another thread is reading can be removed meanwhile:
/// not on Windows, where a directory being enumerated cannot be removed.
#ifdef _WIN32
inline constexpr bool readsLeaveDirectoriesRemovable = false;
#else
inline constexpr bool readsLeaveDirectoriesRemovable = true;
#endif

/// The identity of the directory `path` names (links followed); none when it
/// names no directory.
std::optional<DirectoryIdentity> directoryIdentity(const std::string& path);

/// Completes the record of the entry a running search reported last (size,
/// times, every attribute bit); false when that entry cannot be looked at.
/// Windows fills the whole record while it enumerates, so there this does
/// nothing.
#ifdef _WIN32
inline bool completeFindData(HANDLE, WIN32_FIND_DATAA*) { return true; }
#else
bool completeFindData(HANDLE findFile, WIN32_FIND_DATAA* findData);
#endif

/// The nanoseconds beyond the 100-ns ticks of a record's creation, last-access
/// and last-write times (`which`: 0, 1, 2) where the platform keeps them (on
/// POSIX, where the record is made from a status with nanoseconds); 0 on
/// Windows, whose times are 100-ns ticks.
#ifdef _WIN32
inline unsigned timeRemainder(const WIN32_FIND_DATAA&, int) { return 0; }
#else
unsigned timeRemainder(const WIN32_FIND_DATAA& record, int which);
#endif

/// Whether a link in the last component of a path is followed or refused.
enum class LastLink { follow, refuse };

/// Starts a lookup as FindFirstFileA does, for `FileInfo`: where the last
/// component of `path` holds a "*" or a "?" (on POSIX they may stand in a
/// name), the one entry of exactly that name comes first, and only where there
/// is none does the component match as a pattern. With `LastLink::refuse` a
/// link found is described itself, not what it leads to. With
/// `LastLink::follow` a link that leads somewhere is described by what it
/// leads to (on Windows, where the system's search describes a link itself,
/// its target is opened and asked), one that leads nowhere by its own record.
HANDLE findEntry(const char* path, WIN32_FIND_DATAA* record, LastLink lastLink);

/// Whether a lookup's record describes a link itself (a symbolic link; on
/// Windows also a junction).
#ifdef _WIN32
inline bool recordIsLink(const WIN32_FIND_DATAA& record) {
    return (record.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 &&
           (record.dwReserved0 == IO_REPARSE_TAG_SYMLINK || record.dwReserved0 == IO_REPARSE_TAG_MOUNT_POINT);
}
#else
bool recordIsLink(const WIN32_FIND_DATAA& record);
#endif

/// What tells one directory from another, and one state of it from the next.
struct DirectoryStatus {
    DirectoryIdentity identity{};
    /// Changes whenever an entry is added, removed or renamed; never 0.
    std::uint64_t stamp = 0;
    /// Whether the last change lies far enough back that another change would
    /// show in the stamp: a file system's clock ticks coarsely (some only every
    /// second or two), so a change in the same tick as the one before it may
    /// leave the stamp as it was.
    bool settled = false;
};

/// How far back the last change must lie for a directory to count as
/// settled: the coarsest tick of a file system whose stamps vouch (FAT's is
/// two seconds), so that a change after a read cannot share its tick.
inline constexpr int unsettledSeconds = 2;

/// The error an open gives when `LastLink::refuse` met a link.
inline const std::error_code refusedLink = std::make_error_code(std::errc::too_many_symbolic_link_levels);

/// An opened directory and its status, or why it could not be opened.
struct OpenedDirectory {
    DirectoryHandle handle;
    DirectoryStatus status;
    std::error_code error;
};

/// Opens the directory `name` of `parent` (POSIX) or, when `parent` is null or
/// the platform opens by path, the directory at `path`. With `LastLink::refuse`
/// a link in the last component fails with `refusedLink`; something that is
/// not a directory fails with ENOTDIR (ERROR_DIRECTORY on Windows).
OpenedDirectory openDirectory(const OpenDirectory* parent, const std::string& name, const std::string& path,
                              LastLink lastLink);

/// The status of the directory `name` of `parent` (or at `path`), as
/// `openDirectory` would find it, without opening it.
std::optional<DirectoryStatus> directoryStatus(const OpenDirectory* parent, const std::string& name,
                                               const std::string& path, LastLink lastLink);

/// The parent of the open directory `child`, opened again, when it is still the
/// directory `expected` identifies; else null.
DirectoryHandle reopenParent(const OpenDirectory& child, const DirectoryIdentity& expected);

/// A key that reaches the open directory again without its path (a Linux
/// file handle), or "" where the system keeps none.
std::string directoryKey(const OpenDirectory& directory);

/// The directory `key` names, opened through `onSameVolume` (any directory
/// held on its file system), where this process may (Linux asks for the
/// capability to read any directory) and it is still `expected`; else null.
DirectoryHandle reopenByKey(const OpenDirectory& onSameVolume, const std::string& key,
                            const DirectoryIdentity& expected);

/// Every entry of one directory (but "." and ".."), in the system's order.
struct DirectoryEntries {
    std::string names;  ///< the names, back to back
    std::vector<ListedEntry> entries;
    std::error_code error;  ///< why the read stopped early; empty when it read everything
    /// Whether any entry is a link; whether any entry's kind is `EntryKind::unknown`.
    bool links = false;
    bool unknownKinds = false;
};

/// Reads the entries of an open directory, from its start. Safe to call on
/// different directories from different threads.
void readEntries(const OpenDirectory& directory, DirectoryEntries& out);

/// The change stamp of the directory `directory` holds (0 when it is gone).
std::uint64_t directoryStamp(const OpenDirectory& directory);

/// Whether the file system holding `directory` stamps its changes by the
/// clock this process reads, in ticks of two seconds at most, so that
/// `DirectoryStatus::settled` tells that a later change will show in the
/// stamp. False where that cannot be told: a network file system (its
/// server's clock), FUSE, FAT's local times, a file system the platform does
/// not know.
bool stampsFollowTheProcessClock(const OpenDirectory& directory);

/// What removing a tree did: how many entries it removed, and where it could
/// not remove one, the first such entry, why, and how many stayed.
struct RemovalReport {
    std::size_t removed = 0;
    std::size_t notRemoved = 0;
    std::error_code firstError;
    std::string firstFailedPath;
};

/// Called with the path of each directory the removal is about to open (the
/// start included), so that a test can change the tree at that moment.
using BeforeOpening = void (*)(const std::string& path, void* context);

/// How a tree is removed (detail/TreeRemoval.cpp puts the steps below
/// together, on the held-directory engine): `path` and everything beneath
/// it, never following a link: the parent part of `path` is resolved once,
/// as the system resolves it, and its last component taken as written, so a
/// link there (trailing separators or not) is removed itself, as is one
/// swapped in for a directory while the removal runs. Each directory is
/// opened from its held parent without following a link and held while its
/// entries are removed (POSIX: `openat(O_NOFOLLOW)` and `unlinkat`; Windows:
/// a handle that lets nobody rename or remove it meanwhile, read-only
/// entries made writable first). It removes what it can; nothing at `path`
/// is success, and so is an entry removed by someone else meanwhile. The
/// root of the system (by identity, in any spelling), or a last component
/// "." or "..", is refused (EINVAL, ERROR_INVALID_PARAMETER) and nothing is
/// removed. A directory below the start on another file system is left with
/// its contents (EXDEV) unless the caller crosses.

/// Whether directories are opened from their held parents (POSIX); else
/// (Windows) every directory is opened by its path, and what holds the
/// operand's parent is its path alone: a directory emptied once is entered
/// again only where its name still leads to it.
#ifdef _WIN32
inline constexpr bool opensFromHeldParents = false;
#else
inline constexpr bool opensFromHeldParents = true;
#endif

/// The operand of a removal, resolved once: its parent (opened with
/// `openToSearch`) and its last component, or why it is refused with
/// nothing removed (no such entry; a root, a last component "." or "..").
struct RemovalOperand {
    std::string parent;
    std::string name;
    std::string named;              ///< the operand as a report names it
    std::string under;              ///< what its entries' paths in a report start with
    bool namedAsDirectory = false;  ///< separators after its last component that name no file (POSIX)
    std::error_code refused;
};
RemovalOperand removalOperand(const std::string& path);

/// The single steps of a removal through held directories.
/// The directory at `path` (links followed, as the system resolves them),
/// opened to be searched and acted in, never read; where the path is too long
/// for the system at once, one component at a time, each from the one before.
OpenedDirectory openToSearch(const std::string& path);
/// Opens the directory `name` of `parent` as `openDirectory` does, to be
/// emptied and removed (Windows: held by a handle that lets nobody rename or
/// remove it meanwhile, waited for a moment where another holds it).
#ifdef _WIN32
OpenedDirectory openToEmpty(const OpenDirectory* parent, const std::string& name, const std::string& path,
                            LastLink lastLink);
#else
inline OpenedDirectory openToEmpty(const OpenDirectory* parent, const std::string& name, const std::string& path,
                                   LastLink lastLink) {
    return openDirectory(parent, name, path, lastLink);
}
#endif
/// An entry as a removal reads it: its name, and whether the directory says
/// it is a directory (`unknown` where it does not say).
struct NamedEntry {
    std::string name;
    EntryKind kind = EntryKind::unknown;
};
/// Reads the names of `directory`'s entries (but "." and ".."), from its
/// start, into `out`; the error where the read stopped early.
std::error_code readNames(const OpenDirectory& directory, std::vector<NamedEntry>& out);
/// Removes the entry `name` of `parent`: an empty directory where
/// `directory`, else anything but a directory (a link itself).
std::error_code removeEntryAt(const OpenDirectory& parent, const std::string& name, bool directory);
/// What the entry `name` of `parent` is (a link itself, not what it leads to).
struct EntryStatus {
    DirectoryIdentity identity{};
    bool directory = false;
    bool link = false;
};
std::optional<EntryStatus> entryStatus(const OpenDirectory& parent, const std::string& name, std::error_code& error);
/// The mount `directory` belongs to, where the system tells (a bind mount of
/// the same file system has its source's device: only this tells it apart).
std::optional<std::uint64_t> mountOf(const OpenDirectory& directory);

/// Gives `from` the name `to` as MoveFileExA does with `flags`, and keeps to
/// Windows' own rules where a host does not (Wine): a directory replaces no
/// file, and no read-only file is replaced (ERROR_ACCESS_DENIED).
BOOL moveEntry(const char* from, const char* to, DWORD flags);

/// A file opened for reading or for writing, its bytes through a stream
/// buffer (POSIX: a descriptor opened from the place its path reaches, at any
/// length; Windows: the C runtime's file). Each backend defines it.
class FileBuffer;
struct CloseFileBuffer {
    void operator()(FileBuffer* file) const noexcept;
};
using FileBufferHandle = std::unique_ptr<FileBuffer, CloseFileBuffer>;

/// Which way `openFileBuffer` opens a file.
enum class FileAccess { read, write };

/// Opens the file `path` for reading, or for writing (made, or emptied at
/// once), in the platform's text mode unless `binary`. Null, with `reason`,
/// where it cannot be opened; a directory is never opened for reading
/// (EISDIR, ERROR_ACCESS_DENIED).
FileBufferHandle openFileBuffer(const std::string& path, FileAccess access, bool binary, std::error_code& reason);
/// The buffer a stream reads or writes the file through.
std::streambuf& streamBufferOf(FileBuffer& file);
/// Whether the file is still open.
bool isOpen(const FileBuffer& file);
/// Writes out what the buffer holds and closes the file; false, with
/// `reason`, where bytes did not arrive or the close failed.
bool closeFileBuffer(FileBuffer& file, std::error_code& reason);

/// A new file written beside a target, which takes the target's place in one
/// step when it is committed, and is gone when it is discarded (its handle
/// let go uncommitted). Each backend defines it.
class Replacement;
struct DiscardReplacement {
    void operator()(Replacement* replacement) const noexcept;
};
using ReplacementHandle = std::unique_ptr<Replacement, DiscardReplacement>;

/// Starts the replacement of the file `target` (a link followed to the file
/// it names), or of nothing yet there. Null, with `reason`, where the target
/// is a directory or anything but a regular file, cannot be written, or its
/// directory takes no new file.
ReplacementHandle beginReplacement(const std::string& target, std::error_code& reason);
/// Appends `size` bytes to the new file; false with `reason` (a full disk, say).
bool writeReplacement(Replacement& replacement, const char* data, std::size_t size, std::error_code& reason);
/// Puts the new file in the target's place in one step, its bytes on the
/// disk first, with the replaced file's permissions (and owner and group,
/// where this process may give them), or a new file's for a new target.
/// False, with `reason`, where it could not: then the target is as it was
/// and the new file is gone; or, where only the directory's sync after the
/// rename failed (POSIX), the new file is in place.
bool commitReplacement(ReplacementHandle replacement, std::error_code& reason);

/// How many more files this process may open before its limit, where the
/// platform has one that a walk could reach (none on Windows).
std::optional<std::size_t> freeDescriptors();
/// Makes the process's descriptor table large enough for `count` more
/// descriptors than it holds now, where the platform grows one as needed.
void reserveDescriptors(std::size_t count);

/// How many cores this process may use: the machine's, as far as the
/// affinity mask and the CPU quota of its control group allow (at least 1).
unsigned usableCores();

/// How many directories the library holds open in this process now (every
/// live OpenDirectory, whichever search or thread holds it).
std::size_t openDirectoryCount();

/// The name this program was started by, without its directory (and, on
/// Windows, without ".exe"); "" where the platform does not tell.
std::string programName();

/// Takes the C standard output stream's own lock for this thread, as the C
/// library takes it for each write (it may be taken again on the same thread;
/// each take is let go of once). While it is held, what this thread writes to
/// standard output, by C or by synchronised C++ streams, takes no lock per
/// write; another thread's write waits until it is let go of.
void lockStandardOutput();
void unlockStandardOutput();

/// The reason the last system call on this thread failed (errno on POSIX,
/// GetLastError on Windows), and a way to forget it first.
std::error_code lastSystemError();
void clearSystemError();
/// The platform's own reasons for "no such entry", "is a directory" and "not a directory".
std::error_code notFoundError();
std::error_code isADirectoryError();
std::error_code notADirectoryError();
/// The reason the last system call failed, or `fallback` where none was left.
inline std::error_code lastSystemErrorOr(std::error_code fallback) {
    const std::error_code reason = lastSystemError();
    return reason ? reason : fallback;
}
/// Runs `call` (true when it worked) and says in `reason` why it failed, or
/// clears it.
template <typename Call>
bool withReason(std::error_code& reason, Call call) {
    clearSystemError();
    const bool worked = call();
    reason = worked ? std::error_code() : lastSystemErrorOr(std::make_error_code(std::errc::io_error));
    return worked;
}

/// Whether an error means the process (or the system) has run out of
/// descriptors: no fault of the directory being opened.
bool outOfDescriptors(const std::error_code& error);

}  // namespace FileSys::Platform
