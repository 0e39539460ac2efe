// SPDX-License-Identifier: MIT
#pragma once
// The buffer behind a File opened to replace its file: what the stream gives
// it goes to the new file beside the target, the first failure sticks, and
// `commit` puts the new file in the target's place.
#include <streambuf>
#include <string>
#include <system_error>
#include <vector>

#include "filesys/File.h"
#include "filesys/platform/Services.h"

namespace FileSys {

class File::ReplacingBuffer : public std::streambuf {
public:
    ReplacingBuffer(Platform::ReplacementHandle replacement, bool textLines)
        : replacement_(std::move(replacement)), textLines_(textLines), buffer_(bufferSize) {
        setp(buffer_.data(), buffer_.data() + buffer_.size());
    }

    /// True when everything written is in place; the target is as it was otherwise.
    /// A second call answers as the first did, unless bytes were written since.
    bool commit(std::error_code& reason) {
        if (!writeOut()) {
            reason = error_;
            replacement_.reset();
            return false;
        }
        if (committed_) return true;
        committed_ = true;
        if (Platform::commitReplacement(std::move(replacement_), reason)) return true;
        error_ = reason;
        return false;
    }

    /// Whether it still takes bytes: not yet committed, nor discarded by a failed commit.
    bool isOpen() const { return replacement_ != nullptr && !committed_; }
    /// The first failure of a write (or of the commit), with the system's reason.
    const std::error_code& error() const { return error_; }

protected:
    int_type overflow(int_type c) override {
        if (!writeOut()) return traits_type::eof();
        if (!traits_type::eq_int_type(c, traits_type::eof())) {
            *pptr() = traits_type::to_char_type(c);
            pbump(1);
        }
        return traits_type::not_eof(c);
    }
    int sync() override { return writeOut() ? 0 : -1; }
    // A block larger than the buffer goes to the file at once, after what the
    // buffer holds, rather than through it in pieces.
    std::streamsize xsputn(const char* data, std::streamsize count) override {
        if (textLines_ || replacement_ == nullptr || count < static_cast<std::streamsize>(bufferSize)) {
            return std::streambuf::xsputn(data, count);
        }
        if (!writeOut() || !Platform::writeReplacement(*replacement_, data, static_cast<std::size_t>(count), error_)) {
            return 0;
        }
        return count;
    }

private:
    static constexpr std::size_t bufferSize = std::size_t{1} << 16;

    bool writeOut() {
        const char* data = pbase();
        const auto size = static_cast<std::size_t>(pptr() - pbase());
        setp(buffer_.data(), buffer_.data() + buffer_.size());
        if (error_) return false;
        if (size == 0) return true;
        if (!replacement_) {
            error_ = std::make_error_code(std::errc::bad_file_descriptor);  // written after close
            return false;
        }
        if (!textLines_) return Platform::writeReplacement(*replacement_, data, size, error_);
        // Text lines end as the platform's text mode ends them.
        std::string text;
        text.reserve(size + size / 16);
        for (std::size_t i = 0; i < size; ++i) {
            if (data[i] == '\n') text += '\r';
            text += data[i];
        }
        return Platform::writeReplacement(*replacement_, text.data(), text.size(), error_);
    }

    Platform::ReplacementHandle replacement_;
    bool textLines_;
    bool committed_ = false;
    std::vector<char> buffer_;
    std::error_code error_;
};

}  // namespace FileSys
