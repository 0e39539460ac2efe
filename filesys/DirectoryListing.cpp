// SPDX-License-Identifier: MIT
#include "filesys/DirectoryListing.h"

#include <algorithm>

#include "filesys/Machine.h"
#include "filesys/platform/Services.h"

namespace FileSys {

DirectoryListing::DirectoryListing() = default;
DirectoryListing::~DirectoryListing() = default;
DirectoryListing::DirectoryListing(DirectoryListing&&) noexcept = default;
DirectoryListing& DirectoryListing::operator=(DirectoryListing&&) noexcept = default;

// Empties the listing for a new read, keeping the buffers' memory.
void DirectoryListing::clear(const std::string& path) {
    // Assigning and clearing in place, rather than building a new object, lets a listing that is
    // read into again keep the capacity it has grown.
    path_ = path;
    names_.clear();
    entries_.clear();
    identity_.reset();
    stamp_ = 0;
    settled_ = false;
    error_.clear();
    subdirectories_ = false;
    unknownKinds_ = false;
    links_ = false;
}

// Takes the directory just opened (or why it could not be) and reads its entries.
void DirectoryListing::readFrom(const Platform::OpenedDirectory& opened) {
    // On a failed open the handle and status are left alone, and the listing stays as clear() made
    // it: no entries, no identity, stamp 0.
    error_ = opened.error;
    if (!opened.error) fill(*opened.handle, opened.status);
}

// Reads the entries of `directory`, opened with `status`.
void DirectoryListing::fill(const Platform::OpenDirectory& directory, const Platform::DirectoryStatus& status) {
    identity_ = status.identity;
    stamp_ = status.stamp;
    settled_ = status.settled;
    // The two buffers are lent to the read so that their memory is reused. Until they are moved
    // back below, the members hold moved-from values and must not be used.
    Platform::DirectoryEntries read{std::move(names_), std::move(entries_), {}, false, false};
    Platform::readEntries(directory, read);
    names_ = std::move(read.names);
    entries_ = std::move(read.entries);
    // Identity and stamp are set by now, so a read that ends in an error still has both while
    // good() is false.
    error_ = read.error;
    links_ = read.links;
    unknownKinds_ = read.unknownKinds;
    // Needs the entries back in place. A kind of unknown does not count here: its value 3 less 1
    // is 2, which is not below 2.
    subdirectories_ = std::any_of(entries_.begin(), entries_.end(),
                                  [](const ListedEntry& entry) { return leadsToDirectory(entry.kind); });
}

// With the path as its own fallback, the test for a second open fails, so one attempt is made.
DirectoryListing DirectoryListing::read(const std::string& path) { return read(path, path); }

DirectoryListing DirectoryListing::read(const std::string& path, const std::string& fallback) {
    DirectoryListing listing;
    listing.clear(path);
    Platform::OpenedDirectory opened = Platform::openDirectory(nullptr, path, path, Platform::LastLink::follow);
    // Any other error is final. A second open replaces the first result whole, its error included,
    // while the listing keeps the name `path`.
    if (opened.error == std::errc::filename_too_long && fallback != path) {
        opened = Platform::openDirectory(nullptr, fallback, fallback, Platform::LastLink::follow);
    }
    listing.readFrom(opened);
    return listing;
}

std::optional<DirectoryIdentity> DirectoryListing::identity() const { return identity_; }

std::error_code DirectoryListing::kindError(std::size_t index) const {
    // The index is not checked; it must be below size().
    const ListedEntry& entry = entries_[index];
    if (entry.kind != EntryKind::unknown) return {};
    return {entry.reason, std::system_category()};
}

bool DirectoryListing::isCurrent() const {
    // Stamp 0 is what clear() and a new listing leave, so a listing that was not read answers
    // without a look at the file system.
    if (stamp_ == 0 || !identity_) return false;
    const auto status = Platform::directoryStatus(nullptr, path_, path_, Platform::LastLink::follow);
    return status && status->identity == *identity_ && status->stamp == stamp_;
}

}  // namespace FileSys

namespace FileSys {

unsigned Machine::usableCores() { return Platform::usableCores(); }

bool Machine::readsLeaveDirectoriesRemovable() { return Platform::readsLeaveDirectoriesRemovable; }

}  // namespace FileSys
