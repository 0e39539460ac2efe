// SPDX-License-Identifier: MIT
#pragma once
// The platform's record inside the library's opaque room for it.
#include <new>

#include "filesys/FindRecord.h"
#include "filesys/platform/Win32Api.h"

namespace FileSys::Platform {

static_assert(sizeof(WIN32_FIND_DATAA) <= sizeof(FindRecord), "the room must hold the platform's record");
static_assert(alignof(WIN32_FIND_DATAA) <= alignof(FindRecord), "the room must be aligned for the record");

/// Starts a zeroed record's life in `room`.
inline WIN32_FIND_DATAA* makeRecord(FindRecord& room) { return new (room.bytes) WIN32_FIND_DATAA{}; }

/// The record that lives in `room`.
inline WIN32_FIND_DATAA* recordIn(FindRecord& room) {
    return std::launder(reinterpret_cast<WIN32_FIND_DATAA*>(room.bytes));
}
inline const WIN32_FIND_DATAA* recordIn(const FindRecord& room) {
    return std::launder(reinterpret_cast<const WIN32_FIND_DATAA*>(room.bytes));
}

}  // namespace FileSys::Platform
