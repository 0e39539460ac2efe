// SPDX-License-Identifier: MIT
#include "filemanager/Walk.h"

#include <algorithm>
#include <chrono>

#include "filemanager/ChildPath.h"
#include "filesys/Path.h"

namespace FileManager {
namespace {

using FileSys::DirectoryListing;
using FileSys::EntryKind;
using Links = DirectoryListing::Links;

// Entries of a directory whose read time tells whether reads wait for the disk.
constexpr std::size_t smallDirectory = 64;

// A real directory is opened as one: a link that stands there now is not
// followed unless the link rules say so. A directory link is followed.
Links linksFor(EntryKind kind) { return kind == EntryKind::directory ? Links::refuse : Links::follow; }

// Keeps a directory on the walk's list while its subtree is visited, also
// when a hook throws.
class OnTheWalk {
public:
    OnTheWalk(std::vector<FileSys::DirectoryIdentity>& walk, const std::optional<FileSys::DirectoryIdentity>& id)
        : walk_(walk), pushed_(id.has_value()) {
        if (pushed_) walk_.push_back(*id);
    }
    OnTheWalk(const OnTheWalk&) = delete;
    OnTheWalk& operator=(const OnTheWalk&) = delete;
    ~OnTheWalk() {
        if (pushed_) walk_.pop_back();
    }

private:
    std::vector<FileSys::DirectoryIdentity>& walk_;
    bool pushed_;
};

unsigned readersWanted(const WalkOptions& options) {
    return std::min(options.readAheadThreads.value_or(defaultReadAheadThreads()), ReadAhead::hardMaximum);
}

}  // namespace

Walk::Walk(FileMgr& manager, const WalkOptions& options, WalkProgress& progress, bool entersEverything)
    : manager_(manager),
      options_(options),
      progress_(progress),
      entersEverything_(entersEverything),
      budget_(DescriptorBudget::forSearch(readersWanted(options))),
      readAhead_(budget_.readers, !options.readAheadThreads) {
    for (const std::string& pattern : manager.patternList()) patterns_.emplace_back(pattern);
    matches_.resize(patterns_.size());
    for (std::size_t p = 0; p < patterns_.size(); ++p) {
        if (patterns_[p].matchesInMemory() && !patterns_[p].matchesEveryName()) matched_.push_back(p);
    }
}

Walk::Frame& Walk::frameAt(std::size_t depth) {
    while (frames_.size() <= depth) frames_.push_back(std::make_unique<Frame>());
    return *frames_[depth];
}

void Walk::run(const std::string& root, const std::string& given) {
    Frame& start = frameAt(0);
    start.listing = DirectoryListing::read(root, given);
    held_ = start.listing.holdsDirectory() ? 1 : 0;
    lowestHeld_ = 0;
    if (const auto identity = start.listing.identity()) {
        start_ = *identity;
        entered_.insert(*identity);
    }
    ReadAhead::Beneath beneath;
    beneath.everySubdirectory = entersEverything_;
    if (options_.oneFileSystem) beneath.volume = start_.volume;
    readAhead_.lookBeneath(beneath);
    visit(0);
}

void Walk::visit(std::size_t depth) {
    Frame& frame = frameAt(depth);
    const DirectoryListing& listing = frame.listing;
    const OnTheWalk onTheWalk(onTheWalk_, listing.identity());
    progress_.depth = static_cast<int>(depth);
    manager_.dir(listing.path());
    if (!listing.good()) {
        ++progress_.unlisted;
        manager_.unreadable(listing.path(), listing.error());
        return;
    }
    reportFiles(listing);
    if (options_.maxDepth && static_cast<int>(depth) >= *options_.maxDepth) return;
    gatherChildren(frame, depth);
    if (frame.childCount > 1) askAhead(frame, depth);
    const bool mayDescend = !options_.maxDepth || static_cast<int>(depth) + 1 < *options_.maxDepth;
    for (std::size_t k = 0; k < frame.childCount; ++k) {
        Frame& next = frameAt(depth + 1);
        if (open(frame, frame.children[k], next, mayDescend, depth)) visit(depth + 1);
        readAhead_.drop(next.beneath);  // what it did not use
        // The parent is needed again for the next child: from the child's
        // ".." where the budget let it go, which reaches any depth.
        if (k + 1 < frame.childCount && !frame.listing.holdsDirectory() && frame.listing.reopen(&next.listing)) {
            ++held_;
            lowestHeld_ = std::min(lowestHeld_, depth);
        }
        if (next.listing.holdsDirectory()) {
            next.listing.release();
            --held_;
        }
    }
}

// The files of each pattern in turn, in the listing's order. The names are
// matched in one pass for every pattern that needs a matcher at all.
void Walk::reportFiles(const DirectoryListing& listing) {
    for (const std::size_t p : matched_) matches_[p].clear();
    if (!matched_.empty()) {
        for (std::size_t i = 0; i < listing.size(); ++i) {
            if (listing.kind(i) != EntryKind::file) continue;
            const std::string_view name = listing.name(i);
            for (const std::size_t p : matched_) {
                if (patterns_[p].matches(name)) matches_[p].push_back(i);
            }
        }
    }
    for (std::size_t p = 0; p < patterns_.size(); ++p) {
        const FileSys::FilePattern& pattern = patterns_[p];
        if (!pattern.matchesInMemory()) {
            for (const std::string& name : FileSys::Directory::listFiles(listing.path(), pattern.text())) {
                manager_.file(name);
            }
        } else if (pattern.matchesEveryName()) {
            for (std::size_t i = 0; i < listing.size(); ++i) {
                if (listing.kind(i) != EntryKind::file) continue;
                name_.assign(listing.name(i));
                manager_.file(name_);
            }
        } else {
            for (const std::size_t i : matches_[p]) {
                name_.assign(listing.name(i));
                manager_.file(name_);
            }
        }
    }
}

// Asks `enter` about each subdirectory, after the directory's files and
// before any of them is visited: so nothing is read of one it keeps out.
void Walk::gatherChildren(Frame& frame, std::size_t depth) {
    const DirectoryListing& listing = frame.listing;
    frame.childCount = 0;
    auto asked = frame.beneath.begin();  // in the listing's order
    for (std::size_t i = 0; i < listing.size(); ++i) {
        const EntryKind kind = listing.kind(i);
        if (kind == EntryKind::file || (kind == EntryKind::directoryLink && !options_.followLinks)) continue;
        if (frame.children.size() == frame.childCount) frame.children.emplace_back();
        Child& child = frame.children[frame.childCount];
        child.name.assign(listing.name(i));
        joinChildPath(listing.path(), child.name, child.path);
        child.kind = kind;
        child.ticket = nullptr;
        while (asked != frame.beneath.end() && asked->first < i) ++asked;
        if (asked != frame.beneath.end() && asked->first == i) {
            child.ticket = asked->second;
            asked->second = nullptr;
        }
        progress_.depth = static_cast<int>(depth);
        if (manager_.enter(child.path)) {
            ++frame.childCount;
        } else if (child.ticket != nullptr) {
            readAhead_.drop(child.ticket);
        }
    }
    readAhead_.drop(frame.beneath);
}

// The first child is needed at once, and read here; the others, where no
// reader asked for them already, are asked for.
void Walk::askAhead(Frame& frame, std::size_t depth) {
    if (!readAhead_.active()) return;
    unasked_.clear();
    for (std::size_t k = 1; k < frame.childCount && unasked_.size() < readAhead_.room(); ++k) {
        if (frame.children[k].ticket == nullptr) unasked_.push_back(&frame.children[k]);
    }
    const int levelsBeneath = options_.maxDepth ? std::max(0, *options_.maxDepth - static_cast<int>(depth) - 1) : -1;
    readAhead_.request(
        unasked_.size(), levelsBeneath, [&](std::size_t i) -> const std::string& { return unasked_[i]->path; },
        [&](std::size_t i) { return linksFor(unasked_[i]->kind); },
        [&](std::size_t i) -> ReadAhead::Ticket& { return unasked_[i]->ticket; });
}

bool Walk::open(Frame& parent, Child& child, Frame& next, bool mayDescend, std::size_t depth) {
    DirectoryListing& into = next.listing;
    const ReadAhead::Ticket ticket = child.ticket;
    child.ticket = nullptr;
    bool confirmed = false;
    if (readAhead_.take(ticket, into, next.beneath)) {
        // Held only where it has subdirectories to open from it.
        const bool hold = mayDescend && into.hasSubdirectories();
        if (hold) releaseShallowest(depth, budget_.walk);
        confirmed = parent.listing.confirmChild(into, child.name, linksFor(child.kind), hold);
        if (!confirmed) readAhead_.drop(next.beneath);  // asked for by what the listing was
    }
    if (!confirmed) {
        if (mayDescend) releaseShallowest(depth, budget_.walk);
        read(parent, child, linksFor(child.kind), mayDescend, into, depth);
        if (into.error() == DirectoryListing::refusedLink()) {
            // A link stands where a directory was listed: it is taken for the
            // link it is now.
            if (!options_.followLinks) return false;
            child.kind = EntryKind::directoryLink;
            read(parent, child, Links::follow, mayDescend, into, depth);
        }
        if (into.holdsDirectory() && !into.hasSubdirectories()) into.release();
    }
    if (into.holdsDirectory()) {
        ++held_;
        lowestHeld_ = std::min(lowestHeld_, depth + 1);
        if (held_ > budget_.walk) {
            // Over budget by this one: the parent goes instead, to be opened
            // again from the child's ".." (a link's ".." is elsewhere, so a
            // link lets go of itself and its children are read by path).
            DirectoryListing& spare = child.kind == EntryKind::directory ? parent.listing : into;
            if (spare.holdsDirectory()) {
                spare.release();
                --held_;
            }
        }
    }
    if (admits(into, child.kind)) return true;
    if (into.holdsDirectory()) {
        into.release();
        --held_;
    }
    return false;
}

// Reads a child; where the process has run out of descriptors (the hooks may
// hold many), everything the walk can let go of goes, and it tries once more.
void Walk::read(const Frame& parent, const Child& child, Links links, bool keepOpen, DirectoryListing& into,
                std::size_t depth) {
    const auto started = std::chrono::steady_clock::now();
    parent.listing.readChild(child.name, child.path, links, keepOpen, into);
    // A small directory that takes long to read waited for the disk (a large
    // one may just be large).
    if (into.size() < smallDirectory) readAhead_.noteOwnRead(std::chrono::steady_clock::now() - started);
    if (!DirectoryListing::outOfDescriptors(into.error())) return;
    releaseShallowest(depth, 1);
    parent.listing.readChild(child.name, child.path, links, keepOpen, into);
}

bool Walk::admits(const DirectoryListing& child, EntryKind kind) {
    const auto identity = child.identity();
    // A directory that cannot even be opened is reported as unreadable.
    if (!identity) return true;
    if (std::find(onTheWalk_.begin(), onTheWalk_.end(), *identity) != onTheWalk_.end()) return false;
    if (options_.oneFileSystem && identity->volume != start_.volume) return false;
    const bool first = entered_.insert(*identity);
    return first || kind == EntryKind::directory;
}

// Lets the shallowest directories held go first (they are needed again
// last) until fewer than `room` are held; never the one at `depth`, whose
// child is being opened.
void Walk::releaseShallowest(std::size_t depth, std::size_t room) {
    for (std::size_t j = lowestHeld_; held_ >= room && j < depth; ++j) {
        lowestHeld_ = j + 1;
        DirectoryListing& listing = frames_[j]->listing;
        if (!listing.holdsDirectory()) continue;
        listing.release();
        --held_;
    }
}

}  // namespace FileManager
