// SPDX-License-Identifier: MIT
// The single steps of removing a tree on POSIX: the operand split into its
// parent and its last component, the parent opened to be searched, a
// directory's names read, an entry removed from its held parent with
// unlinkat, an entry looked at without following a link, and the mount a
// directory belongs to. The descent that puts them together, on the
// held-directory engine, is detail/TreeRemoval.cpp.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#if defined(__linux__) && !defined(ORVEL_PORTABLE_POSIX)
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#endif

#include <cerrno>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "filesys/platform/PosixSupport.h"
#include "filesys/platform/Services.h"

namespace FileSys::Platform {
namespace {

// The operand's parent is only acted in, never read: searching it is enough.
#if defined(O_PATH)
constexpr int searchFlags = O_PATH | O_DIRECTORY | O_CLOEXEC;
#elif defined(O_SEARCH)
constexpr int searchFlags = O_SEARCH | O_DIRECTORY | O_CLOEXEC;
#else
constexpr int searchFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
#endif

std::error_code lastError() { return {errno, std::system_category()}; }

// `path` opened one component at a time, each from the one before (links
// followed as the system follows them), where the whole is too long.
int searchByComponents(const std::string& path) {
    Descriptor at(open(path[0] == '/' ? "/" : ".", searchFlags));
    std::size_t start = 0;
    while (at.get() >= 0) {
        while (start < path.size() && path[start] == '/') ++start;
        if (start >= path.size()) return at.release();
        std::size_t end = path.find('/', start);
        if (end == std::string::npos) end = path.size();
        at.reset(openat(at.get(), path.substr(start, end - start).c_str(), searchFlags));
        start = end;
    }
    return -1;
}

}  // namespace

RemovalOperand removalOperand(const std::string& path) {
    RemovalOperand operand;
    operand.named = path;
    if (path.empty() || path.find('\0') != std::string::npos) {
        operand.refused = std::make_error_code(std::errc::no_such_file_or_directory);
        return operand;
    }
    // Its parent and its last component, as written: a root (nothing but
    // separators), "." and ".." are refused.
    std::string trimmed = path;
    while (!trimmed.empty() && trimmed.back() == '/') trimmed.pop_back();
    operand.namedAsDirectory = trimmed.size() < path.size();
    const std::size_t lastStart = trimmed.rfind('/') + 1;  // 0 where there is no separator
    operand.name = trimmed.substr(lastStart);
    if (operand.name.empty() || operand.name == "." || operand.name == "..") {
        operand.refused = std::make_error_code(std::errc::invalid_argument);
        return operand;
    }
    operand.parent = trimmed.substr(0, lastStart);
    operand.named = trimmed;
    operand.under = std::move(trimmed);
    return operand;
}

OpenedDirectory openToSearch(const std::string& path) {
    OpenedDirectory opened;
    Descriptor fd(open(path.empty() ? "." : path.c_str(), searchFlags));
    if (fd.get() < 0 && errno == ENAMETOOLONG) fd.reset(searchByComponents(path));
    struct stat status {};
    if (fd.get() < 0 || fstat(fd.get(), &status) != 0) {
        opened.error = lastError();
        return opened;
    }
    opened.status.identity = identityOf(status);
    opened.handle = adoptDirectory(fd.release());
    return opened;
}

namespace {

// The kind a directory gives an entry: a directory, anything else, or not said.
EntryKind kindOf(unsigned char type) {
    if (type == DT_DIR) return EntryKind::directory;
    return type == DT_UNKNOWN ? EntryKind::unknown : EntryKind::file;
}

void addName(const char* name, unsigned char type, std::vector<NamedEntry>& out) {
    if (!isDotEntry(name)) out.push_back({name, kindOf(type)});
}

}  // namespace

std::error_code readNames(const OpenDirectory& directory, std::vector<NamedEntry>& out) {
    out.clear();
    // A description of its own, read from the start whatever was read before.
    Descriptor readFd(openat(descriptorOf(directory), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (readFd.get() < 0) return lastError();
#if defined(__linux__) && !defined(ORVEL_PORTABLE_POSIX)
    // Linux: the entries straight from the kernel, with no stream to set up
    // (which would cost a status query and two descriptor calls).
    constexpr std::size_t bufferSize = std::size_t{32} << 10;
    thread_local const std::unique_ptr<char[]> buffer(new char[bufferSize]);
    for (;;) {
        const long got = syscall(SYS_getdents64, readFd.get(), buffer.get(), bufferSize);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return lastError();
        if (got == 0) return {};
        for (long at = 0; at < got;) {
            const auto* entry = reinterpret_cast<const KernelEntry*>(buffer.get() + at);
            addName(entry->name, entry->type, out);
            at += entry->length;
        }
    }
#else
    DIR* reading = fdopendir(readFd.get());
    if (reading == nullptr) return lastError();
    readFd.release();  // the stream owns it now
    std::error_code error;
    for (;;) {
        errno = 0;
        const dirent* entry = readdir(reading);
        if (entry == nullptr) {
            if (errno != 0) error = lastError();
            break;
        }
        addName(entry->d_name, entry->d_type, out);
    }
    closedir(reading);
    return error;
#endif
}

std::error_code removeEntryAt(const OpenDirectory& parent, const std::string& name, bool directory) {
    if (unlinkat(descriptorOf(parent), name.c_str(), directory ? AT_REMOVEDIR : 0) == 0) return {};
    return lastError();
}

std::optional<EntryStatus> entryStatus(const OpenDirectory& parent, const std::string& name, std::error_code& error) {
    struct stat status {};
    if (fstatat(descriptorOf(parent), name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
        error = lastError();
        return std::nullopt;
    }
    error.clear();
    return EntryStatus{identityOf(status), S_ISDIR(status.st_mode), S_ISLNK(status.st_mode)};
}

std::optional<std::uint64_t> mountOf([[maybe_unused]] const OpenDirectory& directory) {
#if defined(__linux__) && !defined(ORVEL_PORTABLE_POSIX) && defined(STATX_MNT_ID)
    struct statx extended {};
    if (statx(descriptorOf(directory), "", AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW, STATX_MNT_ID, &extended) == 0 &&
        (extended.stx_mask & STATX_MNT_ID) != 0) {
        return extended.stx_mnt_id;
    }
#endif
    return std::nullopt;
}

}  // namespace FileSys::Platform
