// SPDX-License-Identifier: MIT
#pragma once
// The POSIX copy, with the choice of its temporary file open to tests.
#include "filesys/platform/Platform.h"

namespace FileSys::Platform {

/// Where a copy is written before it takes the target's place.
enum class CopyTemporary {
    unnamedWherePossible,  ///< an unnamed file (O_TMPFILE), else a named one
    named,                 ///< always a hidden file of its own name beside the target
};

/// CopyFileA with the temporary of the given kind.
BOOL copyFileThrough(const char* existingFileName, const char* newFileName, BOOL failIfExists, CopyTemporary kind);

}  // namespace FileSys::Platform
