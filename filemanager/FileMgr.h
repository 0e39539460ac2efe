// SPDX-License-Identifier: MIT
#pragma once
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <system_error>

#include <orvel/filemanager/Export.h>
#include <orvel/filemanager/WalkOptions.h>

#include <orvel/filesys/EntryKind.h>
#include <orvel/filesys/StringList.h>

namespace FileManager {

/// Why the walk met a directory in a listing and did not visit it.
enum class SkipReason {
    pruned,             ///< `enter` said no, or its name matched the declarative prune
    depthLimit,         ///< it lies below the depth limit
    otherFileSystem,    ///< it is on another device or volume, and the walk keeps to one
    linkNotFollowed,    ///< it is a directory link, and links are not followed
    linkTargetEntered,  ///< it is a link to a directory the walk entered already
    onTheWalk,          ///< it is a directory on the current walk: a loop
};

/// A depth-first search of a directory tree with overridable hooks.
///
/// `search` visits the starting directory and every directory beneath it, in
/// pre-order. For each it calls `dir` with the directory's full path, then
/// `file` with the bare name of every file matching each pattern in turn
/// (grouped by pattern, in pattern order), then descends into each
/// subdirectory. Each directory is read once per search. A real subdirectory
/// is always entered, unless it is a directory on the current walk (a loop
/// made by a bind mount); a directory link only when the directory it leads to
/// has not been entered yet in this search. So each directory is entered at
/// most twice, and a search's work is bounded by the number of directories.
/// Derive and override the hooks to put the walk to other uses; the defaults
/// print an indented listing to standard output. Every hook runs on the thread
/// that called `search`.
/// \headerfile FileMgr.h <orvel/filemanager/FileMgr.h>
class ORVEL_FILEMANAGER_EXPORT FileMgr {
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
    /// Called for each subdirectory, with its full path, once the directory
    /// holding it has had its `dir` and `file` calls and before any of its
    /// subdirectories is visited; false skips it and everything beneath it (no
    /// `dir` call, nothing of it opened or read). True does not promise entry:
    /// the link rules and settings still apply. Default: true.
    virtual bool enter(const std::string& path);
    /// Called once for a directory that cannot be listed, after its `dir` call,
    /// with the platform's reason (errno, GetLastError); and once for an entry
    /// whose kind cannot be learned (a link whose target may not be looked
    /// at), with its full path, after the `file` calls of its directory: it
    /// is neither passed to `file` nor entered. Default: writes
    /// "<program>: cannot list <path>: <reason>" to standard error.
    virtual void unreadable(const std::string& path, std::error_code reason);

    /// Called for every directory the walk meets in a listing and does not
    /// visit, with its full path and the reason, on the walk's thread, as it
    /// decides. So the directories visited (the start aside) and those
    /// skipped are every directory met; `unreadable` is said of visited ones.
    /// Default: nothing.
    virtual void skipped(const std::string& path, SkipReason reason);

