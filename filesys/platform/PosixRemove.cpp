// SPDX-License-Identifier: MIT
// Removing a tree on POSIX, as a careful `rm -rf` does: every directory is
// opened from its parent with O_NOFOLLOW and held while its entries go with
// unlinkat, so that a link swapped in anywhere is removed, never followed,
// and nothing outside the tree is reached. Levels beyond the descriptor
// budget are let go and come back through their child's ".." (checked by
// identity), so any depth is removed with a bounded number of descriptors.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

#include "filesys/platform/PosixSupport.h"
#include "filesys/platform/Services.h"

namespace FileSys::Platform {
namespace {

constexpr int directoryFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
// A directory that is not empty when its turn to go comes (something was
// made in it meanwhile) is emptied again this many times, then left.
constexpr int emptyingPasses = 3;
// Descriptors the removal holds at most, and at least, whatever is free.
constexpr std::size_t mostHeld = 1024;
constexpr std::size_t fewestHeld = 4;

std::error_code errorOf(int error) { return {error, std::system_category()}; }

bool isOutOfDescriptors(int error) { return error == EMFILE || error == ENFILE; }

// A subdirectory still to remove, and how often it was emptied already.
struct Pending {
    std::string name;
    int pass = 0;
};

// One directory on the way down.
struct Level {
    Descriptor fd;  // -1 while let go for the budget
    DirectoryIdentity identity;
    std::string name;            // in its parent ("" for the start)
    std::size_t pathLength = 0;  // of its path, in the removal's running path
    int pass = 0;
    bool listed = false;
    bool lost = false;               // it could not be reached again: what stays in it stays
    std::size_t failuresBefore = 0;  // the count of entries left when it was entered
    std::vector<Pending> subdirectories;
};

class Removal {
public:
    Removal(const std::string& start, BeforeOpening before, void* context)
        : path_(start), before_(before), context_(context) {
        const auto free = freeDescriptors();
        holdLimit_ = free ? std::clamp(*free / 4, fewestHeld, mostHeld) : mostHeld;
    }

    RemovalReport run();

private:
    void fail(const std::string& where, int error) {
        ++report_.notRemoved;
        if (!report_.firstError) {
            report_.firstError = errorOf(error);
            report_.firstFailedPath = where;
        }
    }
    std::string childPath(const std::string& name) const {
        return path_.empty() || path_.back() == '/' ? path_ + name : path_ + "/" + name;
    }
    void announce(const std::string& where) {
        if (before_ != nullptr) before_(where, context_);
    }
    void removeStart();
    bool enter(int fd, std::string name, int pass);
    void empty(Level& level);
    void descend(Pending pending);
    void leave();
    void makeRoom();
    void letGoAllButTop();
    bool reach(std::size_t index, int childFd);

