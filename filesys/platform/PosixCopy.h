// SPDX-License-Identifier: MIT
#pragma once
// The POSIX copy, with the choice of its temporary file and the system calls
// whose failures matter open to tests.
#include "filesys/platform/PosixTemporary.h"
#include "filesys/platform/Services.h"
#include "filesys/platform/Win32Api.h"

namespace FileSys::Platform {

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

/// beginReplacement with a temporary of the given kind.
ReplacementHandle beginReplacementWith(const std::string& target, CopyTemporary kind, std::error_code& reason);

}  // namespace FileSys::Platform
