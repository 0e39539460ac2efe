// SPDX-License-Identifier: MIT
// One read of a whole directory on POSIX, opened from its parent's descriptor
// so that a deep tree costs no more per level than a shallow one.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "filesys/platform/Platform.h"
#include "filesys/platform/PosixRecord.h"

namespace FileSys::Platform {

// The directory stream stays open after its one read: its descriptor is
// where the subdirectories are opened from.
class OpenDirectory {
public:
    explicit OpenDirectory(DIR* stream) : stream_(stream) {}
    OpenDirectory(const OpenDirectory&) = delete;
    OpenDirectory& operator=(const OpenDirectory&) = delete;
    ~OpenDirectory() { closedir(stream_); }
    DIR* stream() const { return stream_; }
    int fd() const { return dirfd(stream_); }

private:
    DIR* stream_;
};

namespace {

// A name that opens the same directory from the parent as the full path does.
bool isPlainName(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

// The kind of an entry whose type the directory does not give, or that is a
// link: one query, following the link.
EntryKind queriedKind(int directoryFd, const char* name, unsigned char type) {
    struct stat status {};
    if (type == DT_UNKNOWN) {
        if (fstatat(directoryFd, name, &status, AT_SYMLINK_NOFOLLOW) != 0) return EntryKind::file;
        if (S_ISDIR(status.st_mode)) return EntryKind::directory;
        if (!S_ISLNK(status.st_mode)) return EntryKind::file;
    }
    return fstatat(directoryFd, name, &status, 0) == 0 && S_ISDIR(status.st_mode) ? EntryKind::directoryLink
                                                                                  : EntryKind::file;
}

EntryKind kindOf(int directoryFd, const dirent& entry) {
    switch (entry.d_type) {
        case DT_DIR: return EntryKind::directory;
        case DT_LNK:
        case DT_UNKNOWN: return queriedKind(directoryFd, entry.d_name, entry.d_type);
        default: return EntryKind::file;
    }
}

// The last-write time in nanoseconds, 0 for a directory that was removed.
std::uint64_t stampOf(const struct stat& status) {
    if (status.st_nlink == 0) return 0;
    const timespec& written = writeTimeOf(status);
    return static_cast<std::uint64_t>(written.tv_sec) * 1000000000u + static_cast<std::uint64_t>(written.tv_nsec) + 1;
}

void readEntries(DIR* stream, DirectoryContents& contents) {
    const int fd = dirfd(stream);
    for (;;) {
        // Only readdir's own errno tells an error from the end.
        errno = 0;
        const dirent* entry = readdir(stream);
        if (entry == nullptr) break;
        const char* name = entry->d_name;
        const std::size_t length = std::strlen(name);
        const bool dotEntry = name[0] == '.' && (length == 1 || (length == 2 && name[1] == '.'));
        if (dotEntry || length >= MAX_PATH) continue;
        contents.entries.push_back({static_cast<std::uint32_t>(contents.names.size()),
                                    static_cast<std::uint32_t>(length), kindOf(fd, *entry)});
        contents.names.append(name, length);
    }
    if (errno != 0) contents.error = std::error_code(errno, std::system_category());
}

}  // namespace

std::shared_ptr<OpenDirectory> ReadDirectory(const OpenDirectory* parent, const std::string& name,
                                             const std::string& fullPath, DirectoryContents& contents) {
    contents = DirectoryContents{};
    constexpr int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOCTTY;
    int fd = -1;
    if (parent != nullptr && isPlainName(name)) {
        fd = openat(parent->fd(), name.c_str(), flags);
    } else if (fullPath.find('\0') == std::string::npos) {
        fd = open(fullPath.c_str(), flags);
    } else {
        errno = ENOENT;
    }
    if (fd < 0) {
        contents.error = std::error_code(errno, std::system_category());
        return nullptr;
    }
    DIR* stream = fdopendir(fd);
    if (stream == nullptr) {
        contents.error = std::error_code(errno, std::system_category());
        close(fd);
        return nullptr;
    }
    auto directory = std::make_shared<OpenDirectory>(stream);
    struct stat status {};
    if (fstat(fd, &status) == 0) {
        contents.identity = {static_cast<std::uint64_t>(status.st_dev), static_cast<std::uint64_t>(status.st_ino)};
        contents.hasIdentity = true;
        contents.stamp = stampOf(status);
    }
    readEntries(stream, contents);
    return directory;
}

std::uint64_t DirectoryStamp(const OpenDirectory* open, const std::string& fullPath) {
    struct stat status {};
    const bool known = open != nullptr
                           ? fstat(open->fd(), &status) == 0
                           : fullPath.find('\0') == std::string::npos && stat(fullPath.c_str(), &status) == 0;
    return known && S_ISDIR(status.st_mode) ? stampOf(status) : 0;
}

}  // namespace FileSys::Platform
