// SPDX-License-Identifier: MIT
#pragma once
// Small pieces the POSIX backend's files share: a descriptor's one owner, the
// "." and ".." test, a directory's identity from its status, and whose clock
// stamps its changes.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>

#include "filesys/DirectoryIdentity.h"
#include "filesys/OpenDirectory.h"

namespace FileSys::Platform {

/// An open directory made of the descriptor `fd` (of a directory), which it
/// owns from now on and counts among those open; null for -1.
DirectoryHandle adoptDirectory(int fd);
/// The descriptor an open directory holds.
int descriptorOf(const OpenDirectory& directory);

/// Owns one descriptor and closes it when it goes.
class Descriptor {
public:
    explicit Descriptor(int fd = -1) : fd_(fd) {}
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    Descriptor(Descriptor&& other) noexcept : fd_(other.release()) {}
    Descriptor& operator=(Descriptor&& other) noexcept {
        if (this != &other) reset(other.release());
        return *this;
    }
    ~Descriptor() { closeNow(); }
    int get() const { return fd_; }
    /// Gives the descriptor up without closing it.
    int release() {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }
    void reset(int fd) {
        closeNow();
        fd_ = fd;
    }
    /// Closes now; false when close reported an error (the data may be lost).
    bool closeNow() {
        const bool ok = fd_ < 0 || close(fd_) == 0;
        fd_ = -1;
        return ok;
    }

private:
    int fd_;
};

/// True for the names "." and "..", which every directory lists.
inline bool isDotEntry(const char* name) {
    return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

/// Device and inode: what tells one directory from another.
inline DirectoryIdentity identityOf(const struct stat& status) {
    return {static_cast<std::uint64_t>(status.st_dev), static_cast<std::uint64_t>(status.st_ino)};
}

/// Whether the file system holding the open directory `directoryFd` stamps
/// its changes by this machine's clock, in ticks of two seconds at most, so
/// that a change after a read shows in the stamp (PosixClock.cpp).
bool stampsFollowTheProcessClock(int directoryFd);

}  // namespace FileSys::Platform
