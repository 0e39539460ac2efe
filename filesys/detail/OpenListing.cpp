// SPDX-License-Identifier: MIT
#include "filesys/detail/OpenListing.h"

#include <algorithm>

namespace FileSys::Detail {

void ListingAccess::read(const Platform::OpenDirectory& directory, const Platform::DirectoryStatus& status,
                         const std::string& path, DirectoryListing& into) {
    into.clear(path);
    into.identity_ = status.identity;
    into.stamp_ = status.stamp;
    into.settled_ = status.settled;
    Platform::DirectoryEntries read{std::move(into.names_), std::move(into.entries_), {}, false, false};
    Platform::readEntries(directory, read);
    into.names_ = std::move(read.names);
    into.entries_ = std::move(read.entries);
    into.error_ = read.error;
    into.links_ = read.links;
    into.unknownKinds_ = read.unknownKinds;
    into.subdirectories_ = std::any_of(into.entries_.begin(), into.entries_.end(),
                                       [](const ListedEntry& entry) { return leadsToDirectory(entry.kind); });
}

void ListingAccess::fail(const std::string& path, std::error_code error, DirectoryListing& into) {
    into.clear(path);
    into.error_ = error;
}

bool ListingAccess::stillCurrent(const DirectoryListing& listing, const Platform::OpenDirectory* open,
                                 const Platform::OpenDirectory* parent, const std::string& name,
                                 Platform::LastLink lastLink) {
    if (!listing.good() || !listing.identity_ || listing.stamp_ == 0 || !listing.settled_) return false;
    if (open != nullptr) return Platform::directoryStamp(*open) == listing.stamp_;
    const auto status = Platform::directoryStatus(parent, name, listing.path_, lastLink);
    return status && status->identity == *listing.identity_ && status->stamp == listing.stamp_;
}

bool ListingAccess::confirm(const DirectoryListing& ahead, const Platform::OpenDirectory* parent,
                            const std::string& name, Platform::LastLink lastLink, bool keepOpen,
                            Platform::DirectoryHandle& opened) {
    if (!keepOpen) return stillCurrent(ahead, nullptr, parent, name, lastLink);
    if (!ahead.good() || !ahead.identity_ || ahead.stamp_ == 0 || !ahead.settled_) return false;
    Platform::OpenedDirectory fresh = Platform::openDirectory(parent, name, ahead.path_, lastLink);
    if (fresh.error || fresh.status.identity != *ahead.identity_ || fresh.status.stamp != ahead.stamp_) return false;
    opened = std::move(fresh.handle);
    return true;
}

}  // namespace FileSys::Detail
