#include "filemanager/FileMgr.h"

#include <algorithm>
#include <iostream>

#include "filesys/Path.h"

namespace FileManager {
namespace {

constexpr char defaultPattern[] = "*.*";

// Keeps a directory on the walk's list while its subtree is visited, also
// when a hook throws.
class Visit {
public:
    Visit(std::vector<FileSys::DirectoryIdentity>& visiting, const FileSys::DirectoryIdentity& identity)
        : visiting_(visiting) {
        visiting_.push_back(identity);
    }
    Visit(const Visit&) = delete;
    Visit& operator=(const Visit&) = delete;
    ~Visit() { visiting_.pop_back(); }

private:
    std::vector<FileSys::DirectoryIdentity>& visiting_;
};

}  // namespace

FileMgr::FileMgr(const std::string& path) : path(path), patterns{defaultPattern} {}

FileMgr::~FileMgr() = default;

void FileMgr::file(const std::string& name) { std::cout << "\n    " << name; }

void FileMgr::dir(const std::string& path) { std::cout << "\n  " << path; }

void FileMgr::done() { std::cout << "\n  file search complete"; }

void FileMgr::addPattern(const std::string& pattern) {
    if (patterns.size() == 1 && patterns.front() == defaultPattern) patterns.clear();
    patterns.push_back(pattern);
}

void FileMgr::search() {
    find(path);
    done();
}

void FileMgr::find(const std::string& path) {
    const std::string fullPath = FileSys::Path::fullPath(path.empty() ? this->path : path);
    if (fullPath.empty()) return;

    // A directory already on the walk is reached again only through a link
    // loop; entering it would never end.
    const auto identity = FileSys::Directory::identity(fullPath);
    if (identity && std::find(visiting.begin(), visiting.end(), *identity) != visiting.end()) return;
    std::optional<Visit> visit;
    if (identity) visit.emplace(visiting, *identity);

    dir(fullPath);
    for (const std::string& pattern : patterns) {
        for (const std::string& name : FileSys::Directory::listFiles(fullPath, pattern)) file(name);
    }
    for (const std::string& name : FileSys::Directory::listDirectories(fullPath, defaultPattern)) {
        if (name == "." || name == "..") continue;
        std::string child = fullPath;
        child += FileSys::Path::separator();
        child += name;
        find(child);
    }
}

AppSpecificFileMgr::AppSpecificFileMgr(const std::string& path) : FileMgr(path) {}

AppSpecificFileMgr::~AppSpecificFileMgr() = default;

void AppSpecificFileMgr::file(const std::string& name) {
    std::cout << "\n  " << currentDir + FileSys::Path::separator() + name;
}

void AppSpecificFileMgr::dir(const std::string& path) { currentDir = path; }

}  // namespace FileManager
