// SPDX-License-Identifier: MIT
#include "filesys/File.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "filesys/ReplacingBuffer.h"
#include "filesys/platform/Services.h"
#include "filesys/platform/Win32Api.h"

namespace FileSys {

using namespace Platform;

namespace {

// Fixed texts of the std::runtime_error thrown on misuse. The first four serve reading and the
// last four writing; each read or write method passes the text for its own type mismatch.
constexpr char inputNotOpen[] = "input stream not open";
constexpr char binaryFromText[] = "reading binary from text file";
constexpr char lineFromBinary[] = "getting text line from binary file";
constexpr char readingOutput[] = "reading output file";
constexpr char outputNotOpen[] = "output stream not open";
constexpr char binaryToText[] = "writing binary to text file";
constexpr char lineToBinary[] = "writing text line to binary file";
constexpr char writingInput[] = "writing input file";

// A line holds at most this many characters and its terminating NUL.
constexpr std::streamsize lineBufferLength = 255;
// The first bulk read of a block; later ones double, so a large count costs
// few reads and never a buffer much larger than the file.
constexpr std::size_t firstReadSize = std::size_t{1} << 20;

bool isDirectory(const std::string& path) {
    // The test for the invalid value must stay: it has every bit set, so a missing path would
    // otherwise pass the directory test.
    const DWORD attributes = Platform::GetFileAttributesA(Platform::nativeText(path));
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

}  // namespace

// `good` starts true, yet isGood() answers false until an open, because neither stream exists.
File::File(const std::string& name) : name(name), direction(input), type(text), good(true) {}

// The destructor and moves are defined here, where ReplacingBuffer is a complete type; the header
// only declares it, and unique_ptr cannot delete an incomplete type.
File::~File() = default;
File::File(File&&) noexcept = default;
File& File::operator=(File&&) noexcept = default;

bool File::open(FileDirection newDirection, FileType newType) {
    // Direction and type change even if the open fails. An earlier stream of the other direction
    // stays open, but the read and write checks go by these new values.
    direction = newDirection;
    type = newType;
    const std::ios::openmode mode = newType == binary ? std::ios::binary : std::ios::openmode{};
    bool opened = false;
    if (newDirection == input) {
        inputStream.reset();
        inputStream = std::make_unique<std::ifstream>();
        Platform::openStream(*inputStream, name, std::ios::in | mode);
        // A directory is not an input file, although some runtimes open one.
        if (inputStream->is_open() && isDirectory(name)) {
            inputStream->close();
            inputStream->setstate(std::ios::failbit);
        }
        opened = !inputStream->fail();
    } else {
        // The stream goes before the replacement buffer it may point to. Dropping an uncommitted
        // replacement here abandons that save.
        outputStream.reset();
        replacement.reset();
        failure.clear();
        auto file = std::make_unique<std::ofstream>();
        Platform::openStream(*file, name, std::ios::out | std::ios::trunc | mode);
        opened = !file->fail();
        // The stream is kept even when its open failed, so a later write finds it in a failed
        // state and throws.
        outputStream = std::move(file);
    }
    good = opened;
    return opened;
}

bool File::open(FileDirection newDirection, FileType newType, std::error_code& reason) {
    // Cleared first so that an error left by some earlier call is not reported as this one's.
    Platform::clearSystemError();
    const bool opened = open(newDirection, newType);
    reason.clear();
    if (!opened) {
        // A directory opened as an input file is refused here, not by the system.
        reason = newDirection == input && isDirectory(name) ? Platform::isADirectoryError()
                                                            : Platform::lastSystemErrorOr(Platform::notFoundError());
    }
    return opened;
}

bool File::openToReplace(FileType newType, std::error_code& reason) {
    direction = output;
    type = newType;
    outputStream.reset();
    replacement.reset();
    failure.clear();
    Platform::ReplacementHandle made = Platform::beginReplacement(name, reason);
    good = made != nullptr;
    // Both output members are null at this point, so after a failure here a write throws and
    // close() has no output to finish.
    if (made == nullptr) return false;
    // A plain ostream over a custom buffer has no text mode of its own, so the buffer is told how
    // lines end.
    const bool textLines = newType == text && Platform::textLinesEndInCarriageReturn;
    replacement = std::make_unique<ReplacingBuffer>(std::move(made), textLines);
    outputStream = std::make_unique<std::ostream>(replacement.get());
    return true;
}

bool File::isGood() {
    if (!good) return false;
    // With both streams present the input stream alone decides, even if the output stream has
    // failed.
    if (inputStream) return inputStream->good();
    if (outputStream) return outputStream->good() && !failure;
    return false;
}

void File::requireInput(FileType kind, const char* kindMessage) const {
    // The end of the file also leaves the stream not good, so a further read after a short one
    // throws until clear() is called.
    if (!inputStream || !inputStream->good()) throw std::runtime_error(inputNotOpen);
    if (type != kind) throw std::runtime_error(kindMessage);
    if (direction == output) throw std::runtime_error(readingOutput);
}

bool File::requireOutput(FileType kind, const char* kindMessage) const {
    // A stream that failed in a write is no misuse: it takes no more bytes.
    if (!outputStream || (!outputStream->good() && !failure)) throw std::runtime_error(outputNotOpen);
    if (type != kind) throw std::runtime_error(kindMessage);
    if (direction == input) throw std::runtime_error(writingInput);
    if (failure) return false;
    Platform::clearSystemError();  // what a failure now leaves is its own reason
    return true;
}

bool File::outputOpen() const {
    if (replacement) return replacement->isOpen();
    // Without a replacement the output stream was made by open(), so it is an ofstream and the
    // cast holds. The caller must have checked that it is not null.
    return static_cast<const std::ofstream&>(*outputStream).is_open();
}

void File::noteOutputFailure() {
    // The first failure is kept. A write after close() also spoils the stream, but as nothing is
    // open it is not recorded, and the next write throws.
    if (failure || outputStream->good() || !outputOpen()) return;
    const std::error_code unknown = std::make_error_code(std::errc::io_error);
    failure = replacement ? replacement->error() : Platform::lastSystemErrorOr(unknown);
    if (!failure) failure = unknown;
}

Block File::readBlock(std::size_t count) {
    requireInput(binary, binaryFromText);
    Block block;
    std::size_t got = 0;
    while (got < count) {
        // Each step is at most what has been read so far, or 1 MiB if that is more. For a count of
        // 5 MiB the steps are 1, 1, 2 and 1 MiB.
        const std::size_t step = std::min(count - got, std::max(got, firstReadSize));
        block.resize(got + step);
        inputStream->read(block.data() + got, static_cast<std::streamsize>(step));
        got += static_cast<std::size_t>(inputStream->gcount());
        if (!inputStream->good()) break;
    }
    // Trims the unused end of the last step. A count of 0 skips the loop and gives an empty block.
    block.resize(got);
    return block;
}

std::string File::readLine() {
    requireInput(text, lineFromBinary);
    char buffer[lineBufferLength];
    // At most 254 characters are stored. A longer line sets failbit, and its rest stays in the
    // stream.
    inputStream->getline(buffer, lineBufferLength);
    // The count includes the line feed when the read stopped at one, which is
    // exactly when the stream stays good; the answer ends at the first NUL.
    const auto extracted = static_cast<std::size_t>(inputStream->gcount());
    // For "abc" and a line feed, 4 are extracted and 3 stored. For "abc" at the end of the file, 3
    // are extracted, the stream is no longer good, and 3 are stored.
    const std::size_t stored = inputStream->good() ? extracted - 1 : extracted;
    // The search stops at `stored`, since the buffer beyond the terminating NUL is uninitialized.
    // Characters after a NUL found within the line are already extracted and are lost.
    const void* nul = std::memchr(buffer, '\0', stored);
    return std::string(buffer, nul != nullptr ? static_cast<const char*>(nul) - buffer : stored);
}

void File::writeBlock(const Block& block) {
    if (!requireOutput(binary, binaryToText)) return;
    outputStream->write(block.data(), static_cast<std::streamsize>(block.size()));
    // The bytes may still be buffered, so a full disk can show up at a later write, flush or close
    // instead.
    noteOutputFailure();
}

void File::writeLine(const std::string& line, bool lineBreak) {
    if (!requireOutput(text, lineToBinary)) return;
    outputStream->write(line.data(), static_cast<std::streamsize>(line.size()));
    if (lineBreak) outputStream->put('\n');
    // Flushed before the check, so that a failure to write this line out is recorded by this very
    // call.
    outputStream->flush();
    noteOutputFailure();
}

void File::flush() {
    // Unlike the writes, this does not throw on a closed or failed stream, which lets close() call
    // it at any time.
    if (!outputStream) return;
    Platform::clearSystemError();
    outputStream->flush();
    noteOutputFailure();
}

void File::clear() {
    if (inputStream) inputStream->clear();
    // The recorded failure stays, so writes keep doing nothing after a failed one.
    if (outputStream) outputStream->clear();
}

void File::close() {
    std::error_code ignored;
    (void)close(ignored);
}

bool File::close(std::error_code& reason) {
    reason.clear();
    if (inputStream) inputStream->close();
    // With no output stream there is nothing that could have failed to be written.
    if (!outputStream) return true;
    // Comes before the closing, because a failure is recorded only while the output is still open.
    flush();
    if (replacement) {
        // Written out whole and in place, or the old file stays.
        const bool placed = replacement->commit(reason);
        // Marks the stream so that isGood() answers false after a failed commit.
        if (!placed) outputStream->setstate(std::ios::badbit);
        return placed;
    }
    auto& file = static_cast<std::ofstream&>(*outputStream);
    if (file.is_open()) {
        Platform::clearSystemError();
        // Tells a failure of the close itself from one the stream already had, whose system error
        // would no longer be current.
        const bool failedBefore = file.fail();
        file.close();
        if (file.fail() && !failedBefore && !failure) {
            failure = Platform::lastSystemErrorOr(std::make_error_code(std::errc::io_error));
        }
    }
    // The first failure's reason, however many writes and closes came after it.
    if (failure) {
        reason = failure;
        return false;
    }
    if (!file.fail()) return true;
    // Reached when the stream failed with nothing recorded, as after an open that did not work.
    reason = Platform::lastSystemErrorOr(std::make_error_code(std::errc::io_error));
    return false;
}

bool File::exists(const std::string& path) {
    return Platform::GetFileAttributesA(Platform::nativeText(path)) != INVALID_FILE_ATTRIBUTES;
}

bool File::copy(const std::string& source, const std::string& target, bool failIfExists) {
    return Platform::CopyFileA(Platform::nativeText(source), Platform::nativeText(target),
                               static_cast<BOOL>(failIfExists)) != 0;
}

bool File::remove(const std::string& path) { return Platform::DeleteFileA(Platform::nativeText(path)) != 0; }

bool File::copy(const std::string& source, const std::string& target, bool failIfExists, std::error_code& reason) {
    // Three arguments select the overload without a reason, so this does not call itself; remove
    // and rename below work the same way.
    return Platform::withReason(reason, [&] { return copy(source, target, failIfExists); });
}

bool File::remove(const std::string& path, std::error_code& reason) {
    return Platform::withReason(reason, [&] { return remove(path); });
}

bool File::rename(const std::string& from, const std::string& to, bool failIfExists) {
    // Without the replace flag, an entry already at `to` makes the move fail.
    const DWORD flags = failIfExists ? 0 : MOVEFILE_REPLACE_EXISTING;
    return Platform::moveEntry(Platform::nativeText(from), Platform::nativeText(to), flags) != 0;
}

bool File::rename(const std::string& from, const std::string& to, bool failIfExists, std::error_code& reason) {
    return Platform::withReason(reason, [&] { return rename(from, to, failIfExists); });
}

}  // namespace FileSys
