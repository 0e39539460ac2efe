// SPDX-License-Identifier: MIT
#pragma once
// A temporary directory tree for one test, built from short descriptions and
// removed again when the test ends.
#include <ctime>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace OrvelTest {

#ifdef _WIN32
inline constexpr bool onWindows = true;
#else
inline constexpr bool onWindows = false;
#endif

/// A path from UTF-8 text and back: the library's texts are UTF-8 on every
/// platform (on Windows, by the manifest every test program carries).
std::filesystem::path fromUtf8(const std::string& text);
std::string toUtf8(const std::filesystem::path& path);

/// `directory`, the platform's separator and `name`, as the search joins them.
std::string joined(const std::string& directory, const std::string& name);

/// The bytes of the file at `path` ("" when it cannot be read).
std::string contentOf(const std::filesystem::path& path);

/// `names` in ascending order, for comparing listings whose order is the platform's.
std::vector<std::string> sorted(std::vector<std::string> names);

class TempTree {
public:
    TempTree();
    ~TempTree();
    TempTree(const TempTree&) = delete;
    TempTree& operator=(const TempTree&) = delete;

    /// The absolute, canonical root of the tree (no link on the way).
    const std::filesystem::path& root() const { return root_; }
    /// `root()` joined with `relative` (UTF-8), as the narrow string the library takes.
    std::string path(const std::string& relative = "") const;

    /// Creates a file (and its missing parent directories) holding `content`.
    void file(const std::string& relative, const std::string& content = "");
    /// Creates a directory and its missing parents.
    void dir(const std::string& relative);
    /// Creates a symbolic link at `relative` pointing at `target` (taken as is).
    /// False where the platform refuses links.
    bool link(const std::string& relative, const std::string& target, bool toDirectory = true);

private:
    std::filesystem::path root_;
};

/// A measure of the files, directories and other handles this process holds
/// open, equal before and after work that releases all it took: the number of
/// descriptors on POSIX, the slot the next handle gets on Windows; -1 where
/// the platform does not tell.
long openHandleCount();

/// The value of the environment variable `name`, if it is set (without the
/// calls MSVC deprecates).
std::optional<std::string> environment(const char* name);

/// `instant` in local time (without the calls MSVC deprecates).
std::tm localTime(std::time_t instant);

/// The line end that text-mode writing puts on disk: "\r\n" on Windows.
std::string textLineEnd();

/// Sets the last-write time of `path` to `unixSeconds` after 1970-01-01 UTC.
bool setWriteTime(const std::string& path, long long unixSeconds);

/// Sets the last-write time of `path` to `unixSeconds` and `ticks` 100-ns units.
bool setWriteTimeTicks(const std::string& path, long long unixSeconds, long ticks);

/// Sets or clears the time-zone rule (POSIX TZ syntax) for one scope.
class TimeZone {
public:
    explicit TimeZone(const char* rule);
    ~TimeZone();
    TimeZone(const TimeZone&) = delete;
    TimeZone& operator=(const TimeZone&) = delete;

private:
    std::string saved_;
    bool hadValue_;
};

/// Changes the current directory for one scope and restores it afterwards.
class CurrentDirectory {
public:
    explicit CurrentDirectory(const std::filesystem::path& path);
    ~CurrentDirectory();
    CurrentDirectory(const CurrentDirectory&) = delete;
    CurrentDirectory& operator=(const CurrentDirectory&) = delete;

private:
    std::filesystem::path saved_;
};

/// Whether the platform knows which file systems stamp their changes by the
/// process's clock, so that a stamp can vouch for a listing there: the other
/// POSIX systems' branch (its test targets define ORVEL_PORTABLE_POSIX) knows
/// none.
#ifdef ORVEL_PORTABLE_POSIX
inline constexpr bool clocksKnown = false;
#else
inline constexpr bool clocksKnown = true;
#endif

#ifndef _WIN32
/// What `inChildWithin` gives for a child that did not end in time.
inline constexpr int timedOut = -1;
/// Runs `action` in a child process and gives its exit status (128 + the
/// signal when one ended it), or `timedOut` when it has not ended within
/// `seconds` (it is killed then). For what could hang, and for what must run
/// as another user.
int inChildWithin(double seconds, const std::function<int()>& action);
/// The same as the ordinary user "nobody" (65534), for a test run as root.
int asNobodyWithin(double seconds, const std::function<int()>& action);
#endif

#ifndef _WIN32
/// A chain of `levels` directories of 250-byte names (`levelName`) below the
/// existing directory `root`, made one step at a time (its whole path is
/// longer than the system takes at once), each level but the last holding an
/// empty file `fileName` where one is named; removed from the bottom up when
/// it goes.
class LongChain {
public:
    LongChain(std::string root, int levels, std::string fileName = "");
    ~LongChain();
    LongChain(const LongChain&) = delete;
    LongChain& operator=(const LongChain&) = delete;
    /// The name of every level.
    static std::string levelName() { return std::string(250, 'L'); }

private:
    std::string root_;
    std::string fileName_;
};
#endif

/// Everything written to standard output while `action` runs.
template <typename Action>
std::string captureStdout(Action action);

}  // namespace OrvelTest

#include <iostream>
#include <sstream>

template <typename Action>
std::string OrvelTest::captureStdout(Action action) {
    std::ostringstream captured;
    std::streambuf* saved = std::cout.rdbuf(captured.rdbuf());
    try {
        action();
    } catch (...) {
        std::cout.rdbuf(saved);
        throw;
    }
    std::cout.rdbuf(saved);
    return captured.str();
}
