// SPDX-License-Identifier: MIT
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include <orvel/filesys/Export.h>

#include <orvel/filesys/DirectoryIdentity.h>
#include <orvel/filesys/EntryKind.h>

namespace FileSys {

namespace Platform {
class OpenDirectory;
struct DirectoryStatus;
struct OpenedDirectory;
}  // namespace Platform
namespace Detail {
struct ListingAccess;
}  // namespace Detail

/// One read of one directory, a snapshot: the name and kind of every entry
/// but "." and "..", in the platform's order, the directory's identity, and
/// the path it is known by. It holds nothing open once read.
/// Which of its names match a pattern is `Directory::listFiles`' business.
/// \headerfile DirectoryListing.h <orvel/filesys/DirectoryListing.h>
class ORVEL_FILESYS_EXPORT DirectoryListing {
public:
    /// A listing of nothing, as of a directory that could not be read.
    DirectoryListing();
    ~DirectoryListing();
    /// A listing moves; it is never copied (its buffers are reused by reads
    /// into it).
    ///@{
    DirectoryListing(DirectoryListing&&) noexcept;
    DirectoryListing& operator=(DirectoryListing&&) noexcept;
    ///@}

    /// Reads the directory at `path` (links followed).
    static DirectoryListing read(const std::string& path);
    /// The same; where `path` is too long for the system to open at once,
    /// opens `fallback` (the path as given, relative to the current directory).
    static DirectoryListing read(const std::string& path, const std::string& fallback);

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
    /// Whether the entry at `index` is a link, and to what: learned with its
    /// kind, at no cost of its own.
    LinkKind link(std::size_t index) const { return entries_[index].link; }
    /// Why the kind of the entry at `index` is `EntryKind::unknown` (the query
    /// that would tell failed: no right to search where a link leads, say);
    /// empty for any other kind.
    std::error_code kindError(std::size_t index) const;
    /// Whether any entry is a directory or a link to one.
    bool hasSubdirectories() const { return subdirectories_; }
    /// Whether any entry's kind is `EntryKind::unknown`.
    bool hasUnknownKinds() const { return unknownKinds_; }
    /// Whether any entry is a link.
    bool hasLinks() const { return links_; }

    /// Whether the directory its path leads to is still the one this listing
    /// read (by its identity) and holds the entries it read: nothing added,
    /// removed or renamed since.
    bool isCurrent() const;

private:
    friend struct Detail::ListingAccess;
    void clear(const std::string& path);
    void readFrom(const Platform::OpenedDirectory& opened);
    void fill(const Platform::OpenDirectory& directory, const Platform::DirectoryStatus& status);

    std::string path_;
    std::string names_;
    std::vector<ListedEntry> entries_;
    std::optional<DirectoryIdentity> identity_;
    std::uint64_t stamp_ = 0;
    bool settled_ = false;  // changed long enough before the read for the stamp to tell
    std::error_code error_;
    bool subdirectories_ = false;
    bool unknownKinds_ = false;
    bool links_ = false;
    /// Room for what a later 3.x version adds, without changing this class's
    /// size or layout: such state lives behind this pointer (null until
    /// then), shared by copies and replaced rather than changed in place.
    struct Extension;
    std::shared_ptr<const Extension> extension_;
};

}  // namespace FileSys
