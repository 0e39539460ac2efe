// SPDX-License-Identifier: MIT
#pragma once
// Standard output held by one thread while it writes a run of lines (for the
// libraries' own use; not installed).
#include <orvel/filesys/Export.h>

namespace FileSys {

/// Holds standard output's own lock for this thread while it lives: what the
/// thread writes meanwhile (C stdio, or C++ streams synchronised with it, as
/// they are by default) takes no lock per write, and another thread's write
/// to standard output waits until it goes. It may be held again, nested.
/// \headerfile StandardOutput.h "filesys/StandardOutput.h"
class ORVEL_FILESYS_EXPORT StandardOutputHold {
public:
    StandardOutputHold();
    ~StandardOutputHold();
    StandardOutputHold(const StandardOutputHold&) = delete;
    StandardOutputHold& operator=(const StandardOutputHold&) = delete;
};

}  // namespace FileSys
