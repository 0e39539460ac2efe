// SPDX-License-Identifier: MIT
// Standard output's lock on POSIX: the stream's own, as every write takes it.
#include <stdio.h>

#include "filesys/platform/Services.h"

namespace FileSys::Platform {

void lockStandardOutput() { flockfile(stdout); }

void unlockStandardOutput() { funlockfile(stdout); }

}  // namespace FileSys::Platform
