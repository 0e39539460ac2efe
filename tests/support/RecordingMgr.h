// SPDX-License-Identifier: MIT
#pragma once
// A search manager that records its hook calls instead of printing them.
#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <string>
#include <system_error>

#include <gtest/gtest.h>

#include <orvel/filemanager/FileMgr.h>
#include "support/TempTree.h"

namespace OrvelTest {

/// How often `value` occurs in `list`.
inline long count(const FileSys::StringList& list, const std::string& value) {
    return static_cast<long>(std::count(list.begin(), list.end(), value));
}

/// Every walk test runs with the listings read ahead and without: CTest runs
/// the walk's suites again with ORVEL_TEST_READ_AHEAD set to a thread count.
/// Readers asked for start whatever the machine, and the walk gives them a
/// while to begin what it asked for: a busy one or a process allowed one
/// core still reads ahead.
inline void applyReadAheadSetting(FileManager::FileMgr& manager) {
    if (const auto threads = environment("ORVEL_TEST_READ_AHEAD")) {
        const auto count = static_cast<unsigned>(std::strtoul(threads->c_str(), nullptr, 10));
        manager.setReadAheadThreads(count);
        manager.setReadersOnAnyMachine(count > 0);
        manager.setReadersFirst(count > 0);
    }
}

/// What the recording managers' searches of this process had from readers.
struct ReadersSeen {
    // Searches may run on several threads at once.
    std::atomic<std::size_t> searchesBelowTheStart{0};  // searches that visited a subdirectory
    std::atomic<std::size_t> listingsTaken{0};          // listings the walk took from readers
};
inline ReadersSeen& readersSeen() {
    static ReadersSeen seen;
    return seen;
}

/// Where the suite runs with readers asked for, a run in which no reader
/// delivered a listing measured nothing of them: it fails. (A single search
/// may see none: the walk reads a listing itself where no reader has begun
/// it. Over a run of many searches below their starts, one must.)
class ReadersRanInTheRun : public ::testing::Environment {
public:
    void TearDown() override {
        const auto threads = environment("ORVEL_TEST_READ_AHEAD");
        if (!threads || std::strtoul(threads->c_str(), nullptr, 10) == 0) return;
        const ReadersSeen& seen = readersSeen();
        if (seen.searchesBelowTheStart < minimumSearches) return;  // a run of a few tests alone
        EXPECT_GT(seen.listingsTaken.load(), 0u)
            << "readers were asked for, and none delivered in " << seen.searchesBelowTheStart << " searches";
    }
    static constexpr std::size_t minimumSearches = 4;
};
inline const bool readersRanInTheRunChecked = (::testing::AddGlobalTestEnvironment(new ReadersRanInTheRun), true);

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
        if (dirs.size() > 1) ++readersSeen().searchesBelowTheStart;
        readersSeen().listingsTaken += readAheadCount();
    }

    /// Every call in order: "dir <path>", "file <name>", "done".
    FileSys::StringList events;
    FileSys::StringList files;
    FileSys::StringList dirs;
    FileSys::StringList unreadables;
    int completions = 0;
};

}  // namespace OrvelTest
