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
#include <orvel/filesys/OpenDirectory.h>

namespace FileSys {

namespace Platform {
struct OpenedDirectory;
}  // namespace Platform
namespace Detail {
struct ListingAccess;
}  // namespace Detail

/// One read of one directory: the name and kind of every entry but "." and
/// "..", in the platform's order, the directory's identity, and the path it
/// is known by. Where the platform allows it, the directory can stay open, so
/// that its subdirectories are opened from it without resolving a path again
/// (and so that a link swapped in above them cannot lead elsewhere).
/// Which of its names match a pattern is `Directory::listFiles`' business.
/// \headerfile DirectoryListing.h <orvel/filesys/DirectoryListing.h>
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

    /// An open directory shared by whoever opens its entries from it (the
    /// walk, and readers on other threads); it closes when the last one lets go.
    using SharedDirectory = std::shared_ptr<Platform::OpenDirectory>;
    /// The same, not keeping it open.
    using WeakDirectory = std::weak_ptr<Platform::OpenDirectory>;
    /// The directory this listing holds open, shared; null when it holds none.
    const SharedDirectory& sharedDirectory() const { return open_; }
    /// Whether the stamps of a listing read ahead are to vouch for it later
    /// (`stillCurrent`, `confirmChild`): where they are, the read also asks
    /// whether the file system stamps its changes by the process's clock (one
    /// call more); where it does not, nothing vouches for the listing.
    enum class Stamps { unused, vouch };
    /// Reads the entry `name` of `parent` (where `parent` is null: the
    /// directory at `path`, resolved whole) into `into`, from any thread;
    /// `keepOpen` keeps it open for its own entries. A listing opened from its
    /// parent says so (`openedFromParent`): it lies inside the tree by
    /// construction, whatever happened to the path above it.
    static void readEntry(const SharedDirectory& parent, const std::string& name, const std::string& path, Links links,
                          bool keepOpen, DirectoryListing& into, Stamps stamps = Stamps::vouch);
    /// Whether the listing was opened from its parent's open directory.
    bool openedFromParent() const { return fromParent_; }
    /// Whether `ahead` (read by path for this directory's entry `name`) is
    /// what that entry is now: the same directory, unchanged since (and
    /// changed last long enough before it was read for its stamp to tell).
    /// `keepOpen` opens it, from this directory, for its own children.
    bool confirmChild(DirectoryListing& ahead, const std::string& name, Links links, bool keepOpen) const;
    /// Whether this listing, opened from `parent` as its entry `name`, still
    /// holds what the directory holds, at the cost of one call: the status of
    /// the directory it holds open, or else one lookup of `name` in `parent`.
    /// False where the stamps cannot tell (a change within the clock's tick).
    bool stillCurrent(const DirectoryListing& parent, const std::string& name, Links links) const;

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

    /// Whether the directory still holds the entries this listing read:
    /// nothing added, removed or renamed since.
    bool isCurrent() const;

    /// Whether the directory is held open for reads of its subdirectories.
    bool holdsDirectory() const { return open_ != nullptr; }
    /// Lets the open directory go; later child reads go by path.
    void release();
    /// The same, handing the open directory to the caller (to be closed
    /// elsewhere, or shared on).
    SharedDirectory handOver() { return std::move(open_); }
    /// Opens the directory again after `release`, only where what is found is
    /// still this directory (by its identity); false otherwise. From the
    /// parent link of `child`, held open beneath it:
    bool reopenFromChild(const DirectoryListing& child);
    /// from `parent`, held open, as its entry `name` (no link followed):
    bool reopenFromParent(const DirectoryListing& parent, const std::string& name);
    /// by its path, the last resort (a path resolves through whatever now
    /// stands above it; the identity check keeps out anything else):
    bool reopenByPath();
    /// by the key `wayBack()` gave while it was held, through `onSameVolume`
    /// (held open, on the same file system): this reaches a directory that a
    /// mount now covers, which no path and no ".." reaches. Where the system
    /// keeps such keys and lets this process use them (Linux file handles,
    /// with the capability to read any directory); false elsewhere.
    bool reopenByKey(const DirectoryListing& onSameVolume, const std::string& key);
    /// The key of the directory held open, for `reopenByKey` after `release`;
    /// "" where the platform keeps none.
    std::string wayBack() const;

    /// The memory the listing holds, in bytes.
    std::size_t footprint() const;

    /// How many more files this process may open, where the platform sets a
    /// limit a walk could reach (none on Windows).
    static std::optional<std::size_t> freeDescriptors();
    /// Makes room in the process's descriptor table for `count` more now, so
    /// that threads opening directories later need not wait for it to grow.
    static void reserveDescriptors(std::size_t count);
    /// How many directories listings hold open in this process now, on every thread.
    static std::size_t openDirectories();
    /// Whether `error` means that the process or the system ran out of
    /// descriptors: no fault of the directory that was to be read.
    static bool outOfDescriptors(const std::error_code& error);

private:
    friend struct Detail::ListingAccess;
    void readFrom(Platform::OpenedDirectory& opened, bool keepOpen);
    Platform::DirectoryHandle openAgainByPath(std::error_code& error) const;
    void clear(const std::string& path);

    bool adopt(Platform::DirectoryHandle handle);

    SharedDirectory open_;
    std::string path_;
    std::string names_;
    std::vector<ListedEntry> entries_;
    std::optional<DirectoryIdentity> identity_;
    std::uint64_t stamp_ = 0;
    bool settled_ = false;  // changed long enough before the read for the stamp to tell
    bool fromParent_ = false;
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
