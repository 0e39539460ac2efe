// SPDX-License-Identifier: MIT
#pragma once
#include <memory>

#include <orvel/filesys/Export.h>

namespace FileSys::Platform {

/// A directory kept open so that its subdirectories are opened from it, not by
/// resolving its path again: a descriptor on POSIX; on Windows, which opens
/// every directory by path, its full path. Each platform backend defines it.
class OpenDirectory;

/// Closes what an OpenDirectory holds (exported: the walk's library lets go
/// of the directories it holds).
struct ORVEL_FILESYS_EXPORT CloseDirectory {
    void operator()(OpenDirectory* directory) const noexcept;
};

/// The one owner of an open directory.
using DirectoryHandle = std::unique_ptr<OpenDirectory, CloseDirectory>;

}  // namespace FileSys::Platform
