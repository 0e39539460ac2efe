// SPDX-License-Identifier: MIT
#include "filesys/DirectoryListing.h"

#include "filesys/Directory.h"
#include "filesys/platform/Platform.h"
#include "filesys/platform/Wildcard.h"

namespace FileSys {

DirectoryListing::DirectoryListing() = default;
DirectoryListing::~DirectoryListing() = default;
DirectoryListing::DirectoryListing(DirectoryListing&&) noexcept = default;
DirectoryListing& DirectoryListing::operator=(DirectoryListing&&) noexcept = default;

void DirectoryListing::take(Platform::DirectoryContents& contents, std::shared_ptr<Platform::OpenDirectory> open) {
    open_ = std::move(open);
    names_ = std::move(contents.names);
    entries_ = std::move(contents.entries);
    if (contents.hasIdentity) identity_ = contents.identity;
    stamp_ = contents.stamp;
    error_ = contents.error;
}

DirectoryListing DirectoryListing::read(const std::string& path) { return readAt(nullptr, path, path); }

DirectoryListing DirectoryListing::readChild(const std::string& name, const std::string& path) const {
    return readAt(open_, name, path);
}

DirectoryListing DirectoryListing::readAt(const Origin& parent, const std::string& name, const std::string& path) {
    Platform::DirectoryContents contents;
    DirectoryListing listing;
    auto open = Platform::ReadDirectory(parent.get(), name, path, contents);
    listing.take(contents, std::move(open));
    return listing;
}

std::optional<DirectoryIdentity> DirectoryListing::identity() const { return identity_; }

std::string_view DirectoryListing::name(std::size_t index) const {
    const ListedEntry& entry = entries_.at(index);
    return std::string_view(names_).substr(entry.offset, entry.length);
}

EntryKind DirectoryListing::kind(std::size_t index) const { return entries_.at(index).kind; }

namespace {

// Where the system's own matcher decides, or the pattern reaches into another
// directory, the system's search answers.
bool asksTheSystem(const std::string& pattern) {
    return !Platform::matchesInMemory || pattern.find('/') != std::string::npos ||
           pattern.find('\0') != std::string::npos;
}

}  // namespace

StringList DirectoryListing::filesMatching(const std::string& path, const std::string& pattern) const {
    if (asksTheSystem(pattern)) return Directory::listFiles(path, pattern);
    StringList names;
    forEachFileMatching(path, pattern, [&](const std::string& name) { names.push_back(name); });
    return names;
}

void DirectoryListing::forEachFileMatching(const std::string& path, const std::string& pattern,
                                           const std::function<void(const std::string&)>& visit) const {
    if (asksTheSystem(pattern)) {
        for (const std::string& name : Directory::listFiles(path, pattern)) visit(name);
        return;
    }
    std::string name;
    for (const ListedEntry& entry : entries_) {
        if (entry.kind != EntryKind::file) continue;
        const std::string_view candidate = std::string_view(names_).substr(entry.offset, entry.length);
        if (!Platform::wildcardMatch(pattern, candidate)) continue;
        name.assign(candidate);
        visit(name);
    }
}

bool DirectoryListing::isCurrent(const std::string& path) const {
    return stamp_ != 0 && Platform::DirectoryStamp(open_.get(), path) == stamp_;
}

std::size_t DirectoryListing::footprint() const {
    return sizeof *this + names_.capacity() + entries_.capacity() * sizeof(ListedEntry);
}

}  // namespace FileSys
