// SPDX-License-Identifier: MIT
// CopyFileA on POSIX: a copy that never blocks on a special file, never
// replaces anything but a writable regular file, and never leaves a partial
// file behind, even when the process is killed half-way.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "filesys/platform/PosixCopy.h"
#include "filesys/platform/PosixRecord.h"
#include "filesys/platform/PosixSupport.h"

namespace FileSys::Platform {
namespace {

bool writeAll(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t written = write(fd, data, size);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return false;
        data += written;
        size -= static_cast<std::size_t>(written);
    }
    return true;
}

bool copyBytes(int in, int out) {
#ifdef __linux__
    // The kernel copies without bringing the bytes to user space where it can;
    // where it cannot (across file systems on older kernels, say), it says so
    // before it has copied anything, and plain reads and writes take over.
    bool kernelCopied = false;
    for (;;) {
        const ssize_t copied = copy_file_range(in, nullptr, out, nullptr, std::size_t{1} << 30, 0);
        if (copied > 0) {
            kernelCopied = true;
            continue;
        }
        if (copied == 0) return true;
        if (errno == EINTR) continue;
        const bool unsupported = errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP;
        if (!unsupported || kernelCopied) return false;
        break;
    }
#endif
    std::vector<char> buffer(std::size_t{1} << 20);
    for (;;) {
        const ssize_t got = read(in, buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return false;
        if (got == 0) return true;
        if (!writeAll(out, buffer.data(), static_cast<std::size_t>(got))) return false;
    }
}

// The directory part and the name of a path, as the kernel splits them.
struct Placement {
    std::string directory;
    std::string name;
};

Placement placementOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return {".", path};
    return {slash == 0 ? "/" : path.substr(0, slash), path.substr(slash + 1)};
}

// Where a copy onto `target` really writes: the file a link names, followed
// to its end. Empty when the target is a link that leads nowhere.
std::string writtenPath(const char* target, bool& dangling) {
    dangling = false;
    struct stat own {};
    if (lstat(target, &own) != 0 || !S_ISLNK(own.st_mode)) return target;
    char* resolved = realpath(target, nullptr);
    if (resolved == nullptr) {
        dangling = true;
        return {};
    }
    std::string result(resolved);
    std::free(resolved);
    return result;
}

// A name no entry of the directory has yet, for a file that exists only until
// it is renamed over the target.
std::string freshName() {
    static thread_local std::mt19937_64 generator{std::random_device{}()};
    constexpr char digits[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::string name = ".copy-";
    for (int i = 0; i < 12; ++i) name += digits[generator() % (sizeof digits - 1)];
    return name;
}

// The copy's own file: an unnamed one where the file system allows it, so
// that nothing of it is ever seen before it is complete; otherwise a hidden
// name of its own (which a kill at the wrong moment may leave behind).
struct Temporary {
    Descriptor fd;
    std::string name;  // empty for an unnamed file
};

bool makeTemporary(int directoryFd, CopyTemporary kind, Temporary& temporary) {
#ifdef O_TMPFILE
    if (kind == CopyTemporary::unnamedWherePossible) {
        temporary.fd.reset(openat(directoryFd, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600));
        if (temporary.fd.get() >= 0) return true;
    }
#else
    (void)kind;
#endif
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string name = freshName();
        temporary.fd.reset(openat(directoryFd, name.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0600));
        if (temporary.fd.get() >= 0) {
            temporary.name = std::move(name);
            return true;
        }
        if (errno != EEXIST) return false;
    }
    return false;
}

// Gives an unnamed file the name `name` in the directory; fails if it exists.
bool linkUnnamed(int fd, int directoryFd, const std::string& name) {
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    if (linkat(AT_FDCWD, self.c_str(), directoryFd, name.c_str(), AT_SYMLINK_FOLLOW) == 0) return true;
#ifdef AT_EMPTY_PATH
    if (errno == ENOENT && linkat(fd, "", directoryFd, name.c_str(), AT_EMPTY_PATH) == 0) return true;
#endif
    return false;
}

// Puts the finished copy in place under `name`: without replacing anything
// when asked to fail if it exists, else in one rename over the old file.
bool moveIntoPlace(Temporary& temporary, int directoryFd, const std::string& name, bool failIfExists) {
    if (temporary.name.empty()) {
        if (failIfExists) return linkUnnamed(temporary.fd.get(), directoryFd, name);
        for (int attempt = 0; attempt < 100; ++attempt) {
            std::string fresh = freshName();
            if (linkUnnamed(temporary.fd.get(), directoryFd, fresh)) {
                if (renameat(directoryFd, fresh.c_str(), directoryFd, name.c_str()) == 0) return true;
                unlinkat(directoryFd, fresh.c_str(), 0);
                return false;
            }
            if (errno != EEXIST) return false;
        }
        return false;
    }
    const char* from = temporary.name.c_str();
    if (!failIfExists) return renameat(directoryFd, from, directoryFd, name.c_str()) == 0;
    if (linkat(directoryFd, from, directoryFd, name.c_str(), 0) == 0) {
        unlinkat(directoryFd, from, 0);
        temporary.name.clear();
        return true;
    }
    if (errno == EEXIST) return false;
    // File systems without hard links: test, then rename (not atomic there).
    struct stat existing {};
    return fstatat(directoryFd, name.c_str(), &existing, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT &&
           renameat(directoryFd, from, directoryFd, name.c_str()) == 0;
}

// The permission bits of the copy: the source's, less the set-ID bits that
// would now speak for another owner or group than the source's.
mode_t copiedMode(const struct stat& source, const struct stat& copy) {
    mode_t mode = source.st_mode & 07777;
    if (copy.st_uid != source.st_uid) mode &= ~static_cast<mode_t>(S_ISUID);
    if (copy.st_gid != source.st_gid) mode &= ~static_cast<mode_t>(S_ISGID);
    return mode;
}

// Opens the source without waiting on a FIFO or a device, and keeps it only
// when it is a regular file.
bool openSource(const char* path, Descriptor& in, struct stat& status) {
    in.reset(open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (in.get() < 0 || fstat(in.get(), &status) != 0 || !S_ISREG(status.st_mode)) return false;
    const int flags = fcntl(in.get(), F_GETFL);
    return flags >= 0 && fcntl(in.get(), F_SETFL, flags & ~O_NONBLOCK) == 0;
}

}  // namespace

BOOL copyFileThrough(const char* existingFileName, const char* newFileName, BOOL failIfExists, CopyTemporary kind) {
    if (existingFileName == nullptr || newFileName == nullptr || *newFileName == '\0') return FALSE;
    Descriptor in;
    struct stat source {};
    if (!openSource(existingFileName, in, source)) return FALSE;

    bool dangling = false;
    const std::string target = writtenPath(newFileName, dangling);
    if (dangling) return FALSE;
    struct stat existing {};
    const bool replacing = stat(target.c_str(), &existing) == 0;
    if (replacing) {
        const bool sameFile = existing.st_dev == source.st_dev && existing.st_ino == source.st_ino;
        const bool readOnly = (existing.st_mode & S_IWUSR) == 0;
        if (sameFile || failIfExists || !S_ISREG(existing.st_mode) || readOnly) return FALSE;
    }

    const Placement placement = placementOf(target);
    Descriptor directory(open(placement.directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    Temporary temporary;
    if (directory.get() < 0 || placement.name.empty() || !makeTemporary(directory.get(), kind, temporary)) return FALSE;
    const int out = temporary.fd.get();

    // A replaced file keeps its owner and group where this process may give
    // them; the set-ID bits are decided once the owner is known.
    if (replacing && fchown(out, existing.st_uid, existing.st_gid) != 0) {
        (void)fchown(out, static_cast<uid_t>(-1), existing.st_gid);
    }
    struct stat copy {};
    const timespec times[2] = {accessTimeOf(source), writeTimeOf(source)};
    bool written = copyBytes(in.get(), out) && fstat(out, &copy) == 0 && fchmod(out, copiedMode(source, copy)) == 0 &&
                   futimens(out, times) == 0;
    // The new bytes reach the disk before they take the old file's place, so
    // that a power cut leaves the old file or the new one, never an empty one.
    if (written && replacing) written = fdatasync(out) == 0;
    if (written && moveIntoPlace(temporary, directory.get(), placement.name, failIfExists != FALSE)) {
        return temporary.fd.closeNow() ? TRUE : FALSE;
    }
    if (!temporary.name.empty()) unlinkat(directory.get(), temporary.name.c_str(), 0);
    return FALSE;
}

BOOL CopyFileA(const char* existingFileName, const char* newFileName, BOOL failIfExists) {
    return copyFileThrough(existingFileName, newFileName, failIfExists, CopyTemporary::unnamedWherePossible);
}

}  // namespace FileSys::Platform