    /// The depth of the directory being visited: 0 for the start, 1 for its
    /// subdirectories, and so on. In `enter`, the depth of the parent.
    int depth() const { return progress_.depth; }
    /// In `file`: whether the file it was handed is a link, and to what
    /// (`LinkKind::toNothing` where its target is missing or links loop);
    /// `LinkKind::none` for a file that is no link, and from every other hook.
    /// Learned with the listing: it costs nothing.
    FileSys::LinkKind fileLink() const { return progress_.fileLink; }
    /// Whether the directory being visited was reached through a directory
    /// link: its own entry, or one on the way down from the start, is a link
    /// (the start counts as reached directly). From every hook, as `depth`:
    /// in `enter` and `skipped`, of the parent. A path reached through a link
    /// leads outside the tree: a manager that removes what it finds leaves it.
    bool reachedThroughLink() const { return progress_.throughLink; }
    /// How many directories the last search (or the `find`s since) could not
    /// list, and entries whose kind it could not learn, whatever
    /// `unreadable` did with them.
    std::size_t unlistedCount() const { return progress_.unlisted; }
    /// How many listings the last search (or the `find`s since) took from
    /// readers that read them ahead: 0 where none ran or none delivered.
    std::size_t readAheadCount() const { return progress_.readAhead; }
    /// Enters subdirectories only down to `levels` below the start (0 visits the
    /// start only); a negative value, the default, sets no limit.
    void setMaxDepth(int levels) { options_.maxDepth = levels < 0 ? std::nullopt : std::optional<int>(levels); }
    /// Whether directory links are entered (default: true, by the rules above).
    /// Without, a directory link is neither entered nor passed to `file`.
    void setFollowLinks(bool follow) { options_.followLinks = follow; }
    /// Keeps the walk on the device (POSIX) or volume (Windows) of the starting
    /// directory: a directory elsewhere is not entered. Default: false.
    void setOneFileSystem(bool stay) { options_.oneFileSystem = stay; }
    /// At most how many threads read the listings of the directories the walk
    /// enters next, while the hooks run for the one it visits (0: none). The
    /// hooks still run on the calling thread, in the same order. Never more
    /// than 8, nor the cores beside the caller's that the process may use (its
    /// affinity mask and CPU quota), nor what the descriptor budget leaves room
    /// for; readers start as far as they deliver. Default on POSIX: two fewer
    /// than those cores, at most 8, and none where that leaves fewer than two
    /// (a lone reader costs the walk more than it saves); none on Windows
    /// (where a directory being read cannot be removed).
    void setReadAheadThreads(unsigned threads) { options_.readAheadThreads = threads; }
    /// Declares that this manager's hooks only observe the tree: they change
    /// nothing in it (no file or directory created, removed or renamed while
    /// the search runs), and `enter` answers from the path alone. Readers then
    /// read ahead down the whole tree, before `enter` is asked (a directory it
    /// refuses may have been read, never reported), and the walk uses what
    /// they read with no further check. Without it (the default), readers read
    /// only what `enter` let in, and the walk checks each listing is still
    /// current before it uses it. The library's own hooks observe; a manager
    /// that derives says so for its own.
    void setHooksObserve(bool observe) { options_.hooksObserve = observe; }
    /// Lets the walk hold standard output's lock while a directory's `dir`
    /// and `file` calls run, so that the lines they write (with stdio or the
    /// synchronised C++ streams) take no lock each: a fifth of the walk's
    /// thread where every file is a line. Another thread's write to standard
    /// output then waits until they return, so these two hooks must not wait
    /// for a thread that writes there: off unless asked for.
    void setHoldStandardOutput(bool hold) { options_.holdStandardOutput = hold; }
    /// Never enters nor opens a directory whose name matches `namePattern`
    /// (".git", "node_modules", "*.tmp"): as an `enter` that refuses it, but
    /// known to the readers, so a pruning manager keeps its read-ahead. The
    /// pruned directory gets no `dir` and no `enter` call.
    void addPrune(const std::string& namePattern) { options_.prune.push_back(namePattern); }
    /// Gives every hook call of a directory in byte order of the names it is
    /// about: its files (within each pattern, as ever), its entries of
    /// unknown kind, its subdirectories (`enter`, `skipped` at the depth limit
    /// included), the same with read-ahead on or off, instead of the
    /// platform's order. Default: false.
    void setSorted(bool sorted) { options_.sorted = sorted; }
    /// For tests of the read-ahead: readers start as asked (at most 8) on any
    /// machine, also where the process may use one core only.
    void setReadersOnAnyMachine(bool any) { options_.readersOnAnyMachine = any; }
    /// For tests of the read-ahead: the walk gives readers a while (a fifth
    /// of a second at most) to begin a listing it asked them for before it
    /// reads it itself, so that they run also on a busy machine.
    void setReadersFirst(bool first) { options_.readersFirst = first; }
    /// The settings above, as one value.
    const WalkOptions& walkOptions() const { return options_; }

    /// Appends a wildcard pattern; the first call replaces a lone default "*.*".
    void addPattern(const std::string& pattern);

    /// Walks the whole tree from the starting path, then calls `done`.
    void search();

    /// Stops the search (or the `find`) that is running, from any hook: no
    /// hook is called after the running one returns but `done`, which
    /// `search` still calls. Readers are joined and every directory is closed
    /// before `search` or `find` returns. A `find` started from a hook and
    /// stopped ends only that `find`.
    void stop() { progress_.stopping = true; }
    /// Whether the last search (or `find`) was stopped.
    bool stopped() const { return stopped_; }

    /// Walks the tree at `path` (the starting path when empty) without calling
    /// `done`. A path that cannot be made absolute (the current directory is
    /// gone, or may not be read) is reported as a directory that cannot be
    /// listed: `dir` and `unreadable` with the reason, counted as unlisted.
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
    WalkOptions options_;
    WalkProgress progress_;
    bool stopped_ = false;
    /// Room for what a later 3.x version adds, without changing this class's
    /// size or layout: such state lives behind this pointer (null until
    /// then), shared by copies and replaced rather than changed in place.
    struct Extension;
    std::shared_ptr<const Extension> extension_;
};

/// A manager that prints one line per matching file with its full path, and
/// nothing for directories.
/// \headerfile FileMgr.h <orvel/filemanager/FileMgr.h>
class ORVEL_FILEMANAGER_EXPORT AppSpecificFileMgr : public FileMgr {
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
