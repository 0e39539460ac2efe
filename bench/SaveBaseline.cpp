// SPDX-License-Identifier: MIT
// The least a careful program does to replace a file whole, as the yardstick
// of orvel-bench-save (same arguments): write a new file beside it,
// fdatasync, rename it over the old one, fsync the directory.
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cstdlib>
#include <iostream>
#include <string>

int main(int argc, char** argv) {
    if (argc != 4) {
        std::cerr << "usage: save-baseline TARGET SIZE COUNT\n";
        return 2;
    }
    const std::string target = argv[1];
    const std::size_t slash = target.rfind('/');
    const std::string directory = slash == std::string::npos ? "." : target.substr(0, slash + 1);
    const std::string temporary = directory + "/.save-baseline.tmp";
    const std::string bytes(std::strtoull(argv[2], nullptr, 10), 's');
    const long count = std::strtol(argv[3], nullptr, 10);
    for (long i = 0; i < count; ++i) {
        const int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd < 0) return 1;
        for (std::size_t done = 0; done < bytes.size();) {
            const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
            if (n <= 0) return 1;
            done += static_cast<std::size_t>(n);
        }
        if (fdatasync(fd) != 0 || close(fd) != 0 || rename(temporary.c_str(), target.c_str()) != 0) return 1;
        const int dir = open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dir < 0 || fsync(dir) != 0 || close(dir) != 0) return 1;
    }
    return 0;
}
