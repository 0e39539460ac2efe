// SPDX-License-Identifier: MIT
#pragma once
// The only code that opens, holds, confirms, lets go of and opens again the
// directories of a walk, for the walk itself and (through the requests it
// hands them) for its readers, within the one descriptor budget. The rules it
// keeps, and where:
//
// - No link is followed that the settings refuse: a real directory is opened
//   with no link followed in its last component (`readChild`, and readers'
//   `readEntry`, with `Links::refuse`); a link met there is taken for the
//   link it is now (`open`).
// - Never outside the tree: a directory is opened from its parent, held open
//   (`readChild`, readers' `readEntry`); where the parent was let go, it is
//   opened again only where it still is the same directory, by its identity
//   (`ensureHeld`), and a listing read by path is used only once it is
//   confirmed from the parent (`trusted`).
// - Nothing lost for want of a descriptor: the shallowest directories go
//   first beyond the budget (`releaseShallowest`), the start stays held, and
//   one let go is reached again by climbing the ".." links of what is held
//   below it, each step checked by identity, else by its names down from
//   what is held above it, else by the key kept when it was let go (a Linux
//   file handle, which reaches it also under a mount that came to cover it,
//   where the process may use it), else by path (`leave`, `ensureHeld`,
//   `reopenByKey`); where the process runs out, everything that can go goes
//   and the open is tried again (`read`).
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
    FileSys::DirectoryListing& at(std::size_t depth) { return level(depth).listing; }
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
        FileSys::DirectoryListing listing;
        ReadAhead::BeneathTickets beneath;
        std::string name;        // its name in the level above
        std::string wayBack;     // its key, kept when it was let go for the budget
        ReadAhead::Place place;  // its place in the walk's order
    };

    Level& level(std::size_t depth) { return depth < levels_.size() ? *levels_[depth] : newLevels(depth); }
    Level& newLevels(std::size_t depth);
    bool trusted(std::size_t depth, const Child& child, bool hold);
    void read(std::size_t depth, const Child& child, FileSys::DirectoryListing::Links links, bool keepOpen);
    bool ensureHeld(std::size_t depth);
    bool reopenByKey(std::size_t depth, const FileSys::DirectoryListing* below);
    void hold(std::size_t depth);
    void letGo(std::size_t depth, bool neededAgain = false);
    void releaseShallowest(std::size_t depth, std::size_t room);
    bool withinBudget() const;

    const WalkOptions& options_;
    ReadAhead& readAhead_;
    const DescriptorBudget& budget_;
    std::vector<std::unique_ptr<Level>> levels_;
    std::vector<std::size_t> unasked_;  // reused by requestAhead
    std::size_t held_ = 0;              // levels whose directory is open
    std::size_t lowestHeld_ = 0;        // no level above this one is open, but the start
};

}  // namespace FileManager
