// SPDX-License-Identifier: MIT
#pragma once
// Removing a tree, as `Directory::removeAll` does it. Internal: not installed.
#include <string>
#include <system_error>
#include <vector>

#include "filesys/detail/HeldDirectories.h"
#include "filesys/platform/Services.h"

namespace FileSys::Detail {

/// The steps of a removal besides the engine's, so that a test can make one
/// fail: a directory's names read.
struct RemovalCalls {
    std::error_code (*readNames)(const Platform::OpenDirectory& directory, std::vector<Platform::NamedEntry>& out);
    const DescentCalls* descent;
};

/// The system's own steps.
const RemovalCalls& systemRemovalCalls();

/// Removes `path` and everything beneath it, as platform/Services.h
/// describes, as a post-order descent on the held-directory engine from the
/// platform's single steps: the operand's parent opened once, its last
/// component taken as written; every directory opened from its held parent
/// without following a link and emptied, then removed from it.
Platform::RemovalReport removeTree(const std::string& path, Platform::BeforeOpening beforeOpening = nullptr,
                                   void* context = nullptr, bool crossFileSystems = false,
                                   const RemovalCalls& calls = systemRemovalCalls());

}  // namespace FileSys::Detail
