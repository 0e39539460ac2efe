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

// Copies of one target at once that each get a temporary of their own name;
// beyond them, names with a random part of this many hexadecimal digits.
constexpr int temporariesPerTarget = 4;
constexpr int temporaryAttempts = temporariesPerTarget + 8;
constexpr int randomDigits = 12;
// The longest name a directory entry may have on the usual file systems.
constexpr std::size_t nameLimit = 255;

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
// to its end. Empty when the target is a link that leads nowhere. `existing`
// gets the status of what is there, and `exists` says whether anything is,
// from one query where the target is no link.
std::string writtenPath(const char* target, bool& dangling, struct stat& existing, bool& exists) {
    dangling = false;
    exists = lstat(target, &existing) == 0;
    if (!exists || !S_ISLNK(existing.st_mode)) return target;
    char* resolved = realpath(target, nullptr);
    if (resolved == nullptr) {
        dangling = true;
        return {};
    }
    std::string result(resolved);
    std::free(resolved);
    exists = stat(result.c_str(), &existing) == 0;
    return result;
}

bool sameFile(const struct stat& one, const struct stat& other) {
    return one.st_dev == other.st_dev && one.st_ino == other.st_ino;
}

// Takes the lock a live copy holds on its named temporary, without waiting:
// one per open file (Linux's open-file-description locks), so that threads of
// one process exclude each other as processes do, whatever the file system
// makes of `flock` (NFS turns it into a lock per process). `write`: an
// exclusive one, on a descriptor open for writing.
bool lockAtOnce(int fd, bool write) {
#if defined(F_OFD_SETLK) && !defined(ORVEL_PORTABLE_POSIX)
    struct flock whole {};
    whole.l_type = write ? F_WRLCK : F_RDLCK;
    whole.l_whence = SEEK_SET;
    return fcntl(fd, F_OFD_SETLK, &whole) == 0;
#else
    (void)write;
    return flock(fd, LOCK_EX | LOCK_NB) == 0;
#endif
}

