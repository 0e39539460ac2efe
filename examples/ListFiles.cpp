// SPDX-License-Identifier: MIT
// Lists the files of one directory that match a wildcard pattern, with the
// size and last-write time of each.
//
//   list-files DIRECTORY [PATTERN]        (default pattern: *.*)
#include <iostream>

#include <orvel/filesys/Directory.h>
#include <orvel/filesys/FileInfo.h>
#include <orvel/filesys/Path.h>

int main(int argc, char** argv) {
    if (argc < 2 || argc > 3) {
        std::cerr << "usage: list-files DIRECTORY [PATTERN]\n";
        return 2;
    }
    const std::string directory = FileSys::Path::fullPath(argv[1]);
    const std::string pattern = argc == 3 ? argv[2] : "*.*";
    // Names come back bare, in the order the platform reports them.
    for (const std::string& name : FileSys::Directory::listFiles(directory, pattern)) {
        const FileSys::FileInfo info(directory + FileSys::Path::separator() + name);
        std::cout << info.dateTime() << "  " << info.size() << "  " << name << '\n';
    }
    return 0;
}
