// SPDX-License-Identifier: MIT
// The rename that never replaces, in one step where the system has one, and
// with a link or a claimed directory where it has not.
#include "filesys/platform/PosixNoReplace.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#if defined(__linux__) && !defined(ORVEL_PORTABLE_POSIX)
#include <sys/syscall.h>
#endif

#include <cerrno>
#include <string>

namespace FileSys::Platform {
namespace {

// renameat2 without replacing: true when it moved; false with errno, ENOSYS
// or EINVAL where the kernel or the file system has no such rename.
bool renameNoReplace(int fromDirectory, const char* from, int toDirectory, const char* to) {
#if defined(__linux__) && !defined(ORVEL_PORTABLE_POSIX) && defined(SYS_renameat2)
    constexpr unsigned noReplace = 1;  // RENAME_NOREPLACE
    return syscall(SYS_renameat2, fromDirectory, from, toDirectory, to, noReplace) == 0;
#else
    (void)fromDirectory;
    (void)from;
    (void)toDirectory;
    (void)to;
    errno = ENOSYS;
    return false;
#endif
}

// The reason the system's own rename gives where a link or a claim failed
// with `reason`: it names another file system before a taken name (EXDEV
// where the entry at `to` lies elsewhere), and a file moved to a name with a
// trailing slash ENOTDIR where that name's directory exists.
int renameReason(int reason, const struct stat& source, int toDirectory, const char* to) {
    const std::string path(to);
    const std::size_t last = path.find_last_not_of('/');
    if (reason == EEXIST) {
        struct stat existing {};
        const bool elsewhere =
            fstatat(toDirectory, to, &existing, AT_SYMLINK_NOFOLLOW) == 0 && existing.st_dev != source.st_dev;
        return elsewhere ? EXDEV : EEXIST;
    }
    if (reason == ENOENT && !S_ISDIR(source.st_mode) && last != std::string::npos && last + 1 < path.size()) {
        const std::size_t slash = path.find_last_of('/', last);
        const std::string parent = slash == std::string::npos ? "." : path.substr(0, slash + 1);
        struct stat status {};
        if (fstatat(toDirectory, parent.c_str(), &status, 0) == 0 && S_ISDIR(status.st_mode)) return ENOTDIR;
    }
    return reason;
}

bool failWith(int reason) {
    errno = reason;
    return false;
}

// Fails with `reason` once what the failed attempt made at `to` is gone.
bool undo(int toDirectory, const char* to, int flags, int reason) {
    unlinkat(toDirectory, to, flags);
    errno = reason;
    return false;
}

}  // namespace

bool renameWithoutReplacing(int fromDirectory, const char* from, int toDirectory, const char* to, Renameat renameat) {
    if (renameNoReplace(fromDirectory, from, toDirectory, to)) return true;
    if (errno != ENOSYS && errno != EINVAL && errno != ENOTSUP && errno != EOPNOTSUPP) return false;
    struct stat status {};
    if (fstatat(fromDirectory, from, &status, AT_SYMLINK_NOFOLLOW) != 0) return false;
    if (S_ISDIR(status.st_mode)) {
        // The claim is replaced only while it is empty: a directory someone
        // filled there meanwhile makes the rename fail, as a taken name.
        if (mkdirat(toDirectory, to, 0700) != 0) return failWith(renameReason(errno, status, toDirectory, to));
        if (renameat(fromDirectory, from, toDirectory, to) == 0) return true;
        return undo(toDirectory, to, AT_REMOVEDIR, errno == ENOTEMPTY ? EEXIST : errno);
    }
    if (linkat(fromDirectory, from, toDirectory, to, 0) == 0) {
        // The second name goes again where the first cannot: both as they were.
        if (unlinkat(fromDirectory, from, 0) == 0) return true;
        return undo(toDirectory, to, 0, errno);
    }
    // No link here (a file system without hard links, or protected_hardlinks
    // refusing a link to another user's file): a look, then the rename.
    const bool noLinks = errno == EPERM || errno == EMLINK || errno == ENOTSUP || errno == EOPNOTSUPP;
    if (!noLinks) return failWith(renameReason(errno, status, toDirectory, to));
    struct stat existing {};
    if (fstatat(toDirectory, to, &existing, AT_SYMLINK_NOFOLLOW) == 0) {
        return failWith(renameReason(EEXIST, status, toDirectory, to));
    }
    return errno == ENOENT && renameat(fromDirectory, from, toDirectory, to) == 0;
}

}  // namespace FileSys::Platform
