// SPDX-License-Identifier: MIT
#include "filemanager/Descent.h"

#include <algorithm>
#include <chrono>
#include <thread>

namespace FileManager {
namespace {

using FileSys::DirectoryListing;
using FileSys::EntryKind;
using Links = DirectoryListing::Links;

// A real directory is opened as one: a link that stands there now is not
// followed unless the link rules say so. A directory link is followed.
Links linksFor(EntryKind kind) { return kind == EntryKind::directory ? Links::refuse : Links::follow; }

// How often a read that ran out of descriptors is tried again (waiting 1, 2,
// 4 ... 256 milliseconds between: half a second at most).
constexpr int descriptorRetries = 9;

// What a listing's error says about the listing rather than the directory:
// the process ran out of descriptors, or a link stands where a directory was.
bool failedForItsOwnReasons(const DirectoryListing& listing) {
    const std::error_code& error = listing.error();
    return error && (DirectoryListing::outOfDescriptors(error) || error == DirectoryListing::refusedLink());
}

}  // namespace

Descent::Descent(const WalkOptions& options, ReadAhead& readAhead, const DescriptorBudget& budget)
    : options_(options), readAhead_(readAhead), budget_(budget) {}

Descent::Level& Descent::newLevels(std::size_t depth) {
    while (levels_.size() <= depth) levels_.push_back(std::make_unique<Level>());
    return *levels_[depth];
}

DirectoryListing& Descent::start(const std::string& root, const std::string& given) {
    Level& start = level(0);
    start.listing = DirectoryListing::read(root, given);
    // Out of descriptors before anything is held: other searches or the
    // caller may let some go, as below the start.
    for (int attempt = 0; attempt < descriptorRetries && DirectoryListing::outOfDescriptors(start.listing.error());
         ++attempt) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1 << attempt));
        start.listing = DirectoryListing::read(root, given);
    }
    if (start.listing.holdsDirectory() && !start.listing.hasSubdirectories()) start.listing.release();
    held_ = 0;
    lowestHeld_ = 0;
    if (start.listing.holdsDirectory()) hold(0);
    return start.listing;
}

void Descent::hold(std::size_t depth) {
    ++held_;
    lowestHeld_ = std::min(lowestHeld_, depth);
}

void Descent::letGo(std::size_t depth, bool neededAgain) {
    DirectoryListing& listing = at(depth);
    if (!listing.holdsDirectory()) return;
    // One the walk comes back to keeps its key: that reaches it even where a
    // mount comes to cover it, which no path and no ".." would.
    if (neededAgain && level(depth).wayBack.empty()) level(depth).wayBack = listing.wayBack();
    readAhead_.letGo(listing);
    --held_;
}

// The walk keeps its own least whatever the others hold; beyond it, what the
// process's budget allows.
bool Descent::withinBudget() const {
    return held_ <= DescriptorBudget::minWalk || DirectoryListing::openDirectories() <= budget_.total();
}

bool Descent::open(std::size_t depth, Child& child, bool mayDescend) {
    Level& next = level(depth + 1);
    next.name = child.name;
    next.wayBack.clear();
    if (readAhead_.active()) {
        ReadAhead::placeBeneath(level(depth).place, child.position, next.place);
    }
    ensureHeld(depth);
    const ReadAhead::Ticket ticket = child.ticket;
    child.ticket = nullptr;
    bool taken = false;
    if (readAhead_.take(ticket, next.listing, next.beneath)) {
        const bool keep = mayDescend && next.listing.hasSubdirectories();
        if (!keep) readAhead_.letGo(next.listing);
        taken = trusted(depth, child, keep);
        if (!taken) {
            readAhead_.letGo(next.listing);
            readAhead_.drop(next.beneath);
        }
    }
    if (!taken) {
        if (mayDescend) releaseShallowest(depth, 1);
        read(depth, child, linksFor(child.kind), mayDescend);
        if (next.listing.error() && next.listing.error() == DirectoryListing::refusedLink()) {
            // A link stands where a directory was listed: it is taken for the
            // link it is now.
            if (!options_.followLinks) return false;
            child.kind = EntryKind::directoryLink;
            read(depth, child, Links::follow, mayDescend);
        }
        if (next.listing.holdsDirectory() && !next.listing.hasSubdirectories()) readAhead_.letGo(next.listing);
    }
    if (!next.listing.holdsDirectory()) return true;
    hold(depth + 1);
    if (!withinBudget()) {
        // Over budget by this one: the parent goes instead, to be opened again
        // from the child's ".." (a link's ".." is elsewhere: a link lets go of
        // itself). The start stays.
        const bool parentGoes = child.kind == EntryKind::directory && depth > 0;
        letGo(parentGoes ? depth : depth + 1, parentGoes);
    }
    return true;
}

