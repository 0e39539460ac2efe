// SPDX-License-Identifier: MIT
#pragma once
// What the machine gives this process, as far as the library's own work needs to know.
#include <orvel/filesys/Export.h>

namespace FileSys {

/// The machine as this process sees it (for the libraries' own use; not installed).
class ORVEL_FILESYS_EXPORT Machine {
public:
    /// How many cores this process may run on: the machine's, as far as its
    /// affinity mask and the CPU quota of its control group allow (at least 1).
    static unsigned usableCores();
    /// Whether reading a directory on another thread leaves it free to be
    /// removed meanwhile (not on Windows, where a directory being enumerated
    /// cannot be removed).
    static bool readsLeaveDirectoriesRemovable();
};

}  // namespace FileSys
