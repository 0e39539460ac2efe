// SPDX-License-Identifier: MIT
#include "filesys/DirectoryListing.h"

#include <algorithm>

#include "filesys/Machine.h"
#include "filesys/platform/Services.h"

namespace FileSys {
namespace {

Platform::LastLink lastLinkFor(DirectoryListing::Links links) {
    return links == DirectoryListing::Links::follow ? Platform::LastLink::follow : Platform::LastLink::refuse;
}

}  // namespace

DirectoryListing::DirectoryListing() = default;
DirectoryListing::~DirectoryListing() = default;
DirectoryListing::DirectoryListing(DirectoryListing&&) noexcept = default;
DirectoryListing& DirectoryListing::operator=(DirectoryListing&&) noexcept = default;

// Empties the listing for a new read, keeping the buffers' memory.
void DirectoryListing::clear(const std::string& path) {
    open_.reset();
    path_ = path;
    names_.clear();
    entries_.clear();
    identity_.reset();
    stamp_ = 0;
    settled_ = false;
    fromParent_ = false;
    error_.clear();
    subdirectories_ = false;
    unknownKinds_ = false;
    links_ = false;
}

// Takes the directory just opened (or why it could not be) and reads its entries.
void DirectoryListing::readFrom(Platform::OpenedDirectory& opened, bool keepOpen) {
    error_ = opened.error;
    if (opened.error) return;
    open_ = std::move(opened.handle);
    identity_ = opened.status.identity;
    stamp_ = opened.status.stamp;
    settled_ = opened.status.settled;
    Platform::DirectoryEntries read{std::move(names_), std::move(entries_), {}, false, false};
    Platform::readEntries(*open_, read);
    names_ = std::move(read.names);
    entries_ = std::move(read.entries);
    error_ = read.error;
    links_ = read.links;
    unknownKinds_ = read.unknownKinds;
    subdirectories_ = std::any_of(entries_.begin(), entries_.end(),
                                  [](const ListedEntry& entry) { return leadsToDirectory(entry.kind); });
    if (!keepOpen) open_.reset();
}

DirectoryListing DirectoryListing::read(const std::string& path) { return read(path, path); }

DirectoryListing DirectoryListing::read(const std::string& path, const std::string& fallback) {
    DirectoryListing listing;
    listing.clear(path);
    Platform::OpenedDirectory opened = Platform::openDirectory(nullptr, path, path, Platform::LastLink::follow);
    if (opened.error == std::errc::filename_too_long && fallback != path) {
        opened = Platform::openDirectory(nullptr, fallback, fallback, Platform::LastLink::follow);
    }
    listing.readFrom(opened, true);
    return listing;
}

void DirectoryListing::readChild(const std::string& name, const std::string& path, Links links, bool keepOpen,
                                 DirectoryListing& child) const {
    child.clear(path);
    // Let go of, this directory is opened again by its path for the child,
    // and only if it is still the directory it was: a link swapped in above
    // it cannot lead the read elsewhere.
    Platform::DirectoryHandle reopened;
    if (open_ == nullptr && identity_) {
        std::error_code error;
        reopened = openAgainByPath(error);
        if (reopened == nullptr) {
            child.error_ = error;
            return;
        }
    }
    const Platform::OpenDirectory* parent = open_ != nullptr ? open_.get() : reopened.get();
    Platform::OpenedDirectory opened = Platform::openDirectory(parent, name, path, lastLinkFor(links));
    child.readFrom(opened, keepOpen);
}

void DirectoryListing::readEntry(const SharedDirectory& parent, const std::string& name, const std::string& path,
                                 Links links, bool keepOpen, DirectoryListing& into, Stamps stamps) {
    into.clear(path);
    Platform::OpenedDirectory opened =
        Platform::openDirectory(parent.get(), parent ? name : path, path, lastLinkFor(links));
    if (stamps == Stamps::vouch && opened.status.settled) {
        opened.status.settled = Platform::stampsFollowTheProcessClock(*opened.handle);
    }
    into.readFrom(opened, keepOpen);
    into.fromParent_ = parent != nullptr;
}

bool DirectoryListing::confirmChild(DirectoryListing& ahead, const std::string& name, Links links,
                                    bool keepOpen) const {
    if (!ahead.good() || !ahead.identity_ || ahead.stamp_ == 0 || !ahead.settled_) return false;
    if (keepOpen) {
        Platform::OpenedDirectory opened = Platform::openDirectory(open_.get(), name, ahead.path_, lastLinkFor(links));
        if (opened.error || opened.status.identity != *ahead.identity_ || opened.status.stamp != ahead.stamp_) {
            return false;
        }
        ahead.open_ = std::move(opened.handle);
        return true;
    }
    const auto status = Platform::directoryStatus(open_.get(), name, ahead.path_, lastLinkFor(links));
    return status && status->identity == *ahead.identity_ && status->stamp == ahead.stamp_;
}

bool DirectoryListing::stillCurrent(const DirectoryListing& parent, const std::string& name, Links links) const {
    if (!good() || !identity_ || stamp_ == 0 || !settled_) return false;
    if (open_ != nullptr) return Platform::directoryStamp(*open_) == stamp_;
    const auto status = Platform::directoryStatus(parent.open_.get(), name, path_, lastLinkFor(links));
    return status && status->identity == *identity_ && status->stamp == stamp_;
}

std::error_code DirectoryListing::refusedLink() { return Platform::refusedLink; }

std::optional<DirectoryIdentity> DirectoryListing::identity() const { return identity_; }

std::error_code DirectoryListing::kindError(std::size_t index) const {
    const ListedEntry& entry = entries_[index];
    if (entry.kind != EntryKind::unknown) return {};
    return {entry.reason, std::system_category()};
}

bool DirectoryListing::isCurrent() const {
    if (stamp_ == 0 || !identity_) return false;
    if (open_ != nullptr) return Platform::directoryStamp(*open_) == stamp_;
    const auto status = Platform::directoryStatus(nullptr, path_, path_, Platform::LastLink::follow);
    return status && status->identity == *identity_ && status->stamp == stamp_;
}

void DirectoryListing::release() { open_.reset(); }

bool DirectoryListing::adopt(Platform::DirectoryHandle handle) {
    if (handle == nullptr) return false;
    open_ = std::move(handle);
    return true;
}

bool DirectoryListing::reopenFromChild(const DirectoryListing& child) {
    if (open_ != nullptr) return true;
    return identity_ && child.open_ != nullptr && adopt(Platform::reopenParent(*child.open_, *identity_));
}

bool DirectoryListing::reopenFromParent(const DirectoryListing& parent, const std::string& name) {
    if (open_ != nullptr) return true;
    if (!identity_ || parent.open_ == nullptr) return false;
    Platform::OpenedDirectory opened =
        Platform::openDirectory(parent.open_.get(), name, path_, Platform::LastLink::refuse);
    return !opened.error && opened.status.identity == *identity_ && adopt(std::move(opened.handle));
}

bool DirectoryListing::reopenByPath() {
    if (open_ != nullptr) return true;
    if (!identity_) return false;
    std::error_code ignored;
    return adopt(openAgainByPath(ignored));
}

bool DirectoryListing::reopenByKey(const DirectoryListing& onSameVolume, const std::string& key) {
    if (open_ != nullptr) return true;
    if (!identity_ || key.empty() || onSameVolume.open_ == nullptr) return false;
    return adopt(Platform::reopenByKey(*onSameVolume.open_, key, *identity_));
}

std::string DirectoryListing::wayBack() const { return open_ != nullptr ? Platform::directoryKey(*open_) : ""; }

// This directory opened by its path, where that still is this directory (by
// its identity); else null, with the reason.
Platform::DirectoryHandle DirectoryListing::openAgainByPath(std::error_code& error) const {
    Platform::OpenedDirectory opened = Platform::openDirectory(nullptr, path_, path_, Platform::LastLink::follow);
    error = opened.error;
    if (!error && identity_ && opened.status.identity == *identity_) return std::move(opened.handle);
    if (!error) error = std::make_error_code(std::errc::no_such_file_or_directory);
    return nullptr;
}

std::size_t DirectoryListing::footprint() const {
    return sizeof *this + path_.capacity() + names_.capacity() + entries_.capacity() * sizeof(ListedEntry);
}

std::optional<std::size_t> DirectoryListing::freeDescriptors() { return Platform::freeDescriptors(); }

void DirectoryListing::reserveDescriptors(std::size_t count) { Platform::reserveDescriptors(count); }

std::size_t DirectoryListing::openDirectories() { return Platform::openDirectoryCount(); }

bool DirectoryListing::outOfDescriptors(const std::error_code& error) { return Platform::outOfDescriptors(error); }

}  // namespace FileSys

namespace FileSys {

unsigned Machine::usableCores() { return Platform::usableCores(); }

bool Machine::readsLeaveDirectoriesRemovable() { return Platform::readsLeaveDirectoriesRemovable; }

}  // namespace FileSys
