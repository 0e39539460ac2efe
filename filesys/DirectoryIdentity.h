// SPDX-License-Identifier: MIT
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>

namespace FileSys {

/// Identity of a directory on this machine: device and inode on POSIX, volume
/// serial number and file index on Windows. Two paths that reach the same
/// directory give equal identities.
/// \headerfile DirectoryIdentity.h <orvel/filesys/DirectoryIdentity.h>
struct DirectoryIdentity {
    std::uint64_t volume;  ///< the device (POSIX) or volume serial number (Windows)
    std::uint64_t index;   ///< the inode (POSIX) or file index (Windows)
};

/// Same volume and same index: the same directory.
///@{
inline bool operator==(const DirectoryIdentity& left, const DirectoryIdentity& right) {
    return left.volume == right.volume && left.index == right.index;
}
inline bool operator!=(const DirectoryIdentity& left, const DirectoryIdentity& right) { return !(left == right); }
///@}

/// Hashes an identity, for sets of the directories a walk has entered.
/// \headerfile DirectoryIdentity.h <orvel/filesys/DirectoryIdentity.h>
struct DirectoryIdentityHash {
    /// A hash that mixes both halves.
    std::size_t operator()(const DirectoryIdentity& identity) const {
        return std::hash<std::uint64_t>()(identity.index * 0x9E3779B97F4A7C15ull ^ identity.volume);
    }
};

}  // namespace FileSys
