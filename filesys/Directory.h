#pragma once
#include <optional>
#include <string>

#include "filesys/StringList.h"
#include "filesys/platform/Platform.h"

namespace FileSys {

/// Identity of a directory: equal for two paths that reach the same directory.
using FileSys::DirectoryIdentity;

/// One enumeration of the entries of one directory that match one pattern.
/// It owns its search handle and releases it on `close` or destruction.
class DirectoryScan {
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
    std::string firstDirectoryName(const std::string& path, const std::string& pattern);
    std::string nextDirectoryName();

    /// Ends the search and releases its handle; safe to call twice.
    void close();

    /// The search string for `pattern` in the directory `path`: the path and the
    /// pattern, joined by "/" unless the path ends in a separator or (on Windows,
    /// where "\\" separates too) holds only "\\" ones. An empty path gives the
    /// pattern alone. On POSIX a "\\" is an ordinary character of a name.
    static std::string joinPattern(const std::string& path, const std::string& pattern);

private:
    std::string first(const std::string& path, const std::string& pattern, bool wantDirectories);
    std::string next(bool wantDirectories);
    std::string nameIfWanted(bool wantDirectories);

    Platform::HANDLE handle;
    Platform::WIN32_FIND_DATAA findData;
    Platform::WIN32_FIND_DATAA* const findDataPtr;
};

/// Listings and single-step operations on directories. Failures are reported by
/// results, never by exceptions.
class Directory {
public:
    /// Names of the non-directory entries of `path` matching `pattern`, in the
    /// platform's order; empty when there are none or the directory can't be read.
    static StringList listFiles(const std::string& path, const std::string& pattern);
    /// Names of the directory entries of `path` matching `pattern`, "." and ".."
    /// included wherever the platform reports them.
    static StringList listDirectories(const std::string& path, const std::string& pattern);

    /// The current directory, of any length; "" only when the platform cannot tell.
    static std::string current();
    /// True when the current directory is now `path`.
    static bool setCurrent(const std::string& path);
    /// Makes one directory level. Note the sense: true when it FAILED.
    static bool create(const std::string& path);
    /// Removes an empty directory. Note the sense: true when it FAILED.
    static bool remove(const std::string& path);
    /// True when `path` names a directory.
    static bool exists(const std::string& path);

    /// The identity of the directory `path` reaches (links followed), if any.
    static std::optional<DirectoryIdentity> identity(const std::string& path);
};

}  // namespace FileSys
