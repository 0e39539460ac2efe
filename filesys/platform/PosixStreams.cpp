// SPDX-License-Identifier: MIT
// A file's bytes through a stream buffer on POSIX: a descriptor opened from
// the place its path reaches (so at any length), read and written in large
// steps, a block larger than the buffer at once.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "filesys/platform/PosixSupport.h"
#include "filesys/platform/Services.h"

namespace FileSys::Platform {

// Carries bytes between a std::streambuf's callers and one descriptor through a single 64 KiB
// buffer, which is the get area or the put area according to the access given at opening.
// openFileBuffer checks the path and hands over an open descriptor; reads then refill through
// underflow and xsgetn, and writes drain through writeOut. Buffered bytes reach the file when the
// buffer fills, before a large block, on sync and on close. An owner who needs to know that the
// last bytes were written calls closeFileBuffer before letting the handle go, since the handle's
// deleter drops the error.
class FileBuffer : public std::streambuf {
public:
    // For reading, the get area stays empty, so the first read goes to underflow.
    FileBuffer(int fd, FileAccess access) : fd_(fd), access_(access), buffer_(bufferSize) {
        if (access_ == FileAccess::write) setp(buffer_.data(), buffer_.data() + buffer_.size());
    }
    // The stream pointers point into this object's own buffer_, which a copy would not share.
    FileBuffer(const FileBuffer&) = delete;
    FileBuffer& operator=(const FileBuffer&) = delete;

    bool isOpen() const { return fd_.get() >= 0; }

    bool close(std::error_code& reason) {
        const bool written = writeOut();
        // Kept before the close, which may change errno: a failed write is reported ahead of a
        // failed close.
        const int writeError = errno;
        // Once closed, the descriptor is -1 and the buffer empty, so the deleter's second close
        // does nothing.
        const bool closed = fd_.get() < 0 || fd_.closeNow();
        if (written && closed) {
            reason.clear();
            return true;
        }
        reason = std::error_code(written ? errno : writeError, std::system_category());
        return false;
    }

protected:
    int_type underflow() override {
        if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
        const ssize_t got = readSome(buffer_.data(), buffer_.size());
        if (got <= 0) return traits_type::eof();
        setg(buffer_.data(), buffer_.data(), buffer_.data() + got);
        return traits_type::to_int_type(*gptr());
    }

    // What the buffer holds first, then a large rest straight into place.
    std::streamsize xsgetn(char* data, std::streamsize count) override {
        std::streamsize done = 0;
        while (done < count) {
            const std::streamsize held = egptr() - gptr();
            if (held > 0) {
                const std::streamsize step = std::min(held, count - done);
                std::memcpy(data + done, gptr(), static_cast<std::size_t>(step));
                gbump(static_cast<int>(step));
                done += step;
                continue;
            }
            // With 1000 bytes held and 200000 asked for, 1000 are copied and the other 199000 read
            // directly; should that read bring only 150000, the last 49000 come through the
            // buffer.
            if (count - done >= static_cast<std::streamsize>(bufferSize)) {
                const ssize_t got = readSome(data + done, static_cast<std::size_t>(count - done));
                if (got <= 0) break;
                done += got;
            } else if (traits_type::eq_int_type(underflow(), traits_type::eof())) {
                break;
            }
        }
        return done;
    }

    int_type overflow(int_type c) override {
        // A successful writeOut leaves the whole buffer free, so the character below has room.
        if (access_ != FileAccess::write || !writeOut()) return traits_type::eof();
        if (!traits_type::eq_int_type(c, traits_type::eof())) {
            *pptr() = traits_type::to_char_type(c);
            pbump(1);
        }
        return traits_type::not_eof(c);
    }

    std::streamsize xsputn(const char* data, std::streamsize count) override {
        if (access_ != FileAccess::write) return 0;
        if (count < static_cast<std::streamsize>(bufferSize)) return std::streambuf::xsputn(data, count);
        // The held bytes go first to keep the file in order. A failure returns 0 even if part of
        // the block was written.
        if (!writeOut() || !writeAll(data, static_cast<std::size_t>(count))) return 0;
        return count;
    }

    // Hands the bytes to the system without forcing them to the disk.
    int sync() override { return access_ != FileAccess::write || writeOut() ? 0 : -1; }

private:
    static constexpr std::size_t bufferSize = std::size_t{1} << 16;

    ssize_t readSome(char* data, std::size_t size) {
        for (;;) {
            const ssize_t got = read(fd_.get(), data, size);
            if (got >= 0 || errno != EINTR) return got;
        }
    }

    bool writeAll(const char* data, std::size_t size) {
        while (size > 0) {
            const ssize_t written = write(fd_.get(), data, size);
            if (written < 0 && errno == EINTR) continue;
            if (written <= 0) {
                // A write of nothing sets no errno, and close reports errno as the reason.
                if (written == 0) errno = EIO;
                return false;
            }
            // A short write goes on from where it stopped: 60000 of 100000 written leaves 40000
            // for the next turn.
            data += written;
            size -= static_cast<std::size_t>(written);
        }
        return true;
    }

    // What the buffer holds, to the file; the buffer is empty afterwards either way.
    bool writeOut() {
        if (access_ != FileAccess::write) return true;
        const char* data = pbase();
        const auto size = static_cast<std::size_t>(pptr() - pbase());
        // Reset before writing, after the size is taken from the old pointers: bytes that fail are
        // dropped, and a later close does not write them again.
        setp(buffer_.data(), buffer_.data() + buffer_.size());
        if (size == 0) return true;
        if (fd_.get() < 0) {
            errno = EBADF;  // written after close
            return false;
        }
        return writeAll(data, size);
    }

    Descriptor fd_;
    FileAccess access_;
    std::vector<char> buffer_;
};

void CloseFileBuffer::operator()(FileBuffer* file) const noexcept {
    std::error_code ignored;
    file->close(ignored);
    delete file;
}

FileBufferHandle openFileBuffer(const std::string& path, FileAccess access, bool, std::error_code& reason) {
    // A NUL inside would cut the path short at the system call and open another file.
    if (path.empty() || path.find('\0') != std::string::npos) {
        reason = notFoundError();
        return nullptr;
    }
    // Opening for writing empties an existing file at once, before any byte is written.
    const int flags = (access == FileAccess::read ? O_RDONLY : O_WRONLY | O_CREAT | O_TRUNC) | O_CLOEXEC | O_NOCTTY;
    Descriptor fd(openAnyLength(path, flags, 0666));
    struct stat status {};
    if (fd.get() >= 0 && access == FileAccess::read && fstat(fd.get(), &status) == 0 && S_ISDIR(status.st_mode)) {
        errno = EISDIR;  // a directory opens for reading here, but is no input file
        // Without a descriptor, this case takes the failure branch below.
        fd.reset(-1);
    }
    if (fd.get() < 0) {
        reason = lastSystemErrorOr(notFoundError());
        return nullptr;
    }
    reason.clear();
    return FileBufferHandle(new FileBuffer(fd.release(), access));
}

std::streambuf& streamBufferOf(FileBuffer& file) { return file; }

bool isOpen(const FileBuffer& file) { return file.isOpen(); }

bool closeFileBuffer(FileBuffer& file, std::error_code& reason) { return file.close(reason); }

}  // namespace FileSys::Platform
