// SPDX-License-Identifier: MIT
// Full paths and the current directory on POSIX.
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "filesys/platform/LexicalPath.h"
#include "filesys/platform/Services.h"
#include "filesys/platform/Win32Api.h"

namespace FileSys::Platform {
namespace {

// The current directory of any length, or "" when the system cannot tell.
std::string currentDirectory() {
    std::vector<char> buffer(256);
    while (getcwd(buffer.data(), buffer.size()) == nullptr) {
        if (errno != ERANGE) return {};
        buffer.resize(buffer.size() * 2);
    }
    return buffer.data();
}

// Windows' convention for text results: the length without the NUL when it
// fits, the size needed with the NUL when it does not, 0 on failure.
DWORD copyOut(const std::string& text, DWORD bufferLength, char* buffer) {
    if (text.empty()) return 0;
    if (text.size() >= bufferLength || buffer == nullptr) return static_cast<DWORD>(text.size() + 1);
    std::memcpy(buffer, text.c_str(), text.size() + 1);
    return static_cast<DWORD>(text.size());
}

}  // namespace

DWORD GetFullPathNameA(const char* fileName, DWORD bufferLength, char* buffer, char** filePart) {
    if (fileName == nullptr || *fileName == '\0') return 0;
    std::string base;
    if (fileName[0] != '/') {
        base = currentDirectory();
        if (base.empty()) return 0;
    }
    const std::string full = resolveLexically(base, fileName);
    const DWORD written = copyOut(full, bufferLength, buffer);
    if (filePart != nullptr && written == full.size()) {
        const std::size_t slash = full.rfind('/');
        *filePart = slash + 1 < full.size() ? buffer + slash + 1 : nullptr;
    }
    return written;
}

DWORD GetCurrentDirectoryA(DWORD bufferLength, char* buffer) {
    return copyOut(currentDirectory(), bufferLength, buffer);
}

BOOL SetCurrentDirectoryA(const char* pathName) { return pathName != nullptr && chdir(pathName) == 0 ? TRUE : FALSE; }

NativeText::NativeText(const std::string& path) : text_(path.find('\0') == std::string::npos ? path.c_str() : "") {}

std::optional<std::string> fullPathKeepingNames(const std::string&) { return std::nullopt; }

}  // namespace FileSys::Platform
