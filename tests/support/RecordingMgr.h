// SPDX-License-Identifier: MIT
#pragma once
// A search manager that records its hook calls instead of printing them.
#include <algorithm>
#include <cstdlib>
#include <string>
#include <system_error>

#include <orvel/filemanager/FileMgr.h>
#include "support/TempTree.h"

namespace OrvelTest {

/// How often `value` occurs in `list`.
inline long count(const FileSys::StringList& list, const std::string& value) {
    return static_cast<long>(std::count(list.begin(), list.end(), value));
}

/// Every walk test runs with the listings read ahead and without: CTest runs
/// the walk's suites again with ORVEL_TEST_READ_AHEAD set to a thread count.
/// Readers asked for start whatever the machine: a busy one or a process
/// allowed one core still reads ahead.
inline void applyReadAheadSetting(FileManager::FileMgr& manager) {
    if (const auto threads = environment("ORVEL_TEST_READ_AHEAD")) {
        const auto count = static_cast<unsigned>(std::strtoul(threads->c_str(), nullptr, 10));
        manager.setReadAheadThreads(count);
        manager.setReadersOnAnyMachine(count > 0);
    }
}

class RecordingMgr : public FileManager::FileMgr {
public:
    explicit RecordingMgr(const std::string& path) : FileMgr(path) { applyReadAheadSetting(*this); }

    void file(const std::string& name) override {
        events.push_back("file " + name);
        files.push_back(name);
    }
    void dir(const std::string& path) override {
        events.push_back("dir " + path);
        dirs.push_back(path);
    }
    void unreadable(const std::string& path, std::error_code) override { unreadables.push_back(path); }
    void done() override {
        events.push_back("done");
        ++completions;
    }

    /// Every call in order: "dir <path>", "file <name>", "done".
    FileSys::StringList events;
    FileSys::StringList files;
    FileSys::StringList dirs;
    FileSys::StringList unreadables;
    int completions = 0;
};

}  // namespace OrvelTest
