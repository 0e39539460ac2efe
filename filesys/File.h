// SPDX-License-Identifier: MIT
#pragma once
#include <cstddef>
#include <fstream>
#include <memory>
#include <string>
#include <system_error>

#include <orvel/filesys/Export.h>

#include <orvel/filesys/Block.h>

namespace FileSys {

/// One named file, opened for reading or writing, as text lines or as binary
/// blocks, through buffered file streams. Misuse (reading a file opened for
/// writing, lines from a binary file, a stream that is not open) throws
/// std::runtime_error with a fixed message; a file-system failure never
/// throws: a file that cannot be opened is reported by `open`, a write that
/// fails (a full disk) by `close`. Movable, not copyable.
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
    /// creates the file or truncates it at once; a directory is never opened
    /// for input. On POSIX the file is opened from the directory its path
    /// reaches, at any length (beyond PATH_MAX too). True when this opening
    /// worked.
    [[nodiscard]] bool open(FileDirection direction = input, FileType type = text);
    /// The same, with `reason` set to the system's reason where it failed
    /// (errno, GetLastError, in `std::system_category()`) and cleared where it
    /// worked.
    [[nodiscard]] bool open(FileDirection direction, FileType type, std::error_code& reason);

    /// Opens for output, in the mode of `type`, a new file beside this one,
    /// which takes this one's place in one step on `close`: until then this
    /// file stays as it was, and readers see the old file or the whole new
    /// one, never a part. Its bytes reach the disk before it takes the name;
    /// it gets the old file's permissions (owner and group where this process
    /// may give them), or a new file's where there was none. A failed write
    /// (a full disk), a `close` that fails, or a File destroyed or opened
    /// again before `close` leaves the old file whole and the new one gone. A
    /// kill at any moment leaves the old file or the new one whole, and may
    /// leave the new one beside it under one of the target's hidden names, as
    /// the README tells: one of mode 0600 (on Windows, hidden and nothing
    /// else) at a numbered name and held by nobody, which the next save (or
    /// copy) of this file that needs the name clears; any other (complete, in
    /// its final mode, or at a random name) stays until removed by hand,
    /// since nothing proves it is not the user's. The target's directory is
    /// opened once, here, and the new file is made and renamed in that
    /// directory, whatever is renamed or linked on the way to it meanwhile.
    /// True when the new file was made; `reason` says why not, also where the
    /// target could not be looked at.
    [[nodiscard]] bool openToReplace(FileType type, std::error_code& reason);

    /// Whether the present stream (the input stream when both are) is in the
    /// good state; false before any `open`, after a failed one, and after a
    /// failed write until the next `open`.
    bool isGood();

    /// Up to `count` bytes from a binary input file; fewer at the end of the file.
    Block readBlock(std::size_t count);
    /// One line of a text input file, without its line feed, cut at 254
    /// characters (the rest stays for the next read after `clear`) and at a NUL.
    std::string readLine();
    /// The bytes of `block` to a binary output file (on disk at the next flush).
    /// After a write failed (a full disk, say), writes do nothing, `clear`
    /// included, until the next `open`: `close` tells that failure.
    void writeBlock(const Block& block);
    /// `line` and, with `lineBreak`, a line feed to a text output file, flushed;
    /// after a failed write, nothing, as `writeBlock`.
    void writeLine(const std::string& line, bool lineBreak = true);

    /// Writes out what the output stream still buffers.
    void flush();
    /// Resets the error state of the present streams (after the end of a file, say).
    void clear();
    /// Flushes and closes the present streams; they stay, closed, until replaced.
    void close();
    /// The same, and true when every byte written reached the file: for a
    /// file opened by `openToReplace`, when it now stands at this name and
    /// the directory's change is on the disk. If not, the old file is as it
    /// was; only where the directory's sync alone failed (POSIX) is the new
    /// file in place, and a power cut may yet bring the old one back.
    /// `reason` says why not: the first failure's own reason (ENOSPC, EFBIG,
    /// EIO as the system said it), also at every later `close`.
    [[nodiscard]] bool close(std::error_code& reason);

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

    /// Gives the file or directory `from` the name `to`, in one step. Never a
    /// copy: across file systems (volumes) it fails, with the system's reason
    /// (EXDEV, ERROR_NOT_SAME_DEVICE). With `failIfExists` an entry at `to`
    /// makes it fail and stays as it was, even where another process creates
    /// it at that moment; otherwise a file at `to` is replaced (on POSIX an
    /// empty directory by a directory too; Windows replaces no directory). A
    /// directory never replaces a file; on Windows nothing replaces a read-only file.
    /// Where `to` is another name of the file `from` names (a hard link), a
    /// rename that may replace ends as a move does: `from` goes and `to`
    /// stays (POSIX's rename(2) would leave both and report success; it is
    /// removed once it is proven to be another entry, not `to` spelled
    /// otherwise); with `failIfExists` it fails (`file_exists`) and both stay.
    /// One entry named twice (`a` and `d/../a`) stays, and counts as moved.
    /// Where it fails, both names are as they were. True when it moved.
    [[nodiscard]] static bool rename(const std::string& from, const std::string& to, bool failIfExists = true);
    /// The same, with `reason` set to the system's reason where it failed
    /// (`std::errc::file_exists` where the name was taken) and cleared where
    /// it worked.
    [[nodiscard]] static bool rename(const std::string& from, const std::string& to, bool failIfExists,
                                     std::error_code& reason);

private:
    void requireInput(FileType kind, const char* kindMessage) const;
    // True when a write may go ahead; false where an earlier one failed.
    bool requireOutput(FileType kind, const char* kindMessage) const;
    bool outputOpen() const;
    void noteOutputFailure();

    class ReplacingBuffer;

    std::string name;
    std::unique_ptr<std::istream> inputStream;
    std::unique_ptr<ReplacingBuffer> replacement;  // the buffer of an output stream opened to replace
    std::unique_ptr<std::ostream> outputStream;
    FileDirection direction;
    FileType type;
    bool good;                // whether the last open worked; true before the first
    std::error_code failure;  // the first failed write to the output stream since it was opened
    /// Room for what a later 3.x version adds, without changing this class's
    /// size or layout: such state lives behind this pointer (null until
    /// then), shared by copies and replaced rather than changed in place.
    struct Extension;
    std::shared_ptr<const Extension> extension_;
};

}  // namespace FileSys
