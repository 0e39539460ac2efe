// SPDX-License-Identifier: MIT
// Saves TARGET COUNT times, each time SIZE bytes written whole or not at all
// with File::openToReplace, writeBlock and close: the new file on the disk
// before it takes the name, the directory's change after it.
#include <cstdlib>
#include <iostream>
#include <string>
#include <system_error>

#include <orvel/filesys/Block.h>
#include <orvel/filesys/File.h>

int main(int argc, char** argv) {
    if (argc != 4) {
        std::cerr << "usage: orvel-bench-save TARGET SIZE COUNT\n";
        return 2;
    }
    const std::string bytes(std::strtoull(argv[2], nullptr, 10), 's');
    const FileSys::Block block(bytes.data(), bytes.data() + bytes.size());
    const long count = std::strtol(argv[3], nullptr, 10);
    for (long i = 0; i < count; ++i) {
        FileSys::File file(argv[1]);
        std::error_code reason;
        if (!file.openToReplace(FileSys::File::binary, reason)) {
            std::cerr << "orvel-bench-save: " << reason.message() << "\n";
            return 1;
        }
        file.writeBlock(block);
        if (!file.close(reason)) {
            std::cerr << "orvel-bench-save: " << reason.message() << "\n";
            return 1;
        }
    }
    return 0;
}
