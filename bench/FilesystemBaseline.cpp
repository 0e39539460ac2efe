// SPDX-License-Identifier: MIT
// The same two searches written plainly with std::filesystem, as a peer to
// measure against: one pass per directory, links to directories followed
// unless they lead back onto the current walk. With --passes-as-orvel it reads
// each directory as often as FileMgr does (once per pattern and once for the
// subdirectories), to show what that count alone costs.
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <iostream>
#include <string>
#include <utility>
#include <vector>

namespace fs = std::filesystem;

namespace {

using Identity = std::pair<dev_t, ino_t>;

std::size_t benchmark_sink = 0;

bool endsWith(const std::string& name, const std::string& suffix) {
    return name.size() >= suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0;
}

template <typename OnDirectory, typename OnFiles>
void walk(const fs::path& directory, std::vector<Identity>& visiting, int passes, OnDirectory onDirectory,
          OnFiles onFiles) {
    struct stat status {};
    if (stat(directory.c_str(), &status) != 0) return;
    const Identity identity{status.st_dev, status.st_ino};
    if (std::find(visiting.begin(), visiting.end(), identity) != visiting.end()) return;
    visiting.push_back(identity);
    onDirectory(directory);
    std::vector<std::string> files;
    std::vector<fs::path> subdirectories;
    std::error_code error;
    for (int pass = 1; pass < passes; ++pass) {
        for (fs::directory_iterator it(directory, error), end; !error && it != end; it.increment(error)) {
            benchmark_sink += it->path().native().size();
        }
    }
    for (fs::directory_iterator it(directory, error), end; !error && it != end; it.increment(error)) {
        std::error_code kind;
        if (it->is_directory(kind)) {
            subdirectories.push_back(it->path());
        } else {
            files.push_back(it->path().filename().string());
        }
    }
    onFiles(directory, files);
    for (const auto& subdirectory : subdirectories) walk(subdirectory, visiting, passes, onDirectory, onFiles);
    visiting.pop_back();
}

}  // namespace

int main(int argc, char** argv) {
    const bool asOrvel = argc == 3 && std::string(argv[1]) == "--passes-as-orvel";
    if (argc != 2 && !asOrvel) {
        std::cerr << "usage: fs-baseline [--passes-as-orvel] ROOT\n";
        return 2;
    }
    std::ios::sync_with_stdio(false);
    const fs::path root = fs::absolute(argv[argc - 1]).lexically_normal();
    std::vector<Identity> visiting;
    walk(
        root, visiting, asOrvel ? 3 : 1, [](const fs::path& d) { std::cout << "\n  " << d.native(); },
        [](const fs::path&, const std::vector<std::string>& files) {
            for (const char* suffix : {".h", ".cpp"}) {
                for (const auto& name : files) {
                    if (endsWith(name, suffix)) std::cout << "\n    " << name;
                }
            }
        });
    std::cout << "\n  file search complete";
    walk(
        root, visiting, asOrvel ? 2 : 1, [](const fs::path&) {},
        [](const fs::path& d, const std::vector<std::string>& files) {
            for (const auto& name : files) std::cout << "\n  " << d.native() << '/' << name;
        });
    std::cout << "\n  file search complete\n\n";
    return benchmark_sink == 1 ? 1 : 0;
}
