// SPDX-License-Identifier: MIT
// One read of a whole directory on POSIX, opened from its parent's descriptor
// so that a deep tree costs no more per level than a shallow one.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#ifdef __linux__
#include <sys/syscall.h>
#endif

#include "filesys/platform/Platform.h"
#include "filesys/platform/PosixRecord.h"

namespace FileSys::Platform {

// The directory stays open after its one read: its descriptor is where the
// subdirectories are opened from.
class OpenDirectory {
public:
    explicit OpenDirectory(int fd) : fd_(fd) {}
    OpenDirectory(const OpenDirectory&) = delete;
    OpenDirectory& operator=(const OpenDirectory&) = delete;
    ~OpenDirectory() { close(fd_); }
    int fd() const { return fd_; }

private:
    int fd_;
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

EntryKind kindOf(int directoryFd, const char* name, unsigned char type) {
    switch (type) {
        case DT_DIR: return EntryKind::directory;
        case DT_LNK:
        case DT_UNKNOWN: return queriedKind(directoryFd, name, type);
        default: return EntryKind::file;
    }
}

// The last-write time in nanoseconds, 0 for a directory that was removed.
std::uint64_t stampOf(const struct stat& status) {
    if (status.st_nlink == 0) return 0;
    const timespec& written = writeTimeOf(status);
    return static_cast<std::uint64_t>(written.tv_sec) * 1000000000u + static_cast<std::uint64_t>(written.tv_nsec) + 1;
}

void addEntry(int directoryFd, const char* name, unsigned char type, DirectoryContents& contents) {
    const std::size_t length = std::strlen(name);
    const bool dotEntry = name[0] == '.' && (length == 1 || (length == 2 && name[1] == '.'));
    if (dotEntry || length >= MAX_PATH) return;
    contents.entries.push_back({static_cast<std::uint32_t>(contents.names.size()), static_cast<std::uint32_t>(length),
                                kindOf(directoryFd, name, type)});
    contents.names.append(name, length);
}

#ifdef __linux__
// The kernel's own record of an entry, as getdents64 fills a buffer with them.
struct KernelEntry {
    std::uint64_t inode;
    std::int64_t offset;
    unsigned short length;
    unsigned char type;
    char name[1];
};

// Linux: the entries straight from the kernel, many per call, with no stream
// to set up (which would cost a status query and two descriptor calls).
void readEntries(int fd, DirectoryContents& contents) {
    constexpr std::size_t bufferSize = std::size_t{64} << 10;
    thread_local const std::unique_ptr<char[]> buffer(new char[bufferSize]);
    for (;;) {
        const long got = syscall(SYS_getdents64, fd, buffer.get(), bufferSize);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) contents.error = std::error_code(errno, std::system_category());
        if (got <= 0) return;
        for (long at = 0; at < got;) {
            const auto* entry = reinterpret_cast<const KernelEntry*>(buffer.get() + at);
            addEntry(fd, entry->name, entry->type, contents);
            at += entry->length;
        }
    }
}
#else
void readEntries(int fd, DirectoryContents& contents) {
    // The stream reads from a descriptor of its own; the directory's stays open.
    const int streamFd = fcntl(fd, F_DUPFD_CLOEXEC, 0);
    DIR* stream = streamFd < 0 ? nullptr : fdopendir(streamFd);
    if (stream == nullptr) {
        contents.error = std::error_code(errno, std::system_category());
        if (streamFd >= 0) close(streamFd);
        return;
    }
    for (;;) {
        // Only readdir's own errno tells an error from the end.
        errno = 0;
        const dirent* entry = readdir(stream);
        if (entry == nullptr) break;
        addEntry(fd, entry->d_name, entry->d_type, contents);
    }
    if (errno != 0) contents.error = std::error_code(errno, std::system_category());
    closedir(stream);
}
#endif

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
    auto directory = std::make_shared<OpenDirectory>(fd);
    struct stat status {};
    if (fstat(fd, &status) == 0) {
        contents.identity = {static_cast<std::uint64_t>(status.st_dev), static_cast<std::uint64_t>(status.st_ino)};
        contents.hasIdentity = true;
        contents.stamp = stampOf(status);
    }
    readEntries(fd, contents);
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
