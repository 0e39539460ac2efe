// SPDX-License-Identifier: MIT
#pragma once
// The one place that decides how many directories a search may hold open.
#include <cstddef>

namespace FileManager {

/// The descriptors one search may use at once, shared by the walk (the
/// directories it holds open to open their children from) and its readers
/// (one each while it reads). Taken at the start of each search from the
/// process's soft descriptor limit: a quarter of what is free, so that the
/// caller's hooks keep the rest, at most `maxTotal`.
struct DescriptorBudget {
    /// Never more than this many in all.
    static constexpr std::size_t maxTotal = 256;
    /// The walk's least: the directory it visits, and one child being opened.
    static constexpr std::size_t minWalk = 2;

    /// The budget for a search that would like `wantedReaders` readers.
    static DescriptorBudget forSearch(unsigned wantedReaders);

    /// Directories the walk may hold open.
    std::size_t walk = minWalk;
    /// Readers the budget leaves room for (at most `wantedReaders`).
    unsigned readers = 0;
};

}  // namespace FileManager
