// SPDX-License-Identifier: MIT
// Directory enumeration and single-entry metadata on POSIX.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "filesys/platform/PosixRecord.h"
#include "filesys/platform/PosixSupport.h"
#include "filesys/platform/Services.h"
#include "filesys/platform/Wildcard.h"
#include "filesys/platform/Win32Api.h"

namespace FileSys::Platform {
namespace {

// What a search handle points to. A lookup of a plain path has no directory
// stream: it reports its one entry and ends.
struct FindState {
    FindState() = default;
    // Each state owns its stream, so a copy would lead to a second closedir of the same one.
    FindState(const FindState&) = delete;
    FindState& operator=(const FindState&) = delete;
    ~FindState() {
        if (directory != nullptr) closedir(directory);
    }

    DIR* directory = nullptr;
    std::string directoryPath;  // the entry's own path for a plain lookup
    std::string pattern;
    std::string lastName;
    bool lastComplete = false;  // the record of lastName came from a full query
    bool itself = false;        // a link is described itself, not followed
};

// Both values that stand for no handle become null here, so callers have a single case to test
// before they touch the state.
FindState* stateOf(HANDLE handle) {
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return nullptr;
    return static_cast<FindState*>(handle);
}

// Copies the terminator too and checks no length: the caller must have made sure that the name is
// shorter than MAX_PATH.
void setName(WIN32_FIND_DATAA* record, const std::string& name) {
    std::memcpy(record->cFileName, name.c_str(), name.size() + 1);
}

// stat, and lstat where the entry is a broken link (lstat alone where a link
// is to be described itself); false when neither works. A path (of any
// length) is looked up from the place it reaches, a name in an open directory
// from that directory.
bool statEntry(int directoryFd, const char* path, struct stat* status, bool itself = false) {
    const auto lookUp = [&](int at, const char* name) {
        return (!itself && fstatat(at, name, status, 0) == 0) || fstatat(at, name, status, AT_SYMLINK_NOFOLLOW) == 0;
    };
    if (directoryFd != AT_FDCWD) return lookUp(directoryFd, path);
    const PathPlace place(path);
    return place && lookUp(place.directory(), place.name());
}

// opendir, for a path of any length.
DIR* openStream(const std::string& path) {
    Descriptor fd(openAnyLength(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOCTTY));
    DIR* stream = fd.get() < 0 ? nullptr : fdopendir(fd.get());
    if (stream != nullptr) fd.release();  // the stream owns it now
    return stream;
}

// Fills `record` for one directory entry and tells whether it is complete. The
// entry's own type decides where the directory gives it; links and unknown
// types cost one query, which fills the whole record.
bool describeEntry(DIR* directory, const dirent& entry, bool itself, WIN32_FIND_DATAA* record) {
    std::memset(record, 0, sizeof *record);
    const unsigned char type = entry.d_type;
    struct stat status {};
    if ((type == DT_LNK || type == DT_UNKNOWN) && statEntry(dirfd(directory), entry.d_name, &status, itself)) {
        fillFromStat(status, entry.d_name, record);
        return true;
    }
    record->dwFileAttributes =
        attributesFromType(type == DT_UNKNOWN ? static_cast<unsigned char>(DT_REG) : type, entry.d_name);
    return false;
}

bool advance(FindState& state, WIN32_FIND_DATAA* record) {
    while (const dirent* entry = readdir(state.directory)) {
        const std::size_t length = std::strlen(entry->d_name);
        if (length >= MAX_PATH || !wildcardMatch(state.pattern, {entry->d_name, length})) continue;
        state.lastComplete = describeEntry(state.directory, *entry, state.itself, record);
        state.lastName.assign(entry->d_name, length);
        setName(record, state.lastName);
        return true;
    }
    return false;
}

HANDLE lookUpPlainPath(const char* path, const std::string& name, bool itself, WIN32_FIND_DATAA* record) {
    struct stat status {};
    if (name.size() >= MAX_PATH || !statEntry(AT_FDCWD, path, &status, itself)) return INVALID_HANDLE_VALUE;
    auto state = std::make_unique<FindState>();
    state->itself = itself;
    state->directoryPath = path;
    state->lastName = name;
    state->lastComplete = true;
    std::memset(record, 0, sizeof *record);
    fillFromStat(status, name.c_str(), record);
    setName(record, name);
    return state.release();
}

}  // namespace

namespace {

HANDLE findFirst(const char* fileName, bool itself, WIN32_FIND_DATAA* findData) {
    if (fileName == nullptr || findData == nullptr) return INVALID_HANDLE_VALUE;
    const std::string search(fileName);
    const std::size_t slash = search.rfind('/');
    std::string pattern = slash == std::string::npos ? search : search.substr(slash + 1);
    if (pattern.empty()) return INVALID_HANDLE_VALUE;
    if (!hasWildcard(pattern)) return lookUpPlainPath(fileName, pattern, itself, findData);

    auto state = std::make_unique<FindState>();
    state->directoryPath = slash == std::string::npos ? "." : search.substr(0, slash);
    if (state->directoryPath.empty()) state->directoryPath = "/";
    state->pattern = std::move(pattern);
    state->itself = itself;
    state->directory = openStream(state->directoryPath);
    if (state->directory == nullptr || !advance(*state, findData)) return INVALID_HANDLE_VALUE;
    return state.release();
}

// The one entry whose name is exactly the last component of `path`, where
// that component holds a wildcard.
HANDLE findExactName(const char* path, bool itself, WIN32_FIND_DATAA* findData) {
    if (path == nullptr || findData == nullptr) return INVALID_HANDLE_VALUE;
    const std::string_view whole(path);
    const std::size_t slash = whole.rfind('/');
    const std::string name(slash == std::string_view::npos ? whole : whole.substr(slash + 1));
    if (name.empty() || !hasWildcard(name)) return INVALID_HANDLE_VALUE;
    return lookUpPlainPath(path, name, itself, findData);
}

}  // namespace

HANDLE FindFirstFileA(const char* fileName, WIN32_FIND_DATAA* findData) { return findFirst(fileName, false, findData); }

HANDLE findEntry(const char* path, WIN32_FIND_DATAA* record, LastLink lastLink) {
    const bool itself = lastLink == LastLink::refuse;
    const HANDLE exact = findExactName(path, itself, record);
    return exact != INVALID_HANDLE_VALUE ? exact : findFirst(path, itself, record);
}

bool recordIsLink(const WIN32_FIND_DATAA& record) { return record.dwReserved0 == linkMark; }

BOOL FindNextFileA(HANDLE findFile, WIN32_FIND_DATAA* findData) {
    FindState* state = stateOf(findFile);
    if (state == nullptr || findData == nullptr || state->directory == nullptr) return FALSE;
    return advance(*state, findData) ? TRUE : FALSE;
}

BOOL FindClose(HANDLE findFile) {
    FindState* state = stateOf(findFile);
    if (state == nullptr) return FALSE;
    delete state;
    return TRUE;
}

bool completeFindData(HANDLE findFile, WIN32_FIND_DATAA* findData) {
    FindState* state = stateOf(findFile);
    if (state == nullptr || findData == nullptr) return FALSE;
    if (state->lastComplete) return TRUE;
    struct stat status {};
    const bool found = state->directory == nullptr
                           ? statEntry(AT_FDCWD, state->directoryPath.c_str(), &status, state->itself)
                           : statEntry(dirfd(state->directory), state->lastName.c_str(), &status, state->itself);
    if (!found) return FALSE;
    fillFromStat(status, state->lastName.c_str(), findData);
    state->lastComplete = true;
    return TRUE;
}

DWORD GetFileAttributesA(const char* fileName) {
    struct stat status {};
    if (fileName == nullptr || !statEntry(AT_FDCWD, fileName, &status)) return INVALID_FILE_ATTRIBUTES;
    std::string_view path(fileName);
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    const std::size_t slash = path.rfind('/');
    // "/home/data/" has become "/home/data" and gives "data". A lone "/" is kept whole, as the
    // text after its slash would be empty.
    const std::string name(slash == std::string_view::npos || path.size() == 1 ? path : path.substr(slash + 1));
    return attributesFromMode(status.st_mode, name.c_str());
}

std::optional<DirectoryIdentity> directoryIdentity(const std::string& path) {
    struct stat status {};
    const PathPlace place{std::string(nativeText(path))};
    if (!place || fstatat(place.directory(), place.name(), &status, 0) != 0 || !S_ISDIR(status.st_mode)) {
        return std::nullopt;
    }
    return identityOf(status);
}

}  // namespace FileSys::Platform
