// SPDX-License-Identifier: MIT
// A file saved whole or not at all on POSIX: written as a copy's temporary is
// (unnamed where the system allows it, else under one of the target's hidden
// names, locked), synced, given the target's permissions and renamed over it.
// A kill at any moment leaves the old file as it was.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "filesys/platform/PosixCopy.h"
#include "filesys/platform/Services.h"

namespace FileSys::Platform {

class Replacement {
public:
    HeldTarget target;  // its directory, held from the look at it to the sync after the rename
    Temporary temporary;
    const CopyCalls* calls = nullptr;
};

void DiscardReplacement::operator()(Replacement* replacement) const noexcept {
    if (!replacement->temporary.name.empty()) {
        unlinkat(replacement->target.directory.get(), replacement->temporary.name.c_str(), 0);
    }
    delete replacement;
}

namespace {

std::error_code errorOf(int error) { return {error, std::system_category()}; }

// The permission bits a new file gets here: 0666 less the process's umask,
// read where the system tells it without changing it.
mode_t newFileMode() {
    mode_t mask = 022;
    bool known = false;
#ifdef __linux__
    if (FILE* status = std::fopen("/proc/self/status", "re")) {
        char line[256];
        while (!known && std::fgets(line, sizeof line, status) != nullptr) {
            unsigned value = 0;
            if (std::sscanf(line, "Umask: %o", &value) == 1) {
                mask = static_cast<mode_t>(value);
                known = true;
            }
        }
        std::fclose(status);
    }
#endif
    if (!known) {
        // Elsewhere only by setting it: for a moment, another thread's new
        // file would get no mask.
        mask = umask(0);
        umask(mask);
    }
    return 0666 & ~mask;
}

}  // namespace

ReplacementHandle beginReplacementWith(const std::string& target, CopyTemporary kind, std::error_code& reason,
                                       const CopyCalls& calls) {
    reason.clear();
    if (target.empty() || target.find('\0') != std::string::npos) {
        reason = errorOf(ENOENT);
        return nullptr;
    }
    ReplacementHandle replacement(new Replacement);
    replacement->calls = &calls;
    HeldTarget& held = replacement->target;
    if (!holdTarget(target.c_str(), held, calls.fstatat)) {
        reason = errorOf(errno);
        return nullptr;
    }
    calls.looked();
    int refusal = 0;
    if (held.exists && S_ISDIR(held.status.st_mode)) {  // a path ending in "/" names its directory
        refusal = EISDIR;
    } else if (held.exists && !S_ISREG(held.status.st_mode)) {
        refusal = EINVAL;  // a device or a FIFO is written to, never replaced
    } else if (held.exists && (held.status.st_mode & S_IWUSR) == 0) {
        refusal = EACCES;
    }
    if (refusal != 0) {
        reason = errorOf(refusal);
        return nullptr;
    }
    if (!makeTemporary(held.directory.get(), held.name, kind, replacement->temporary, calls.lock)) {
        reason = errorOf(errno);
        return nullptr;
    }
    return replacement;
}

ReplacementHandle beginReplacement(const std::string& target, std::error_code& reason) {
    return beginReplacementWith(target, CopyTemporary::unnamedWherePossible, reason);
}

bool writeReplacement(Replacement& replacement, const char* data, std::size_t size, std::error_code& reason) {
    while (size > 0) {
        const ssize_t written = write(replacement.temporary.fd.get(), data, size);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) {
            reason = errorOf(written < 0 ? errno : EIO);
            return false;
        }
        data += written;
        size -= static_cast<std::size_t>(written);
    }
    return true;
}

bool commitReplacement(ReplacementHandle replacement, std::error_code& reason) {
    Replacement& r = *replacement;
    const CopyCalls& calls = *r.calls;
    const HeldTarget& target = r.target;
    const int fd = r.temporary.fd.get();
    calls.written(fd);
    // The bytes on the disk before the name: a power cut then leaves the old
    // file or the new one, never an empty one.
    if (calls.fdatasync(fd) != 0) {
        reason = errorOf(errno);
        return false;
    }
    // The owner and the mode come last: until then a named temporary is this
    // user's and 0600, as a leftover the next writer may clear must be.
    // The umask is read only for a new file's mode; the owner is given only
    // where the new file does not have it already (a call less a save).
    mode_t mode = 0;
    if (target.exists) {
        mode = target.status.st_mode & 07777;
        struct stat now {};
        const bool known = fstat(fd, &now) == 0;
        if (!known || now.st_uid != target.status.st_uid || now.st_gid != target.status.st_gid) {
            giveOwnerOf(target.status, fd);
            if (fstat(fd, &now) != 0) now.st_uid = now.st_gid = static_cast<uid_t>(-1);
        }
        if (now.st_uid != target.status.st_uid) mode &= ~static_cast<mode_t>(S_ISUID);
        if (now.st_gid != target.status.st_gid) mode &= ~static_cast<mode_t>(S_ISGID);
    } else {
        mode = newFileMode();
    }
    if (fchmod(fd, mode) != 0) {
        reason = errorOf(errno);
        return false;
    }
    // The lock (and an unnamed file) stays with a second descriptor while the
    // first is closed, where a close can report that bytes did not arrive.
    Descriptor kept(fcntl(fd, F_DUPFD_CLOEXEC, 0));
    if (kept.get() < 0 || calls.close(r.temporary.fd.release()) != 0) {
        reason = errorOf(errno);
        return false;
    }
    r.temporary.fd.reset(kept.release());
    const int directory = target.directory.get();
    // A new file that is unnamed takes the free name at once, and is never
    // seen under another; a file made there meanwhile is replaced.
    bool placed = false;
    if (r.temporary.name.empty() && !target.exists) {
        placed = linkUnnamed(r.temporary.fd.get(), directory, target.name);
        if (!placed && errno != EEXIST) {
            reason = errorOf(errno);
            return false;
        }
    }
    if (!placed && (!nameTemporary(r.temporary, directory, target.name) ||
                    !moveIntoPlace(r.temporary, directory, target.name, false, calls.renameat))) {
        reason = errorOf(errno);
        return false;
    }
    r.temporary.name.clear();  // it is the target now
    // The rename on the disk too. The new file stands at the target's name
    // either way; a failed sync still fails the save, as a power cut now
    // could bring the old file back. A file system that syncs no directory
    // says EINVAL.
    if (calls.fsync(directory) != 0 && errno != EINVAL) {
        reason = errorOf(errno);
        return false;
    }
    reason.clear();
    return true;
}

}  // namespace FileSys::Platform
