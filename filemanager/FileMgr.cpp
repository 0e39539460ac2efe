// SPDX-License-Identifier: MIT
#include "filemanager/FileMgr.h"

#include <algorithm>
#include <iostream>
#include <string_view>

#include "filemanager/Walk.h"
#include "filesys/Path.h"

namespace FileManager {
namespace {

constexpr char defaultPattern[] = "*.*";

// Writes the parts of a line as one write to the stream (each write locks
// standard output, unless the walk holds it). A line of the usual length is
// put together on the stack; a longer one in a buffer that keeps its memory
// from line to line. The parts are taken one by one, not from a list: their
// sizes are then read from registers, not from stores just made.
template <typename... Parts>
void writeLine(const Parts&... parts) {
    char onStack[512];
    const std::size_t size = (std::size_t{0} + ... + parts.size());
    char* line = onStack;
    if (size > sizeof onStack) {
        thread_local std::string longLine;
        longLine.resize(size);
        line = longLine.data();
    }
    char* end = line;
    ((end = std::copy(parts.begin(), parts.end(), end)), ...);
    // Straight to the stream's buffer: a hook's line needs no formatting.
    const auto length = static_cast<std::streamsize>(size);
    if (std::cout.rdbuf() == nullptr || std::cout.rdbuf()->sputn(line, length) != length) {
        std::cout.setstate(std::ios::badbit);
    }
}

constexpr std::string_view fileIndent = "\n    ";
constexpr std::string_view dirIndent = "\n  ";

}  // namespace

FileMgr::FileMgr(const std::string& path) : path(path), patterns{defaultPattern} {}

FileMgr::~FileMgr() = default;

void FileMgr::file(const std::string& name) { writeLine(fileIndent, name); }

void FileMgr::dir(const std::string& path) { writeLine(dirIndent, path); }

void FileMgr::done() { std::cout << "\n  file search complete"; }

void FileMgr::addPattern(const std::string& pattern) {
    if (patterns.size() == 1 && patterns.front() == defaultPattern) patterns.clear();
    patterns.push_back(pattern);
}

void FileMgr::search() {
    progress_.unlisted = 0;
    progress_.readAhead = 0;
    find(path);
    done();
}

namespace {

// A find of its own inside a hook: the walk it interrupts keeps its depth,
// what its hooks were told of links, and whether it was asked to stop, also
// when a hook throws.
struct OuterWalk {
    WalkProgress& progress;
    const int depth;
    const bool stopping;
    const FileSys::LinkKind fileLink;
    const bool throughLink;
    explicit OuterWalk(WalkProgress& walk)
        : progress(walk),
          depth(walk.depth),
          stopping(walk.stopping),
          fileLink(walk.fileLink),
          throughLink(walk.throughLink) {
        progress.stopping = false;
        progress.fileLink = FileSys::LinkKind::none;
        progress.throughLink = false;
    }
    OuterWalk(const OuterWalk&) = delete;
    OuterWalk& operator=(const OuterWalk&) = delete;
    ~OuterWalk() {
        progress.depth = depth;
        progress.stopping = stopping;
        progress.fileLink = fileLink;
        progress.throughLink = throughLink;
    }
};

}  // namespace

void FileMgr::find(const std::string& path) {
    const std::string& given = path.empty() ? this->path : path;
    const OuterWalk outer(progress_);
    // Whether this one was stopped, once it is over (the outer walk's state
    // comes back as `outer` goes).
    struct Record {
        const WalkProgress& progress;
        bool& stopped;
        ~Record() { stopped = progress.stopping; }
    } record{progress_, stopped_};
    std::error_code reason;
    const std::string fullPath = FileSys::Path::fullPath(given, reason);
    if (fullPath.empty()) {
        // Nothing to open: reported as any directory that cannot be listed.
        progress_.depth = 0;
        dir(given);
        ++progress_.unlisted;
        unreadable(given, reason);
        return;
    }
    Walk(*this, options_, progress_).run(fullPath, given);
}

bool FileMgr::enter(const std::string&) { return true; }

void FileMgr::skipped(const std::string&, SkipReason) {}

void FileMgr::unreadable(const std::string& path, std::error_code reason) {
    const std::string program = FileSys::Path::programName();
    std::cerr << (program.empty() ? "" : program + ": ") << "cannot list " << path << ": " << reason.message() << '\n';
}

AppSpecificFileMgr::AppSpecificFileMgr(const std::string& path) : FileMgr(path) {}

AppSpecificFileMgr::~AppSpecificFileMgr() = default;

void AppSpecificFileMgr::file(const std::string& name) {
    const char separator = FileSys::Path::separator();
    writeLine(dirIndent, currentDir, std::string_view(&separator, 1), name);
}

void AppSpecificFileMgr::dir(const std::string& path) { currentDir = path; }

}  // namespace FileManager
