// SPDX-License-Identifier: MIT
#pragma once
// One search's visit of a tree: which directories are entered, in what order,
// and which hooks of the manager are called for each.
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "filemanager/DescriptorBudget.h"
#include "filemanager/FileMgr.h"
#include "filemanager/IdentitySet.h"
#include "filemanager/ReadAhead.h"
#include "filemanager/WalkOptions.h"
#include "filesys/Directory.h"
#include "filesys/DirectoryListing.h"

namespace FileManager {

class Walk {
public:
    /// A walk for `manager`'s hooks and patterns, by `options`, that keeps the
    /// depth of the directory it visits and the count of those it could not
    /// list in `progress`. `entersEverything` says
    /// that the manager's `enter` lets every subdirectory in (it is the
    /// library's own), so that listings beneath may be read before it is asked.
    Walk(FileMgr& manager, const WalkOptions& options, WalkProgress& progress, bool entersEverything);

    /// Visits the directory at the full path `root` (opened as `given`, the
    /// path as the caller gave it, where the full path is too long to open)
    /// and everything beneath it.
    void run(const std::string& root, const std::string& given);

private:
    /// A subdirectory that `enter` let in: where it is and what it was listed as.
    struct Child {
        std::string name;
        std::string path;
        FileSys::EntryKind kind;
        ReadAhead::Ticket ticket = nullptr;
    };
    /// One directory on the current walk: its listing and its children.
    struct Frame {
        FileSys::DirectoryListing listing;
        /// What a reader asked for beneath it, when it was read ahead.
        ReadAhead::BeneathTickets beneath;
        std::vector<Child> children;
        std::size_t childCount = 0;  // children[0, childCount) are this visit's
    };

    void visit(std::size_t depth);
    void reportFiles(const FileSys::DirectoryListing& listing);
    void gatherChildren(Frame& frame, std::size_t depth);
    void askAhead(Frame& frame, std::size_t depth);
    bool open(Frame& parent, Child& child, Frame& into, bool mayDescend, std::size_t depth);
    void read(const Frame& parent, const Child& child, FileSys::DirectoryListing::Links links, bool keepOpen,
              FileSys::DirectoryListing& into, std::size_t depth);
    bool admits(const FileSys::DirectoryListing& child, FileSys::EntryKind kind);
    void releaseShallowest(std::size_t depth, std::size_t room);
    Frame& frameAt(std::size_t depth);

    FileMgr& manager_;
    const WalkOptions options_;
    WalkProgress& progress_;
    std::vector<FileSys::FilePattern> patterns_;
    /// The patterns that need the matcher, and the names each matched, reused.
    std::vector<std::size_t> matched_;
    std::vector<std::vector<std::size_t>> matches_;
    std::string name_;             // the name handed to `file`, reused
    std::vector<Child*> unasked_;  // children without a ticket, reused
    const bool entersEverything_;
    /// The directories on the current walk, the start first; reused by depth.
    std::vector<std::unique_ptr<Frame>> frames_;
    std::vector<FileSys::DirectoryIdentity> onTheWalk_;
    IdentitySet entered_;
    FileSys::DirectoryIdentity start_{};
    DescriptorBudget budget_;
    std::size_t held_ = 0;        // frames whose directory is open
    std::size_t lowestHeld_ = 0;  // no frame above this depth is open
    /// Last member: its readers are joined before anything they could reach goes.
    ReadAhead readAhead_;
};

}  // namespace FileManager
