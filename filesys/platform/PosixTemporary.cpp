// SPDX-License-Identifier: MIT
// The temporaries a copy or a replacement writes before they take a target's
// place: their names, their locks, and the leftovers of killed writers.
#include "filesys/platform/PosixTemporary.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#if __has_include(<sys/random.h>)
#include <sys/random.h>  // getentropy, where <unistd.h> does not declare it
#endif

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <functional>
#include <random>

#include "filesys/platform/RandomName.h"

namespace FileSys::Platform {
namespace {

// Copies of one target at once that each get a temporary of their own name;
// beyond them, names with a random part of this many hexadecimal digits.
constexpr int temporariesPerTarget = 4;
constexpr int temporaryAttempts = temporariesPerTarget + 8;
constexpr int randomDigits = 12;
// The longest name a directory entry may have on the usual file systems.
constexpr std::size_t nameLimit = 255;
// Links followed from a target before it is taken for a loop, as Linux counts them.
constexpr int linkHops = 40;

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

// The name of the `attempt`th temporary of `target`: one of its numbered
// names first (the next copy finds a leftover there), then names with a
// random part that nothing standing at the others can block.
std::string candidateName(const std::string& target, int attempt) {
    if (attempt < temporariesPerTarget) return temporaryNameFor(target, attempt);
    return temporaryNameFor(target, 0) + "-" + randomHexDigits(randomDigits);
}

// Whether a lock failed because someone holds it, not because the file
// system has none to give.
bool heldByAnother(int error) { return error == EAGAIN || error == EACCES || error == EWOULDBLOCK; }

bool makeNamed(int directoryFd, const std::string& target, Temporary& temporary, LockCall lock) {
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
        const bool locked = lock(temporary.fd.get());
        if (locked && stillNamed(directoryFd, name, temporary.fd.get())) {
            temporary.name = std::move(name);
            return true;
        }
        if (!locked && !heldByAnother(errno)) {
            // No lock to be had here: nobody could take this file for a
            // leftover either, so it goes at once, and the reason is told.
            const int reason = errno;
            if (stillNamed(directoryFd, name, temporary.fd.get())) unlinkat(directoryFd, name.c_str(), 0);
            temporary.fd.reset(-1);
            errno = reason;
            return false;
        }
        temporary.fd.reset(-1);
    }
    errno = EBUSY;
    return false;
}

}  // namespace

Placement placementOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return {".", path};
    return {slash == 0 ? "/" : path.substr(0, slash), path.substr(slash + 1)};
}

bool holdTarget(const char* path, HeldTarget& target, LookAt look) {
    Placement placement = placementOf(path);
    target.directory.reset(openAnyLength(placement.directory, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (target.directory.get() < 0) return false;
    for (int hop = 0;; ++hop) {
        target.name = std::move(placement.name);
        if (target.name.empty()) {
            target.exists = fstat(target.directory.get(), &target.status) == 0;
            return target.exists;
        }
        if (look(target.directory.get(), target.name.c_str(), &target.status, AT_SYMLINK_NOFOLLOW) != 0) {
            // Nothing there is a new target; after a link, a dangling link (ENOENT).
            target.exists = false;
            return errno == ENOENT && hop == 0;
        }
        target.exists = true;
        if (!S_ISLNK(target.status.st_mode)) return true;
        if (hop == linkHops) {
            errno = ELOOP;
            return false;
        }
        std::string text(PATH_MAX, '\0');
        const ssize_t length = readlinkat(target.directory.get(), target.name.c_str(), text.data(), text.size());
        if (length < 0) return false;
        if (static_cast<std::size_t>(length) >= text.size()) {
            errno = ENAMETOOLONG;
            return false;
        }
        text.resize(static_cast<std::size_t>(length));
        placement = placementOf(text);
        if (placement.directory != ".") {
            // From the link's own directory, as the system resolves a link.
            Descriptor next(
                openat(target.directory.get(), placement.directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
            if (next.get() < 0) return false;
            target.directory = std::move(next);
        }
    }
}

void giveOwnerOf(const struct stat& status, int fd) {
    if (fchown(fd, status.st_uid, status.st_gid) != 0) (void)fchown(fd, static_cast<uid_t>(-1), status.st_gid);
}

bool sameFile(const struct stat& one, const struct stat& other) {
    return one.st_dev == other.st_dev && one.st_ino == other.st_ino;
}

// Linux's open-file-description locks, whatever the file system makes of
// `flock` (NFS turns it into a lock per process).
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

bool makeTemporary(int directoryFd, const std::string& target, CopyTemporary kind, Temporary& temporary,
                   LockCall lock) {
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
    return makeNamed(directoryFd, target, temporary, lock);
}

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

bool moveIntoPlace(const Temporary& temporary, int directoryFd, const std::string& name, bool failIfExists,
                   Renameat renameat) {
    const char* from = temporary.name.c_str();
    if (!failIfExists) return renameat(directoryFd, from, directoryFd, name.c_str()) == 0;
    return renameWithoutReplacing(directoryFd, from, directoryFd, name.c_str(), renameat);
}

bool lockTemporary(int fd) { return lockAtOnce(fd, true); }

std::uint64_t entropyBits() {
    std::uint64_t bits = 0;
    if (getentropy(&bits, sizeof bits) == 0) return bits;
    // A system without it: a device read anew each time, as fork-proof.
    std::random_device device;
    return (std::uint64_t{device()} << 32) ^ device();
}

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

}  // namespace FileSys::Platform
