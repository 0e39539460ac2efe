// SPDX-License-Identifier: MIT
#pragma once
#include <cstddef>
#include <optional>

#include <orvel/filesys/EntryKind.h>
#include <orvel/filesys/StringList.h>

namespace FileManager {

/// How a search walks its tree, as one value: `FileMgr` holds one, its
/// setters change it, and each search hands it to the walk.
/// \headerfile WalkOptions.h <orvel/filemanager/WalkOptions.h>
struct WalkOptions {
    /// How many levels below the start are entered; none sets no limit.
    std::optional<int> maxDepth;
    /// Whether directory links are entered (by the link rules) and passed on.
    bool followLinks = true;
    /// Whether the walk stays on the start's device (POSIX) or volume (Windows).
    bool oneFileSystem = false;
    /// Threads that read listings ahead of the walk; none: the platform's default.
    std::optional<unsigned> readAheadThreads;
    /// Whether the manager's hooks only observe the tree: they change nothing
    /// in it, and `enter` answers from the path alone. Then listings beneath a
    /// directory may be read before `enter` is asked about it, and a listing a
    /// reader read is used as it is.
    bool hooksObserve = false;
    /// Whether the walk holds standard output's lock while a directory's `dir`
    /// and `file` hooks run, so that the lines they write take no lock each.
    bool holdStandardOutput = false;
    /// Wildcard patterns for the names of directories never entered nor opened
    /// (".git", "node_modules"); readers skip them too.
    FileSys::StringList prune;
    /// Whether each directory's files (within each pattern) and subdirectories
    /// come in byte order of their names, rather than the platform's order.
    bool sorted = false;
    /// For tests: the readers asked for start whatever cores the process may
    /// use (never more than eight).
    bool readersOnAnyMachine = false;
    /// For tests: the walk gives readers a while (a fifth of a second at most)
    /// to begin a listing it asked them for before it reads it itself, so
    /// that readers run also on a machine too busy to schedule them in time.
    bool readersFirst = false;
};

/// What a walk tells its manager while it runs.
/// \headerfile WalkOptions.h <orvel/filemanager/WalkOptions.h>
struct WalkProgress {
    /// The depth of the directory being visited (0: the start).
    int depth = 0;
    /// Directories that could not be listed so far.
    std::size_t unlisted = 0;
    /// Listings the walk took from its readers so far.
    std::size_t readAhead = 0;
    /// Set by a hook that asks the walk to stop: no hook is called after it.
    bool stopping = false;
    /// In `file`: whether the file handed over is a link, and to what.
    FileSys::LinkKind fileLink = FileSys::LinkKind::none;
    /// Whether the directory being visited was reached through a directory link.
    bool throughLink = false;
};

}  // namespace FileManager
