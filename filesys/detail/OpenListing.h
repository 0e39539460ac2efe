// SPDX-License-Identifier: MIT
#pragma once
// A listing together with the directory it holds open, for the descent's
// readers (filemanager/ReadAhead) and the tests of what they rely on; the
// reads that fill a listing from a directory the held-directory engine
// holds; and the checks that tell whether a listing read ahead is still what
// its directory holds. Internal: not installed. The public DirectoryListing
// is the snapshot alone.
#include <cstddef>
#include <optional>
#include <string>
#include <system_error>

#include <orvel/filesys/Export.h>

#include "filesys/DirectoryListing.h"
#include "filesys/detail/HeldDirectories.h"
#include "filesys/platform/Services.h"

namespace FileSys::Detail {

/// Whether the stamps of a listing read ahead are to vouch for it later
/// (`stillCurrent`, `confirmChild`): where they are, the read also asks
/// whether the file system stamps its changes by the process's clock (one
/// call more); where it does not, nothing vouches for the listing.
enum class Stamps { unused, vouch };

/// A snapshot of one directory, and the directory kept open (where the
/// platform allows it) so that its entries are opened from it without
/// resolving a path again: a link swapped in above them cannot lead elsewhere.
class ORVEL_FILESYS_EXPORT OpenListing {
public:
    /// Reads the directory at `path` (links followed) and keeps it open.
    static OpenListing read(const std::string& path);

    /// The snapshot.
    ///@{
    DirectoryListing& listing() { return listing_; }
    const DirectoryListing& listing() const { return listing_; }
    ///@}

    /// Reads this directory's entry `name`, whose full path is `path`, into
    /// `child` (whose buffers are reused), opened from this open directory
    /// (by the path, checked by identity, once it is let go). With
    /// `LastLink::refuse` a link there fails with `refusedLink()`.
    /// `keepOpen` keeps the child open.
    void readChild(const std::string& name, const std::string& path, Platform::LastLink lastLink, bool keepOpen,
                   OpenListing& child) const;
    /// Reads the entry `name` of `parent` (where `parent` is null: the
    /// directory at `path`, resolved whole) into `into`, from any thread;
    /// `keepOpen` keeps it open for its own entries. A listing opened from its
    /// parent says so (`openedFromParent`): it lies inside the tree by
    /// construction, whatever happened to the path above it.
    static void readEntry(const SharedDirectory& parent, const std::string& name, const std::string& path,
                          Platform::LastLink lastLink, bool keepOpen, OpenListing& into, Stamps stamps = Stamps::vouch);
    /// Whether the listing was opened from its parent's open directory.
    bool openedFromParent() const { return fromParent_; }
    /// Whether `ahead` (read by path for this directory's entry `name`) is
    /// what that entry is now: the same directory, unchanged since (and
    /// changed last long enough before it was read for its stamp to tell).
    /// `keepOpen` opens it, from this directory, for its own children.
    bool confirmChild(OpenListing& ahead, const std::string& name, Platform::LastLink lastLink, bool keepOpen) const;
    /// Whether this listing, opened from `parent` as its entry `name`, still
    /// holds what the directory holds, at the cost of one call: the status of
    /// the directory it holds open, or else one lookup of `name` in `parent`.
    /// False where the stamps cannot tell (a change within the clock's tick).
    bool stillCurrent(const OpenListing& parent, const std::string& name, Platform::LastLink lastLink) const;

    /// The directory held open, shared; null when none is held.
    const SharedDirectory& sharedDirectory() const { return open_; }
    /// Whether the directory is held open for reads of its entries.
    bool holdsDirectory() const { return open_ != nullptr; }
    /// Lets the open directory go; later child reads go by path.
    void release() { open_.reset(); }
    /// The same, handing the open directory to the caller (to be closed
    /// elsewhere, or held by the engine).
    SharedDirectory handOver() { return std::move(open_); }
    /// Opens the directory again after `release`, only where what is found is
    /// still this directory (by its identity); false otherwise. From the
    /// parent link of `child`, held open beneath it:
    bool reopenFromChild(const OpenListing& child);
    /// from `parent`, held open, as its entry `name` (no link followed):
    bool reopenFromParent(const OpenListing& parent, const std::string& name);
    /// by its path (a path resolves through whatever now stands above it; the
    /// identity check keeps out anything else):
    bool reopenByPath();

    /// The memory the listing holds, in bytes.
    std::size_t footprint() const;

    /// The error a read gives where `LastLink::refuse` met a link.
    static std::error_code refusedLink();
    /// Whether `error` means that the process or the system ran out of
    /// descriptors: no fault of the directory that was to be read.
    static bool outOfDescriptors(const std::error_code& error);
    /// How many directories are open in this process now, on every thread.
    static std::size_t openDirectories();
    /// How many more files this process may open, where the platform sets a
    /// limit a descent could reach (none on Windows).
    static std::optional<std::size_t> freeDescriptors();

private:
    void readFrom(Platform::OpenedDirectory& opened, bool keepOpen);
    Platform::DirectoryHandle openAgainByPath(std::error_code& error) const;
    void clear(const std::string& path);
    bool adopt(Platform::DirectoryHandle handle);

    DirectoryListing listing_;
    SharedDirectory open_;
    bool fromParent_ = false;
};

struct ORVEL_FILESYS_EXPORT ListingAccess {
    /// Reads the entries of `directory`, opened with `status`, into `into`
    /// (its buffers reused), known by `path`; the listing holds nothing open.
    static void read(const Platform::OpenDirectory& directory, const Platform::DirectoryStatus& status,
                     const std::string& path, DirectoryListing& into);
    /// Makes `into` the listing of a directory at `path` that could not be opened.
    static void fail(const std::string& path, std::error_code error, DirectoryListing& into);
    /// Whether `listing`, read as the entry `name` of `parent` (null: by its
    /// path), still holds what the directory holds, at the cost of one call:
    /// the status of `open` (the listing's own directory, where held), else
    /// one lookup. False where the stamps cannot tell.
    static bool stillCurrent(const DirectoryListing& listing, const Platform::OpenDirectory* open,
                             const Platform::OpenDirectory* parent, const std::string& name,
                             Platform::LastLink lastLink);
    /// Whether `ahead`, read by path for the entry `name` of `parent`, is
    /// what that entry is now: the same directory, unchanged since (and
    /// settled when read). `keepOpen`: opened from `parent` into `opened`.
    static bool confirm(const DirectoryListing& ahead, const Platform::OpenDirectory* parent, const std::string& name,
                        Platform::LastLink lastLink, bool keepOpen, Platform::DirectoryHandle& opened);
    /// Empties `listing` for a new read at `path`, keeping its buffers' memory.
    static void clear(DirectoryListing& listing, const std::string& path);
    /// Fills `listing` from the directory `opened` (open, or why it is not).
    static void readFrom(DirectoryListing& listing, const Platform::OpenedDirectory& opened);
    /// The memory `listing` holds, in bytes.
    static std::size_t footprint(const DirectoryListing& listing);
};

}  // namespace FileSys::Detail
