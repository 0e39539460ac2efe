// SPDX-License-Identifier: MIT
#include "filesys/StandardOutput.h"

#include "filesys/platform/Services.h"

namespace FileSys {

StandardOutputHold::StandardOutputHold() { Platform::lockStandardOutput(); }

StandardOutputHold::~StandardOutputHold() { Platform::unlockStandardOutput(); }

}  // namespace FileSys
