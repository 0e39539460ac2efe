// SPDX-License-Identifier: MIT
// Removes each given tree with Directory::removeAll, as `rm -rf` removes it.
// usage: orvel-bench-remove PATH...
// Exits 1, naming the entry and the reason on standard error, when any
// removal leaves something behind.
#include <iostream>
#include <string>

#include <orvel/filesys/Directory.h>

int main(int argc, char** argv) {
    if (argc < 2) {
        std::cerr << "usage: orvel-bench-remove PATH...\n";
        return 2;
    }
    int status = 0;
    for (int i = 1; i < argc; ++i) {
        const FileSys::TreeResult result = FileSys::Directory::removeAll(argv[i]);
        if (!result.ok()) {
            std::cerr << "orvel-bench-remove: " << argv[i] << ": " << result.notRemoved << " left, the first "
                      << result.failedPath << ": " << result.error.message() << '\n';
            status = 1;
        }
    }
    return status;
}
