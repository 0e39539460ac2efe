// SPDX-License-Identifier: MIT
// Directories on POSIX: each opened from its parent's descriptor (a deep tree
// costs no more per level than a shallow one, and a path longer than the
// system takes at once is no obstacle), its last component never a link unless
// asked, and read in one pass.
#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>

#if defined(__linux__) && !defined(ORVEL_PORTABLE_POSIX)
#define ORVEL_USE_GETDENTS 1
#include <sys/syscall.h>
#endif

#include "filesys/platform/PosixRecord.h"
#include "filesys/platform/PosixSupport.h"
#include "filesys/platform/Services.h"
#include "filesys/platform/Win32Api.h"

namespace FileSys::Platform {

namespace {
std::atomic<std::size_t> openDirectories{0};
}  // namespace

class OpenDirectory {
public:
    explicit OpenDirectory(int fd) : fd_(fd) { ++openDirectories; }
    OpenDirectory(const OpenDirectory&) = delete;
    OpenDirectory& operator=(const OpenDirectory&) = delete;
    ~OpenDirectory() { --openDirectories; }
    int fd() const { return fd_.get(); }

private:
    Descriptor fd_;
};

std::size_t openDirectoryCount() { return openDirectories.load(); }

void CloseDirectory::operator()(OpenDirectory* directory) const noexcept { delete directory; }

DirectoryHandle adoptDirectory(int fd) { return DirectoryHandle(fd < 0 ? nullptr : new OpenDirectory(fd)); }

int descriptorOf(const OpenDirectory& directory) { return directory.fd(); }

namespace {

constexpr int directoryFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOCTTY;

std::error_code lastError() { return {errno, std::system_category()}; }

// Changes whenever an entry is added, removed or renamed: the modification
// and change times (to the nanosecond where the file system keeps them) and
// the link count, which a new or removed subdirectory changes even within one
// tick of a coarse clock. 0 once the directory is gone.
std::uint64_t stampOf(const struct stat& status) {
    if (status.st_nlink == 0) return 0;
    const timespec& written = writeTimeOf(status);
    const timespec& changed = changeTimeOf(status);
    std::uint64_t stamp = static_cast<std::uint64_t>(written.tv_sec) * 1000000007u;
    stamp = (stamp ^ static_cast<std::uint64_t>(written.tv_nsec)) * 0x9E3779B97F4A7C15ull;
    stamp = (stamp ^ static_cast<std::uint64_t>(changed.tv_sec)) * 0x9E3779B97F4A7C15ull;
    stamp = (stamp ^ static_cast<std::uint64_t>(changed.tv_nsec)) * 0x9E3779B97F4A7C15ull;
    stamp ^= static_cast<std::uint64_t>(status.st_nlink) ^ (static_cast<std::uint64_t>(status.st_size) << 32);
    return stamp == 0 ? 1 : stamp;
}

bool settled(const struct stat& status) {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return writeTimeOf(status).tv_sec + unsettledSeconds < now.tv_sec;
}

DirectoryStatus statusOf(const struct stat& status) { return {identityOf(status), stampOf(status), settled(status)}; }

// After an open that refused to follow failed: was it a link that stood there?
std::error_code refusalReason(int parentFd, const char* name, int openError) {
    struct stat status {};
    if ((openError == ELOOP || openError == EMLINK || openError == ENOTDIR) &&
        fstatat(parentFd, name, &status, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(status.st_mode)) {
        return refusedLink;
    }
    return {openError, std::system_category()};
}

// What one entry is, as far as its listing learns it.
struct Learned {
    EntryKind kind;
    LinkKind link;
    int error;  // why the kind is unknown
};

// Whether a failed `stat` of a link says that the link leads nowhere (its
// target or a directory on the way is missing, or the links loop), rather
// than that the system could not tell (no right to search, an I/O error).
bool leadsNowhere(int error) { return error == ENOENT || error == ENOTDIR || error == ELOOP; }

// The kind of an entry whose type the directory does not give, or that is a
// link: one query, following the link (and first one that does not, for an
// unknown type). Where that query fails for want of a right or of the device,
// the kind is unknown, never guessed.
Learned queriedKind(int directoryFd, const char* name, unsigned char type) {
    struct stat status {};
    if (type == DT_UNKNOWN) {
        if (fstatat(directoryFd, name, &status, AT_SYMLINK_NOFOLLOW) != 0) {
            return {EntryKind::unknown, LinkKind::none, errno};
        }
        if (S_ISDIR(status.st_mode)) return {EntryKind::directory, LinkKind::none, 0};
        if (!S_ISLNK(status.st_mode)) return {EntryKind::file, LinkKind::none, 0};
    }
    if (fstatat(directoryFd, name, &status, 0) != 0) {
        const int error = errno;
        if (leadsNowhere(error)) return {EntryKind::file, LinkKind::toNothing, 0};
        return {EntryKind::unknown, LinkKind::none, error};
    }
    if (S_ISDIR(status.st_mode)) return {EntryKind::directoryLink, LinkKind::toDirectory, 0};
    return {EntryKind::file, LinkKind::toFile, 0};
}

void addEntry(int directoryFd, const char* name, unsigned char type, DirectoryEntries& out) {
    if (isDotEntry(name)) return;
    const std::size_t length = std::strlen(name);
    if (length >= MAX_PATH) return;
    const auto offset = static_cast<std::uint32_t>(out.names.size());
    if (type != DT_LNK && type != DT_UNKNOWN) {
        // The directory gives the type: no query, and no link.
        const EntryKind kind = type == DT_DIR ? EntryKind::directory : EntryKind::file;
        out.entries.push_back({offset, static_cast<std::uint32_t>(length), kind, LinkKind::none, 0});
        out.names.append(name, length);
        return;
    }
    const Learned learned = queriedKind(directoryFd, name, type);
    if (learned.kind == EntryKind::unknown) {
        // An entry removed since the directory was read is not listed.
        if (learned.error == ENOENT) return;
        out.unknownKinds = true;
    }
    out.links = out.links || learned.link != LinkKind::none;
    out.entries.push_back({offset, static_cast<std::uint32_t>(length), learned.kind, learned.link,
                           static_cast<std::uint16_t>(learned.error)});
    out.names.append(name, length);
}

#ifdef ORVEL_USE_GETDENTS
// Linux: the entries straight from the kernel, many per call, with no stream
// to set up (which would cost a status query and two descriptor calls).
void readAll(int fd, DirectoryEntries& out) {
    constexpr std::size_t bufferSize = std::size_t{64} << 10;
    thread_local const std::unique_ptr<char[]> buffer(new char[bufferSize]);
    for (;;) {
        const long got = syscall(SYS_getdents64, fd, buffer.get(), bufferSize);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) out.error = lastError();
        if (got <= 0) return;
        for (long at = 0; at < got;) {
            const auto* entry = reinterpret_cast<const KernelEntry*>(buffer.get() + at);
            addEntry(fd, entry->name, entry->type, out);
            at += entry->length;
        }
    }
}
#else
// Every other POSIX system: a directory stream on a descriptor of its own, so
// that the directory's stays open for its children.
void readAll(int fd, DirectoryEntries& out) {
    Descriptor streamFd(fcntl(fd, F_DUPFD_CLOEXEC, 0));
    DIR* stream = streamFd.get() < 0 ? nullptr : fdopendir(streamFd.get());
    if (stream == nullptr) {
        out.error = lastError();
        return;
    }
    streamFd.release();  // the stream owns it now
    for (;;) {
        // Only readdir's own errno tells an error from the end.
        errno = 0;
        const dirent* entry = readdir(stream);
        if (entry == nullptr) break;
        addEntry(fd, entry->d_name, entry->d_type, out);
    }
    if (errno != 0) out.error = lastError();
    closedir(stream);
}
#endif

// How many descriptors this process holds open now.
std::optional<std::size_t> openDescriptorCount() {
    for (const char* list : {"/proc/self/fd", "/dev/fd"}) {
        DIR* stream = opendir(list);
        if (stream == nullptr) continue;
        std::size_t count = 0;
        while (const dirent* entry = readdir(stream)) count += isDotEntry(entry->d_name) ? 0 : 1;
        closedir(stream);
        return count == 0 ? count : count - 1;  // the stream's own
    }
    return std::nullopt;
}

}  // namespace

OpenedDirectory openDirectory(const OpenDirectory* parent, const std::string& name, const std::string& path,
                              LastLink lastLink) {
    OpenedDirectory opened;
    const int flags = directoryFlags | (lastLink == LastLink::refuse ? O_NOFOLLOW : 0);
    const bool fromParent = parent != nullptr && isPlainName(name);
    const std::string& target = fromParent ? name : path;
    if (target.empty() || target.find('\0') != std::string::npos) {
        opened.error = std::make_error_code(std::errc::no_such_file_or_directory);
        return opened;
    }
    // A path is opened from the place it reaches, at any length.
    const PathPlace place(fromParent ? std::string() : target);
    const int parentFd = fromParent ? parent->fd() : place.directory();
    const char* entry = fromParent ? target.c_str() : place.name();
    Descriptor fd(fromParent || place ? openat(parentFd, entry, flags) : -1);
    if (fd.get() < 0) {
        const int openError = errno;
        opened.error = lastLink == LastLink::refuse ? refusalReason(parentFd, entry, openError)
                                                    : std::error_code(openError, std::system_category());
        return opened;
    }
    struct stat status {};
    if (fstat(fd.get(), &status) != 0) {
        opened.error = lastError();
        return opened;
    }
    opened.status = statusOf(status);
    opened.handle.reset(new OpenDirectory(fd.release()));
    return opened;
}

std::optional<DirectoryStatus> directoryStatus(const OpenDirectory* parent, const std::string& name,
                                               const std::string& path, LastLink lastLink) {
    const bool fromParent = parent != nullptr && isPlainName(name);
    const std::string& target = fromParent ? name : path;
    if (target.empty() || target.find('\0') != std::string::npos) return std::nullopt;
    struct stat status {};
    const int flags = lastLink == LastLink::refuse ? AT_SYMLINK_NOFOLLOW : 0;
    const PathPlace place(fromParent ? std::string() : target);
    const bool found = fromParent ? fstatat(parent->fd(), target.c_str(), &status, flags) == 0
                                  : place && fstatat(place.directory(), place.name(), &status, flags) == 0;
    if (!found || !S_ISDIR(status.st_mode)) {
        return std::nullopt;
    }
    return statusOf(status);
}

DirectoryHandle reopenParent(const OpenDirectory& child, const DirectoryIdentity& expected) {
    Descriptor fd(openat(child.fd(), "..", directoryFlags | O_NOFOLLOW));
    struct stat status {};
    if (fd.get() < 0 || fstat(fd.get(), &status) != 0 || identityOf(status) != expected) return nullptr;
    return DirectoryHandle(new OpenDirectory(fd.release()));
}

#if defined(__linux__) && !defined(ORVEL_PORTABLE_POSIX) && defined(MAX_HANDLE_SZ)
namespace {
// A file handle with room for the longest the kernel gives.
struct KeyBuffer {
    file_handle handle;
    unsigned char bytes[MAX_HANDLE_SZ];
};
}  // namespace

std::string directoryKey(const OpenDirectory& directory) {
    KeyBuffer key{};
    key.handle.handle_bytes = MAX_HANDLE_SZ;
    int mountId = 0;
    if (name_to_handle_at(directory.fd(), "", &key.handle, &mountId, AT_EMPTY_PATH) != 0) return {};
    return std::string(reinterpret_cast<const char*>(&key), sizeof key.handle + key.handle.handle_bytes);
}

DirectoryHandle reopenByKey(const OpenDirectory& onSameVolume, const std::string& key,
                            const DirectoryIdentity& expected) {
    KeyBuffer buffer{};
    if (key.size() < sizeof buffer.handle || key.size() > sizeof buffer) return nullptr;
    std::memcpy(&buffer, key.data(), key.size());
    Descriptor fd(open_by_handle_at(onSameVolume.fd(), &buffer.handle, directoryFlags));
    struct stat status {};
    if (fd.get() < 0 || fstat(fd.get(), &status) != 0 || !S_ISDIR(status.st_mode) || identityOf(status) != expected) {
        return nullptr;
    }
    return DirectoryHandle(new OpenDirectory(fd.release()));
}
#else
std::string directoryKey(const OpenDirectory&) { return {}; }

DirectoryHandle reopenByKey(const OpenDirectory&, const std::string&, const DirectoryIdentity&) { return nullptr; }
#endif

void readEntries(const OpenDirectory& directory, DirectoryEntries& out) {
    out.names.clear();
    out.entries.clear();
    out.error.clear();
    out.links = false;
    out.unknownKinds = false;
    readAll(directory.fd(), out);
}

std::uint64_t directoryStamp(const OpenDirectory& directory) {
    struct stat status {};
    return fstat(directory.fd(), &status) == 0 && S_ISDIR(status.st_mode) ? stampOf(status) : 0;
}

bool stampsFollowTheProcessClock(const OpenDirectory& directory) { return stampsFollowTheProcessClock(directory.fd()); }

std::optional<std::size_t> freeDescriptors() {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return std::nullopt;
    const auto open = openDescriptorCount();
    if (!open) return static_cast<std::size_t>(limit.rlim_cur) / 2;  // a guess that leaves half to the caller
    const auto soft = static_cast<std::size_t>(limit.rlim_cur);
    return soft > *open ? soft - *open : 0;
}

// The kernel grows a descriptor table by doubling it, and where threads share
// it (Linux) each growth first waits for every CPU to pass a quiescent point:
// tens of milliseconds on a virtual machine, paid by whichever thread opened
// the descriptor that did not fit. One descriptor duplicated to the highest
// number needed grows it once, now; the table never shrinks.
void reserveDescriptors(std::size_t count) {
    static std::atomic<std::size_t> reserved{0};
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return;
    std::size_t highest = openDescriptorCount().value_or(0) + count;
    if (limit.rlim_cur != RLIM_INFINITY) highest = std::min<std::size_t>(highest, limit.rlim_cur - 1);
    if (highest <= reserved.load() || highest > static_cast<std::size_t>(INT_MAX)) return;
    const int any = open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (any < 0) return;
    const int high = fcntl(any, F_DUPFD_CLOEXEC, static_cast<int>(highest));
    if (high >= 0) {
        close(high);
        reserved.store(highest);
    }
    close(any);
}

std::string programName() {
#if defined(__GLIBC__)
    return program_invocation_short_name;
#elif defined(__APPLE__) || defined(__FreeBSD__) || defined(__NetBSD__) || defined(__OpenBSD__)
    return getprogname();
#else
    return {};
#endif
}

std::error_code lastSystemError() { return lastError(); }

void clearSystemError() { errno = 0; }

std::error_code notFoundError() { return {ENOENT, std::system_category()}; }

std::error_code isADirectoryError() { return {EISDIR, std::system_category()}; }

std::error_code notADirectoryError() { return {ENOTDIR, std::system_category()}; }

bool outOfDescriptors(const std::error_code& error) {
    return error == std::errc::too_many_files_open || error == std::errc::too_many_files_open_in_system;
}

}  // namespace FileSys::Platform
