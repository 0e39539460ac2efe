// SPDX-License-Identifier: MIT
// Single-step directory and file operations on POSIX.
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "filesys/platform/PosixNoReplace.h"
#include "filesys/platform/Services.h"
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

BOOL MoveFileExA(const char* existingFileName, const char* newFileName, DWORD flags) {
    if (existingFileName == nullptr || newFileName == nullptr) {
        errno = ENOENT;
        return FALSE;
    }
    if ((flags & MOVEFILE_REPLACE_EXISTING) != 0) return rename(existingFileName, newFileName) == 0 ? TRUE : FALSE;
    return renameWithoutReplacing(AT_FDCWD, existingFileName, AT_FDCWD, newFileName, ::renameat) ? TRUE : FALSE;
}

// rename(2) itself refuses a directory over a file; a read-only file is
// replaced, as the permissions of its directory allow.
BOOL moveEntry(const char* from, const char* to, DWORD flags) { return MoveFileExA(from, to, flags); }

}  // namespace FileSys::Platform
