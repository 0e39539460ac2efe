// SPDX-License-Identifier: MIT
// Full paths, the current directory, and the place a path of any length
// reaches, on POSIX.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "filesys/platform/LexicalPath.h"
#include "filesys/platform/PosixSupport.h"
#include "filesys/platform/Services.h"
#include "filesys/platform/Win32Api.h"

namespace FileSys::Platform {
namespace {

// The longest path text the system takes in one call is one byte shorter:
// PATH_MAX counts the NUL.
#ifdef PATH_MAX
constexpr std::size_t wholePathLimit = PATH_MAX;
#else
constexpr std::size_t wholePathLimit = 1024;
#endif

// A directory on the way needs only the right to be searched, as in a path
// the system resolves (Linux opens it so, and a system with O_SEARCH; on any
// other it must be readable too).
#if defined(O_PATH) && !defined(ORVEL_PORTABLE_POSIX)
constexpr int searchFlags = O_PATH | O_DIRECTORY | O_CLOEXEC;
#elif defined(O_SEARCH)
constexpr int searchFlags = O_SEARCH | O_DIRECTORY | O_CLOEXEC;
#else
constexpr int searchFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOCTTY;
#endif

// Where the last component of `path` begins, once the separators at its end
// are left aside; `end` is set to where it ends. npos for a path of
// separators alone.
std::size_t lastComponent(const std::string& path, std::size_t& end) {
    end = path.size();
    while (end > 0 && path[end - 1] == '/') --end;
    if (end == 0) return std::string::npos;
    const std::size_t slash = path.rfind('/', end - 1);
    return slash == std::string::npos ? 0 : slash + 1;
}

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

BOOL SetCurrentDirectoryA(const char* pathName) {
    if (pathName == nullptr) return FALSE;
    const PathPlace place(pathName);
    if (!place) return FALSE;
    if (place.directory() == AT_FDCWD) return chdir(place.name()) == 0 ? TRUE : FALSE;
    const Descriptor directory(openat(place.directory(), place.name(), searchFlags));
    return directory.get() >= 0 && fchdir(directory.get()) == 0 ? TRUE : FALSE;
}

PathPlace::PathPlace(const std::string& path) {
    if (path.size() < wholePathLimit) {
        name_ = path;
        return;
    }
    std::size_t end = 0;
    std::size_t last = lastComponent(path, end);
    if (last == std::string::npos) {
        // Separators alone: the root itself.
        held_.reset(open("/", searchFlags));
        name_ = ".";
        reached_ = held_.get() >= 0;
        return;
    }
    name_ = path.substr(last);
    if (path[0] == '/') held_.reset(open("/", searchFlags));
    for (std::size_t start = 0; start < last && (held_.get() >= 0 || path[0] != '/');) {
        std::size_t next = path.find('/', start);
        if (next > last) next = last;
        if (next > start) {
            const std::string component = path.substr(start, next - start);
            held_.reset(openat(directory(), component.c_str(), searchFlags));
            if (held_.get() < 0) break;
        }
        start = next + 1;
    }
    reached_ = held_.get() >= 0 || (last == 0 && path[0] != '/');
}

std::string PathPlace::lastName() const {
    std::size_t end = 0;
    const std::size_t last = lastComponent(name_, end);
    return last == std::string::npos || name_ == "." ? std::string() : name_.substr(last, end - last);
}

int PathPlace::openHolder(int flags) const {
    if (held_.get() >= 0) return openat(held_.get(), ".", flags);
    std::size_t end = 0;
    const std::size_t last = lastComponent(name_, end);
    if (last == std::string::npos || last == 0) return open(last == 0 ? "." : "/", flags);
    std::size_t holderEnd = last;
    while (holderEnd > 1 && name_[holderEnd - 1] == '/') --holderEnd;
    return open(name_.substr(0, holderEnd).c_str(), flags);
}

int openAnyLength(const std::string& path, int flags, mode_t mode) {
    const PathPlace place(path);
    return place ? openat(place.directory(), place.name(), flags, mode) : -1;
}

NativeText::NativeText(const std::string& path) : text_(path.find('\0') == std::string::npos ? path.c_str() : "") {}

std::optional<std::string> fullPathKeepingNames(const std::string&) { return std::nullopt; }

}  // namespace FileSys::Platform
