// SPDX-License-Identifier: MIT
// Copies a file with File::readBlock and File::writeBlock in 1 MiB blocks, or
// with File::copy (--file-copy), which replaces an existing target only once
// the new bytes are on the disk; or every file of one directory into a new
// one with File::copy (--tree), as `cp -r` copies a flat tree.
#include <cstring>
#include <iostream>
#include <string>

#include <orvel/filesys/Directory.h>
#include <orvel/filesys/File.h>

int main(int argc, char** argv) {
    if (argc == 4 && std::strcmp(argv[1], "--file-copy") == 0) {
        return FileSys::File::copy(argv[2], argv[3], false) ? 0 : 1;
    }
    if (argc == 4 && std::strcmp(argv[1], "--tree") == 0) {
        const std::string from = argv[2];
        const std::string to = argv[3];
        if (FileSys::Directory::create(to)) return 1;
        for (const std::string& name : FileSys::Directory::listFiles(from, "*")) {
            if (!FileSys::File::copy(from + "/" + name, to + "/" + name, true)) return 1;
        }
        return 0;
    }
    if (argc != 3) {
        std::cerr << "usage: orvel-bench-copy [--file-copy | --tree] SOURCE TARGET\n";
        return 2;
    }
    constexpr std::size_t blockSize = std::size_t{1} << 20;
    FileSys::File source(argv[1]);
    FileSys::File target(argv[2]);
    if (!source.open(FileSys::File::input, FileSys::File::binary) ||
        !target.open(FileSys::File::output, FileSys::File::binary)) {
        std::cerr << "orvel-bench-copy: cannot open the files\n";
        return 1;
    }
    for (;;) {
        const FileSys::Block block = source.readBlock(blockSize);
        if (block.size() > 0) target.writeBlock(block);
        if (block.size() < blockSize) break;
    }
    target.close();
    return 0;
}