// Whether `name` in the directory still is the file open as `fd`.
bool stillNamed(int directoryFd, const std::string& name, int fd) {
    struct stat named {};
    struct stat open {};
    return fstatat(directoryFd, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 && fstat(fd, &open) == 0 &&
           sameFile(named, open);
}

// Removes what stands at the temporary name `leftover` where a copy left it
// when it was killed, and nothing else: a leftover is provably a copy's own
// only where it is a regular file of mode 0600 owned by this user (as a copy
// makes it, until its last step) that nobody holds locked (a live copy holds
// its own). True when it removed one. Asked only where that name was taken.
bool clearLeftover(int directoryFd, const std::string& leftover) {
    // Open for writing, for the lock only one may hold: two copies that both
    // took a shared one could each remove what the other made there since.
    Descriptor fd(openat(directoryFd, leftover.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (fd.get() < 0) return false;
    struct stat status {};
    if (fstat(fd.get(), &status) != 0 || !S_ISREG(status.st_mode)) return false;
    if ((status.st_mode & 07777) != 0600 || status.st_uid != geteuid()) return false;
    return lockAtOnce(fd.get(), true) && stillNamed(directoryFd, leftover, fd.get()) &&
           unlinkat(directoryFd, leftover.c_str(), 0) == 0;
}

// The copy's own file, locked for as long as the copy writes it: an unnamed
// one where the file system allows it, named only once it is complete; else
// one of the target's hidden temporary names from the start.
struct Temporary {
    Descriptor fd;
    std::string name;  // empty while unnamed
};

// The name of the `attempt`th temporary of `target`: one of its numbered
// names first (the next copy finds a leftover there), then names with a
// random part that nothing standing at the others can block.
std::string candidateName(const std::string& target, int attempt) {
    if (attempt < temporariesPerTarget) return temporaryNameFor(target, attempt);
    static std::mt19937_64 random(std::random_device{}() ^ static_cast<std::uint64_t>(getpid()));
    static std::mutex guard;
    std::uint64_t bits = 0;
    {
        std::lock_guard<std::mutex> lock(guard);
        bits = random();
    }
    constexpr char digits[] = "0123456789abcdef";
    std::string part;
    for (int i = 0; i < randomDigits; ++i) part += digits[(bits >> (4 * i)) & 0xF];
    return temporaryNameFor(target, 0) + "-" + part;
}

bool makeNamed(int directoryFd, const std::string& target, Temporary& temporary) {
    for (int attempt = 0; attempt < temporaryAttempts; ++attempt) {
        std::string name = candidateName(target, attempt);
        const auto create = [&] {
            temporary.fd.reset(openat(directoryFd, name.c_str(), O_CREAT | O_EXCL | O_RDWR | O_CLOEXEC, 0600));
            return temporary.fd.get() >= 0;
        };
        // A name taken by a leftover is cleared and tried once more; one taken
        // by anything else is passed by.
        if (!create()) {
            if (errno != EEXIST) return false;
            if (!clearLeftover(directoryFd, name)) continue;
            if (!create()) {
                if (errno == EEXIST) continue;
                return false;
            }
        }
        // Another copy may take a file that is not locked yet for a leftover:
        // it is ours only if it still has its name once it is locked.
        if (lockAtOnce(temporary.fd.get(), true) && stillNamed(directoryFd, name, temporary.fd.get())) {
            temporary.name = std::move(name);
            return true;
        }
        temporary.fd.reset(-1);
    }
    errno = EBUSY;
    return false;
}

bool makeTemporary(int directoryFd, const std::string& target, CopyTemporary kind, Temporary& temporary) {
#if defined(O_TMPFILE) && !defined(ORVEL_PORTABLE_POSIX)
    if (kind == CopyTemporary::unnamedWherePossible) {
        // Unnamed, no other process reaches it: it needs no lock. Named for
        // the moment before its rename, it has its final mode, which no copy
        // takes for a leftover of its own.
        temporary.fd.reset(openat(directoryFd, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
        if (temporary.fd.get() >= 0) return true;
    }
#else
    (void)kind;
#endif
    return makeNamed(directoryFd, target, temporary);
}

// Gives an unnamed file the name `name` in the directory; fails if it exists.
bool linkUnnamed(int fd, int directoryFd, const std::string& name) {
#ifdef AT_EMPTY_PATH
    // Directly where the process may (the capability to search any
    // directory, or a kernel that allows it to the file's owner).
    if (linkat(fd, "", directoryFd, name.c_str(), AT_EMPTY_PATH) == 0) return true;
    if (errno == EEXIST) return false;
#endif
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    return linkat(AT_FDCWD, self.c_str(), directoryFd, name.c_str(), AT_SYMLINK_FOLLOW) == 0;
}

// A complete unnamed temporary gets a temporary name of its own for the
// moment before its rename over the target (a kill then leaves it whole).
bool nameTemporary(Temporary& temporary, int directoryFd, const std::string& target) {
    if (!temporary.name.empty()) return true;
    // A name of its own, with a random part: no other name is looked at.
    for (int attempt = temporariesPerTarget; attempt < temporaryAttempts; ++attempt) {
        std::string name = candidateName(target, attempt);
        if (linkUnnamed(temporary.fd.get(), directoryFd, name)) {
            temporary.name = std::move(name);
            return true;
        }
        if (errno != EEXIST) return false;
    }
    return false;
}

// Puts the named temporary in place under `name`: without replacing anything
// when asked to fail if it exists, else in one rename over the old file.
bool moveIntoPlace(const Temporary& temporary, int directoryFd, const std::string& name, bool failIfExists,
                   const CopyCalls& calls) {
    const char* from = temporary.name.c_str();
    if (!failIfExists) return calls.renameat(directoryFd, from, directoryFd, name.c_str()) == 0;
    if (linkat(directoryFd, from, directoryFd, name.c_str(), 0) == 0) {
        unlinkat(directoryFd, from, 0);
        return true;
    }
    if (errno == EEXIST) return false;
    // File systems without hard links: test, then rename (not atomic there).
    struct stat existing {};
    return fstatat(directoryFd, name.c_str(), &existing, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT &&
           calls.renameat(directoryFd, from, directoryFd, name.c_str()) == 0;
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
    // O_NONBLOCK keeps a FIFO or a device from blocking the open, and means
    // nothing to the reads of a regular file.
    in.reset(open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    return in.get() >= 0 && fstat(in.get(), &status) == 0 && S_ISREG(status.st_mode);
}

// Writes the temporary whole: owner and group of a replaced file (where this
// process may give them), the bytes, the mode and the times, and with a file
// to replace, on the disk before it takes that file's place.
bool writeTemporary(int in, const struct stat& source, const struct stat* replaced, int out, const CopyCalls& calls) {
    if (replaced != nullptr && fchown(out, replaced->st_uid, replaced->st_gid) != 0) {
        (void)fchown(out, static_cast<uid_t>(-1), replaced->st_gid);
    }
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
    // The mode comes last: until then the temporary is 0600, as a leftover
    // the next copy may clear must be.
    struct stat copy {};
    const timespec times[2] = {accessTimeOf(source), writeTimeOf(source)};
    return fstat(out, &copy) == 0 && fchmod(out, copiedMode(source, copy)) == 0 && futimens(out, times) == 0;
}

int systemRenameat(int fromDirectory, const char* from, int toDirectory, const char* to) {
    return ::renameat(fromDirectory, from, toDirectory, to);
}

void noLook(int) {}

}  // namespace

const CopyCalls& systemCopyCalls() {
    static const CopyCalls calls{::fdatasync, ::close, systemRenameat, noLook};
    return calls;
}

bool lockTemporary(int fd) { return lockAtOnce(fd, true); }

std::string temporaryNameFor(const std::string& name, int index) {
    constexpr char suffix[] = ".orvel-copy";
    std::string base = name;
    // A name near the limit is cut, and what was cut is told by its hash; room
    // stays for the longest ending: an index, or a random part.
    const std::size_t room = nameLimit - 1 - (sizeof suffix - 1) - (1 + randomDigits);
    if (base.size() > room) {
        const std::size_t hash = std::hash<std::string>()(name);
        constexpr char digits[] = "0123456789abcdef";
        std::string tail;
        for (int i = 0; i < 16; ++i) tail += digits[(hash >> (4 * i)) & 0xF];
        base = base.substr(0, room - tail.size()) + tail;
    }
    std::string result = "." + base + suffix;
    if (index > 0) result += "." + std::to_string(index);
    return result;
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

    bool dangling = false;
    struct stat existing {};
    bool replacing = false;
    const std::string target = writtenPath(newFileName, dangling, existing, replacing);
    if (dangling) return failWith(ENOENT);
    if (replacing) {
        if (failIfExists) return failWith(EEXIST);
        if (S_ISDIR(existing.st_mode)) return failWith(EISDIR);
        if (sameFile(existing, source) || !S_ISREG(existing.st_mode)) return failWith(EINVAL);
        if ((existing.st_mode & S_IWUSR) == 0) return failWith(EACCES);
    }

    const Placement placement = placementOf(target);
    Descriptor directory(open(placement.directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (directory.get() < 0) return FALSE;
    if (placement.name.empty()) return failWith(ENOENT);
    Temporary temporary;
    if (!makeTemporary(directory.get(), placement.name, kind, temporary)) return FALSE;

    bool done = writeTemporary(in.get(), source, replacing ? &existing : nullptr, temporary.fd.get(), calls);
    // The lock (and an unnamed file) stays with a second descriptor while the
    // first one is closed, where a close can report that the bytes did not
    // reach the file.
    Descriptor kept(done ? fcntl(temporary.fd.get(), F_DUPFD_CLOEXEC, 0) : -1);
    done = done && kept.get() >= 0 && calls.close(temporary.fd.release()) == 0;
    if (done && temporary.name.empty() && failIfExists) {
        // An unnamed file takes the target's name at once, or not at all.
        done = linkUnnamed(kept.get(), directory.get(), placement.name);
    } else if (done) {
        temporary.fd.reset(kept.release());
        done = nameTemporary(temporary, directory.get(), placement.name) &&
               moveIntoPlace(temporary, directory.get(), placement.name, failIfExists != FALSE, calls);
    }
    if (!done && !temporary.name.empty()) {
        const int reason = errno;  // the failure's, not the clean-up's
        unlinkat(directory.get(), temporary.name.c_str(), 0);
        errno = reason;
    }
    return done ? TRUE : FALSE;
}

BOOL CopyFileA(const char* existingFileName, const char* newFileName, BOOL failIfExists) {
    return copyFileThrough(existingFileName, newFileName, failIfExists, CopyTemporary::unnamedWherePossible);
}

}  // namespace FileSys::Platform
