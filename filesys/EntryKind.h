// SPDX-License-Identifier: MIT
#pragma once
#include <cstdint>

namespace FileSys {

/// What a directory entry is, as a walk needs to know it.
enum class EntryKind : unsigned char {
    file,           ///< anything that is not a directory (a link to a file, a broken link included)
    directory,      ///< a real subdirectory
    directoryLink,  ///< a link (symbolic link, junction) that leads to a directory
    unknown,        ///< neither can be told: the query that would tell failed (`DirectoryListing::kindError`)
};

/// Whether an entry of this kind is a directory, or a link that leads to one.
inline constexpr bool leadsToDirectory(EntryKind kind) {
    // One comparison: directory and directoryLink are the two values after file.
    return static_cast<unsigned>(kind) - 1u < 2u;
}

/// Whether an entry is a link (a symbolic link; on Windows also a junction),
/// and if so what it leads to once followed.
enum class LinkKind : unsigned char {
    none,         ///< not a link
    toFile,       ///< a link that leads to something that is not a directory
    toDirectory,  ///< a link that leads to a directory
    toNothing,    ///< a link that leads nowhere: its target is missing, or links loop
};

/// Where one entry's name lies in a listing's run of names, its kind, and
/// the link it is.
/// \headerfile EntryKind.h <orvel/filesys/EntryKind.h>
struct ListedEntry {
    std::uint32_t offset;  ///< where the name starts
    std::uint32_t length;  ///< its length in bytes
    EntryKind kind;        ///< what the entry is
    LinkKind link;         ///< whether it is a link, and to what
    std::uint16_t reason;  ///< for `EntryKind::unknown`, the system's error number (in the padding: no room taken)
};

}  // namespace FileSys
