// SPDX-License-Identifier: MIT
#pragma once
// Which directories a walk enters, by their identity: never one on the walk
// already (a loop made by a bind mount), never one on another file system
// where the walk keeps to one, and a directory link only while the directory
// it leads to was not entered yet. So each directory is entered at most twice
// (once by its real entry, once by a link), and a walk ends on any graph.
#include <algorithm>
#include <cstdint>
#include <optional>
#include <vector>

#include "filemanager/IdentitySet.h"
#include "filesys/DirectoryIdentity.h"
#include "filesys/EntryKind.h"

namespace FileManager {

class Admission {
public:
    /// Rules for a walk from the directory `start`, kept to its volume where `oneFileSystem`.
    Admission(const FileSys::DirectoryIdentity& start, bool oneFileSystem)
        : start_(start), oneFileSystem_(oneFileSystem) {
        entered_.insert(start);
    }

    /// What the rules say of a directory.
    enum class Verdict { enter, onTheWalk, otherFileSystem, alreadyEntered };

    /// Whether a directory met as `kind` with this identity is entered (and,
    /// when it is, noted as entered), and if not, why. One whose identity is
    /// unknown cannot be opened at all, and is let in to be reported as
    /// unreadable.
    Verdict admits(const std::optional<FileSys::DirectoryIdentity>& identity, FileSys::EntryKind kind) {
        if (!identity) return Verdict::enter;
        if (std::find(onTheWalk_.begin(), onTheWalk_.end(), *identity) != onTheWalk_.end()) return Verdict::onTheWalk;
        if (oneFileSystem_ && identity->volume != start_.volume) return Verdict::otherFileSystem;
        const bool first = entered_.insert(*identity);
        return first || kind == FileSys::EntryKind::directory ? Verdict::enter : Verdict::alreadyEntered;
    }

    /// The directories on the walk now, from the start down: pushed as one is
    /// visited, popped when its subtree is done.
    std::vector<FileSys::DirectoryIdentity>& onTheWalk() { return onTheWalk_; }

private:
    const FileSys::DirectoryIdentity start_;
    const bool oneFileSystem_;
    std::vector<FileSys::DirectoryIdentity> onTheWalk_;
    IdentitySet entered_;
};

}  // namespace FileManager