    std::string path_;  // of the deepest level
    BeforeOpening before_;
    void* context_;
    std::size_t holdLimit_ = mostHeld;
    std::size_t held_ = 0;
    std::vector<Level> levels_;
    RemovalReport report_;
};

// The text of `path` without separators at its end, and whether it names a
// root or ends in "." or "..": such a path is refused.
bool refused(const std::string& path) {
    std::string trimmed = path;
    while (!trimmed.empty() && trimmed.back() == '/') trimmed.pop_back();
    if (trimmed.empty()) return true;
    const std::string last = trimmed.substr(trimmed.rfind('/') + 1);
    return last == "." || last == "..";
}

RemovalReport Removal::run() {
    if (path_.empty() || path_.find('\0') != std::string::npos) {
        fail(path_, ENOENT);
        return report_;
    }
    if (refused(path_)) {
        fail(path_, EINVAL);
        return report_;
    }
    removeStart();
    return report_;
}

void Removal::removeStart() {
    struct stat status {};
    if (lstat(path_.c_str(), &status) != 0) {
        if (errno != ENOENT) fail(path_, errno);
        return;
    }
    if (!S_ISDIR(status.st_mode)) {
        if (unlink(path_.c_str()) == 0) {
            ++report_.removed;
        } else if (errno != ENOENT) {
            fail(path_, errno);
        }
        return;
    }
    announce(path_);
    const int fd = open(path_.c_str(), directoryFlags);
    if (fd < 0) {
        const int error = errno;
        // A link or a file took the directory's place: it goes itself.
        if ((error == ELOOP || error == ENOTDIR) && unlink(path_.c_str()) == 0) {
            ++report_.removed;
        } else if (error != ENOENT) {
            fail(path_, error);
        }
        return;
    }
    if (!enter(fd, "", 0)) return;
    while (!levels_.empty()) {
        Level& top = levels_.back();
        if (!top.listed) empty(top);
        if (top.subdirectories.empty()) {
            leave();
            continue;
        }
        Pending next = std::move(top.subdirectories.back());
        top.subdirectories.pop_back();
        descend(std::move(next));
    }
}

bool Removal::enter(int fd, std::string name, int pass) {
    struct stat status {};
    if (fstat(fd, &status) != 0) {
        fail(childPath(name), errno);
        close(fd);
        return false;
    }
    Level level;
    level.fd.reset(fd);
    level.identity = identityOf(status);
    level.pathLength = path_.size();
    if (!name.empty()) path_ = childPath(name);
    level.name = std::move(name);
    level.pass = pass;
    level.failuresBefore = report_.notRemoved;
    levels_.push_back(std::move(level));
    ++held_;
    return true;
}

// Removes every entry of `level` but its subdirectories, which it notes.
void Removal::empty(Level& level) {
    level.listed = true;
    // A description of its own, read from the start whatever was read before.
    const int readFd = openat(level.fd.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* reading = readFd < 0 ? nullptr : fdopendir(readFd);
    if (reading == nullptr) {
        if (readFd >= 0) close(readFd);
        fail(path_, errno);
        return;
    }
    for (;;) {
        errno = 0;
        const dirent* entry = readdir(reading);
        if (entry == nullptr) {
            if (errno != 0) fail(path_, errno);
            break;
        }
        if (isDotEntry(entry->d_name)) continue;
#ifdef DT_DIR
        if (entry->d_type == DT_DIR) {
            level.subdirectories.push_back({entry->d_name, 0});
            continue;
        }
#endif
        if (unlinkat(level.fd.get(), entry->d_name, 0) == 0) {
            ++report_.removed;
            continue;
        }
        const int error = errno;
        struct stat status {};
        // A directory whose type the listing did not tell (or a file that
        // became one) is removed as a directory.
        if ((error == EISDIR || error == EPERM) &&
            fstatat(level.fd.get(), entry->d_name, &status, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(status.st_mode)) {
            level.subdirectories.push_back({entry->d_name, 0});
        } else if (error != ENOENT) {
            fail(childPath(entry->d_name), error);
        }
    }
    closedir(reading);
}

void Removal::descend(Pending pending) {
    const std::string where = childPath(pending.name);
    announce(where);
    makeRoom();
    const int parentFd = levels_.back().fd.get();
    int fd = openat(parentFd, pending.name.c_str(), directoryFlags);
    if (fd < 0 && isOutOfDescriptors(errno)) {
        letGoAllButTop();
        fd = openat(parentFd, pending.name.c_str(), directoryFlags);
    }
    if (fd >= 0) {
        enter(fd, std::move(pending.name), pending.pass);
        return;
    }
    const int error = errno;
    // Not a directory any more (a link or a file was swapped in): it goes
    // itself, and nothing it leads to is touched.
    if ((error == ELOOP || error == ENOTDIR) && unlinkat(parentFd, pending.name.c_str(), 0) == 0) {
        ++report_.removed;
    } else if (error != ENOENT) {
        fail(where, error);
    }
}

// The deepest level is empty (or as empty as it could be made): it goes.
void Removal::leave() {
    Level done = std::move(levels_.back());
    levels_.pop_back();
    const std::string donePath = path_;
    path_.resize(done.pathLength);
    const bool clean = report_.notRemoved == done.failuresBefore && !done.lost;
    if (levels_.empty()) {
        // The start: removed by its path where that still names it.
        done.fd.closeNow();
        --held_;
        struct stat status {};
        if (lstat(path_.c_str(), &status) != 0 || identityOf(status) != done.identity) {
            if (clean) fail(path_, EAGAIN);  // it was moved away meanwhile: what is there now is not ours
        } else if (rmdir(path_.c_str()) == 0) {
            ++report_.removed;
        } else if (errno != ENOENT) {
            fail(path_, errno);
        }
        return;
    }
    const bool reached = reach(levels_.size() - 1, done.fd.get());
    --held_;
    done.fd.closeNow();
    if (!reached || done.lost) {
        // Its parent, or itself, is no longer where the removal found it:
        // whatever its name stands for now is not touched.
        fail(donePath, EAGAIN);
        return;
    }
    Level& parent = levels_.back();
    if (unlinkat(parent.fd.get(), done.name.c_str(), AT_REMOVEDIR) == 0) {
        ++report_.removed;
        return;
    }
    const int error = errno;
    if ((error == ENOTEMPTY || error == EEXIST) && clean && done.pass + 1 < emptyingPasses) {
        parent.subdirectories.push_back({std::move(done.name), done.pass + 1});  // filled meanwhile: again
    } else if (error != ENOENT) {
        fail(donePath, error);
    }
}

// Lets the shallowest held level but the start go, where one more would pass
// the budget; the deepest levels stay held.
void Removal::makeRoom() {
    if (held_ < holdLimit_) return;
    for (std::size_t i = 1; i + 1 < levels_.size(); ++i) {
        if (levels_[i].fd.get() >= 0) {
            levels_[i].fd.reset(-1);
            --held_;
            return;
        }
    }
}

void Removal::letGoAllButTop() {
    for (std::size_t i = 1; i + 1 < levels_.size(); ++i) {
        if (levels_[i].fd.get() >= 0) {
            levels_[i].fd.reset(-1);
            --held_;
        }
    }
}

// Holds level `index` again, where it was let go: from its child's ".." (the
// child `childFd`), else by its names down from the nearest held level, each
// step without following a link; either way only where it is still the same
// directory. Where it cannot be, it is lost: what stays in it stays.
bool Removal::reach(std::size_t index, int childFd) {
    Level& level = levels_[index];
    if (level.lost) return false;
    if (level.fd.get() >= 0) return true;
    const auto sameAs = [](int fd, const DirectoryIdentity& identity) {
        struct stat status {};
        return fd >= 0 && fstat(fd, &status) == 0 && identityOf(status) == identity;
    };
    Descriptor parent(openat(childFd, "..", directoryFlags));
    if (!sameAs(parent.get(), level.identity)) {
        std::size_t held = index;
        while (levels_[held].fd.get() < 0) --held;  // the start is always held
        parent.reset(fcntl(levels_[held].fd.get(), F_DUPFD_CLOEXEC, 0));
        for (std::size_t i = held + 1; i <= index && parent.get() >= 0; ++i) {
            Descriptor next(openat(parent.get(), levels_[i].name.c_str(), directoryFlags));
            parent.reset(sameAs(next.get(), levels_[i].identity) ? next.release() : -1);
        }
    }
    if (parent.get() < 0) {
        level.lost = true;
        level.subdirectories.clear();
        fail(path_, EAGAIN);
        return false;
    }
    makeRoom();
    level.fd.reset(parent.release());
    ++held_;
    return true;
}

}  // namespace

RemovalReport removeTree(const std::string& path, BeforeOpening beforeOpening, void* context) {
    return Removal(path, beforeOpening, context).run();
}

}  // namespace FileSys::Platform
