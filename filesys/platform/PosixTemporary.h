// SPDX-License-Identifier: MIT
#pragma once
// The temporaries a copy or a replacement writes beside a target before they
// take its place in one rename: an unnamed file where the system has them,
// else one of the target's hidden names, locked while it is written, so that
// the next writer of the same target can tell a killed writer's leftover from
// a live writer's file or anything of the user's.
#include <sys/stat.h>

#include <string>

#include "filesys/platform/PosixNoReplace.h"
#include "filesys/platform/PosixSupport.h"

namespace FileSys::Platform {

/// Where a copy is written before it takes the target's place.
enum class CopyTemporary {
    unnamedWherePossible,  ///< an unnamed file (O_TMPFILE), else a named one
    named,                 ///< always a hidden file named after the target, beside it
};

/// The directory part and the name of a path, as the kernel splits them.
struct Placement {
    std::string directory;
    std::string name;
};
Placement placementOf(const std::string& path);

/// The look at an entry of a held directory (fstatat, or a test's stand-in).
using LookAt = int (*)(int directoryFd, const char* name, struct stat* status, int flags);

/// Where a write onto a path lands: the directory that holds it, opened once,
/// and its name there. A link in the last component is followed to the entry
/// it names, each step from the directory held before it, so that nothing is
/// looked up twice by path: whoever swaps a directory on the way meanwhile
/// changes nothing of what this operation acts on.
struct HeldTarget {
    Descriptor directory;
    std::string name;  ///< empty where the path names a directory itself ("dir/")
    bool exists = false;
    struct stat status {};  ///< what is there, where something is
};

/// Opens the directory of `path` (at any length, as `PathPlace` reaches it)
/// and looks at its entry, through `look`.
/// False with errno where the directory cannot be opened, where a link leads
/// nowhere (ENOENT) or in circles (ELOOP), and where the look fails for any
/// reason but "nothing there": an entry that cannot be looked at is never
/// taken for a missing one.
bool holdTarget(const char* path, HeldTarget& target, LookAt look = ::fstatat);

/// Gives the open file `fd` the owner and group of `status` where this process
/// may, else the group alone where it may.
void giveOwnerOf(const struct stat& status, int fd);

/// Whether two statuses are of one file.
bool sameFile(const struct stat& one, const struct stat& other);

/// Takes, without waiting, the lock a live writer holds on its temporary (`write`:
/// an exclusive one, on a descriptor open for writing): one per open file, so
/// that threads of one process exclude each other as processes do.
bool lockAtOnce(int fd, bool write);
/// The same, exclusive: true when it was free.
bool lockTemporary(int fd);

/// A writer's own file: unnamed while it is written, where the file system
/// allows it, or one of the target's hidden names from the start (locked).
struct Temporary {
    Descriptor fd;
    std::string name;  ///< empty while unnamed
};

/// The lock a named temporary takes while it is written (a test may make it fail).
using LockCall = bool (*)(int fd);

/// Makes a temporary of `kind` for the entry `target` of the directory, mode
/// 0600, a named one locked through `lock`. False with errno where none could
/// be made; a file it made and could not lock (no locks on that file system)
/// is gone again.
bool makeTemporary(int directoryFd, const std::string& target, CopyTemporary kind, Temporary& temporary,
                   LockCall lock = lockTemporary);

/// Gives an unnamed file the name `name` in the directory; fails if it exists.
bool linkUnnamed(int fd, int directoryFd, const std::string& name);

/// Gives a complete unnamed temporary a hidden name of its own (with a random
/// part) for the moment before its rename over the target; a named one keeps
/// its name.
bool nameTemporary(Temporary& temporary, int directoryFd, const std::string& target);

/// Puts the named temporary in place under `name`: without replacing anything
/// when asked to fail if it exists (`renameWithoutReplacing`), else in one
/// rename over the old file.
bool moveIntoPlace(const Temporary& temporary, int directoryFd, const std::string& name, bool failIfExists,
                   Renameat renameat);

/// The hidden name of a temporary beside the target `name` (the `index`th,
/// for writers of one target at once): the next writer of that target finds a
/// leftover by this name.
std::string temporaryNameFor(const std::string& name, int index);

}  // namespace FileSys::Platform
