// SPDX-License-Identifier: MIT
#pragma once
// The POSIX copy, with the choice of its temporary file and the system calls
// whose failures matter open to tests.
#include "filesys/platform/Win32Api.h"

namespace FileSys::Platform {

/// Where a copy is written before it takes the target's place.
enum class CopyTemporary {
    unnamedWherePossible,  ///< an unnamed file (O_TMPFILE), else a named one
    named,                 ///< always a hidden file named after the target, beside it
};

/// The calls through which the copy finishes its temporary and puts it in
/// place, so that a test can make each fail; and a look at the temporary once
/// its bytes are written, before it gets its final mode.
struct CopyCalls {
    int (*fdatasync)(int fd);
    int (*close)(int fd);
    int (*renameat)(int fromDirectory, const char* from, int toDirectory, const char* to);
    void (*written)(int fd);
};

/// The system's own calls.
const CopyCalls& systemCopyCalls();

/// CopyFileA with the temporary of the given kind, through `calls`.
BOOL copyFileThrough(const char* existingFileName, const char* newFileName, BOOL failIfExists, CopyTemporary kind,
                     const CopyCalls& calls = systemCopyCalls());

/// Takes, at once, the lock a live copy holds on its named temporary (`fd`
/// open for writing): true when it was free.
bool lockTemporary(int fd);

/// The hidden name of a copy's temporary beside the target `name` (the
/// `index`th, for copies of one target at once): the next copy of that target
/// finds a leftover by this name.
std::string temporaryNameFor(const std::string& name, int index);

}  // namespace FileSys::Platform
