// SPDX-License-Identifier: MIT
#pragma once
/// What an open directory is on Windows, for the Win32*.cpp files that hold
/// one: its full path, by which every directory is opened, and where a
/// removal holds it, the handle that lets nobody rename or remove it
/// meanwhile, with what that removal keeps beside (shared by every directory
/// it holds).
#include <memory>
#include <string>
#include <utility>

#include "filesys/platform/Win32Api.h"

namespace FileSys::Platform {

class OpenDirectory {
public:
    explicit OpenDirectory(std::string path, HANDLE hold = INVALID_HANDLE_VALUE,
                           std::shared_ptr<void> removal = nullptr);
    OpenDirectory(const OpenDirectory&) = delete;
    OpenDirectory& operator=(const OpenDirectory&) = delete;
    ~OpenDirectory();
    const std::string& path() const { return path_; }
    /// What the removal that holds it keeps, or null.
    const std::shared_ptr<void>& removal() const { return removal_; }

private:
    std::string path_;
    HANDLE hold_;
    std::shared_ptr<void> removal_;
};

}  // namespace FileSys::Platform
