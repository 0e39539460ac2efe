// SPDX-License-Identifier: MIT
#pragma once
#include <cstddef>
#include <optional>

namespace FileManager {

/// How a search walks its tree, as one value: `FileMgr` holds one, its
/// setters change it, and each search hands it to the walk.
struct WalkOptions {
    /// How many levels below the start are entered; none sets no limit.
    std::optional<int> maxDepth;
    /// Whether directory links are entered (by the link rules) and passed on.
    bool followLinks = true;
    /// Whether the walk stays on the start's device (POSIX) or volume (Windows).
    bool oneFileSystem = false;
    /// Threads that read listings ahead of the walk; none: the platform's default.
    std::optional<unsigned> readAheadThreads;
};

/// What a walk tells its manager while it runs.
struct WalkProgress {
    /// The depth of the directory being visited (0: the start).
    int depth = 0;
    /// Directories that could not be listed so far.
    std::size_t unlisted = 0;
};

}  // namespace FileManager
