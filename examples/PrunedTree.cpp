// SPDX-License-Identifier: MIT
// A walk that a derived manager steers: it skips the directories no one wants
// to search (.git, build, node_modules), stops three levels down, stays on one
// file system, and reports what it could not read instead of passing over it.
//
//   pruned-tree DIRECTORY
#include <iostream>
#include <string>
#include <system_error>

#include <orvel/filemanager/FileMgr.h>
#include <orvel/filesys/Path.h>

class PrunedTree : public FileManager::FileMgr {
public:
    explicit PrunedTree(const std::string& path) : FileMgr(path) {
        setMaxDepth(3);
        setOneFileSystem(true);
    }

    // Asked before each subdirectory is entered: false skips it whole.
    bool enter(const std::string& path) override {
        // The name after the last separator this platform puts in a path (on
        // POSIX a "\\" is part of a name).
        const std::string name = path.substr(path.find_last_of(FileSys::Path::separator()) + 1);
        const bool skipped = name == ".git" || name == "build" || name == "node_modules";
        if (skipped) ++pruned;
        return !skipped;
    }

    void dir(const std::string& path) override {
        std::cout << std::string(2 * static_cast<std::size_t>(depth()), ' ') << path << '\n';
        ++directories;
    }

    void file(const std::string&) override { ++files; }

    // A directory that could not be listed, with the system's reason.
    void unreadable(const std::string& path, std::error_code reason) override {
        std::cerr << "cannot read " << path << ": " << reason.message() << '\n';
        ++unreadables;
    }

    void done() override {
        std::cout << directories << " directories, " << files << " files, " << pruned << " pruned, " << unreadables
                  << " unreadable\n";
    }

private:
    int directories = 0;
    int files = 0;
    int pruned = 0;
    int unreadables = 0;
};

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: pruned-tree DIRECTORY\n";
        return 2;
    }
    PrunedTree walker(argv[1]);
    walker.search();
    // What could not be read was named as it was met; the status says so too.
    return walker.unlistedCount() == 0 ? 0 : 1;
}
