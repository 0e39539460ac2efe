// SPDX-License-Identifier: MIT
#pragma once
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include <orvel/filesys/Export.h>

#include <orvel/filesys/DirectoryIdentity.h>
#include <orvel/filesys/FindRecord.h>
#include <orvel/filesys/StringList.h>

namespace FileSys {

/// One enumeration of the entries of one directory that match one pattern.
/// It owns its search handle and releases it on `close` or destruction.
/// \headerfile Directory.h <orvel/filesys/Directory.h>
class ORVEL_FILESYS_EXPORT DirectoryScan {
public:
    /// A scan with no search started.
    DirectoryScan();
    /// Releases the search, as `close` does.
    ~DirectoryScan();
    DirectoryScan(const DirectoryScan&) = delete;
    DirectoryScan& operator=(const DirectoryScan&) = delete;

    /// Starts the search for `joinPattern(path, pattern)` and gives the first
    /// entry that is a file, or "" when there is none.
    std::string firstFileName(const std::string& path, const std::string& pattern);
    /// The next file entry of the running search, or "".
    std::string nextFileName();
    /// The same for entries that are directories ("." and ".." included).
    ///@{
    std::string firstDirectoryName(const std::string& path, const std::string& pattern);
    std::string nextDirectoryName();
    ///@}

    /// Ends the search and releases its handle; safe to call twice.
    void close();

    /// The search string for `pattern` in the directory `path`: the path and the
    /// pattern, joined by "/" unless the path ends in a separator or (on Windows,
    /// where "\\" separates too) holds only "\\" ones. An empty path gives the
    /// pattern alone. On POSIX a "\\" is an ordinary character of a name.
    [[nodiscard]] static std::string joinPattern(const std::string& path, const std::string& pattern);

private:
    std::string first(const std::string& path, const std::string& pattern, bool wantDirectories);
    std::string next(bool wantDirectories);
    std::string nameIfWanted(bool wantDirectories);

    void* handle;  ///< the platform's search handle; null before a search
    FindRecord findData;
    FindRecord* const findDataPtr;
    /// Room for what a later 3.x version adds, without changing this class's
    /// size or layout: such state lives behind this pointer (null until
    /// then), shared by copies and replaced rather than changed in place.
    struct Extension;
    std::shared_ptr<const Extension> extension_;
};

class DirectoryListing;

/// A wildcard pattern prepared once for matching many names, as
/// `Directory::listFiles` matches them.
/// \headerfile Directory.h <orvel/filesys/Directory.h>
class ORVEL_FILESYS_EXPORT FilePattern {
public:
    /// Prepares `pattern` (the rules of `Directory::listFiles`).
    explicit FilePattern(std::string pattern);

    /// The pattern as given.
    const std::string& text() const { return text_; }
    /// Whether the names a listing read can be matched against it here (POSIX,
    /// whose matcher is the library's own); false where the system's search
    /// must answer (Windows, whose matcher has rules of its own, or a pattern
    /// that reaches into another directory).
    bool matchesInMemory() const { return inMemory_; }
    /// Whether it matches every name ("*", "*.*"), so no name need be tried.
    bool matchesEveryName() const { return everyName_; }
    /// Whether `name` matches (meaningful where `matchesInMemory()`).
    bool matches(std::string_view name) const;
    /// Whether the entry name `name` matches by the library's own matcher, on
    /// every platform: as `matches`, and on Windows regardless of ASCII case,
    /// as the system's search compares names there.
    bool matchesName(std::string_view name) const;

private:
    std::string text_;
    bool inMemory_;
    bool everyName_;
    /// Where the pattern is "*" and a plain ending ("*.h"), that ending: a
    /// name matches when it ends so, and no matcher need run.
    std::optional<std::string> ending_;
    /// Room for what a later 3.x version adds, without changing this class's
    /// size or layout: such state lives behind this pointer (null until
    /// then), shared by copies and replaced rather than changed in place.
    struct Extension;
    std::shared_ptr<const Extension> extension_;
};

/// What `Directory::createAll` or `Directory::removeAll` did: `ok()` when all
/// of it worked; else `error` is the system's reason for the first failure
/// and `failedPath` the entry it failed on.
/// \headerfile Directory.h <orvel/filesys/Directory.h>
struct TreeResult {
    std::error_code error;       ///< the first failure's reason; empty when all worked
    std::string failedPath;      ///< the entry of the first failure
    std::size_t removed = 0;     ///< removeAll: how many entries it removed
    std::size_t notRemoved = 0;  ///< removeAll: how many it could not remove
    /// True when everything worked.
    bool ok() const { return !error; }
};

/// What `Directory::removeAll` does with a directory below its start that
/// another file system is mounted on: leaves it, with all it holds (as
/// `rm --one-file-system` does), or enters it.
enum class OtherFileSystems { leave, cross };

/// Listings and single-step operations on directories. Failures are reported by
/// results, never by exceptions.
/// \headerfile Directory.h <orvel/filesys/Directory.h>
class ORVEL_FILESYS_EXPORT Directory {
public:
    /// Names of the non-directory entries of `path` matching `pattern`, in the
    /// platform's order; empty when there are none or the directory can't be read.
    [[nodiscard]] static StringList listFiles(const std::string& path, const std::string& pattern);
    /// Names of the directory entries of `path` matching `pattern`, "." and ".."
    /// included wherever the platform reports them.
    [[nodiscard]] static StringList listDirectories(const std::string& path, const std::string& pattern);
    /// What `listFiles(listing.path(), pattern.text())` gives, from the names
    /// `listing` read where the pattern can be matched in memory.
    [[nodiscard]] static StringList listFiles(const DirectoryListing& listing, const FilePattern& pattern);

