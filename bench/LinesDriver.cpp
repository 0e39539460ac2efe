// SPDX-License-Identifier: MIT
// Reads a text file line by line with File::readLine and prints the count of
// lines and characters, so that the work cannot be optimised away.
#include <iostream>
#include <stdexcept>

#include <orvel/filesys/File.h>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: orvel-bench-lines FILE\n";
        return 2;
    }
    FileSys::File file(argv[1]);
    if (!file.open(FileSys::File::input, FileSys::File::text)) return 1;
    unsigned long long lines = 0;
    unsigned long long characters = 0;
    try {
        for (;;) {
            characters += file.readLine().size();
            ++lines;
        }
    } catch (const std::runtime_error&) {
        // The end of the file: the stream is no longer good.
    }
    std::cout << lines << ' ' << characters << '\n';
    return 0;
}
