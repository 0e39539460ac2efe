// SPDX-License-Identifier: MIT
// Copies a file block by block with File and Block.
//
//   binary-copy SOURCE TARGET
#include <iostream>
#include <stdexcept>

#include <orvel/filesys/File.h>

int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: binary-copy SOURCE TARGET\n";
        return 2;
    }
    FileSys::File source(argv[1]);
    FileSys::File target(argv[2]);
    // Opening reports failure by its answer, never by an exception.
    if (!source.open(FileSys::File::input, FileSys::File::binary)) {
        std::cerr << "cannot read " << argv[1] << '\n';
        return 1;
    }
    if (!target.open(FileSys::File::output, FileSys::File::binary)) {
        std::cerr << "cannot write " << argv[2] << '\n';
        return 1;
    }
    constexpr std::size_t blockSize = 64 * 1024;
    std::size_t copied = 0;
    try {
        for (;;) {
            const FileSys::Block block = source.readBlock(blockSize);
            target.writeBlock(block);
            copied += block.size();
            if (block.size() < blockSize) break;  // a short block: the end of the file
        }
    } catch (const std::runtime_error& misuse) {
        // Misuse (reading a file opened for writing, say) raises a fixed message.
        std::cerr << misuse.what() << '\n';
        return 1;
    }
    target.close();
    std::cout << "copied " << copied << " bytes\n";
    return 0;
}
