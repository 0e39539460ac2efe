// The demo's work on a given root: the base manager with "*.h" and "*.cpp",
// then the derived manager with "*.*", both printing to standard output.
#include <iostream>

#include "filemanager/FileMgr.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: orvel-bench-search ROOT\n";
        return 2;
    }
    std::ios::sync_with_stdio(false);
    FileManager::FileMgr base(argv[1]);
    base.addPattern("*.h");
    base.addPattern("*.cpp");
    base.search();
    FileManager::AppSpecificFileMgr derived(argv[1]);
    derived.search();
    std::cout << "\n\n";
    return std::cout.flush() ? 0 : 1;
}
