// SPDX-License-Identifier: MIT
#pragma once

namespace FileSys {

/// Room for one entry's record as the platform's directory search fills it
/// (WIN32_FIND_DATAA, in the platform's own layout). Opaque to callers, so
/// that no system header and none of its names reach their code.
/// \headerfile FindRecord.h <orvel/filesys/FindRecord.h>
struct FindRecord {
    alignas(8) unsigned char bytes[320];  ///< the record itself, as the platform lays it out
};

}  // namespace FileSys
