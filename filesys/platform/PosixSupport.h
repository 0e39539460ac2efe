// SPDX-License-Identifier: MIT
#pragma once
// Small pieces the POSIX backend's files share: a descriptor's one owner, the
// place a path reaches at any length, the "." and ".." test, a directory's
// identity from its status, and whose clock stamps its changes.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "filesys/DirectoryIdentity.h"
#include "filesys/platform/OpenDirectory.h"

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

/// Where a call on a path reaches what the path names: a directory and a name
/// in it, for the `*at` calls. A path the system takes whole (shorter than
/// PATH_MAX) is the current directory's (AT_FDCWD) and the path itself, and
/// nothing is opened. A longer one is reached as the walk reaches its start:
/// its directory part opened one component at a time, each from the one
/// before (links on the way followed, as the system follows them), that last
/// directory held, and the name its last component with the separators after
/// it, which the system reads there as at the end of a whole path. Every
/// POSIX call of a path goes this one way beyond PATH_MAX.
class PathPlace {
public:
    explicit PathPlace(const std::string& path);
    /// False, with errno, where a directory on the way could not be opened.
    explicit operator bool() const { return reached_; }
    int directory() const { return held_.get() >= 0 ? held_.get() : AT_FDCWD; }
    const char* name() const { return name_.c_str(); }
    /// The last component, without the separators after it ("" for a root).
    std::string lastName() const;
    /// The directory that holds the last component, opened anew with
    /// `flags`; -1 with errno where it cannot be.
    int openHolder(int flags) const;

private:
    Descriptor held_;
    std::string name_;
    bool reached_ = true;
};

/// Opens `path` with `flags` (and `mode`, for a file it makes) at any length,
/// through its `PathPlace`; -1 with errno where it cannot.
int openAnyLength(const std::string& path, int flags, mode_t mode = 0);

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

#if defined(__linux__) && !defined(ORVEL_PORTABLE_POSIX)
/// The kernel's own record of an entry, as getdents64 fills a buffer with
/// them: Linux gives a directory's entries many per call, with no stream to
/// set up (which would cost a status query and two descriptor calls).
struct KernelEntry {
    std::uint64_t inode;
    std::int64_t offset;
    unsigned short length;
    unsigned char type;
    char name[1];
};
#endif

}  // namespace FileSys::Platform
