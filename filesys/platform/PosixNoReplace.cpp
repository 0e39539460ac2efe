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
        if (mkdirat(toDirectory, to, 0700) != 0) return false;
        if (renameat(fromDirectory, from, toDirectory, to) == 0) return true;
        return undo(toDirectory, to, AT_REMOVEDIR, errno == ENOTEMPTY ? EEXIST : errno);
    }
    if (linkat(fromDirectory, from, toDirectory, to, 0) == 0) {
        // The second name goes again where the first cannot: both as they were.
        if (unlinkat(fromDirectory, from, 0) == 0) return true;
        return undo(toDirectory, to, 0, errno);
    }
    const bool noLinks = errno == EPERM || errno == EMLINK || errno == ENOTSUP || errno == EOPNOTSUPP;
    if (!noLinks) return false;
    struct stat existing {};
    if (fstatat(toDirectory, to, &existing, AT_SYMLINK_NOFOLLOW) == 0) {
        errno = EEXIST;
        return false;
    }
    return errno == ENOENT && renameat(fromDirectory, from, toDirectory, to) == 0;
}

}  // namespace FileSys::Platform
