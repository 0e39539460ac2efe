// SPDX-License-Identifier: MIT
// A search manager of one's own: derive from FileMgr, override the hooks, and
// the walk does the rest. This one adds up the sizes of the matching files.
//
//   total-size DIRECTORY [PATTERN...]     (default pattern: every file)
#include <cstdint>
#include <iostream>

#include <orvel/filemanager/FileMgr.h>
#include <orvel/filesys/FileInfo.h>
#include <orvel/filesys/Path.h>

class SizeTotaller : public FileManager::FileMgr {
public:
    using FileMgr::FileMgr;

    // Called once per directory, before its files: remember where we are.
    void dir(const std::string& path) override { current = path; }

    // Called with the bare name of each matching file.
    void file(const std::string& name) override {
        const FileSys::FileInfo info(current + FileSys::Path::separator() + name);
        if (!info.good()) return;
        total += info.size();
        ++files;
    }

    // Called once when the walk is over.
    void done() override { std::cout << total << " bytes in " << files << " files\n"; }

private:
    std::string current;
    std::uint64_t total = 0;
    std::uint64_t files = 0;
};

int main(int argc, char** argv) {
    if (argc < 2) {
        std::cerr << "usage: total-size DIRECTORY [PATTERN...]\n";
        return 2;
    }
    SizeTotaller totaller(argv[1]);
    for (int i = 2; i < argc; ++i) totaller.addPattern(argv[i]);
    totaller.search();
    return 0;
}
