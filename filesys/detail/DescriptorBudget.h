// SPDX-License-Identifier: MIT
#pragma once
// The one place that decides how many directories the descents of this
// process (searches and removals) may hold open. Internal: not installed.
#include <cstddef>

#include <orvel/filesys/Export.h>

namespace FileSys::Detail {

/// The directories every search and removal of this process may hold open at
/// once, shared by their descents (the directories they hold to open children from) and their
/// readers (one each while it reads, and those they keep for what lies
/// beneath). It is set when a search starts while no other runs: a quarter of
/// the descriptors free under the process's soft limit, so that the callers'
/// hooks keep the rest, at most `maxTotal`. Searches that run at the same time
/// share it, so together they never take more than one search would.
///
/// Every directory the library holds open counts, whichever search or thread
/// holds it; beyond the budget, a walk still keeps its own least (the
/// directory it visits and the child it opens), and everything else is read
/// by path.
class ORVEL_FILESYS_EXPORT DescriptorBudget {
public:
    /// Never more than this many in all.
    static constexpr std::size_t maxTotal = 4096;
    /// A walk's own least: the directory it visits, and one child being opened.
    static constexpr std::size_t minWalk = 2;

    /// One search's part in the budget, from its start to its end. Where the
    /// descriptors free when the first search started hold the budget and
    /// the least of the searches running now but no more, it waits (two
    /// seconds at most) for one of them to end; one started on a thread that
    /// runs a search already (by a hook) never waits.
    explicit DescriptorBudget(unsigned wantedReaders);
    ~DescriptorBudget();
    DescriptorBudget(const DescriptorBudget&) = delete;
    DescriptorBudget& operator=(const DescriptorBudget&) = delete;

    /// Readers the budget leaves room for (at most `wantedReaders`).
    unsigned readers() const { return readers_; }
    /// Whether one more directory may be held open now, in this process.
    bool hasRoom() const;
    /// The budget in all, shared by every search running now.
    std::size_t total() const { return total_; }

private:
    std::size_t total_;
    unsigned readers_;
};

}  // namespace FileSys::Detail
