// SPDX-License-Identifier: MIT
// A search manager of one's own: derive from FileMgr, override the hooks, and
// the walk does the rest. This one adds up the sizes of the matching files,
// each file's bytes once, as `du` does: links are not counted, and linked
// directories are not entered (their files are counted where they lie).
//
//   total-size DIRECTORY [PATTERN...]     (default pattern: every file)
#include <cstdint>
#include <iostream>

#include <orvel/filemanager/FileMgr.h>
#include <orvel/filesys/FileInfo.h>
#include <orvel/filesys/Path.h>

class SizeTotaller : public FileManager::FileMgr {
public:
    explicit SizeTotaller(const std::string& path) : FileMgr(path) { setFollowLinks(false); }

    // Called once per directory, before its files: remember where we are.
    void dir(const std::string& path) override { current = path; }

    // Called with the bare name of each matching file; a link's bytes belong
    // to the file it leads to, wherever that is.
    void file(const std::string& name) override {
        if (fileLink() != FileSys::LinkKind::none) return;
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
