// SPDX-License-Identifier: MIT
// Removing a tree on Windows: each directory is held open, without letting
// anyone delete or rename it, while its entries go, so that no part of the
// path beneath the start can be swapped for a link meanwhile; a link
// (junction, symbolic link) is removed itself, never entered; read-only
// entries are made writable first.
#include <string>
#include <vector>

#include "filesys/platform/Services.h"
#include "filesys/platform/Win32Api.h"

namespace FileSys::Platform {
namespace {

constexpr int emptyingPasses = 3;

std::error_code windowsError(DWORD code) { return {static_cast<int>(code), std::system_category()}; }

bool isSeparator(char c) { return c == '\\' || c == '/'; }

bool isMissing(DWORD error) { return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND; }

// A root ("\\", "C:", "C:\\"), or a path whose last component is "." or "..".
bool refused(const std::string& path) {
    std::string trimmed = path;
    while (!trimmed.empty() && isSeparator(trimmed.back())) trimmed.pop_back();
    if (trimmed.empty() || (trimmed.size() == 2 && trimmed[1] == ':')) return true;
    std::size_t start = trimmed.size();
    while (start > 0 && !isSeparator(trimmed[start - 1])) --start;
    const std::string last = trimmed.substr(start);
    return last == "." || last == "..";
}

// The full path in its "\\?\" form, which takes any length and every name
// as it is.
std::string extendedPath(const std::string& path) {
    if (path.rfind("\\\\?\\", 0) == 0) return path;
    const auto kept = fullPathKeepingNames(path);
    std::string full;
    if (kept) {
        full = *kept;
    } else {
        const DWORD needed = ::GetFullPathNameA(path.c_str(), 0, nullptr, nullptr);
        if (needed == 0) return path;
        full.assign(needed, '\0');
        full.resize(::GetFullPathNameA(path.c_str(), needed, full.data(), nullptr));
    }
    for (char& c : full) {
        if (c == '/') c = '\\';
    }
    while (full.size() > 3 && full.back() == '\\') full.pop_back();
    if (full.rfind("\\\\?\\", 0) == 0) return full;
    if (full.rfind("\\\\.\\", 0) == 0) return "\\\\?\\" + full.substr(4);
    return full.rfind("\\\\", 0) == 0 ? "\\\\?\\UNC\\" + full.substr(2) : "\\\\?\\" + full;
}

// Runs `remove` on `path`, and where the entry is read-only, once more after
// making it writable.
template <typename Remove>
bool removeClearingReadOnly(const std::string& path, Remove remove) {
    if (remove(path.c_str())) return true;
    const DWORD error = ::GetLastError();
    const DWORD attributes = ::GetFileAttributesA(path.c_str());
    if (error == ERROR_ACCESS_DENIED && attributes != INVALID_FILE_ATTRIBUTES &&
        (attributes & FILE_ATTRIBUTE_READONLY) != 0 &&
        ::SetFileAttributesA(path.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY) && remove(path.c_str())) {
        return true;
    }
    ::SetLastError(error);
    return false;
}

// Wine removes what a Linux link leads to where Windows removes the link
// itself (DeleteFileA, RemoveDirectoryA), and shows no link through a handle:
// there a link is left in place, and said to be.
bool removingALinkFollowsIt() {
    static const bool wine = ::GetProcAddress(::GetModuleHandleA("ntdll.dll"), "wine_get_version") != nullptr;
    return wine;
}

bool deleteFile(const char* path) { return ::DeleteFileA(path) != 0; }
bool removeDirectory(const char* path) { return ::RemoveDirectoryA(path) != 0; }

struct Pending {
    std::string name;
    int pass = 0;
};

struct Level {
    std::string path;
    HANDLE hold = INVALID_HANDLE_VALUE;
    int pass = 0;
    bool listed = false;
    std::size_t failuresBefore = 0;
    std::vector<Pending> subdirectories;
};

class Removal {
public:
    Removal(BeforeOpening before, void* context) : before_(before), context_(context) {}
    ~Removal() {
        for (Level& level : levels_) {
            if (level.hold != INVALID_HANDLE_VALUE) ::CloseHandle(level.hold);
        }
    }
    RemovalReport run(const std::string& start);

private:
    // `path` as the caller wrote the start.
    std::string callerPath(const std::string& path) const {
        return path.rfind(extended_, 0) == 0 ? start_ + path.substr(extended_.size()) : path;
    }
    void fail(const std::string& where, DWORD error) {
        ++report_.notRemoved;
        if (!report_.firstError) {
            report_.firstError = windowsError(error);
            report_.firstFailedPath = callerPath(where);
        }
    }
    void removed(bool worked, const std::string& where) {
        if (worked) {
            ++report_.removed;
        } else if (!isMissing(::GetLastError())) {
            fail(where, ::GetLastError());
        }
    }
    void removeLink(const std::string& path, bool toDirectory) {
        if (removingALinkFollowsIt()) {
            fail(path, ERROR_NOT_SUPPORTED);
        } else {
            removed(toDirectory ? removeDirectory(path.c_str()) : deleteFile(path.c_str()), path);
        }
    }
    void enterOrRemove(const std::string& path, int pass);
    void empty(Level& level);
    void leave();

