// SPDX-License-Identifier: MIT
#pragma once
// One search's visit of a tree: which directories are entered, in what order,
// and which hooks of the manager are called for each.
#include <string>
#include <unordered_set>
#include <vector>

#include "filemanager/FileMgr.h"
#include "filemanager/ReadAhead.h"
#include "filesys/DirectoryIdentity.h"
#include "filesys/DirectoryListing.h"

namespace FileManager {

class Walk {
public:
    explicit Walk(FileMgr& manager);

    /// Visits the directory at the full path `root` and everything beneath it.
    void run(const std::string& root);

private:
    void visit(const std::string& path, FileSys::DirectoryListing listing, int depth);
    void visitChildren(const std::string& path, FileSys::DirectoryListing& listing, int depth);
    bool admits(const FileSys::DirectoryListing& child, FileSys::EntryKind kind);

    FileMgr& manager_;
    /// Identities of the directories on the current walk, the start first.
    std::vector<FileSys::DirectoryIdentity> ancestors_;
    /// Identities of every directory entered in this search.
    std::unordered_set<FileSys::DirectoryIdentity, FileSys::DirectoryIdentityHash> entered_;
    FileSys::DirectoryIdentity start_{};
    /// Listings that still hold their directory open, so that a wide and deep
    /// tree cannot use up the process's descriptors.
    int heldDirectories_ = 0;
    /// Last member: its threads are joined before anything they could reach goes.
    ReadAhead readAhead_;
};

}  // namespace FileManager
