// SPDX-License-Identifier: MIT
#include "filemanager/FileMgr.h"

#include <iostream>

#include "filemanager/Walk.h"
#include "filesys/Path.h"

namespace FileManager {
namespace {

constexpr char defaultPattern[] = "*.*";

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
    Walk(*this).run(fullPath);
}

bool FileMgr::enter(const std::string&) { return true; }

void FileMgr::unreadable(const std::string&, std::error_code) {}

AppSpecificFileMgr::AppSpecificFileMgr(const std::string& path) : FileMgr(path) {}

AppSpecificFileMgr::~AppSpecificFileMgr() = default;

void AppSpecificFileMgr::file(const std::string& name) {
    std::cout << "\n  " << currentDir + FileSys::Path::separator() + name;
}

void AppSpecificFileMgr::dir(const std::string& path) { currentDir = path; }

}  // namespace FileManager
