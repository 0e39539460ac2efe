// SPDX-License-Identifier: MIT
#include "filesys/detail/OpenListing.h"

namespace FileSys::Detail {

// Reads directories into listings, pairs a listing with the directory it came from, and decides
// whether a listing read earlier may still be used. ListingAccess works on the listing's private
// fields, while OpenListing adds the shared open directory and passes its reads and checks on to
// it. An earlier listing is accepted on its directory's identity and change stamp. A directory
// that was let go comes back through one of the `reopen` methods, which hold it to the identity in
// the listing before `adopt` stores it.
void ListingAccess::clear(DirectoryListing& listing, const std::string& path) { listing.clear(path); }

void ListingAccess::readFrom(DirectoryListing& into, const Platform::OpenedDirectory& opened) { into.readFrom(opened); }

std::size_t ListingAccess::footprint(const DirectoryListing& listing) {
    // Counts capacity, not size, because the buffers outlive a clear: room for 100 entries counts
    // as 100 even when 10 are in use.
    return sizeof listing + listing.path_.capacity() + listing.names_.capacity() +
           listing.entries_.capacity() * sizeof(ListedEntry);
}

void ListingAccess::read(const Platform::OpenDirectory& directory, const Platform::DirectoryStatus& status,
                         const std::string& path, DirectoryListing& into) {
    into.clear(path);
    into.fill(directory, status);
}

void ListingAccess::fail(const std::string& path, std::error_code error, DirectoryListing& into) {
    clear(into, path);
    // Set after the clearing, so that the emptied listing ends up carrying the error.
    into.error_ = error;
}

bool ListingAccess::stillCurrent(const DirectoryListing& listing, const Platform::OpenDirectory* open,
                                 const Platform::OpenDirectory* parent, const std::string& name,
                                 Platform::LastLink lastLink) {
    // A failed read, a missing identity, a zero stamp or an unsettled one can prove nothing, so
    // the answer is no before any call is made.
    if (!listing.good() || !listing.identity_ || listing.stamp_ == 0 || !listing.settled_) return false;
    // An open directory cannot turn into another one, so its stamp is enough. Whether `name` still
    // leads to it is not asked here.
    if (open != nullptr) return Platform::directoryStamp(*open) == listing.stamp_;
    const auto status = Platform::directoryStatus(parent, name, listing.path_, lastLink);
    // By name, another directory may stand there now, so an equal stamp counts only together with
    // an equal identity.
    return status && status->identity == *listing.identity_ && status->stamp == listing.stamp_;
}

bool ListingAccess::confirm(const DirectoryListing& ahead, const Platform::OpenDirectory* parent,
                            const std::string& name, Platform::LastLink lastLink, bool keepOpen,
                            Platform::DirectoryHandle& opened) {
    if (!keepOpen) return stillCurrent(ahead, nullptr, parent, name, lastLink);
    // The same conditions as in `stillCurrent`, tested first to spare an open that could not
    // confirm anything.
    if (!ahead.good() || !ahead.identity_ || ahead.stamp_ == 0 || !ahead.settled_) return false;
    Platform::OpenedDirectory fresh = Platform::openDirectory(parent, name, ahead.path_, lastLink);
    // Compares the status that came with this open, so the directory checked is the one kept. On a
    // mismatch `fresh` closes it and `opened` stays untouched.
    if (fresh.error || fresh.status.identity != *ahead.identity_ || fresh.status.stamp != ahead.stamp_) return false;
    opened = std::move(fresh.handle);
    return true;
}

// Empties the listing for a new read, keeping the buffers' memory.
void OpenListing::clear(const std::string& path) {
    open_.reset();
    fromParent_ = false;
    ListingAccess::clear(listing_, path);
}

// Takes the directory just opened (or why it could not be) and reads its entries.
void OpenListing::readFrom(Platform::OpenedDirectory& opened, bool keepOpen) {
    ListingAccess::readFrom(listing_, opened);
    // Moved only after the entries were read through it. Without `keepOpen` the handle stays in
    // `opened` and closes with it.
    if (!opened.error && keepOpen) open_ = std::move(opened.handle);
}

OpenListing OpenListing::read(const std::string& path) {
    OpenListing open;
    open.clear(path);
    Platform::OpenedDirectory opened = Platform::openDirectory(nullptr, path, path, Platform::LastLink::follow);
    open.readFrom(opened, true);
    return open;
}

void OpenListing::readChild(const std::string& name, const std::string& path, Platform::LastLink lastLink,
                            bool keepOpen, OpenListing& child) const {
    child.clear(path);
    // Let go of, this directory is opened again by its path for the child,
    // and only if it is still the directory it was: a link swapped in above
    // it cannot lead the read elsewhere.
    Platform::DirectoryHandle reopened;
    if (open_ == nullptr && listing_.identity()) {
        std::error_code error;
        reopened = openAgainByPath(error);
        if (reopened == nullptr) {
            // The reason goes into the child's listing; this listing stays as it was.
            ListingAccess::fail(path, error, child.listing_);
            return;
        }
    }
    // `reopened` lasts until the child has been opened and read, then closes on return, so this
    // directory stays let go.
    const Platform::OpenDirectory* parent = open_ != nullptr ? open_.get() : reopened.get();
    Platform::OpenedDirectory opened = Platform::openDirectory(parent, name, path, lastLink);
    child.readFrom(opened, keepOpen);
}

void OpenListing::readEntry(const SharedDirectory& parent, const std::string& name, const std::string& path,
                            Platform::LastLink lastLink, bool keepOpen, OpenListing& into, Stamps stamps) {
    // Comes first, so that a failed open cannot leave entries or an open directory from an earlier
    // read.
    into.clear(path);
    Platform::OpenedDirectory opened = Platform::openDirectory(parent.get(), parent ? name : path, path, lastLink);
    if (stamps == Stamps::vouch && opened.status.settled) {
        // Has to happen before `readFrom`, which passes the status on to the listing. If the flag
        // turns false, `stillCurrent` and `confirmChild` later refuse the listing.
        opened.status.settled = Platform::stampsFollowTheProcessClock(*opened.handle);
    }
    into.readFrom(opened, keepOpen);
    // Set last, because `clear` resets it. It tells how the open was attempted, so it is true even
    // where that open failed.
    into.fromParent_ = parent != nullptr;
}

bool OpenListing::confirmChild(OpenListing& ahead, const std::string& name, Platform::LastLink lastLink,
                               bool keepOpen) const {
    Platform::DirectoryHandle opened;
    // On false `ahead` is unchanged, and the caller has to read the entry again to know what it
    // holds.
    if (!ListingAccess::confirm(ahead.listing_, open_.get(), name, lastLink, keepOpen, opened)) return false;
    if (keepOpen) ahead.open_ = std::move(opened);
    return true;
}

bool OpenListing::stillCurrent(const OpenListing& parent, const std::string& name, Platform::LastLink lastLink) const {
    return ListingAccess::stillCurrent(listing_, open_.get(), parent.open_.get(), name, lastLink);
}

bool OpenListing::adopt(Platform::DirectoryHandle handle) {
    if (handle == nullptr) return false;
    open_ = std::move(handle);
    return true;
}

bool OpenListing::reopenFromChild(const OpenListing& child) {
    // One still held counts as success without another check.
    if (open_ != nullptr) return true;
    const std::optional<DirectoryIdentity> identity = listing_.identity();
    return identity && child.open_ != nullptr && adopt(Platform::reopenParent(*child.open_, *identity));
}

bool OpenListing::reopenFromParent(const OpenListing& parent, const std::string& name) {
    if (open_ != nullptr) return true;
    const std::optional<DirectoryIdentity> identity = listing_.identity();
    if (!identity || parent.open_ == nullptr) return false;
    Platform::OpenedDirectory opened =
        Platform::openDirectory(parent.open_.get(), name, listing_.path(), Platform::LastLink::refuse);
    // The handle is taken only after the identity matched; otherwise it closes with `opened`.
    return !opened.error && opened.status.identity == *identity && adopt(std::move(opened.handle));
}

bool OpenListing::reopenByPath() {
    if (open_ != nullptr) return true;
    if (!listing_.identity()) return false;
    std::error_code ignored;
    return adopt(openAgainByPath(ignored));
}

// This directory opened by its path, where that still is this directory (by
// its identity); else null, with the reason.
Platform::DirectoryHandle OpenListing::openAgainByPath(std::error_code& error) const {
    const std::string& path = listing_.path();
    Platform::OpenedDirectory opened = Platform::openDirectory(nullptr, path, path, Platform::LastLink::follow);
    error = opened.error;
    const std::optional<DirectoryIdentity> identity = listing_.identity();
    if (!error && identity && opened.status.identity == *identity) return std::move(opened.handle);
    // The open worked but found a different directory, which is reported as missing. A null result
    // thus comes with an error set, which `readChild` hands on to the child.
    if (!error) error = std::make_error_code(std::errc::no_such_file_or_directory);
    return nullptr;
}

std::size_t OpenListing::footprint() const {
    // `listing_` lies inside this object and its own footprint counts its size again, so it is
    // taken off once. With sizes 200 and 160 and 1000 bytes of buffers: 200 - 160 + 1160 = 1200.
    return sizeof *this - sizeof listing_ + ListingAccess::footprint(listing_);
}

std::error_code OpenListing::refusedLink() { return Platform::refusedLink; }

bool OpenListing::outOfDescriptors(const std::error_code& error) { return Platform::outOfDescriptors(error); }

std::size_t OpenListing::openDirectories() { return Platform::openDirectoryCount(); }

std::optional<std::size_t> OpenListing::freeDescriptors() { return Platform::freeDescriptors(); }

}  // namespace FileSys::Detail
