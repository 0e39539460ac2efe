// SPDX-License-Identifier: MIT
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>
#include "filesys/Export.h"

#include "filesys/DirectoryIdentity.h"
#include "filesys/EntryKind.h"
#include "filesys/StringList.h"

namespace FileSys {

namespace Platform {
class OpenDirectory;
struct DirectoryContents;
}  // namespace Platform

/// One read of one directory: the name and kind of every entry but "." and
/// "..", in the platform's order, and the directory's identity. The directory
/// stays open, where the platform allows it, until `release`, so that its
/// subdirectories are read from it without resolving their paths again.
class ORVEL_FILESYS_EXPORT DirectoryListing {
public:
    /// A listing of nothing, as of a directory that could not be read.
    DirectoryListing();
    ~DirectoryListing();
    /// A listing moves; it is never copied (it may hold an open directory).
    ///@{
    DirectoryListing(DirectoryListing&&) noexcept;
    DirectoryListing& operator=(DirectoryListing&&) noexcept;
    ///@}

    /// Reads the directory at `path`.
    static DirectoryListing read(const std::string& path);
    /// Reads this directory's subdirectory `name`, whose full path is `path`;
    /// by the path when this directory is no longer open.
    DirectoryListing readChild(const std::string& name, const std::string& path) const;

    /// The open directory that child reads start from, shared so that another
    /// thread can read a child while this listing lets go of it (null where
    /// the platform keeps none, or after `release`).
    ///@{
    using Origin = std::shared_ptr<Platform::OpenDirectory>;
    Origin origin() const { return open_; }
    ///@}
    /// Reads the subdirectory `name` of `parent`, or the directory at `path`
    /// when `parent` is null. Safe to call from any thread.
    static DirectoryListing readAt(const Origin& parent, const std::string& name, const std::string& path);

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
    std::string_view name(std::size_t index) const;
    EntryKind kind(std::size_t index) const;
    ///@}

    /// The names of the entries that are not directories and match `pattern`,
    /// in the platform's order, as `Directory::listFiles(path, pattern)` gives
    /// them for this directory's full path `path`.
    StringList filesMatching(const std::string& path, const std::string& pattern) const;
    /// Calls `visit` with each of those names in turn, without gathering them
    /// first (the listing is already whole, so nothing changes underneath).
    void forEachFileMatching(const std::string& path, const std::string& pattern,
                             const std::function<void(const std::string&)>& visit) const;

    /// Whether the directory, whose full path is `path`, still holds the
    /// entries this listing read: nothing added, removed or renamed since.
    bool isCurrent(const std::string& path) const;

    /// Whether the directory is still held open for reads of its subdirectories.
    bool holdsDirectory() const { return open_ != nullptr; }
    /// Lets the open directory go; later child reads go by path.
    void release() { open_.reset(); }

    /// The memory the listing holds, in bytes.
    std::size_t footprint() const;

private:
    void take(Platform::DirectoryContents& contents, std::shared_ptr<Platform::OpenDirectory> open);

    std::shared_ptr<Platform::OpenDirectory> open_;
    std::string names_;
    std::vector<ListedEntry> entries_;
    std::optional<DirectoryIdentity> identity_;
    std::uint64_t stamp_ = 0;
    std::error_code error_;
};

}  // namespace FileSys
