// SPDX-License-Identifier: MIT
#pragma once
/// The Windows functions the file-system library stands on, under their Windows
/// names and with the Windows record layouts, and nothing else: each is held on
/// both backends by the contract suite (run natively and under Wine). Orvel's
/// own services are in Services.h.
///
/// On Windows these are the real functions and types of <windows.h>. On POSIX they
/// are this library's own implementation of the same contracts; where a POSIX
/// result necessarily differs (separator, case rules, attribute bits) README.md
/// lists it. Library code calls `Platform::Name(...)` and uses the constants
/// unqualified after `using namespace Platform`, so that the Windows macros
/// (INVALID_HANDLE_VALUE, FILE_ATTRIBUTE_*) and the POSIX constants read alike.

#include <cstdint>
#include <string>

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#endif

namespace FileSys::Platform {

#ifdef _WIN32

using ::BOOL;
using ::DWORD;
using ::FILETIME;
using ::HANDLE;
using ::LONG;
using ::SYSTEMTIME;
using ::WIN32_FIND_DATAA;

using ::CompareFileTime;
using ::FileTimeToLocalFileTime;
using ::FileTimeToSystemTime;

/// The functions that take or give a path or a name: Orvel's own, under the
/// narrow names and contracts, the texts in UTF-8 whatever the process's code
/// page. Each converts (Win32Wide.h) and calls the wide function, a path
/// longer than the system takes otherwise in its "\\?\" form; a text that is
/// not valid UTF-8 fails with ERROR_NO_UNICODE_TRANSLATION. A search passes
/// over an entry whose name has no UTF-8 form or whose UTF-8 form does not
/// fit in `cFileName`, and says so where it ends (ERROR_NO_UNICODE_TRANSLATION,
/// ERROR_FILENAME_EXCED_RANGE, where ERROR_NO_MORE_FILES would stand).
HANDLE FindFirstFileA(const char* fileName, WIN32_FIND_DATAA* findData);
BOOL FindNextFileA(HANDLE findFile, WIN32_FIND_DATAA* findData);
BOOL FindClose(HANDLE findFile);
DWORD GetFullPathNameA(const char* fileName, DWORD bufferLength, char* buffer, char** filePart);
DWORD GetCurrentDirectoryA(DWORD bufferLength, char* buffer);
BOOL SetCurrentDirectoryA(const char* pathName);
BOOL CreateDirectoryA(const char* pathName, LPSECURITY_ATTRIBUTES securityAttributes);
BOOL RemoveDirectoryA(const char* pathName);
DWORD GetFileAttributesA(const char* fileName);
BOOL CopyFileA(const char* existingFileName, const char* newFileName, BOOL failIfExists);
BOOL DeleteFileA(const char* fileName);
BOOL MoveFileExA(const char* existingFileName, const char* newFileName, DWORD flags);

#else

/// The Windows integer and handle types, with their widths.
using BOOL = int;
using DWORD = std::uint32_t;
using LONG = std::int32_t;
using WORD = std::uint16_t;
using HANDLE = void*;

/// The constants the library tests results against, with the Windows values.
/// (Other C headers often define TRUE and FALSE as macros; those serve as well.)
#ifndef TRUE
inline constexpr BOOL TRUE = 1;
#endif
#ifndef FALSE
inline constexpr BOOL FALSE = 0;
#endif
inline constexpr DWORD MAX_PATH = 260;
inline const HANDLE INVALID_HANDLE_VALUE = reinterpret_cast<HANDLE>(~std::uintptr_t{0});
inline constexpr DWORD INVALID_FILE_ATTRIBUTES = 0xFFFFFFFFu;

/// Attribute bits; README.md tells when the POSIX backend sets each.
inline constexpr DWORD FILE_ATTRIBUTE_READONLY = 0x1;
inline constexpr DWORD FILE_ATTRIBUTE_HIDDEN = 0x2;
inline constexpr DWORD FILE_ATTRIBUTE_SYSTEM = 0x4;
inline constexpr DWORD FILE_ATTRIBUTE_DIRECTORY = 0x10;
inline constexpr DWORD FILE_ATTRIBUTE_ARCHIVE = 0x20;
inline constexpr DWORD FILE_ATTRIBUTE_NORMAL = 0x80;
inline constexpr DWORD FILE_ATTRIBUTE_TEMPORARY = 0x100;
inline constexpr DWORD FILE_ATTRIBUTE_REPARSE_POINT = 0x400;
inline constexpr DWORD FILE_ATTRIBUTE_COMPRESSED = 0x800;
inline constexpr DWORD FILE_ATTRIBUTE_OFFLINE = 0x1000;
inline constexpr DWORD FILE_ATTRIBUTE_ENCRYPTED = 0x4000;

/// MoveFileExA's choices: replace what stands at the new name; return only
/// once the move is on the disk.
inline constexpr DWORD MOVEFILE_REPLACE_EXISTING = 0x1;
inline constexpr DWORD MOVEFILE_WRITE_THROUGH = 0x8;

/// 100-nanosecond intervals since 1 January 1601, UTC, in two halves.
struct FILETIME {
    DWORD dwLowDateTime;
    DWORD dwHighDateTime;
};

/// Calendar fields of one instant.
struct SYSTEMTIME {
    WORD wYear;
    WORD wMonth;
    WORD wDayOfWeek;
    WORD wDay;
    WORD wHour;
    WORD wMinute;
    WORD wSecond;
    WORD wMilliseconds;
};

/// One entry as a directory search reports it.
struct WIN32_FIND_DATAA {
    DWORD dwFileAttributes;
    FILETIME ftCreationTime;
    FILETIME ftLastAccessTime;
    FILETIME ftLastWriteTime;
    DWORD nFileSizeHigh;
    DWORD nFileSizeLow;
    DWORD dwReserved0;
    DWORD dwReserved1;
    char cFileName[MAX_PATH];
    char cAlternateFileName[14];
};

/// Starts a search for the entries matching the last component of `fileName`
/// ("*" any run, "?" one character, a trailing ".*" also matching no extension;
/// case-sensitive). "." and ".." are reported like any other entry. The record
/// gets the name and the attribute word; the entry's own type serves where the
/// directory carries it, and only links and entries of unknown type are queried
/// (a link is classed by its target; a broken link is a file). Size and times are
/// filled only by `CompleteFindData`, or at once for a path without wildcards.
HANDLE FindFirstFileA(const char* fileName, WIN32_FIND_DATAA* findData);
/// The next matching entry of the search; FALSE at the end or on failure.
BOOL FindNextFileA(HANDLE findFile, WIN32_FIND_DATAA* findData);
/// Ends the search and releases its handle.
BOOL FindClose(HANDLE findFile);

/// Resolves `fileName` lexically against the current directory: "." and ".."
/// are folded, repeated "/" too, links are not followed, the path need not
/// exist. Returns the length written (without the NUL), the size needed (with
/// the NUL) when `bufferLength` is too small, or 0 when it cannot resolve.
DWORD GetFullPathNameA(const char* fileName, DWORD bufferLength, char* buffer, char** filePart);
/// The current directory, by the same length convention as GetFullPathNameA.
DWORD GetCurrentDirectoryA(DWORD bufferLength, char* buffer);
/// Single steps: each answers nonzero on success.
BOOL SetCurrentDirectoryA(const char* pathName);
BOOL CreateDirectoryA(const char* pathName, void* securityAttributes);
BOOL RemoveDirectoryA(const char* pathName);
/// The attribute word of what `fileName` names (links followed), or
/// INVALID_FILE_ATTRIBUTES when nothing is there.
DWORD GetFileAttributesA(const char* fileName);
/// Never destroys data: refuses to copy a file onto itself, writes the copy
/// beside the target and moves it into place in one step, keeps the source's
/// permission bits and last-write time.
BOOL CopyFileA(const char* existingFileName, const char* newFileName, BOOL failIfExists);
/// Deletes a file (never a directory).
BOOL DeleteFileA(const char* fileName);
/// Gives a file or a directory a new name in one step (rename(2)); never
/// copies, so across file systems it fails (EXDEV). Without
/// MOVEFILE_REPLACE_EXISTING an entry at the new name makes it fail (EEXIST),
/// with no moment at which another creator could be overwritten: where the
/// kernel has no such rename, a file is linked at the new name and unlinked
/// at the old, and a directory claims the new name with an empty directory
/// that the rename then replaces. MOVEFILE_WRITE_THROUGH is accepted and
/// means nothing more here.
BOOL MoveFileExA(const char* existingFileName, const char* newFileName, DWORD flags);
/// UTC to local time, by the time-zone rules in force at that instant.
BOOL FileTimeToLocalFileTime(const FILETIME* fileTime, FILETIME* localFileTime);
/// Splits a FILETIME into calendar fields (proleptic Gregorian calendar).
BOOL FileTimeToSystemTime(const FILETIME* fileTime, SYSTEMTIME* systemTime);
/// -1, 0 or 1 as the first time is earlier than, equal to or later than the second.
LONG CompareFileTime(const FILETIME* fileTime1, const FILETIME* fileTime2);

#endif

}  // namespace FileSys::Platform
