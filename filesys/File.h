// SPDX-License-Identifier: MIT
#pragma once
#include <cstddef>
#include <fstream>
#include <memory>
#include <string>
#include <system_error>
#include "filesys/Export.h"

#include "filesys/Block.h"

namespace FileSys {

/// One named file, opened for reading or writing, as text lines or as binary
/// blocks, through buffered file streams. Misuse (reading a file opened for
/// writing, lines from a binary file, a stream that is not open) throws
/// std::runtime_error with a fixed message; a file that cannot be opened is
/// reported by `open`, never by an exception. Movable, not copyable.
/// \headerfile File.h <orvel/filesys/File.h>
class ORVEL_FILESYS_EXPORT File {
public:
    /// Which way a file is opened: for reading or for writing.
    enum FileDirection { input = 0, output = 1 };
    /// How it is read and written: lines in the platform's text mode, or blocks of bytes unchanged.
    enum FileType { text = 0, binary = 1 };

    /// A file of this name; nothing is opened yet.
    explicit File(const std::string& name);
    /// Closes the streams; the output stream's buffer is written out.
    ~File();
    File(const File&) = delete;
    File& operator=(const File&) = delete;
    /// A File owns its streams, so it moves (into a std::vector, say); the
    /// moved-from File holds no stream and answers as a new one.
    ///@{
    File(File&&) noexcept;
    File& operator=(File&&) noexcept;
    ///@}

    /// Opens the file for `direction` in the mode of `type`, replacing the
    /// stream of that direction (the other one stays). Opening for output
    /// creates the file or truncates it at once. True when this opening worked.
    bool open(FileDirection direction = input, FileType type = text);
    /// The same, with `reason` set to the system's reason where it failed
    /// (errno, GetLastError, in `std::system_category()`) and cleared where it
    /// worked.
    bool open(FileDirection direction, FileType type, std::error_code& reason);

    /// Whether the present stream (the input stream when both are) is in the
    /// good state; false before any `open` and after a failed one.
    bool isGood();

    /// Up to `count` bytes from a binary input file; fewer at the end of the file.
    Block readBlock(std::size_t count);
    /// One line of a text input file, without its line feed, cut at 254
    /// characters (the rest stays for the next read after `clear`) and at a NUL.
    std::string readLine();
    /// The bytes of `block` to a binary output file (on disk at the next flush).
    void writeBlock(const Block& block);
    /// `line` and, with `lineBreak`, a line feed to a text output file, flushed.
    void writeLine(const std::string& line, bool lineBreak = true);

    /// Writes out what the output stream still buffers.
    void flush();
    /// Resets the error state of the present streams (after the end of a file, say).
    void clear();
    /// Flushes and closes the present streams; they stay, closed, until replaced.
    void close();

    /// True when anything exists at `path`, a directory included.
    [[nodiscard]] static bool exists(const std::string& path);
    /// Copies `source` to `target`, keeping its permissions and last-write time.
    /// With `failIfExists` an existing target makes it fail; otherwise the target
    /// is replaced in one step. Never copies a file onto itself. True on success.
    [[nodiscard]] static bool copy(const std::string& source, const std::string& target, bool failIfExists = true);
    /// Deletes the file `path`. True on success.
    [[nodiscard]] static bool remove(const std::string& path);
    /// `copy` and `remove`, with `reason` set to the system's reason where they
    /// failed and cleared where they worked.
    ///@{
    [[nodiscard]] static bool copy(const std::string& source, const std::string& target, bool failIfExists,
                                   std::error_code& reason);
    [[nodiscard]] static bool remove(const std::string& path, std::error_code& reason);
    ///@}

private:
    void requireInput(FileType kind, const char* kindMessage) const;
    void requireOutput(FileType kind, const char* kindMessage) const;

    std::string name;
    std::unique_ptr<std::ifstream> inputStream;
    std::unique_ptr<std::ofstream> outputStream;
    FileDirection direction;
    FileType type;
    bool good;  // whether the last open worked; true before the first
};

}  // namespace FileSys