    /// The current directory, of any length; "" only when the platform cannot tell.
    [[nodiscard]] static std::string current();
    /// True when the current directory is now `path`.
    [[nodiscard]] static bool setCurrent(const std::string& path);
    /// Makes one directory level. Note the sense: true when it FAILED.
    [[nodiscard]] static bool create(const std::string& path);
    /// Removes an empty directory. Note the sense: true when it FAILED.
    [[nodiscard]] static bool remove(const std::string& path);
    /// The same three, each with the same result, and with `reason` set to the
    /// system's reason where it failed (errno, GetLastError, in
    /// `std::system_category()`: `reason == std::errc::permission_denied`
    /// works on both) and cleared where it worked.
    ///@{
    [[nodiscard]] static bool setCurrent(const std::string& path, std::error_code& reason);
    [[nodiscard]] static bool create(const std::string& path, std::error_code& reason);
    [[nodiscard]] static bool remove(const std::string& path, std::error_code& reason);
    ///@}
    /// True when `path` names a directory.
    [[nodiscard]] static bool exists(const std::string& path);

    /// Makes every missing directory of `path`, as `mkdir -p` does. Directories
    /// that exist already (or that another process makes meanwhile) are
    /// success; something else in the way fails, with `failedPath` naming it.
    /// `ok()` when `path` is a directory now.
    [[nodiscard]] static TreeResult createAll(const std::string& path);
    /// Removes `path` and everything beneath it, never following a link: a
    /// link is removed itself, never what it leads to, also where one is
    /// swapped in for a directory while the removal runs, so nothing outside
    /// the tree is removed. The directories on the way to `path` are
    /// resolved once, as the system resolves them; its last component is
    /// taken as written, so a link there is removed itself, with or without
    /// separators after it. Each directory is opened from its parent and held
    /// while its entries go (on Windows, read-only entries are made writable
    /// first). It removes all it can: where some entries stay, `error` and
    /// `failedPath` tell the first and `notRemoved` how many stayed. A file
    /// or a link at `path` is removed itself; nothing at `path` is success
    /// (nothing removed), as is an entry someone else removes meanwhile. The
    /// root of the system, in any spelling (decided by what the path reaches),
    /// or a path ending in "." or "..", is refused with nothing removed. A
    /// directory below `path` on another file system (a mount, a bind mount)
    /// is left with what it holds and counted in `notRemoved` (`EXDEV`),
    /// unless `other` is `OtherFileSystems::cross`.
    [[nodiscard]] static TreeResult removeAll(const std::string& path);
    /// As `removeAll(path)`; `other` says whether it enters other file systems below `path`.
    [[nodiscard]] static TreeResult removeAll(const std::string& path, OtherFileSystems other);

    /// The identity of the directory `path` reaches (links followed), if any.
    [[nodiscard]] static std::optional<DirectoryIdentity> identity(const std::string& path);
};

}  // namespace FileSys
