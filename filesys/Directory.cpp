// SPDX-License-Identifier: MIT
#include "filesys/Directory.h"

#include <algorithm>

#include "filesys/DirectoryListing.h"
#include "filesys/Path.h"
#include "filesys/platform/FindRecordAccess.h"
#include "filesys/platform/Services.h"
#include "filesys/platform/Wildcard.h"
#include "filesys/platform/Win32Api.h"

namespace FileSys {

using namespace Platform;

namespace {

// Lists and changes directories through Win32-style calls of the platform layer, and decides which
// names a wildcard pattern takes. A scan owns one search handle: a first call opens it, next calls
// continue it, and `collect` drives the pair until an empty name ends the list. A pattern is
// classified once, when built, so names from a listing already read can be tested without a new
// search. Results differ in sense: `create` and `remove` return true on failure, `setCurrent` on
// success.
constexpr DWORD currentDirectoryBufferLength = 260;

template <typename Start, typename Continue>
StringList collect(Start start, Continue next) {
    StringList names;
    for (std::string name = start(); !name.empty(); name = next()) names.push_back(std::move(name));
    return names;
}

// A pattern of stars alone, or stars and trailing ".*" (each of which may
// match nothing at all), matches every name.
bool matchesEveryName(std::string_view pattern) {
    while (pattern.size() > 2 && pattern.substr(pattern.size() - 2) == ".*") pattern.remove_suffix(2);
    // `*.*` is cut to `*` and passes. `.*` is too short to be cut and fails on its dot; an empty
    // pattern fails as well.
    return !pattern.empty() && std::all_of(pattern.begin(), pattern.end(), [](char c) { return c == '*'; });
}

}  // namespace

// The later members are computed from `text_`, so it must stay declared first in the class.
FilePattern::FilePattern(std::string pattern)
    : text_(std::move(pattern)),
      inMemory_(Platform::matchesInMemory && text_.find('/') == std::string::npos &&
                (!backslashSeparates || text_.find('\\') == std::string::npos) &&
                text_.find('\0') == std::string::npos),
      everyName_(inMemory_ && FileSys::matchesEveryName(text_)) {
    // A trailing ".*" has a rule of its own; a plain ending does not.
    const bool plainEnding =
        text_.size() > 1 && text_[0] == '*' && text_.back() != '.' && !hasWildcard(std::string_view(text_).substr(1));
    // `*.h` stores `.h`. `*a*` has a second wildcard and `*.` ends in a dot, so both are left to
    // the full matcher.
    if (inMemory_ && !everyName_ && plainEnding) ending_ = text_.substr(1);
}

bool FilePattern::matches(std::string_view name) const {
    if (everyName_) return true;
    if (ending_) {
        // From the last character back: most names differ there at once.
        const std::string& ending = *ending_;
        // The comparison below reads as many characters of `name` as the ending has, so a shorter
        // name must be turned away first.
        if (name.size() < ending.size()) return false;
        return std::equal(ending.rbegin(), ending.rend(), name.rbegin());
    }
    return wildcardMatch(text_, name);
}

bool FilePattern::matchesName(std::string_view name) const {
    if (!Platform::namesIgnoreCase) return everyName_ || wildcardMatch(text_, name);
    // Both sides are put in upper case, so `*.H` takes `a.h`.
    return wildcardMatch(Path::toUpper(text_), Path::toUpper(std::string(name)));
}

StringList Directory::listFiles(const DirectoryListing& listing, const FilePattern& pattern) {
    if (!pattern.matchesInMemory()) return listFiles(listing.path(), pattern.text());
    StringList names;
    for (std::size_t i = 0; i < listing.size(); ++i) {
        if (listing.kind(i) == EntryKind::file && pattern.matches(listing.name(i))) names.emplace_back(listing.name(i));
    }
    return names;
}

// `findDataPtr` points into this very object, so a copied scan would point at the record of
// another; copying is deleted in the class.
DirectoryScan::DirectoryScan() : handle(nullptr), findData{}, findDataPtr(&findData) { makeRecord(findData); }

DirectoryScan::~DirectoryScan() { close(); }

void DirectoryScan::close() {
    // Null means no search was started and INVALID_HANDLE_VALUE that one failed; neither may be
    // passed to `FindClose`. Setting null afterwards makes a second `close` do nothing.
    if (handle != nullptr && handle != INVALID_HANDLE_VALUE) Platform::FindClose(handle);
    handle = nullptr;
}

std::string DirectoryScan::joinPattern(const std::string& path, const std::string& pattern) {
    if (path.empty()) return pattern;
    // Only the system's own separators count: on POSIX a "\\" is part of a name.
    const char last = path.back();
    if (last == '/' || (backslashSeparates && last == '\\')) return path + pattern;
    // On Windows `C:\src` is joined with a backslash, while `C:/src\lib`, which mixes both, and a
    // bare `src` get a slash.
    if (backslashSeparates && path.find('/') == std::string::npos && path.find('\\') != std::string::npos) {
        return path + '\\' + pattern;
    }
    return path + '/' + pattern;
}

// An empty result means the current record is of the other kind, which callers take as a sign to
// read on.
std::string DirectoryScan::nameIfWanted(bool wantDirectories) {
    const WIN32_FIND_DATAA* record = recordIn(*findDataPtr);
    const bool isDirectory = (record->dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    return isDirectory == wantDirectories ? std::string(record->cFileName) : std::string();
}

std::string DirectoryScan::first(const std::string& path, const std::string& pattern, bool wantDirectories) {
    // A scan can be started again; the handle of the earlier search must go before it is
    // overwritten.
    close();
    handle = Platform::FindFirstFileA(Platform::nativeText(joinPattern(path, pattern)), recordIn(*findDataPtr));
    if (handle == INVALID_HANDLE_VALUE) return {};
    std::string name = nameIfWanted(wantDirectories);
    // The first record may be of the unwanted kind, as "." is when files are asked for, so the
    // search goes on to the first that fits.
    return name.empty() ? next(wantDirectories) : name;
}

std::string DirectoryScan::next(bool wantDirectories) {
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return {};
    while (Platform::FindNextFileA(handle, recordIn(*findDataPtr))) {
        std::string name = nameIfWanted(wantDirectories);
        if (!name.empty()) return name;
    }
    return {};
}

std::string DirectoryScan::firstFileName(const std::string& path, const std::string& pattern) {
    return first(path, pattern, false);
}

std::string DirectoryScan::nextFileName() { return next(false); }

std::string DirectoryScan::firstDirectoryName(const std::string& path, const std::string& pattern) {
    return first(path, pattern, true);
}

std::string DirectoryScan::nextDirectoryName() { return next(true); }

StringList Directory::listFiles(const std::string& path, const std::string& pattern) {
    DirectoryScan scan;
    return collect([&] { return scan.firstFileName(path, pattern); }, [&] { return scan.nextFileName(); });
}

StringList Directory::listDirectories(const std::string& path, const std::string& pattern) {
    DirectoryScan scan;
    return collect([&] { return scan.firstDirectoryName(path, pattern); }, [&] { return scan.nextDirectoryName(); });
}

std::string Directory::current() {
    // The usual buffer first, then the size the platform asks for.
    std::string buffer(currentDirectoryBufferLength, '\0');
    DWORD length = Platform::GetCurrentDirectoryA(static_cast<DWORD>(buffer.size()), buffer.data());
    // On success the call gives the length without the terminator, and for too small a buffer the
    // size needed with it. A path of 300 characters first gives 301, then 300, which ends the
    // loop. It is a loop because the directory may change, and get longer, between two calls. A
    // failure gives 0, hence an empty string.
    while (length >= buffer.size()) {
        buffer.assign(length, '\0');
        length = Platform::GetCurrentDirectoryA(length, buffer.data());
    }
    buffer.resize(length);
    return buffer;
}

bool Directory::setCurrent(const std::string& path) {
    return Platform::SetCurrentDirectoryA(Platform::nativeText(path)) != 0;
}

bool Directory::create(const std::string& path) {
    return Platform::CreateDirectoryA(Platform::nativeText(path), nullptr) == 0;
}

bool Directory::remove(const std::string& path) { return Platform::RemoveDirectoryA(Platform::nativeText(path)) == 0; }

bool Directory::setCurrent(const std::string& path, std::error_code& reason) {
    return Platform::withReason(reason, [&] { return setCurrent(path); });
}

bool Directory::create(const std::string& path, std::error_code& reason) {
    // `create` returns true on failure, so its result is negated on the way in, to hand over true
    // for success, and negated back on the way out.
    return !Platform::withReason(reason, [&] { return !create(path); });
}

bool Directory::remove(const std::string& path, std::error_code& reason) {
    return !Platform::withReason(reason, [&] { return !remove(path); });
}

bool Directory::exists(const std::string& path) {
    const DWORD attributes = Platform::GetFileAttributesA(Platform::nativeText(path));
    // INVALID_FILE_ATTRIBUTES has every bit set, the directory bit among them, so without the
    // first test a missing path would count as a directory.
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

std::optional<DirectoryIdentity> Directory::identity(const std::string& path) {
    return Platform::directoryIdentity(path);
}

}  // namespace FileSys
