// SPDX-License-Identifier: MIT
#include "support/TempTree.h"

#include <orvel/filesys/Path.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <cstdint>
#include <cstdlib>
#include <ctime>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <system_error>
#include <thread>

namespace fs = std::filesystem;

namespace OrvelTest {

// On Windows a plain narrow string would be read in the process's code page, so the bytes are
// marked as UTF-8 through the type or function that the language level offers.
fs::path fromUtf8(const std::string& text) {
#if defined(__cpp_char8_t)
    return fs::path(std::u8string(text.begin(), text.end()));
#else
    return fs::u8path(text);
#endif
}

std::string toUtf8(const fs::path& path) {
    const auto text = path.u8string();
    return std::string(text.begin(), text.end());
}

// The clock value and a process-wide counter make the name; create_directory answers false if it
// already exists, and the next counter value is tried. The canonical form matters where the
// temporary folder is itself reached through a link: resolved paths then compare equal to root_.
TempTree::TempTree() {
    static std::atomic<unsigned> counter{0};
    const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
    const fs::path base = fs::canonical(fs::temp_directory_path());
    for (int attempt = 0; attempt < 100; ++attempt) {
        fs::path candidate = base / ("orvel-test-" + std::to_string(stamp) + "-" + std::to_string(counter++));
        if (fs::create_directory(candidate)) {
            root_ = fs::canonical(candidate);
            return;
        }
    }
    throw std::runtime_error("cannot create a temporary directory");
}

#ifdef _WIN32
namespace {

// Removes a tree by the form of its path that the system takes whole, so that
// a tree deeper than MAX_PATH goes too.
void removeWhole(const std::wstring& path) {
    WIN32_FIND_DATAW entry{};
    HANDLE search = FindFirstFileW((path + L"\\*").c_str(), &entry);
    if (search != INVALID_HANDLE_VALUE) {
        do {
            const std::wstring name = entry.cFileName;
            if (name == L"." || name == L"..") continue;
            const std::wstring child = path + L"\\" + name;
            // Clears the read-only attribute, which would make the deletion fail.
            SetFileAttributesW(child.c_str(), FILE_ATTRIBUTE_NORMAL);
            const bool directory = (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
            const bool link = (entry.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
            if (directory && !link) {
                removeWhole(child);
            } else if (directory) {
                // RemoveDirectoryW takes away the link itself, so what it leads to stays
                // untouched.
                RemoveDirectoryW(child.c_str());
            } else {
                DeleteFileW(child.c_str());
            }
        } while (FindNextFileW(search, &entry));
        // An open search handle would keep the directory from being removed below.
        FindClose(search);
    }
    RemoveDirectoryW(path.c_str());
}

}  // namespace
#endif

TempTree::~TempTree() {
    std::error_code ignored;
#ifdef _WIN32
    removeWhole(L"\\\\?\\" + root_.wstring());
    if (!fs::exists(root_, ignored)) return;
#endif
    // Give back write rights that a test took away, so that removal works.
    for (auto it = fs::recursive_directory_iterator(root_, fs::directory_options::skip_permission_denied, ignored);
         it != fs::recursive_directory_iterator(); it.increment(ignored)) {
        // Setting permissions follows a link and could change a target outside the tree, so links
        // are passed over.
        if (!it->is_symlink(ignored)) {
            fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
        }
    }
    fs::permissions(root_, fs::perms::owner_all, fs::perm_options::add, ignored);
    fs::remove_all(root_, ignored);
}

std::string TempTree::path(const std::string& relative) const {
    // Appending an empty path would leave a separator at the end, so the root is returned as it
    // is.
    return relative.empty() ? toUtf8(root_) : toUtf8(root_ / fromUtf8(relative));
}

void TempTree::file(const std::string& relative, const std::string& content) {
    const fs::path target = root_ / fromUtf8(relative);
    fs::create_directories(target.parent_path());
    std::ofstream out(target, std::ios::binary);
    out << content;
    if (!out) throw std::runtime_error("cannot write " + target.string());
}

void TempTree::dir(const std::string& relative) { fs::create_directories(root_ / fromUtf8(relative)); }

// A relative target is read from the link's own folder, not from root_. False means the link could
// not be made, as on Windows without the needed privilege.
bool TempTree::link(const std::string& relative, const std::string& target, bool toDirectory) {
    std::error_code error;
    const fs::path at = root_ / fromUtf8(relative);
    fs::create_directories(at.parent_path());
    if (toDirectory) {
        fs::create_directory_symlink(target, at, error);
    } else {
        fs::create_symlink(target, at, error);
    }
    return !error;
}

std::string joined(const std::string& directory, const std::string& name) {
    return directory + FileSys::Path::separator() + name;
}

std::string contentOf(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<std::string> sorted(std::vector<std::string> names) {
    std::sort(names.begin(), names.end());
    return names;
}

long openHandleCount() {
#ifdef _WIN32
    // GetProcessHandleCount answers 0 under Wine, whatever is open. A new
    // handle takes the lowest free slot of the process's table, so the value
    // it gets rises with every handle still held: that moves everywhere.
    HANDLE probe = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    if (probe == nullptr) return -1;
    // Handle values are multiples of four, so 64 means slot 16. The figure serves for comparing
    // before and after, not as a count of open handles.
    const auto slot = reinterpret_cast<std::uintptr_t>(probe) / 4;
    CloseHandle(probe);
    return static_cast<long>(slot);
#else
    std::error_code error;
    fs::directory_iterator descriptors("/proc/self/fd", error);
    if (error) return -1;
    // The iterator holds one descriptor of its own while it counts.
    return static_cast<long>(std::distance(descriptors, fs::directory_iterator())) - 1;
#endif
}

std::optional<std::string> environment(const char* name) {
#ifdef _MSC_VER
    char* value = nullptr;
    std::size_t length = 0;
    if (_dupenv_s(&value, &length, name) != 0 || value == nullptr) return std::nullopt;
    std::string result(value);
    std::free(value);
    return result;
#else
    const char* value = std::getenv(name);
    return value == nullptr ? std::nullopt : std::optional<std::string>(value);
#endif
}

std::tm localTime(std::time_t instant) {
    std::tm fields{};
#ifdef _WIN32
    localtime_s(&fields, &instant);
#else
    localtime_r(&instant, &fields);
#endif
    return fields;
}

std::string textLineEnd() {
#ifdef _WIN32
    return "\r\n";
#else
    return "\n";
#endif
}

bool setWriteTime(const std::string& path, long long unixSeconds) { return setWriteTimeTicks(path, unixSeconds, 0); }

bool setWriteTimeTicks(const std::string& path, long long unixSeconds, long ticks) {
#ifdef _WIN32
    // FILE_FLAG_BACKUP_SEMANTICS is what lets CreateFileA open a directory as well as a file.
    HANDLE file = CreateFileA(path.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    // FILETIME counts 100-nanosecond ticks from 1601, 11644473600 seconds before the Unix epoch:
    // second 0 with 5 ticks gives 116444736000000005. A negative second wraps in the cast and
    // comes back in the unsigned sum, so -1 gives 11644473599 seconds.
    const unsigned long long total = (static_cast<unsigned long long>(unixSeconds) + 11644473600ULL) * 10000000ULL +
                                     static_cast<unsigned long long>(ticks);
    FILETIME time{static_cast<DWORD>(total & 0xFFFFFFFFu), static_cast<DWORD>(total >> 32)};
    const bool set = SetFileTime(file, nullptr, &time, &time) != 0;
    CloseHandle(file);
    return set;
#else
    // A tick is 100 nanoseconds, and the nanosecond field must stay below one second, so ticks may
    // run from 0 to 9999999.
    const timespec time{static_cast<time_t>(unixSeconds), ticks * 100};
    const timespec times[2] = {time, time};
    return utimensat(AT_FDCWD, path.c_str(), times, 0) == 0;
#endif
}

TimeZone::TimeZone(const char* rule) : hadValue_(environment("TZ").has_value()) {
    if (hadValue_) saved_ = *environment("TZ");
#ifdef _WIN32
    _putenv_s("TZ", rule);
    _tzset();
#else
    setenv("TZ", rule, 1);
    tzset();
#endif
}

TimeZone::~TimeZone() {
#ifdef _WIN32
    // On Windows an empty value deletes the variable, which restores the unset state.
    _putenv_s("TZ", hadValue_ ? saved_.c_str() : "");
    _tzset();
#else
    if (hadValue_) {
        setenv("TZ", saved_.c_str(), 1);
    } else {
        unsetenv("TZ");
    }
    tzset();
#endif
}

#ifndef _WIN32
int inChildWithin(double seconds, const std::function<int()>& action) {
    const pid_t child = fork();
    // _exit skips the exit handlers and stream buffers copied from the parent, which would
    // otherwise run or be flushed twice.
    if (child == 0) _exit(action());
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    int status = 0;
    while (waitpid(child, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            kill(child, SIGKILL);
            waitpid(child, &status, 0);
            return timedOut;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // A child ended by a signal gives 128 plus the signal's number, so signal 11 gives 139.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

namespace {

// Each level is opened relative to its parent's descriptor, so a chain longer than the system's
// path limit can be taken down. The recursion ends where the next level cannot be opened; on the
// way back each directory is emptied before it is removed.
void removeChainBelow(int parent, const std::string& name, const std::string& fileName) {
    const int fd = openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY);
    if (fd < 0) return;
    removeChainBelow(fd, LongChain::levelName(), fileName);
    if (!fileName.empty()) unlinkat(fd, fileName.c_str(), 0);
    close(fd);
    unlinkat(parent, name.c_str(), AT_REMOVEDIR);
}

}  // namespace

// Works down with openat and mkdirat, so the whole path is not handed to the system at once. The
// file goes into the root and each level but the deepest: with 3 levels, the root, level 1 and
// level 2 hold it. A failed open ends the loop early.
LongChain::LongChain(std::string root, int levels, std::string fileName)
    : root_(std::move(root)), fileName_(std::move(fileName)) {
    int fd = open(root_.c_str(), O_RDONLY | O_DIRECTORY);
    for (int level = 0; level < levels && fd >= 0; ++level) {
        if (!fileName_.empty()) close(openat(fd, fileName_.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644));
        mkdirat(fd, levelName().c_str(), 0755);
        const int next = openat(fd, levelName().c_str(), O_RDONLY | O_DIRECTORY);
        close(fd);
        fd = next;
    }
    if (fd >= 0) close(fd);
}

LongChain::~LongChain() {
    const int fd = open(root_.c_str(), O_RDONLY | O_DIRECTORY);
    if (fd < 0) return;
    removeChainBelow(fd, levelName(), fileName_);
    if (!fileName_.empty()) unlinkat(fd, fileName_.c_str(), 0);
    close(fd);
}

int asNobodyWithin(double seconds, const std::function<int()>& action) {
    return inChildWithin(seconds, [&] {
        constexpr int nobody = 65534;
        // Root is not bound by file permissions, so the child gives up that identity first. The
        // group must change before the user, because after setuid the process may no longer change
        // its group; 125 reports that a change failed.
        if (geteuid() == 0 && (setgid(nobody) != 0 || setuid(nobody) != 0)) return 125;
        return action();
    });
}
#endif

// Declare it after the tree it points into: it is then destroyed first, and the process has left
// the folder when the tree is removed.
CurrentDirectory::CurrentDirectory(const fs::path& path) : saved_(fs::current_path()) { fs::current_path(path); }

CurrentDirectory::~CurrentDirectory() {
    std::error_code ignored;
    // The error_code form keeps the destructor from throwing when the old directory is gone.
    fs::current_path(saved_, ignored);
}

}  // namespace OrvelTest
