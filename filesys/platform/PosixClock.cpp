// SPDX-License-Identifier: MIT
// Whose clock stamps a file system's changes. The walk trusts a directory's
// stamp only where a later change must show in it: the file system stamps by
// this machine's clock, at a tick of no more than two seconds. A network file
// system takes its server's clock, FUSE whatever its daemon says, FAT and
// exFAT local times that a time-zone setting shifts; those, and any file
// system this list does not know, cannot vouch for a listing.
#include <sys/stat.h>

#include <cstdint>

#if defined(__linux__) && !defined(ORVEL_PORTABLE_POSIX)
#include <sys/vfs.h>
#define ORVEL_FILE_SYSTEM_MAGIC 1
#elif defined(__APPLE__) || defined(__FreeBSD__) || defined(__OpenBSD__)
#include <sys/mount.h>
#include <sys/param.h>
#include <cstring>
#define ORVEL_FILE_SYSTEM_NAME 1
#endif

#include "filesys/platform/PosixSupport.h"

namespace FileSys::Platform {

#if defined(ORVEL_FILE_SYSTEM_MAGIC)
bool stampsFollowTheProcessClock(int directoryFd) {
    struct statfs system {};
    if (fstatfs(directoryFd, &system) != 0) return false;
    // The magic number is a signed word on some 32-bit systems.
    switch (static_cast<std::uint32_t>(system.f_type)) {
        case 0xEF53:      // ext2, ext3, ext4
        case 0x58465342:  // XFS
        case 0x9123683E:  // Btrfs
        case 0x01021994:  // tmpfs
        case 0x858458F6:  // ramfs
        case 0xF2F52010:  // F2FS
        case 0x2FC12FC1:  // ZFS
        case 0xCA451A4E:  // bcachefs
        case 0x794C7630:  // overlayfs: changes land in its upper, local layer
        case 0x73717368:  // squashfs, read-only
        case 0xE0F5E1E2:  // EROFS, read-only
            return true;
        default: return false;
    }
}
#elif defined(ORVEL_FILE_SYSTEM_NAME)
bool stampsFollowTheProcessClock(int directoryFd) {
    struct statfs system {};
    if (fstatfs(directoryFd, &system) != 0) return false;
    for (const char* local : {"apfs", "hfs", "ufs", "ffs", "zfs", "tmpfs"}) {
        if (std::strcmp(system.f_fstypename, local) == 0) return true;
    }
    return false;
}
#else
bool stampsFollowTheProcessClock(int) { return false; }
#endif

}  // namespace FileSys::Platform
