// SPDX-License-Identifier: MIT
// Removing a tree on POSIX, as a careful `rm -rf` does. The operand is
// resolved once: its parent is opened (links on the way followed, as the
// system resolves them) and held for the whole removal, and its last
// component is taken as written, so a link there is removed itself, never
// entered. Every directory is then opened from its held parent with
// O_NOFOLLOW while its entries go with unlinkat, so that a link swapped in
// anywhere is removed, never followed, and nothing outside the tree is
// reached. The root of the system is refused by identity, and a directory
// on another mount is left (unless the caller crosses). Levels beyond the
// descriptor budget are let go and come back through their child's ".."
// (checked by identity), so any depth is removed with a bounded number of
// descriptors.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#if defined(__linux__) && !defined(ORVEL_PORTABLE_POSIX)
#include <sys/sysmacros.h>
#endif

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "filesys/platform/PosixSupport.h"
#include "filesys/platform/Services.h"

namespace FileSys::Platform {
namespace {

constexpr int directoryFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
// The operand's parent is only acted in, never read: searching it is enough.
#if defined(O_PATH)
constexpr int parentFlags = O_PATH | O_DIRECTORY | O_CLOEXEC;
#elif defined(O_SEARCH)
constexpr int parentFlags = O_SEARCH | O_DIRECTORY | O_CLOEXEC;
#else
constexpr int parentFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
#endif
// A directory that is not empty when its turn to go comes (something was
// made in it meanwhile) is emptied again this many times, then left.
constexpr int emptyingPasses = 3;
// Descriptors the removal holds at most, and at least, whatever is free.
constexpr std::size_t mostHeld = 1024;
constexpr std::size_t fewestHeld = 4;
// How often a call that ran out of descriptors is tried again, all levels
// but the deepest let go, waiting 1, 2, 4 ... 128 milliseconds between tries
// for other removals and searches to let theirs go: a quarter second at most.
constexpr int descriptorRetries = 9;

std::error_code errorOf(int error) { return {error, std::system_category()}; }

bool isOutOfDescriptors(int error) { return error == EMFILE || error == ENFILE; }

// Where a directory is: its identity, and the mount it belongs to where the
// system tells (a bind mount of the same file system has the device of its
// source, so only the mount tells it apart).
struct Place {
    DirectoryIdentity identity{};
    std::uint64_t mount = 0;
    bool mountKnown = false;
};

bool placeOf(int fd, Place& place) {
#if defined(__linux__) && !defined(ORVEL_PORTABLE_POSIX) && defined(STATX_MNT_ID)
    struct statx extended {};
    if (statx(fd, "", AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW, STATX_INO | STATX_MNT_ID, &extended) == 0) {
        place.identity = {static_cast<std::uint64_t>(makedev(extended.stx_dev_major, extended.stx_dev_minor)),
                          static_cast<std::uint64_t>(extended.stx_ino)};
        place.mountKnown = (extended.stx_mask & STATX_MNT_ID) != 0;
        place.mount = extended.stx_mnt_id;
        return true;
    }
    if (errno != ENOSYS) return false;
#endif
    struct stat status {};
    if (fstat(fd, &status) != 0) return false;
    place.identity = identityOf(status);
    return true;
}

bool sameDirectory(int fd, const DirectoryIdentity& identity) {
    struct stat status {};
    return fd >= 0 && fstat(fd, &status) == 0 && identityOf(status) == identity;
}

// A subdirectory still to remove, and how often it was emptied already.
struct Pending {
    std::string name;
    int pass = 0;
};

// One directory on the way down. The first is the operand's parent: held
// throughout, never emptied, never removed; the operand is its one pending
// subdirectory.
struct Level {
    Descriptor fd;  // -1 while let go for the budget
    DirectoryIdentity identity{};
    std::string name;            // in its parent ("" for the operand's parent)
    std::size_t pathLength = 0;  // of its parent's path, in the removal's running path
    int pass = 0;
    bool listed = false;
    bool lost = false;               // it could not be reached again: what stays in it stays
    std::size_t failuresBefore = 0;  // the count of entries left when it was entered
    std::vector<Pending> subdirectories;
};

// How a let-go level came back.
enum class Reached { held, vanished, lost };

class Removal {
public:
    Removal(const std::string& operand, BeforeOpening before, void* context, bool crossFileSystems)
        : operand_(operand), before_(before), context_(context), crossFileSystems_(crossFileSystems) {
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
    bool holdParent(const std::string& parent, std::string last);
    void enter(int fd, std::string name, int pass);
    void empty(Level& level);
    void descend(Pending pending);
    void leave();
    void makeRoom();
    void letGoAllButTop();
    template <typename Open>
    int openRetrying(Open open);
    Reached reach(std::size_t index, int childFd);

    std::string operand_;
    bool namedAsDirectory_ = false;  // separators after its last component
    std::string path_;               // of the deepest level
    BeforeOpening before_;
    void* context_;
    bool crossFileSystems_;
    Place start_;               // the operand's, once entered
    DirectoryIdentity root_{};  // of "/", which is never entered
    bool rootKnown_ = false;
    std::size_t holdLimit_ = mostHeld;
    std::size_t held_ = 0;
    std::vector<Level> levels_;
    RemovalReport report_;
};

RemovalReport Removal::run() {
    if (operand_.empty() || operand_.find('\0') != std::string::npos) {
        fail(operand_, ENOENT);
        return report_;
    }
    // The operand as its parent and its last component, as written: a root
    // (nothing but separators), "." and ".." are refused.
    std::string trimmed = operand_;
    while (!trimmed.empty() && trimmed.back() == '/') trimmed.pop_back();
    namedAsDirectory_ = trimmed.size() < operand_.size();
    const std::size_t lastStart = trimmed.rfind('/') + 1;  // 0 where there is no separator
    std::string last = trimmed.substr(lastStart);
    if (last.empty() || last == "." || last == "..") {
        fail(operand_, EINVAL);
        return report_;
    }
    struct stat root {};
    rootKnown_ = stat("/", &root) == 0;
    if (rootKnown_) root_ = identityOf(root);
    if (!holdParent(trimmed.substr(0, lastStart), std::move(last))) return report_;
    while (levels_.size() > 1 || !levels_.back().subdirectories.empty()) {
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
    return report_;
}

// Holds the operand's parent, `parent` ("" for the current directory), with
// the operand `last` as its one subdirectory to remove.
bool Removal::holdParent(const std::string& parent, std::string last) {
    Descriptor fd(openRetrying([&] { return open(parent.empty() ? "." : parent.c_str(), parentFlags); }));
    struct stat status {};
    if (fd.get() < 0 || fstat(fd.get(), &status) != 0) {
        // Nothing at the operand, when its parent is not there.
        if (errno != ENOENT) fail(operand_, errno);
        return false;
    }
    Level level;
    level.fd = std::move(fd);
    level.identity = identityOf(status);
    level.listed = true;
    level.subdirectories.push_back({std::move(last), 0});
    path_ = parent;
    levels_.push_back(std::move(level));
    ++held_;
    return true;
}

void Removal::enter(int fd, std::string name, int pass) {
    Descriptor held(fd);
    const std::string where = childPath(name);
    Place place;
    if (!placeOf(held.get(), place)) {
        fail(where, errno);
        return;
    }
    // The root of the system, reached through the operand's parent or a bind
    // mount below it, is never emptied.
    if (rootKnown_ && place.identity == root_) {
        fail(where, EINVAL);
        return;
    }
    if (levels_.size() == 1) {
        start_ = place;
    } else if (!crossFileSystems_ && (place.identity.volume != start_.identity.volume ||
                                      (place.mountKnown && start_.mountKnown && place.mount != start_.mount))) {
        fail(where, EXDEV);  // another file system mounted here: left with all it holds
        return;
    }
    Level level;
    level.fd = std::move(held);
    level.identity = place.identity;
    level.pathLength = path_.size();
    path_ = where;
    level.name = std::move(name);
    level.pass = pass;
    level.failuresBefore = report_.notRemoved;
    levels_.push_back(std::move(level));
    ++held_;
}

// Removes every entry of `level` but its subdirectories, which it notes.
void Removal::empty(Level& level) {
    level.listed = true;
    // A description of its own, read from the start whatever was read before.
    const int readFd = openRetrying([&] { return openat(level.fd.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC); });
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
    const int fd = openRetrying([&] { return openat(parentFd, pending.name.c_str(), directoryFlags); });
    if (fd >= 0) {
        enter(fd, std::move(pending.name), pending.pass);
        return;
    }
    const int error = errno;
    // A file named as a directory ("file/") is not there, as for any call;
    // a link so named goes itself.
    struct stat status {};
    if (error == ENOTDIR && levels_.size() == 1 && namedAsDirectory_ &&
        (fstatat(parentFd, pending.name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISLNK(status.st_mode))) {
        fail(where, ENOTDIR);
        return;
    }
    // Not a directory (a file or a link, the operand itself among them, or
    // one swapped in): it goes itself, and nothing it leads to is touched.
    if ((error == ELOOP || error == ENOTDIR) && unlinkat(parentFd, pending.name.c_str(), 0) == 0) {
        ++report_.removed;
    } else if (errno != ENOENT) {
        fail(where, errno);
    }
}

// The deepest level is empty (or as empty as it could be made): it goes.
void Removal::leave() {
    Level done = std::move(levels_.back());
    levels_.pop_back();
    const std::string donePath = path_;
    path_.resize(done.pathLength);
    const bool clean = report_.notRemoved == done.failuresBefore && !done.lost;
    const Reached reached = reach(levels_.size() - 1, done.fd.get());
    --held_;
    done.fd.closeNow();
    // Itself lost (counted then) or removed meanwhile, with all it held.
    if (done.lost || reached == Reached::vanished) return;
    if (reached == Reached::lost) {
        // Its parent is no longer where the removal found it: whatever its
        // name stands for now is not touched.
        fail(donePath, EAGAIN);
        return;
    }
    Level& parent = levels_.back();
    if (levels_.size() == 1) {
        // The operand: removed only where its name still names the directory
        // that was emptied.
        struct stat status {};
        if (fstatat(parent.fd.get(), done.name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno != ENOENT) fail(donePath, errno);
            return;  // removed meanwhile
        }
        if (identityOf(status) != done.identity) {
            fail(donePath, EAGAIN);  // moved away meanwhile: what is there now is not ours
            return;
        }
    }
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

// Lets the shallowest held level but the operand's parent go, where one more
// would pass the budget; the deepest levels stay held.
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

// Runs `open`, a call that gives a descriptor; where the process has run out
// of them, tries again as `descriptorRetries` says.
template <typename Open>
int Removal::openRetrying(Open open) {
    int fd = open();
    for (int attempt = 0; fd < 0 && isOutOfDescriptors(errno) && attempt < descriptorRetries; ++attempt) {
        if (attempt == 0) {
            letGoAllButTop();
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(1 << (attempt - 1)));
        }
        fd = open();
    }
    return fd;
}

// Holds level `index` again, where it was let go: from its child's ".." (the
// child `childFd`), else by its names down from the nearest held level, each
// step without following a link; either way only where it is still the same
// directory. Where a name on the way is gone, it vanished (removed
// meanwhile); where it names another directory, it is lost: what stays in it
// stays.
Reached Removal::reach(std::size_t index, int childFd) {
    Level& level = levels_[index];
    if (level.lost) return Reached::lost;
    if (level.fd.get() >= 0) return Reached::held;
    Descriptor parent(openRetrying([&] { return openat(childFd, "..", directoryFlags); }));
    if (!sameDirectory(parent.get(), level.identity)) {
        std::size_t held = index;
        parent.reset(openRetrying([&] {
            held = index;
            while (levels_[held].fd.get() < 0) --held;  // the operand's parent is always held
            return fcntl(levels_[held].fd.get(), F_DUPFD_CLOEXEC, 0);
        }));
        bool vanished = false;
        for (std::size_t i = held + 1; i <= index && parent.get() >= 0; ++i) {
            Descriptor next(
                openRetrying([&] { return openat(parent.get(), levels_[i].name.c_str(), directoryFlags); }));
            vanished = next.get() < 0 && errno == ENOENT;
            parent.reset(sameDirectory(next.get(), levels_[i].identity) ? next.release() : -1);
        }
        if (parent.get() < 0) {
            level.lost = true;
            level.subdirectories.clear();
            if (vanished) return Reached::vanished;
            fail(path_, EAGAIN);
            return Reached::lost;
        }
    }
    makeRoom();
    level.fd.reset(parent.release());
    ++held_;
    return Reached::held;
}

}  // namespace

RemovalReport removeTree(const std::string& path, BeforeOpening beforeOpening, void* context, bool crossFileSystems) {
    return Removal(path, beforeOpening, context, crossFileSystems).run();
}

}  // namespace FileSys::Platform
