// SPDX-License-Identifier: MIT
#pragma once

namespace FileSys {

/// What a directory entry is, as a walk needs to know it.
enum class EntryKind : unsigned char {
    file,           ///< anything that is not a directory (a link to a file, a broken link included)
    directory,      ///< a real subdirectory
    directoryLink,  ///< a link (symbolic link, junction) that leads to a directory
};

}  // namespace FileSys
