// SPDX-License-Identifier: MIT
// CopyFileA on POSIX: a copy that never blocks on a special file, never
// replaces anything but a writable regular file, keeps holes as holes (and
// shares the source's extents where the file system can), and leaves nothing
// behind that the next copy of the same target does not clear away.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#if defined(__linux__) && !defined(ORVEL_PORTABLE_POSIX)
#define ORVEL_LINUX_COPY 1
#include <linux/fs.h>
#include <sys/ioctl.h>
#endif

#include "filesys/platform/PosixCopy.h"
#include "filesys/platform/PosixRecord.h"
#include "filesys/platform/PosixSupport.h"

namespace FileSys::Platform {
namespace {

// A source that changed while it was copied: the copy fails rather than
// invent bytes or mix two states of it.
bool sourceChanged() {
    errno = EAGAIN;
    return false;
}

bool writeAll(int fd, const char* data, std::size_t size, off_t at) {
    while (size > 0) {
        const ssize_t written = pwrite(fd, data, size, at);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return false;
        data += written;
        size -= static_cast<std::size_t>(written);
        at += written;
    }
    return true;
}

// The bytes [from, to) of `in` to the same place in `out`: by the kernel where
// it can, else through a buffer.
bool copyRange(int in, int out, off_t from, off_t to) {
#ifdef ORVEL_LINUX_COPY
    off_t inAt = from;
    off_t outAt = from;
    while (inAt < to) {
        const ssize_t copied =
            copy_file_range(in, &inAt, out, &outAt, static_cast<std::size_t>(std::min<off_t>(to - inAt, 1 << 30)), 0);
        if (copied > 0) continue;
        if (copied == 0) return sourceChanged();  // the source ended early: it shrank meanwhile
        if (errno == EINTR) continue;
        const bool unsupported = errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP;
        if (!unsupported) return false;
        break;  // plain reads and writes take over where the kernel stopped
    }
    from = inAt;
#endif
    constexpr off_t bufferSize = off_t{1} << 20;
    std::vector<char> buffer(static_cast<std::size_t>(std::min(to - from, bufferSize)));
    while (from < to) {
        const auto wanted = static_cast<std::size_t>(std::min(to - from, static_cast<off_t>(buffer.size())));
        const ssize_t got = pread(in, buffer.data(), wanted, from);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return false;
        if (got == 0) return sourceChanged();
        if (!writeAll(out, buffer.data(), static_cast<std::size_t>(got), from)) return false;
        from += got;
    }
    return true;
}

// Shares the source's extents, where the file system can (XFS with reflink,
// Btrfs, bcachefs): instant, and no space is taken until either file changes.
bool cloneWhole(int in, int out, const struct stat& source) {
#if defined(ORVEL_LINUX_COPY) && defined(FICLONE)
    // A file system that cannot share extents within itself is not asked
    // again (one across file systems never can, and says so apart: EXDEV).
    static std::atomic<dev_t> refusedOn{static_cast<dev_t>(-1)};
    if (source.st_dev == refusedOn.load()) return false;
    if (ioctl(out, FICLONE, in) == 0) return true;
    if (errno == EOPNOTSUPP || errno == ENOTTY || errno == EINVAL) refusedOn = source.st_dev;
    return false;
#else
    (void)in;
    (void)out;
    (void)source;
    return false;
#endif
}

// Copies the first `size` bytes of `in`: only its data, so that its holes stay
// holes; a file system that reports no holes has one range of data.
bool copyData(int in, int out, const struct stat& source) {
    const off_t size = source.st_size;
    if (cloneWhole(in, out, source)) return true;
    // A file whose blocks hold all its bytes has no hole to look for.
    const bool mayHaveHoles = static_cast<off_t>(source.st_blocks) * 512 < size;
    off_t at = 0;
    off_t end = 0;  // how far data was written
    while (at < size) {
        off_t data = at;
        off_t hole = size;
#ifdef SEEK_DATA
        if (mayHaveHoles) {
            data = lseek(in, at, SEEK_DATA);
            if (data < 0 && errno == ENXIO) break;  // nothing but a hole up to the end
            if (data < 0) data = at;                // holes are not reported here
            hole = lseek(in, data, SEEK_HOLE);
            if (hole < 0 || hole > size) hole = size;
        }
#endif
        if (data >= size) break;
        if (!copyRange(in, out, data, hole)) return false;
        at = end = hole;
    }
    // A hole at the end is no data, but it is length.
    return end == size || ftruncate(out, size) == 0;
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
// when it is a regular file; anything else fails as the system's copy
// (copy_file_range) says of it: EISDIR for a directory, EINVAL otherwise.
bool openSource(const char* path, Descriptor& in, struct stat& status) {
    // O_NONBLOCK keeps a FIFO or a device from blocking the open, and means
    // nothing to the reads of a regular file.
    in.reset(openAnyLength(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (in.get() < 0 || fstat(in.get(), &status) != 0) return false;
    if (S_ISREG(status.st_mode)) return true;
    errno = S_ISDIR(status.st_mode) ? EISDIR : EINVAL;
    return false;
}

// Writes the temporary whole: the bytes, owner and group of a replaced file
// (where this process may give them), the mode and the times, and with a file
// to replace, on the disk before it takes that file's place.
bool writeTemporary(int in, const struct stat& source, const struct stat* replaced, int out, const CopyCalls& calls) {
    if (!copyData(in, out, source)) return false;
    calls.written(out);
    // The source must be as it was when the copy began: the same size, not
    // written meanwhile.
    struct stat now {};
    if (fstat(in, &now) != 0) return false;
    const timespec before = writeTimeOf(source);
    const timespec after = writeTimeOf(now);
    if (now.st_size != source.st_size || before.tv_sec != after.tv_sec || before.tv_nsec != after.tv_nsec) {
        return sourceChanged();
    }
    // A power cut then leaves the old file or the new one, never an empty one.
    if (replaced != nullptr && calls.fdatasync(out) != 0) return false;
    // The owner and the mode come last: until then the temporary is this
    // user's and 0600, as a leftover the next copy may clear must be.
    if (replaced != nullptr) giveOwnerOf(*replaced, out);
    struct stat copy {};
    const timespec times[2] = {accessTimeOf(source), writeTimeOf(source)};
    return fstat(out, &copy) == 0 && fchmod(out, copiedMode(source, copy)) == 0 && futimens(out, times) == 0;
}

int systemRenameat(int fromDirectory, const char* from, int toDirectory, const char* to) {
    return ::renameat(fromDirectory, from, toDirectory, to);
}

void noLook(int) {}
void nothingMeanwhile() {}

}  // namespace

const CopyCalls& systemCopyCalls() {
    static const CopyCalls calls{::fdatasync, ::close, systemRenameat,   noLook,
                                 ::fstatat,   ::fsync, nothingMeanwhile, lockTemporary};
    return calls;
}

// Fails with `error` as the reason (errno, as every other failure here).
BOOL failWith(int error) {
    errno = error;
    return FALSE;
}

BOOL copyFileThrough(const char* existingFileName, const char* newFileName, BOOL failIfExists, CopyTemporary kind,
                     const CopyCalls& calls) {
    if (existingFileName == nullptr || newFileName == nullptr || *newFileName == '\0') return failWith(ENOENT);
    Descriptor in;
    struct stat source {};
    if (!openSource(existingFileName, in, source)) return FALSE;

    HeldTarget target;
    if (!holdTarget(newFileName, target, calls.fstatat)) return FALSE;
    calls.looked();
    const struct stat& existing = target.status;
    if (target.exists) {
        if (failIfExists) return failWith(EEXIST);
        if (S_ISDIR(existing.st_mode)) return failWith(EISDIR);
        if (sameFile(existing, source) || !S_ISREG(existing.st_mode)) return failWith(EINVAL);
        if ((existing.st_mode & S_IWUSR) == 0) return failWith(EACCES);
    }
    if (target.name.empty()) return failWith(ENOENT);
    const int directory = target.directory.get();
    Temporary temporary;
    if (!makeTemporary(directory, target.name, kind, temporary, calls.lock)) return FALSE;

    bool done = writeTemporary(in.get(), source, target.exists ? &existing : nullptr, temporary.fd.get(), calls);
    // The lock (and an unnamed file) stays with a second descriptor while the
    // first one is closed, where a close can report that the bytes did not
    // reach the file.
    Descriptor kept(done ? fcntl(temporary.fd.get(), F_DUPFD_CLOEXEC, 0) : -1);
    done = done && kept.get() >= 0 && calls.close(temporary.fd.release()) == 0;
    bool placed = false;
    if (done && temporary.name.empty() && (failIfExists || !target.exists)) {
        // An unnamed file takes a free name at once, and is never seen under
        // another; one taken meanwhile is replaced where that was asked for.
        placed = linkUnnamed(kept.get(), directory, target.name);
        done = placed || (!failIfExists && errno == EEXIST);
    }
    if (done && !placed) {
        temporary.fd.reset(kept.release());
        done = nameTemporary(temporary, directory, target.name) &&
               moveIntoPlace(temporary, directory, target.name, failIfExists != FALSE, calls.renameat);
    }
    if (!done && !temporary.name.empty()) {
        const int reason = errno;  // the failure's, not the clean-up's
        unlinkat(directory, temporary.name.c_str(), 0);
        errno = reason;
    }
    return done ? TRUE : FALSE;
}

BOOL CopyFileA(const char* existingFileName, const char* newFileName, BOOL failIfExists) {
    return copyFileThrough(existingFileName, newFileName, failIfExists, CopyTemporary::unnamedWherePossible);
}

}  // namespace FileSys::Platform
