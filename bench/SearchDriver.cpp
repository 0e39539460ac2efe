// SPDX-License-Identifier: MIT
// The demo's work on a given root: the base manager with "*.h" and "*.cpp",
// then the derived manager with "*.*", both printing to standard output
// through the same 1 MiB buffer as the demo, C and C++ streams synchronised,
// both declaring that their hooks only observe, as the demo does.
// usage: orvel-bench-search [--threads N] [--own-hooks | --prune NAME] [--sorted] ROOT
//   --threads N   listings read ahead by N threads (default: the library's)
//   --own-hooks   managers of the driver's own that override `file` and `dir`
//                 (printing the same lines) and declare their hooks observing
//   --prune NAME  the library's managers, with the declarative prune of NAME
//   --sorted      each directory's files and subdirectories in byte order
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>

#include <orvel/filemanager/FileMgr.h>

namespace {

// One line in one write, as the library's own hooks print: so that what
// the two managers compare is the walk, not the cost of printing.
void print(const std::string& line) { std::cout.write(line.data(), static_cast<std::streamsize>(line.size())); }

// Prints what FileMgr prints, through hooks of its own.
struct OwnBase : FileManager::FileMgr {
    using FileMgr::FileMgr;
    void file(const std::string& name) override {
        line.assign("\n    ").append(name);
        print(line);
    }
    void dir(const std::string& path) override {
        line.assign("\n  ").append(path);
        print(line);
    }
    std::string line;
};

// Prints what AppSpecificFileMgr prints, through hooks of its own.
struct OwnDerived : FileManager::FileMgr {
    using FileMgr::FileMgr;
    void file(const std::string& name) override {
        line.assign("\n  ").append(current).append(1, '/').append(name);
        print(line);
    }
    void dir(const std::string& path) override { current = path; }
    std::string current;
    std::string line;
};

}  // namespace

int main(int argc, char** argv) {
    int threads = -1;
    bool ownHooks = false;
    std::string prune;
    bool sorted = false;
    int argument = 1;
    for (; argument + 1 < argc; ++argument) {
        if (std::strcmp(argv[argument], "--threads") == 0) {
            threads = std::atoi(argv[++argument]);
        } else if (std::strcmp(argv[argument], "--own-hooks") == 0) {
            ownHooks = true;
        } else if (std::strcmp(argv[argument], "--prune") == 0) {
            prune = argv[++argument];
        } else if (std::strcmp(argv[argument], "--sorted") == 0) {
            sorted = true;
        } else {
            break;
        }
    }
    if (argument + 1 != argc) {
        std::cerr << "usage: orvel-bench-search [--threads N] [--own-hooks | --prune NAME] [--sorted] ROOT\n";
        return 2;
    }
    static char outputBuffer[1 << 20];
    std::setvbuf(stdout, outputBuffer, _IOFBF, sizeof outputBuffer);
    OwnBase ownBase(argv[argument]);
    OwnDerived ownDerived(argv[argument]);
    FileManager::FileMgr libraryBase(argv[argument]);
    FileManager::AppSpecificFileMgr libraryDerived(argv[argument]);
    FileManager::FileMgr& base = ownHooks ? static_cast<FileManager::FileMgr&>(ownBase) : libraryBase;
    FileManager::FileMgr& derived = ownHooks ? static_cast<FileManager::FileMgr&>(ownDerived) : libraryDerived;
    for (FileManager::FileMgr* manager : {&base, &derived}) {
        manager->setHooksObserve(true);
        manager->setHoldStandardOutput(true);
        if (threads >= 0) manager->setReadAheadThreads(static_cast<unsigned>(threads));
        if (!prune.empty()) manager->addPrune(prune);
        manager->setSorted(sorted);
    }
    base.addPattern("*.h");
    base.addPattern("*.cpp");
    base.search();
    derived.search();
    std::cout << "\n\n";
    return std::cout.flush() ? 0 : 1;
}
