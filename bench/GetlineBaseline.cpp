// SPDX-License-Identifier: MIT
// A plain std::getline loop over a text file, the peer of orvel-bench-lines.
// With --fresh-string each line goes into a new string, as File::readLine
// must return one.
#include <fstream>
#include <iostream>
#include <string>

int main(int argc, char** argv) {
    const bool fresh = argc == 3 && std::string(argv[1]) == "--fresh-string";
    if (argc != 2 && !fresh) {
        std::cerr << "usage: getline-baseline [--fresh-string] FILE\n";
        return 2;
    }
    std::ifstream in(argv[argc - 1]);
    if (!in) return 1;
    unsigned long long lines = 0;
    unsigned long long characters = 0;
    if (fresh) {
        for (;;) {
            std::string line;
            if (!std::getline(in, line)) break;
            characters += line.size();
            ++lines;
        }
    } else {
        for (std::string line; std::getline(in, line);) {
            characters += line.size();
            ++lines;
        }
    }
    std::cout << lines << ' ' << characters << '\n';
    return 0;
}
