// SPDX-License-Identifier: MIT
#pragma once
// One search's visit of a tree: which directories are entered, in what order,
// and which hooks of the manager are called for each. What is opened, held
// and trusted is the descent's business; which directories a walk enters by
// their identity, the admission's.
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "filemanager/Admission.h"
#include "filemanager/Descent.h"
#include "filemanager/FileMgr.h"
#include "filemanager/NamePrune.h"
#include "filemanager/ReadAhead.h"
#include "filemanager/WalkOptions.h"
#include "filesys/Directory.h"
#include "filesys/DirectoryListing.h"
#include "filesys/detail/DescriptorBudget.h"

namespace FileManager {

using FileSys::Detail::DescriptorBudget;

class Walk {
public:
    /// A walk for `manager`'s hooks and patterns, by `options`, that keeps the
    /// depth of the directory it visits and the count of those it could not
    /// list in `progress`.
    Walk(FileMgr& manager, const WalkOptions& options, WalkProgress& progress);

    /// Visits the directory at the full path `root` (opened as `given`, the
    /// path as the caller gave it, where the full path is too long to open)
    /// and everything beneath it.
    void run(const std::string& root, const std::string& given);

private:
    /// The subdirectories of one directory on the walk that `enter` let in.
    struct Frame {
        std::vector<Descent::Child> children;
        std::size_t childCount = 0;  // children[0, childCount) are this visit's
    };

    void visit(std::size_t depth, bool throughLink);
    void sortByName(const FileSys::DirectoryListing& listing, std::vector<std::size_t>& indices) const;
    void skip(const std::string& path, SkipReason reason);
    void skipAll(std::size_t depth, SkipReason reason);
    void reportFiles(const FileSys::DirectoryListing& listing);
    template <bool withLinks>
    void reportFilesOf(const FileSys::DirectoryListing& listing);
    void reportUnknownKinds(const FileSys::DirectoryListing& listing);
    void subdirectoryOrder(const FileSys::DirectoryListing& listing);
    void backAt(std::size_t depth, bool throughLink);
    void gatherChildren(std::size_t depth);
    Frame& frameAt(std::size_t depth);

    FileMgr& manager_;
    const WalkOptions options_;
    WalkProgress& progress_;
    std::vector<FileSys::FilePattern> patterns_;
    NamePrune prune_;
    /// The patterns that need the matcher, and the names each matched, reused.
    std::vector<std::size_t> matched_;
    std::vector<std::vector<std::size_t>> matches_;
    std::string name_;                    // the name handed to `file`, reused
    std::vector<std::size_t> everyFile_;  // a sorted walk's files, reused
    std::vector<std::size_t> order_;      // the subdirectories in the order asked, reused
    std::string skippedPath_;             // the path handed to `skipped` at the depth limit, reused
    FileSys::StringList searched_;        // names the system's search gave, reused
    std::vector<std::unique_ptr<Frame>> frames_;
    std::optional<Admission> admission_;
    /// Members go in the reverse of their order here. The descent refers to
    /// the read-ahead and the budget, and the read-ahead to the budget, so
    /// each is declared after what it refers to and goes before it. The
    /// descent goes while the readers may still run: its directories are
    /// shared, a request refers to its parent weakly (a parent gone, it goes
    /// by path) and a reader holds a share of the one it reads from, so none
    /// is closed under a reader; the readers are joined when the read-ahead
    /// goes.
    DescriptorBudget budget_;
    ReadAhead readAhead_;
    Descent descent_;
};

}  // namespace FileManager
