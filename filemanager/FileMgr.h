#pragma once
#include <string>
#include <vector>

#include "filesys/Directory.h"
#include "filesys/StringList.h"

namespace FileManager {

/// A depth-first search of a directory tree with overridable hooks.
///
/// `search` visits the starting directory and every directory beneath it, in
/// pre-order. For each it calls `dir` with the directory's full path, then
/// `file` with the bare name of every file matching each pattern in turn
/// (grouped by pattern, in pattern order), then descends into each
/// subdirectory. A directory link that leads back to a directory on the
/// current walk is not entered. Derive and override the hooks to put the walk
/// to other uses; the defaults print an indented listing to standard output.
class FileMgr {
public:
    /// A manager for the tree at `path` (relative paths are resolved each time
    /// a search starts), with the single pattern "*.*".
    explicit FileMgr(const std::string& path);
    /// Virtual, so that a derived manager is destroyed whole through a base reference.
    virtual ~FileMgr();

    /// Called with the bare name of each matching file. Prints it indented by four.
    virtual void file(const std::string& name);
    /// Called with the full path of each directory visited. Prints it indented by two.
    virtual void dir(const std::string& path);
    /// Called once when a search is complete. Prints "file search complete".
    virtual void done();

    /// Appends a wildcard pattern; the first call replaces a lone default "*.*".
    void addPattern(const std::string& pattern);

    /// Walks the whole tree from the starting path, then calls `done`.
    void search();

    /// Walks the tree at `path` (the starting path when empty) without calling
    /// `done`. A path that cannot be made absolute is not visited at all.
    void find(const std::string& path);

    /// The starting path as given to the constructor.
    const std::string& startPath() const { return path; }
    /// The patterns in the order they are applied.
    const FileSys::StringList& patternList() const { return patterns; }

protected:
    /// The starting path, exactly as given.
    std::string path;
    /// The wildcard patterns, never empty.
    FileSys::StringList patterns;

private:
    /// Identities of the directories on the current walk, root first.
    std::vector<FileSys::DirectoryIdentity> visiting;
};

/// A manager that prints one line per matching file with its full path, and
/// nothing for directories.
class AppSpecificFileMgr : public FileMgr {
public:
    /// A manager for the tree at `path` with the pattern "*.*".
    explicit AppSpecificFileMgr(const std::string& path);
    ~AppSpecificFileMgr() override;

    /// Prints the directory being visited, the separator and `name`.
    void file(const std::string& name) override;
    /// Remembers `path` as the directory being visited; prints nothing.
    void dir(const std::string& path) override;

    /// The directory last given to `dir`; empty before the first.
    const std::string& currentDirectory() const { return currentDir; }

protected:
    /// The full path of the directory being visited.
    std::string currentDir;
};

}  // namespace FileManager
