// SPDX-License-Identifier: MIT
// The demo's work on a given root: the base manager with "*.h" and "*.cpp",
// then the derived manager with "*.*", both printing to standard output
// through the same 1 MiB buffer as the demo, C and C++ streams synchronised.
// usage: orvel-bench-search [--threads N] ROOT   (N: listings read ahead; default: the library's)
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>

#include "filemanager/FileMgr.h"

int main(int argc, char** argv) {
    int threads = -1;
    int argument = 1;
    if (argc == 4 && std::strcmp(argv[1], "--threads") == 0) {
        threads = std::atoi(argv[2]);
        argument = 3;
    } else if (argc != 2) {
        std::cerr << "usage: orvel-bench-search [--threads N] ROOT\n";
        return 2;
    }
    static char outputBuffer[1 << 20];
    std::setvbuf(stdout, outputBuffer, _IOFBF, sizeof outputBuffer);
    FileManager::FileMgr base(argv[argument]);
    FileManager::AppSpecificFileMgr derived(argv[argument]);
    if (threads >= 0) {
        base.setReadAheadThreads(static_cast<unsigned>(threads));
        derived.setReadAheadThreads(static_cast<unsigned>(threads));
    }
    base.addPattern("*.h");
    base.addPattern("*.cpp");
    base.search();
    derived.search();
    std::cout << "\n\n";
    return std::cout.flush() ? 0 : 1;
}
