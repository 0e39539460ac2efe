// SPDX-License-Identifier: MIT
#pragma once
// The walk's use of the held-directory engine (filesys/detail/HeldDirectories.h,
// whose map of rules holds here too), and what reading ahead adds to it: the
// tickets of what readers were asked for, and whether a listing a reader read
// may be trusted. What it keeps beside the engine's rules, and where:
//
// - No link is followed that the settings refuse: a real directory is opened
//   with no link followed in its last component (and readers' `readEntry`,
//   with `LastLink::refuse`); a link met there is taken for the link it is now
//   (`open`).
// - A listing read by a reader is used only where it lies inside the tree:
//   opened from its parent, or confirmed from the parent where it was read by
//   path (`trusted`); what it holds open the engine holds from then on.
// - A pruned directory is never opened: nothing is opened that the walk did
//   not pass to `open` or to `requestAhead`, and readers skip pruned names.
// - A change a hook makes is never missed: where hooks may change the tree, a
//   listing read ahead is used only where one call shows it current, and the
//   stamps must be able to tell: last changed long enough before the read, on
//   a file system that stamps by the process's clock (`trusted`; readers ask
//   the file system in `readEntry`).
//
// On Windows every directory is opened by its path (nothing stays open but
// the path), and a path is checked by identity before it is read: a junction
// swapped in between the check and the read would be followed. The README
// says so among the walk's promises.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "filemanager/ReadAhead.h"
#include "filemanager/WalkOptions.h"
#include "filesys/DirectoryListing.h"
#include "filesys/EntryKind.h"
#include "filesys/detail/DescriptorBudget.h"
#include "filesys/detail/HeldDirectories.h"
#include "filesys/detail/OpenListing.h"

namespace FileManager {

using FileSys::Detail::DescriptorBudget;

class Descent {
public:
    /// A subdirectory to be opened: its name in its parent, its full path, its
    /// kind as listed (a link swapped in changes it), its position among its
    /// parent's subdirectories in the walk's order, and what a reader was
    /// asked for it.
    struct Child {
        std::string name;
        std::string path;
        FileSys::EntryKind kind;
        std::uint32_t position = 0;
        ReadAhead::Ticket ticket = nullptr;
    };

    Descent(const WalkOptions& options, ReadAhead& readAhead, const DescriptorBudget& budget);

    /// Reads the start, at the full path `root` (opened as `given`, the path as
    /// the caller gave it, where the full path is too long to open), at depth 0.
    FileSys::DirectoryListing& start(const std::string& root, const std::string& given);
    /// The listing at `depth` (0: the start).
    FileSys::DirectoryListing& at(std::size_t depth) { return level(depth).read.listing(); }
    /// What readers read beneath the listing at `depth`, when a reader read it.
    ReadAhead::BeneathTickets& beneath(std::size_t depth) { return level(depth).beneath; }

    /// Opens `child` of the directory at `depth` into depth + 1: the listing a
    /// reader read, where it can be trusted, else read here. `mayDescend`: its
    /// own subdirectories may be opened later. False where a link now stands
    /// there and links are not followed (nothing to visit).
    bool open(std::size_t depth, Child& child, bool mayDescend);
    /// Done with the directory at depth + 1: the one at `depth` is held again
    /// where it was let go (its children or its parents' need it), and the
    /// one below it goes.
    void leave(std::size_t depth);

    /// Asks readers for the children `[from, to)` of the directory at `depth`
    /// that have no ticket yet.
    void requestAhead(std::size_t depth, std::vector<Child>& children, std::size_t from, std::size_t to,
                      int levelsBeneath);

    /// How many listings were taken from readers, so far.
    std::size_t readAheadCount() const { return readAhead_.delivered(); }

private:
    struct Level {
        FileSys::Detail::OpenListing read;  // its listing; what a reader held open, until the engine holds it
        ReadAhead::BeneathTickets beneath;
        ReadAhead::Place place;  // its place in the walk's order
    };

    Level& level(std::size_t depth) { return depth < levels_.size() ? *levels_[depth] : newLevels(depth); }
    Level& newLevels(std::size_t depth);
    bool holds(std::size_t depth) const { return depth < held_.size() && held_.held(depth) != nullptr; }
    bool trusted(std::size_t depth, const Child& child, bool hold, FileSys::Detail::SharedDirectory& open);
    void read(std::size_t depth, const Child& child, FileSys::Platform::LastLink lastLink, bool keepOpen);
    void adopt(std::size_t depth, const Child& child, FileSys::Detail::SharedDirectory open);

    const WalkOptions& options_;
    ReadAhead& readAhead_;
    FileSys::Detail::HeldDirectories held_;
    std::vector<std::unique_ptr<Level>> levels_;
    std::vector<std::size_t> unasked_;  // reused by requestAhead
};

}  // namespace FileManager
