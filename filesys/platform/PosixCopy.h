// SPDX-License-Identifier: MIT
#pragma once
// The POSIX copy, with the choice of its temporary file and the system calls
// whose failures matter open to tests.
#include "filesys/platform/PosixTemporary.h"
#include "filesys/platform/Services.h"
#include "filesys/platform/Win32Api.h"

namespace FileSys::Platform {

/// The calls through which the copy and the save look at their target and
/// finish their temporary and put it in place, so that a test can make each
/// fail; a look at the temporary once its bytes are written, before it gets
/// its final mode; and the moment after the look at the target, before
/// anything is made beside it, so that a test can change the tree then.
struct CopyCalls {
    int (*fdatasync)(int fd);
    int (*close)(int fd);
    int (*renameat)(int fromDirectory, const char* from, int toDirectory, const char* to);
    void (*written)(int fd);
    LookAt fstatat;        ///< the look at the target in its directory
    int (*fsync)(int fd);  ///< the target's directory, after a save's rename
    void (*looked)();      ///< right after the look at the target
    LockCall lock;         ///< a named temporary's, while it is written
};

/// The system's own calls.
const CopyCalls& systemCopyCalls();

/// CopyFileA with the temporary of the given kind, through `calls`.
BOOL copyFileThrough(const char* existingFileName, const char* newFileName, BOOL failIfExists, CopyTemporary kind,
                     const CopyCalls& calls = systemCopyCalls());

/// beginReplacement with a temporary of the given kind, through `calls`
/// (kept until the replacement is committed or discarded).
ReplacementHandle beginReplacementWith(const std::string& target, CopyTemporary kind, std::error_code& reason,
                                       const CopyCalls& calls = systemCopyCalls());

}  // namespace FileSys::Platform
