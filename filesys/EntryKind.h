// SPDX-License-Identifier: MIT
#pragma once
#include <cstdint>

namespace FileSys {

/// What a directory entry is, as a walk needs to know it.
enum class EntryKind : unsigned char {
    file,           ///< anything that is not a directory (a link to a file, a broken link included)
    directory,      ///< a real subdirectory
    directoryLink,  ///< a link (symbolic link, junction) that leads to a directory
};

/// Where one entry's name lies in a listing's run of names, and its kind.
/// \headerfile EntryKind.h <orvel/filesys/EntryKind.h>
struct ListedEntry {
    std::uint32_t offset;  ///< where the name starts
    std::uint32_t length;  ///< its length in bytes
    EntryKind kind;        ///< what the entry is
};

}  // namespace FileSys
