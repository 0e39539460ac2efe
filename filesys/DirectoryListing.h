// SPDX-License-Identifier: MIT
#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>
#include "filesys/Export.h"

#include "filesys/DirectoryIdentity.h"
#include "filesys/EntryKind.h"
#include "filesys/OpenDirectory.h"

namespace FileSys {

namespace Platform {
struct OpenedDirectory;
}  // namespace Platform

/// One read of one directory: the name and kind of every entry but "." and
/// "..", in the platform's order, the directory's identity, and the path it
/// is known by. Where the platform allows it, the directory can stay open, so
/// that its subdirectories are opened from it without resolving a path again
/// (and so that a link swapped in above them cannot lead elsewhere).
/// Which of its names match a pattern is `Directory::listFiles`' business.
class ORVEL_FILESYS_EXPORT DirectoryListing {
public:
    /// Whether a link that stands where the directory was listed is followed.
    enum class Links { follow, refuse };

    /// A listing of nothing, as of a directory that could not be read.
    DirectoryListing();
    ~DirectoryListing();
    /// A listing moves; it is never copied (it may hold an open directory).
    ///@{
    DirectoryListing(DirectoryListing&&) noexcept;
    DirectoryListing& operator=(DirectoryListing&&) noexcept;
    ///@}

    /// Reads the directory at `path` (links followed) and keeps it open.
    static DirectoryListing read(const std::string& path);
    /// The same; where `path` is too long for the system to open at once,
    /// opens `fallback` (the path as given, relative to the current directory).
    static DirectoryListing read(const std::string& path, const std::string& fallback);

    /// Reads this directory's entry `name`, whose full path is `path`, into
    /// `child` (whose buffers are reused), opened from this open directory
    /// (by the path once it is released). With `Links::refuse` a link there
    /// fails with `refusedLink()`. `keepOpen` keeps the child open.
    void readChild(const std::string& name, const std::string& path, Links links, bool keepOpen,
                   DirectoryListing& child) const;
    /// Reads the directory at `path` into `into` and keeps nothing open, from
    /// any thread: a listing read ahead, used only once `confirmChild` vouches
    /// for it.
    static void readDetached(const std::string& path, Links links, DirectoryListing& into);
    /// Whether `ahead` (read by `readDetached` for this directory's entry
    /// `name`) is what that entry is now: the same directory, unchanged since
    /// (and changed last long enough before it was read for its stamp to tell).
    /// `keepOpen` opens it, from this directory, for its own children.
    bool confirmChild(DirectoryListing& ahead, const std::string& name, Links links, bool keepOpen) const;

    /// The error a read gives where `Links::refuse` met a link.
    static std::error_code refusedLink();

    /// The path the directory is known by (its full path, in a walk).
    const std::string& path() const { return path_; }
    /// True when the directory was read whole.
    bool good() const { return !error_; }
    /// Why it could not be read (errno on POSIX, GetLastError on Windows).
    std::error_code error() const { return error_; }
    /// The directory's identity, where it could be taken.
    std::optional<DirectoryIdentity> identity() const;

    /// The number of entries.
    std::size_t size() const { return entries_.size(); }
    /// The name and the kind of the entry at `index` (below `size()`).
    ///@{
    std::string_view name(std::size_t index) const {
        const ListedEntry& entry = entries_[index];
        return std::string_view(names_).substr(entry.offset, entry.length);
    }
    EntryKind kind(std::size_t index) const { return entries_[index].kind; }
    ///@}
    /// Whether any entry is a directory or a link to one.
    bool hasSubdirectories() const { return subdirectories_; }

    /// Whether the directory still holds the entries this listing read:
    /// nothing added, removed or renamed since.
    bool isCurrent() const;

    /// Whether the directory is held open for reads of its subdirectories.
    bool holdsDirectory() const { return open_ != nullptr; }
    /// Lets the open directory go; later child reads go by path.
    void release();
    /// Opens the directory again after `release`: from `child`'s parent link
    /// when `child` is held open, else by its path; only when it is still the
    /// same directory. False when it is not (it was moved, or is gone).
    bool reopen(const DirectoryListing* child);

    /// The memory the listing holds, in bytes.
    std::size_t footprint() const;

    /// How many more files this process may open, where the platform sets a
    /// limit a walk could reach (none on Windows).
    static std::optional<std::size_t> freeDescriptors();
    /// Whether `error` means that the process or the system ran out of
    /// descriptors: no fault of the directory that was to be read.
    static bool outOfDescriptors(const std::error_code& error);

private:
    void readFrom(Platform::OpenedDirectory& opened, bool keepOpen);
    Platform::DirectoryHandle openAgainByPath(std::error_code& error) const;
    void clear(const std::string& path);

    Platform::DirectoryHandle open_;
    std::string path_;
    std::string names_;
    std::vector<ListedEntry> entries_;
    std::optional<DirectoryIdentity> identity_;
    std::uint64_t stamp_ = 0;
    bool settled_ = false;  // changed long enough before the read for the stamp to tell
    std::error_code error_;
    bool subdirectories_ = false;
};

}  // namespace FileSys
