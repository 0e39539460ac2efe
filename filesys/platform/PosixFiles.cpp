// Single-step directory and file operations on POSIX.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "filesys/platform/Platform.h"
#include "filesys/platform/PosixRecord.h"

namespace FileSys::Platform {
namespace {

class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    ~Descriptor() { closeNow(); }
    int get() const { return fd_; }
    bool closeNow() {
        const bool ok = fd_ < 0 || close(fd_) == 0;
        fd_ = -1;
        return ok;
    }

private:
    int fd_;
};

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
    // The kernel copies without bringing the bytes to user space where it can.
    for (;;) {
        const ssize_t copied = copy_file_range(in, nullptr, out, nullptr, std::size_t{1} << 30, 0);
        if (copied == 0) return true;
        if (copied < 0) {
            if (errno == EINTR) continue;
            if (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP) break;
            return false;
        }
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

std::string directoryOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// Puts the finished copy at `target`: without replacing anything when asked to
// fail if it exists (a hard link cannot overwrite), else in one rename.
bool moveIntoPlace(const std::string& temporary, const char* target, bool failIfExists) {
    if (!failIfExists) return rename(temporary.c_str(), target) == 0;
    if (link(temporary.c_str(), target) == 0) {
        unlink(temporary.c_str());
        return true;
    }
    if (errno == EEXIST) return false;
    // File systems without hard links: test, then rename (not atomic there).
    struct stat existing {};
    return lstat(target, &existing) != 0 && errno == ENOENT && rename(temporary.c_str(), target) == 0;
}

}  // namespace

BOOL CreateDirectoryA(const char* pathName, void*) {
    return pathName != nullptr && mkdir(pathName, 0777) == 0 ? TRUE : FALSE;
}

BOOL RemoveDirectoryA(const char* pathName) { return pathName != nullptr && rmdir(pathName) == 0 ? TRUE : FALSE; }

BOOL DeleteFileA(const char* fileName) {
    struct stat status {};
    if (fileName == nullptr || lstat(fileName, &status) != 0 || S_ISDIR(status.st_mode)) return FALSE;
    return unlink(fileName) == 0 ? TRUE : FALSE;
}

BOOL CopyFileA(const char* existingFileName, const char* newFileName, BOOL failIfExists) {
    if (existingFileName == nullptr || newFileName == nullptr) return FALSE;
    Descriptor in(open(existingFileName, O_RDONLY | O_CLOEXEC));
    struct stat source {};
    if (in.get() < 0 || fstat(in.get(), &source) != 0 || !S_ISREG(source.st_mode)) return FALSE;

    struct stat target {};
    if (stat(newFileName, &target) == 0) {
        const bool sameFile = target.st_dev == source.st_dev && target.st_ino == source.st_ino;
        if (sameFile || failIfExists || S_ISDIR(target.st_mode)) return FALSE;
    }

    std::string temporary = directoryOf(newFileName) + "/.copy-XXXXXX";
    Descriptor out(mkstemp(temporary.data()));
    if (out.get() < 0) return FALSE;
    const timespec times[2] = {accessTimeOf(source), writeTimeOf(source)};
    const bool written = copyBytes(in.get(), out.get()) && fchmod(out.get(), source.st_mode & 07777) == 0 &&
                         futimens(out.get(), times) == 0;
    if (out.closeNow() && written && moveIntoPlace(temporary, newFileName, failIfExists != FALSE)) return TRUE;
    unlink(temporary.c_str());
    return FALSE;
}

}  // namespace FileSys::Platform
