// SPDX-License-Identifier: MIT
#pragma once
// The declarative prune: directories a search never opens, by their names.
#include <string>
#include <string_view>
#include <vector>

#include "filesys/Directory.h"

namespace FileManager {

class NamePrune {
public:
    /// Adds a wildcard pattern for the names of directories never to open.
    void add(const std::string& pattern) { patterns_.emplace_back(pattern); }
    bool empty() const { return patterns_.empty(); }
    /// Whether a directory named `name` is pruned. Safe from any thread.
    bool prunes(std::string_view name) const {
        for (const FileSys::FilePattern& pattern : patterns_) {
            if (pattern.matchesName(name)) return true;
        }
        return false;
    }

private:
    std::vector<FileSys::FilePattern> patterns_;
};

}  // namespace FileManager
