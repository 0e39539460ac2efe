// SPDX-License-Identifier: MIT
// Single-step directory and file operations on POSIX, each acting on the
// entry from the place its path reaches (at any length).
#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "filesys/platform/PosixNoReplace.h"
#include "filesys/platform/PosixSupport.h"
#include "filesys/platform/Services.h"
#include "filesys/platform/Win32Api.h"

namespace FileSys::Platform {

namespace {

constexpr int holderFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOCTTY;

// Whether the directory `directoryFd` lists both `one` and `other` exactly: on
// a file system that folds case or normalizes names, two spellings may reach
// one entry, which the listing shows once, as it was made.
bool listsBoth(int directoryFd, const std::string& one, const std::string& other) {
    Descriptor streamFd(fcntl(directoryFd, F_DUPFD_CLOEXEC, 0));
    DIR* stream = streamFd.get() < 0 ? nullptr : fdopendir(streamFd.get());
    if (stream == nullptr) return false;
    streamFd.release();  // the stream owns it now
    bool sawOne = false;
    bool sawOther = false;
    while (const dirent* entry = readdir(stream)) {
        sawOne = sawOne || one == entry->d_name;
        sawOther = sawOther || other == entry->d_name;
    }
    closedir(stream);
    return sawOne && sawOther;
}

// Whether `from` and `to` are two entries (two names of one file), not one
// entry spelled twice: in two directories, or both listed in one.
bool twoEntries(const PathPlace& from, const PathPlace& to) {
    const Descriptor fromHolder(from.openHolder(holderFlags));
    const Descriptor toHolder(to.openHolder(holderFlags));
    struct stat fromDirectory {};
    struct stat toDirectory {};
    if (fromHolder.get() < 0 || toHolder.get() < 0 || fstat(fromHolder.get(), &fromDirectory) != 0 ||
        fstat(toHolder.get(), &toDirectory) != 0) {
        return false;
    }
    if (identityOf(fromDirectory) != identityOf(toDirectory)) return true;
    const std::string fromName = from.lastName();
    const std::string toName = to.lastName();
    return fromName != toName && listsBoth(fromHolder.get(), fromName, toName);
}

// rename(2) does nothing where both names are links of one file (POSIX asks
// that of it) and leaves both; a move leaves the new name alone, so the old
// one goes then, once it is proven to be another entry than the new one. An
// old name that names nothing now, or another file, is a move done.
BOOL finishMove(const PathPlace& from, const PathPlace& to) {
    struct stat left {};
    struct stat moved {};
    if (fstatat(from.directory(), from.name(), &left, AT_SYMLINK_NOFOLLOW) != 0) return TRUE;
    if (fstatat(to.directory(), to.name(), &moved, AT_SYMLINK_NOFOLLOW) != 0) return TRUE;
    const bool oneFile = left.st_dev == moved.st_dev && left.st_ino == moved.st_ino;
    if (!oneFile || S_ISDIR(left.st_mode) || left.st_nlink < 2 || !twoEntries(from, to)) return TRUE;
    return unlinkat(from.directory(), from.name(), 0) == 0 ? TRUE : FALSE;
}

}  // namespace

BOOL CreateDirectoryA(const char* pathName, void*) {
    if (pathName == nullptr) return FALSE;
    const PathPlace place(pathName);
    return place && mkdirat(place.directory(), place.name(), 0777) == 0 ? TRUE : FALSE;
}

BOOL RemoveDirectoryA(const char* pathName) {
    if (pathName == nullptr) return FALSE;
    const PathPlace place(pathName);
    return place && unlinkat(place.directory(), place.name(), AT_REMOVEDIR) == 0 ? TRUE : FALSE;
}

BOOL DeleteFileA(const char* fileName) {
    if (fileName == nullptr) return FALSE;
    const PathPlace place(fileName);
    struct stat status {};
    if (!place || fstatat(place.directory(), place.name(), &status, AT_SYMLINK_NOFOLLOW) != 0) return FALSE;
    if (S_ISDIR(status.st_mode)) {
        errno = EISDIR;
        return FALSE;
    }
    return unlinkat(place.directory(), place.name(), 0) == 0 ? TRUE : FALSE;
}

BOOL MoveFileExA(const char* existingFileName, const char* newFileName, DWORD flags) {
    if (existingFileName == nullptr || newFileName == nullptr) {
        errno = ENOENT;
        return FALSE;
    }
    const PathPlace from(existingFileName);
    if (!from) return FALSE;
    const PathPlace to(newFileName);
    if (!to) return FALSE;
    if ((flags & MOVEFILE_REPLACE_EXISTING) == 0) {
        return renameWithoutReplacing(from.directory(), from.name(), to.directory(), to.name(), ::renameat) ? TRUE
                                                                                                            : FALSE;
    }
    if (renameat(from.directory(), from.name(), to.directory(), to.name()) != 0) return FALSE;
    return finishMove(from, to);
}

// rename(2) itself refuses a directory over a file; a read-only file is
// replaced, as the permissions of its directory allow.
BOOL moveEntry(const char* from, const char* to, DWORD flags) { return MoveFileExA(from, to, flags); }

}  // namespace FileSys::Platform