    BeforeOpening before_;
    void* context_;
    std::string start_;
    std::string extended_;
    std::vector<Level> levels_;
    RemovalReport report_;
};

// Holds the directory `path`, or removes what stands there where it is a
// link or a file.
void Removal::enterOrRemove(const std::string& path, int pass) {
    if (before_ != nullptr) before_(callerPath(path), context_);
    const DWORD named = ::GetFileAttributesA(path.c_str());
    if (named != INVALID_FILE_ATTRIBUTES && (named & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        removeLink(path, (named & FILE_ATTRIBUTE_DIRECTORY) != 0);
        return;
    }
    // No FILE_SHARE_DELETE: nobody may rename or remove it while it is held.
    HANDLE hold =
        ::CreateFileA(path.c_str(), FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE,
                      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (hold == INVALID_HANDLE_VALUE) {
        const DWORD error = ::GetLastError();
        if (!isMissing(error)) fail(path, error);
        return;
    }
    BY_HANDLE_FILE_INFORMATION information{};
    if (!::GetFileInformationByHandle(hold, &information)) {
        fail(path, ::GetLastError());
        ::CloseHandle(hold);
        return;
    }
    const DWORD attributes = information.dwFileAttributes;
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0 || (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        // A file, or a link that took the directory's place: it goes itself.
        ::CloseHandle(hold);
        if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
            removeLink(path, (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0);
        } else {
            removed(removeClearingReadOnly(path, deleteFile), path);
        }
        return;
    }
    Level level;
    level.path = path;
    level.hold = hold;
    level.pass = pass;
    level.failuresBefore = report_.notRemoved;
    levels_.push_back(std::move(level));
}

void Removal::empty(Level& level) {
    level.listed = true;
    WIN32_FIND_DATAA record{};
    HANDLE find = ::FindFirstFileA((level.path + "\\*").c_str(), &record);
    if (find == INVALID_HANDLE_VALUE) {
        fail(level.path, ::GetLastError());
        return;
    }
    do {
        const std::string name = record.cFileName;
        if (name == "." || name == "..") continue;
        const std::string child = level.path + "\\" + name;
        const DWORD attributes = record.dwFileAttributes;
        if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
            removeLink(child, (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0);  // the link, not what it leads to
        } else if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
            removed(removeClearingReadOnly(child, deleteFile), child);
        } else {
            level.subdirectories.push_back({name, 0});
        }
    } while (::FindNextFileA(find, &record));
    const DWORD last = ::GetLastError();
    ::FindClose(find);
    if (last != ERROR_NO_MORE_FILES) fail(level.path, last);
}

void Removal::leave() {
    Level done = std::move(levels_.back());
    levels_.pop_back();
    ::CloseHandle(done.hold);
    const bool clean = report_.notRemoved == done.failuresBefore;
    if (removeClearingReadOnly(done.path, removeDirectory)) {
        ++report_.removed;
        return;
    }
    const DWORD error = ::GetLastError();
    if (error == ERROR_DIR_NOT_EMPTY && clean && !levels_.empty() && done.pass + 1 < emptyingPasses) {
        const std::string name = done.path.substr(levels_.back().path.size() + 1);
        levels_.back().subdirectories.push_back({name, done.pass + 1});  // filled meanwhile: again
    } else if (!isMissing(error)) {
        fail(done.path, error);
    }
}

RemovalReport Removal::run(const std::string& start) {
    if (start.empty() || start.find('\0') != std::string::npos) {
        fail(start, ERROR_PATH_NOT_FOUND);
        return report_;
    }
    if (refused(start)) {
        fail(start, ERROR_INVALID_PARAMETER);
        return report_;
    }
    start_ = start;
    while (start_.size() > 1 && isSeparator(start_.back())) start_.pop_back();
    extended_ = extendedPath(start);
    enterOrRemove(extended_, 0);
    while (!levels_.empty()) {
        Level& top = levels_.back();
        if (!top.listed) empty(top);
        if (top.subdirectories.empty()) {
            leave();
            continue;
        }
        Pending next = std::move(top.subdirectories.back());
        top.subdirectories.pop_back();
        enterOrRemove(top.path + "\\" + next.name, next.pass);
    }
    return report_;
}

}  // namespace

// A volume mounted below the start is a reparse point, which is never
// entered: there is nothing to cross.
RemovalReport removeTree(const std::string& path, BeforeOpening beforeOpening, void* context, bool) {
    return Removal(beforeOpening, context).run(path);
}

}  // namespace FileSys::Platform
