// SPDX-License-Identifier: MIT
// Single-step directory and file operations on POSIX.
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>
#if defined(__linux__) && !defined(ORVEL_PORTABLE_POSIX)
#include <sys/syscall.h>
#endif

#include <cerrno>

#include "filesys/platform/Win32Api.h"

namespace FileSys::Platform {

BOOL CreateDirectoryA(const char* pathName, void*) {
    return pathName != nullptr && mkdir(pathName, 0777) == 0 ? TRUE : FALSE;
}

BOOL RemoveDirectoryA(const char* pathName) { return pathName != nullptr && rmdir(pathName) == 0 ? TRUE : FALSE; }

BOOL DeleteFileA(const char* fileName) {
    struct stat status {};
    if (fileName == nullptr || lstat(fileName, &status) != 0) return FALSE;
    if (S_ISDIR(status.st_mode)) {
        errno = EISDIR;
        return FALSE;
    }
    return unlink(fileName) == 0 ? TRUE : FALSE;
}

namespace {

// rename(2) that fails where the new name is taken, in one step: true when it
// moved; false with errno, ENOSYS or EINVAL where the kernel or the file
// system has no such rename.
bool renameWithoutReplacing(const char* from, const char* to) {
#if defined(__linux__) && !defined(ORVEL_PORTABLE_POSIX) && defined(SYS_renameat2)
    constexpr unsigned noReplace = 1;  // RENAME_NOREPLACE
    return syscall(SYS_renameat2, AT_FDCWD, from, AT_FDCWD, to, noReplace) == 0;
#else
    (void)from;
    (void)to;
    errno = ENOSYS;
    return false;
#endif
}

}  // namespace

BOOL MoveFileExA(const char* existingFileName, const char* newFileName, DWORD flags) {
    if (existingFileName == nullptr || newFileName == nullptr) {
        errno = ENOENT;
        return FALSE;
    }
    if ((flags & MOVEFILE_REPLACE_EXISTING) != 0) return rename(existingFileName, newFileName) == 0 ? TRUE : FALSE;
    if (renameWithoutReplacing(existingFileName, newFileName)) return TRUE;
    const int refused = errno;
    if (refused != ENOSYS && refused != EINVAL && refused != ENOTSUP) return FALSE;
    // No such rename here. A file gets a second name, then loses the first.
    // A directory claims the new name with an empty directory of its own,
    // which rename replaces (it replaces no directory that holds anything).
    struct stat status {};
    if (lstat(existingFileName, &status) != 0) return FALSE;
    if (S_ISDIR(status.st_mode)) {
        if (mkdir(newFileName, 0700) != 0) return FALSE;
        if (rename(existingFileName, newFileName) == 0) return TRUE;
        const int reason = errno == ENOTEMPTY ? EEXIST : errno;  // someone filled the claim meanwhile
        rmdir(newFileName);
        errno = reason;
        return FALSE;
    }
    if (linkat(AT_FDCWD, existingFileName, AT_FDCWD, newFileName, 0) != 0) return FALSE;
    if (unlink(existingFileName) != 0) {
        const int reason = errno;
        unlink(newFileName);
        errno = reason;
        return FALSE;
    }
    return TRUE;
}

}  // namespace FileSys::Platform
