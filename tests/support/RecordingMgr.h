#pragma once
// A search manager that records its hook calls instead of printing them.
#include <string>

#include "filemanager/FileMgr.h"

namespace OrvelTest {

class RecordingMgr : public FileManager::FileMgr {
public:
    using FileMgr::FileMgr;

    void file(const std::string& name) override {
        events.push_back("file " + name);
        files.push_back(name);
    }
    void dir(const std::string& path) override {
        events.push_back("dir " + path);
        dirs.push_back(path);
    }
    void done() override {
        events.push_back("done");
        ++completions;
    }

    /// Every call in order: "dir <path>", "file <name>", "done".
    FileSys::StringList events;
    FileSys::StringList files;
    FileSys::StringList dirs;
    int completions = 0;
};

}  // namespace OrvelTest