// Whether the listing a reader read for `child` may be used: at no cost where
// it was opened from the parent and the hooks only observe; else where one
// call shows it current. `hold`: it is to be kept open for its children.
bool Descent::trusted(std::size_t depth, const Child& child, bool hold) {
    DirectoryListing& parent = at(depth);
    DirectoryListing& ahead = at(depth + 1);
    if (failedForItsOwnReasons(ahead)) return false;
    const Links links = linksFor(child.kind);
    if (ahead.openedFromParent() && options_.hooksObserve) {
        // Inside the tree by construction, and nothing the hooks do changes it.
        if (hold && ahead.good() && !ahead.holdsDirectory()) ahead.reopenFromParent(parent, child.name);
        return true;
    }
    if (!ahead.good()) return false;
    if (ahead.holdsDirectory()) return ahead.stillCurrent(parent, child.name, links);
    return parent.confirmChild(ahead, child.name, links, hold);
}

// Reads a child; where the process has run out of descriptors (the hooks may
// hold many, or other searches), everything the walk can let go of goes, and
// it tries again, a few times, waiting a little longer each time for others
// to let theirs go: half a second at most, then the child is unreadable.
void Descent::read(std::size_t depth, const Child& child, Links links, bool keepOpen) {
    const DirectoryListing& parent = at(depth);
    DirectoryListing& into = at(depth + 1);
    parent.readChild(child.name, child.path, links, keepOpen, into);
    if (!DirectoryListing::outOfDescriptors(into.error())) return;
    releaseShallowest(depth, held_);
    readAhead_.releaseDescriptors();
    for (int attempt = 0; attempt < descriptorRetries; ++attempt) {
        parent.readChild(child.name, child.path, links, keepOpen, into);
        if (!DirectoryListing::outOfDescriptors(into.error())) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(1 << attempt));
    }
}

// Opens the directory at `depth` again where it was let go: by its names down
// from the nearest level held above it, each step checked by identity, else
// by its path, checked the same way. (Climbing back up by ".." is `leave`'s.)
bool Descent::ensureHeld(std::size_t depth) {
    if (at(depth).holdsDirectory()) return true;
    if (!at(depth).identity()) return false;
    std::size_t first = depth;
    while (first > 0 && !at(first - 1).holdsDirectory()) --first;
    if (first > 0) {
        std::size_t reached = first;
        for (; reached <= depth && at(reached).reopenFromParent(at(reached - 1), level(reached).name); ++reached) {
            hold(reached);
        }
        // Only the one asked for stays, where the budget is short.
        for (std::size_t j = first; j < std::min(reached, depth); ++j) {
            if (!withinBudget()) letGo(j, true);
        }
        if (reached > depth) return true;
        for (std::size_t j = first; j < reached; ++j) letGo(j, true);
    }
    if (!reopenByKey(depth, nullptr) && !at(depth).reopenByPath()) return false;
    hold(depth);
    return true;
}

// Opens the directory at `depth` again by the key kept when it was let go,
// through the nearest level held above it or, failing that, `below`.
bool Descent::reopenByKey(std::size_t depth, const FileSys::DirectoryListing* below) {
    const std::string& key = level(depth).wayBack;
    if (key.empty()) return false;
    std::size_t above = depth;
    while (above > 0 && !at(above - 1).holdsDirectory()) --above;
    if (above > 0 && at(depth).reopenByKey(at(above - 1), key)) return true;
    return below != nullptr && at(depth).reopenByKey(*below, key);
}

void Descent::leave(std::size_t depth) {
    Level& below = level(depth + 1);
    readAhead_.drop(below.beneath);  // what it did not use
    // The parent is needed again, for its next child or to climb on: from the
    // child's "..", which reaches any depth, checked by identity.
    if (!at(depth).holdsDirectory() && below.listing.holdsDirectory() &&
        (at(depth).reopenFromChild(below.listing) || reopenByKey(depth, &below.listing))) {
        hold(depth);
    }
    letGo(depth + 1);
}

// Lets the shallowest directories held go first (they are needed again
// last) until the walk is within its budget with `room` more; never the start,
// nor the one at `depth`, whose child is being opened. `room` as large as all
// that is held lets everything go that may go.
void Descent::releaseShallowest(std::size_t depth, std::size_t room) {
    const auto full = [&] {
        return held_ > 0 && (room >= held_ || (held_ + room > DescriptorBudget::minWalk &&
                                               DirectoryListing::openDirectories() + room > budget_.total()));
    };
    for (std::size_t j = std::max<std::size_t>(lowestHeld_, 1); full() && j < depth; ++j) {
        lowestHeld_ = j + 1;
        letGo(j, true);
    }
}

void Descent::requestAhead(std::size_t depth, std::vector<Child>& children, std::size_t from, std::size_t to,
                           int levelsBeneath) {
    if (!readAhead_.active()) return;
    unasked_.clear();
    for (std::size_t k = from; k < to && unasked_.size() < readAhead_.room(); ++k) {
        if (children[k].ticket == nullptr) unasked_.push_back(k);
    }
    readAhead_.request(
        at(depth).sharedDirectory(), level(depth).place, unasked_.size(), levelsBeneath,
        [&](std::size_t i) -> const std::string& { return children[unasked_[i]].name; },
        [&](std::size_t i) -> const std::string& { return children[unasked_[i]].path; },
        [&](std::size_t i) { return children[unasked_[i]].position; },
        [&](std::size_t i) { return linksFor(children[unasked_[i]].kind); },
        [&](std::size_t i) -> ReadAhead::Ticket& { return children[unasked_[i]].ticket; });
}

}  // namespace FileManager
