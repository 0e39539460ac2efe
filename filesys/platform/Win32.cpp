// The few services that Windows does not offer under one name of its own.
#include "filesys/platform/Platform.h"

namespace FileSys::Platform {

BOOL GetDirectoryIdentity(const char* path, DirectoryIdentity* identity) {
    if (path == nullptr || identity == nullptr) return FALSE;
    // Backup semantics let CreateFileA open a directory; no access right is
    // needed to read its identity, and every kind of sharing stays allowed.
    HANDLE directory = ::CreateFileA(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                     OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (directory == INVALID_HANDLE_VALUE) return FALSE;
    BY_HANDLE_FILE_INFORMATION information{};
    const BOOL known = ::GetFileInformationByHandle(directory, &information);
    ::CloseHandle(directory);
    if (!known || (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) return FALSE;
    identity->volume = information.dwVolumeSerialNumber;
    identity->index = (static_cast<std::uint64_t>(information.nFileIndexHigh) << 32) | information.nFileIndexLow;
    return TRUE;
}

}  // namespace FileSys::Platform
