// SPDX-License-Identifier: MIT
#include "filemanager/Walk.h"

#include <algorithm>

#include "filemanager/ChildPath.h"
#include "filesys/StandardOutput.h"

namespace FileManager {
namespace {

using FileSys::DirectoryListing;
using FileSys::EntryKind;

// Keeps a directory on the walk's list while its subtree is visited, also
// when a hook throws.
class OnTheWalk {
public:
    // The identity is optional: a listing without one adds nothing to the list, and `pushed_`
    // remembers that, so the destructor takes off only what this object put on.
    OnTheWalk(std::vector<FileSys::DirectoryIdentity>& walk, const std::optional<FileSys::DirectoryIdentity>& id)
        : walk_(walk), pushed_(id.has_value()) {
        if (pushed_) walk_.push_back(*id);
    }
    // A copy would pop the same entry a second time, and so take an ancestor off the list.
    OnTheWalk(const OnTheWalk&) = delete;
    OnTheWalk& operator=(const OnTheWalk&) = delete;
    ~OnTheWalk() {
        // The last entry is this object's own, because the scopes nest exactly as the recursive
        // visits do.
        if (pushed_) walk_.pop_back();
    }

private:
    std::vector<FileSys::DirectoryIdentity>& walk_;
    bool pushed_;
};

// Where the manager asks for it, standard output is held for a directory's
// `dir` and `file` calls: the lines they write take no lock each (the C
// library locks the stream for every write once a second thread exists, and
// that lock was a fifth of the walk's thread). Let go of before anything the
// walk may wait for, and before the hooks that decide (`enter`).
class OutputHeld {
public:
    explicit OutputHeld(bool hold) {
        if (hold) held_.emplace();
    }

private:
    std::optional<FileSys::StandardOutputHold> held_;
};

}  // namespace

Walk::Walk(FileMgr& manager, const WalkOptions& options, WalkProgress& progress)
    : manager_(manager),
      options_(options),
      progress_(progress),
      budget_(ReadAhead::readersFor(options.readAheadThreads, options.readersOnAnyMachine)),
      readAhead_(budget_.readers(), budget_, options.readersFirst),
      descent_(options_, readAhead_, budget_) {
    for (const std::string& pattern : manager.patternList()) patterns_.emplace_back(pattern);
    for (const std::string& pattern : options.prune) prune_.add(pattern);
    matches_.resize(patterns_.size());
    for (std::size_t p = 0; p < patterns_.size(); ++p) {
        if (patterns_[p].matchesInMemory() && !patterns_[p].matchesEveryName()) matched_.push_back(p);
    }
}

// Frames are held by pointer, so a reference to one stays valid when a deeper visit makes
// `frames_` grow; `visit` keeps such a reference across its recursion.
Walk::Frame& Walk::frameAt(std::size_t depth) {
    while (frames_.size() <= depth) frames_.push_back(std::make_unique<Frame>());
    return *frames_[depth];
}

void Walk::run(const std::string& root, const std::string& given) {
    const DirectoryListing& start = descent_.start(root, given);
    admission_.emplace(start.identity().value_or(FileSys::DirectoryIdentity{0, 0}), options_.oneFileSystem);
    ReadAhead::Beneath beneath;
    // Where the hooks only observe, what lies beneath may be read before
    // `enter` is asked; the declarative prune keeps readers out all the same.
    beneath.everySubdirectory = options_.hooksObserve;
    if (options_.oneFileSystem && start.identity()) beneath.volume = start.identity()->volume;
    beneath.prune = &prune_;
    beneath.sorted = options_.sorted;
    readAhead_.lookBeneath(beneath);
    visit(0, false);
    progress_.readAhead += descent_.readAheadCount();
}

// `throughLink`: the directory was reached through a directory link.
void Walk::visit(std::size_t depth, bool throughLink) {
    const DirectoryListing& listing = descent_.at(depth);
    const OnTheWalk onTheWalk(admission_->onTheWalk(), listing.identity());
    backAt(depth, throughLink);
    {
        const OutputHeld held(options_.holdStandardOutput);
        manager_.dir(listing.path());
        if (progress_.stopping) return;
        if (listing.good()) reportFiles(listing);
    }
    if (progress_.stopping) return;
    if (!listing.good()) {
        ++progress_.unlisted;
        manager_.unreadable(listing.path(), listing.error());
        return;
    }
    reportUnknownKinds(listing);
    if (progress_.stopping) return;
    if (options_.maxDepth && static_cast<int>(depth) >= *options_.maxDepth) {
        skipAll(depth, SkipReason::depthLimit);
        return;
    }
    gatherChildren(depth);
    if (progress_.stopping) return;
    Frame& frame = frameAt(depth);
    const int levelsBeneath = options_.maxDepth ? std::max(0, *options_.maxDepth - static_cast<int>(depth) - 1) : -1;
    // The first child is needed at once, and read here; the others, where no
    // reader asked for them already, are asked for.
    if (frame.childCount > 1) descent_.requestAhead(depth, frame.children, 1, frame.childCount, levelsBeneath);
    const bool mayDescend = levelsBeneath != 0;
    for (std::size_t k = 0; k < frame.childCount; ++k) {
        Descent::Child& child = frame.children[k];
        if (!descent_.open(depth, child, mayDescend)) {
            skip(child.path, SkipReason::linkNotFollowed);  // a link stands there now
        } else {
            switch (admission_->admits(descent_.at(depth + 1).identity(), child.kind)) {
                case Admission::Verdict::enter:
                    visit(depth + 1, throughLink || child.kind == EntryKind::directoryLink);
                    backAt(depth, throughLink);
                    break;
                case Admission::Verdict::onTheWalk: skip(child.path, SkipReason::onTheWalk); break;
                case Admission::Verdict::otherFileSystem: skip(child.path, SkipReason::otherFileSystem); break;
                case Admission::Verdict::alreadyEntered: skip(child.path, SkipReason::linkTargetEntered); break;
            }
        }
        descent_.leave(depth);
        if (progress_.stopping) return;
    }
}

// The files of each pattern in turn, in the listing's order (by name, where
// the walk is sorted). The names are matched in one pass for every pattern
// that needs a matcher at all.
void Walk::reportFiles(const DirectoryListing& listing) {
    if (!listing.hasLinks()) return reportFilesOf<false>(listing);
    // What `fileLink` says holds only inside `file`.
    struct Unset {
        WalkProgress& progress;
        ~Unset() { progress.fileLink = FileSys::LinkKind::none; }
    } unset{progress_};
    reportFilesOf<true>(listing);
}

// The same, where `withLinks` says whether any entry is a link to tell the
// hooks of (most directories hold none, and pay nothing for it).
template <bool withLinks>
void Walk::reportFilesOf(const DirectoryListing& listing) {
    for (const std::size_t p : matched_) matches_[p].clear();
    if (!matched_.empty()) {
        for (std::size_t i = 0; i < listing.size(); ++i) {
            if (listing.kind(i) != EntryKind::file) continue;
            const std::string_view name = listing.name(i);
            for (const std::size_t p : matched_) {
                if (patterns_[p].matches(name)) matches_[p].push_back(i);
            }
        }
        if (options_.sorted) {
            for (const std::size_t p : matched_) sortByName(listing, matches_[p]);
        }
    }
    for (std::size_t p = 0; p < patterns_.size(); ++p) {
        const FileSys::FilePattern& pattern = patterns_[p];
        if (!pattern.matchesInMemory()) {
            searched_ = FileSys::Directory::listFiles(listing.path(), pattern.text());
            if (options_.sorted) std::sort(searched_.begin(), searched_.end());
            for (const std::string& name : searched_) {
                // The system's search gives names alone; a link's kind is the listing's.
                if constexpr (withLinks) {
                    progress_.fileLink = FileSys::LinkKind::none;
                    for (std::size_t i = 0; i < listing.size(); ++i) {
                        if (listing.name(i) == name) progress_.fileLink = listing.link(i);
                    }
                }
                manager_.file(name);
                if (progress_.stopping) return;
            }
        } else if (pattern.matchesEveryName() && !options_.sorted) {
            for (std::size_t i = 0; i < listing.size(); ++i) {
                if (listing.kind(i) != EntryKind::file) continue;
                name_.assign(listing.name(i));
                if constexpr (withLinks) progress_.fileLink = listing.link(i);
                manager_.file(name_);
                if (progress_.stopping) return;
            }
        } else {
            std::vector<std::size_t>* indices = &matches_[p];
            if (pattern.matchesEveryName()) {
                everyFile_.clear();
                for (std::size_t i = 0; i < listing.size(); ++i) {
                    if (listing.kind(i) == EntryKind::file) everyFile_.push_back(i);
                }
                sortByName(listing, everyFile_);
                indices = &everyFile_;
            }
            for (const std::size_t i : *indices) {
                name_.assign(listing.name(i));
                if constexpr (withLinks) progress_.fileLink = listing.link(i);
                manager_.file(name_);
                if (progress_.stopping) return;
            }
        }
    }
}

// An entry whose kind the listing could not learn is neither a file nor a
// directory to the walk: it is said unreadable, with the reason, in the
// order of the directory's other calls.
void Walk::reportUnknownKinds(const DirectoryListing& listing) {
    if (!listing.hasUnknownKinds()) return;
    order_.clear();
    for (std::size_t i = 0; i < listing.size(); ++i) {
        if (listing.kind(i) == EntryKind::unknown) order_.push_back(i);
    }
    if (options_.sorted) sortByName(listing, order_);
    for (const std::size_t i : order_) {
        name_.assign(listing.name(i));
        joinChildPath(listing.path(), name_, skippedPath_);
        ++progress_.unlisted;
        manager_.unreadable(skippedPath_, listing.kindError(i));
        if (progress_.stopping) return;
    }
}

// The depth and the way of the directory at `depth`, for the hooks of its
// visit (also after a subdirectory's visit came back to it).
void Walk::backAt(std::size_t depth, bool throughLink) {
    progress_.depth = static_cast<int>(depth);
    progress_.throughLink = throughLink;
}

// The subdirectories of `listing`, into `order_`, in the order the walk takes them.
void Walk::subdirectoryOrder(const DirectoryListing& listing) {
    order_.clear();
    for (std::size_t i = 0; i < listing.size(); ++i) {
        if (FileSys::leadsToDirectory(listing.kind(i))) order_.push_back(i);
    }
    if (options_.sorted) sortByName(listing, order_);
}

void Walk::skip(const std::string& path, SkipReason reason) {
    // The test is here so that callers may report a skip right after a hook that has asked to
    // stop.
    if (!progress_.stopping) manager_.skipped(path, reason);
}

// Every subdirectory of the directory at `depth`, skipped for `reason` (a
// directory link where links are not followed, for that).
void Walk::skipAll(std::size_t depth, SkipReason reason) {
    const DirectoryListing& listing = descent_.at(depth);
    subdirectoryOrder(listing);
    for (std::size_t position = 0; position < order_.size() && !progress_.stopping; ++position) {
        const std::size_t i = order_[position];
        const EntryKind kind = listing.kind(i);
        name_.assign(listing.name(i));
        joinChildPath(listing.path(), name_, skippedPath_);
        const bool refused = kind == EntryKind::directoryLink && !options_.followLinks;
        skip(skippedPath_, refused ? SkipReason::linkNotFollowed : reason);
    }
}

void Walk::sortByName(const DirectoryListing& listing, std::vector<std::size_t>& indices) const {
    // Only indices move; the listing stays as it is. The order is by bytes, so `B` comes before
    // `a`.
    std::sort(indices.begin(), indices.end(),
              [&](std::size_t left, std::size_t right) { return listing.name(left) < listing.name(right); });
}

// Asks `enter` about each subdirectory, after the directory's files and
// before any of them is visited: so nothing is read of one it keeps out. A
// name the declarative prune holds is not even asked about.
void Walk::gatherChildren(std::size_t depth) {
    const DirectoryListing& listing = descent_.at(depth);
    ReadAhead::BeneathTickets& asked = descent_.beneath(depth);  // in the listing's order
    Frame& frame = frameAt(depth);
    frame.childCount = 0;
    order_.clear();
    for (std::size_t i = 0; i < listing.size(); ++i) {
        if (FileSys::leadsToDirectory(listing.kind(i))) order_.push_back(i);
    }
    if (options_.sorted) sortByName(listing, order_);
    for (std::size_t position = 0; position < order_.size(); ++position) {
        const std::size_t i = order_[position];
        const std::string_view name = listing.name(i);
        if (frame.children.size() == frame.childCount) frame.children.emplace_back();
        Descent::Child& child = frame.children[frame.childCount];
        child.name.assign(name);
        joinChildPath(listing.path(), child.name, child.path);
        child.kind = listing.kind(i);
        child.position = static_cast<std::uint32_t>(position);
        child.ticket = nullptr;
        if (child.kind == EntryKind::directoryLink && !options_.followLinks) {
            skip(child.path, SkipReason::linkNotFollowed);
            if (progress_.stopping) break;
            continue;
        }
        if (!prune_.empty() && prune_.prunes(name)) {
            skip(child.path, SkipReason::pruned);
            if (progress_.stopping) break;
            continue;
        }
        const auto ticket = std::lower_bound(asked.begin(), asked.end(), i,
                                             [](const auto& entry, std::size_t index) { return entry.first < index; });
        if (ticket != asked.end() && ticket->first == i) {
            child.ticket = ticket->second;
            ticket->second = nullptr;
        }
        progress_.depth = static_cast<int>(depth);
        if (manager_.enter(child.path)) {
            ++frame.childCount;
        } else {
            if (child.ticket != nullptr) readAhead_.drop(child.ticket);
            child.ticket = nullptr;
            skip(child.path, SkipReason::pruned);
        }
        if (progress_.stopping) break;
    }
    readAhead_.drop(asked);
}

}  // namespace FileManager
