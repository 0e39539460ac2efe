// SPDX-License-Identifier: MIT
#include "filemanager/Descent.h"

namespace FileManager {
namespace {

using FileSys::DirectoryListing;
using FileSys::EntryKind;
using FileSys::Detail::ListingAccess;
using FileSys::Detail::OpenListing;
using FileSys::Detail::SharedDirectory;
using FileSys::Platform::LastLink;

// A real directory is opened as one: a link that stands there now is not
// followed unless the link rules say so. A directory link is followed.
LastLink linksFor(EntryKind kind) { return kind == EntryKind::directory ? LastLink::refuse : LastLink::follow; }

// What a listing's error says about the listing rather than the directory:
// the process ran out of descriptors, or a link stands where a directory was.
bool failedForItsOwnReasons(const DirectoryListing& listing) {
    const std::error_code& error = listing.error();
    return error && (OpenListing::outOfDescriptors(error) || error == OpenListing::refusedLink());
}

// Where the process ran out of descriptors: the readers let theirs go too.
void releaseReaders(void* readAhead) { static_cast<ReadAhead*>(readAhead)->releaseDescriptors(); }

// A directory the walk let go of is closed by a reader where one runs.
void closeByReaders(void* readAhead, SharedDirectory directory) {
    static_cast<ReadAhead*>(readAhead)->letGo(std::move(directory));
}

}  // namespace

Descent::Descent(const WalkOptions& options, ReadAhead& readAhead, const DescriptorBudget& budget)
    : options_(options), readAhead_(readAhead), held_(budget, DescriptorBudget::minWalk, {true, true}) {
    held_.setShortage({releaseReaders, &readAhead_});
    held_.setCloser({closeByReaders, &readAhead_});
}

Descent::Level& Descent::newLevels(std::size_t depth) {
    while (levels_.size() <= depth) levels_.push_back(std::make_unique<Level>());
    return *levels_[depth];
}

DirectoryListing& Descent::start(const std::string& root, const std::string& given) {
    Level& start = level(0);
    DirectoryListing& listing = start.read.listing();
    // Out of descriptors before anything is held, other searches or the
    // caller may let some go, as below the start: the engine tries again.
    for (int attempt = 0;; ++attempt) {
        const FileSys::Platform::OpenedDirectory opened = held_.start(root, given, LastLink::follow);
        if (opened.error) {
            ListingAccess::fail(root, opened.error, listing);
            return listing;
        }
        ListingAccess::read(*held_.held(0), opened.status, root, listing);
        if (!OpenListing::outOfDescriptors(listing.error()) || !held_.shortOfDescriptors(0, attempt)) break;
    }
    if (!listing.hasSubdirectories()) held_.letGo(0, false);
    return listing;
}

bool Descent::open(std::size_t depth, Child& child, bool mayDescend) {
    Level& next = level(depth + 1);
    if (readAhead_.active()) {
        ReadAhead::placeBeneath(level(depth).place, child.position, next.place);
    }
    held_.truncate(depth + 1);
    held_.reach(depth);
    const ReadAhead::Ticket ticket = child.ticket;
    child.ticket = nullptr;
    bool taken = false;
    const DirectoryListing& listing = next.read.listing();
    if (readAhead_.take(ticket, next.read, next.beneath)) {
        SharedDirectory open = next.read.handOver();
        const bool keep = mayDescend && listing.hasSubdirectories();
        if (!keep && open != nullptr) readAhead_.letGo(std::move(open));
        taken = trusted(depth, child, keep, open);
        if (taken) {
            adopt(depth, child, std::move(open));
        } else {
            if (open != nullptr) readAhead_.letGo(std::move(open));
            readAhead_.drop(next.beneath);
        }
    }
    if (!taken) {
        if (mayDescend) held_.makeRoom(depth, 1);
        read(depth, child, linksFor(child.kind), mayDescend);
        if (listing.error() && listing.error() == OpenListing::refusedLink()) {
            // A link stands where a directory was listed: it is taken for the
            // link it is now.
            if (!options_.followLinks) return false;
            child.kind = EntryKind::directoryLink;
            read(depth, child, LastLink::follow, mayDescend);
        }
        if (holds(depth + 1) && !listing.hasSubdirectories()) held_.letGo(depth + 1, false);
    }
    if (!holds(depth + 1)) return true;
    if (!held_.withinBudget()) {
        // Over budget by this one: the parent goes instead, to be opened again
        // from the child's ".." (a link's ".." is elsewhere: a link lets go of
        // itself). The start stays.
        const bool parentGoes = child.kind == EntryKind::directory && depth > 0;
        held_.letGo(parentGoes ? depth : depth + 1, parentGoes);
    }
    return true;
}

// Holds `open` (null: nothing) as the directory of `child`, at depth + 1.
void Descent::adopt(std::size_t depth, const Child& child, SharedDirectory open) {
    held_.adopt(depth, std::move(open), at(depth + 1).identity(), child.name, child.path);
}

// Whether the listing a reader read for `child` may be used: at no cost where
// it was opened from the parent and the hooks only observe; else where one
// call shows it current. `hold`: it is to be kept open for its children
// (`open`, what the reader kept open, or else opened here).
bool Descent::trusted(std::size_t depth, const Child& child, bool hold, SharedDirectory& open) {
    const DirectoryListing& ahead = at(depth + 1);
    if (failedForItsOwnReasons(ahead)) return false;
    const LastLink lastLink = linksFor(child.kind);
    const FileSys::Platform::OpenDirectory* parent = holds(depth) ? held_.held(depth) : nullptr;
    if (level(depth + 1).read.openedFromParent() && options_.hooksObserve) {
        // Inside the tree by construction, and nothing the hooks do changes
        // it; where it is to be held, it is opened again from the parent,
        // only where it is still the same directory.
        if (hold && ahead.good() && open == nullptr && parent != nullptr && ahead.identity()) {
            FileSys::Platform::OpenedDirectory again =
                held_.enter(depth, child.name, child.path, LastLink::refuse, false);
            if (!again.error && again.status.identity == *ahead.identity()) open = std::move(again.handle);
        }
        return true;
    }
    if (!ahead.good()) return false;
    if (open != nullptr) return ListingAccess::stillCurrent(ahead, open.get(), parent, child.name, lastLink);
    FileSys::Platform::DirectoryHandle opened;
    if (!ListingAccess::confirm(ahead, parent, child.name, lastLink, hold, opened)) return false;
    open = std::move(opened);
    return true;
}

// Reads a child, opened from its held parent by the engine, which lets go of
// everything the walk can (the readers' too) and tries again where the
// process has run out of descriptors.
void Descent::read(std::size_t depth, const Child& child, LastLink lastLink, bool keepOpen) {
    DirectoryListing& into = at(depth + 1);
    // Where the read itself ran out (a read may take a descriptor of its
    // own), the whole is tried again as an open is.
    for (int attempt = 0;; ++attempt) {
        FileSys::Platform::OpenedDirectory opened = held_.enter(depth, child.name, child.path, lastLink, keepOpen);
        if (opened.error) {
            ListingAccess::fail(child.path, opened.error, into);
            return;
        }
        const FileSys::Platform::OpenDirectory* directory = keepOpen ? held_.held(depth + 1) : opened.handle.get();
        ListingAccess::read(*directory, opened.status, child.path, into);
        if (!OpenListing::outOfDescriptors(into.error()) || !held_.shortOfDescriptors(depth, attempt)) return;
    }
}

void Descent::leave(std::size_t depth) {
    Level& below = level(depth + 1);
    readAhead_.drop(below.beneath);  // what it did not use
    // The parent is needed again, for its next child or to climb on: from the
    // child's "..", which reaches any depth, checked by identity.
    if (holds(depth + 1)) held_.reach(depth);
    held_.truncate(depth + 1);
}

void Descent::requestAhead(std::size_t depth, std::vector<Child>& children, std::size_t from, std::size_t to,
                           int levelsBeneath) {
    if (!readAhead_.active()) return;
    unasked_.clear();
    for (std::size_t k = from; k < to && unasked_.size() < readAhead_.room(); ++k) {
        if (children[k].ticket == nullptr) unasked_.push_back(k);
    }
    static const SharedDirectory none;
    readAhead_.request(
        holds(depth) ? held_.at(depth).held : none, level(depth).place, unasked_.size(), levelsBeneath,
        [&](std::size_t i) -> const std::string& { return children[unasked_[i]].name; },
        [&](std::size_t i) -> const std::string& { return children[unasked_[i]].path; },
        [&](std::size_t i) { return children[unasked_[i]].position; },
        [&](std::size_t i) { return linksFor(children[unasked_[i]].kind); },
        [&](std::size_t i) -> ReadAhead::Ticket& { return children[unasked_[i]].ticket; });
}

}  // namespace FileManager
