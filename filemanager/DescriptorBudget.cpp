// SPDX-License-Identifier: MIT
#include "filemanager/DescriptorBudget.h"

#include <algorithm>
#include <mutex>

#include "filesys/DirectoryListing.h"

namespace FileManager {
namespace {

// The budget of the searches running now, and how many run.
struct Shared {
    std::mutex mutex;
    std::size_t searches = 0;
    std::size_t total = 0;
    bool tableGrown = false;  // for the searches running now
};

Shared& shared() {
    static Shared state;
    return state;
}

}  // namespace

DescriptorBudget::DescriptorBudget(unsigned wantedReaders) {
    Shared& state = shared();
    std::lock_guard<std::mutex> lock(state.mutex);
    if (state.searches++ == 0) {
        // Where nothing limits descriptors (Windows), the walk keeps none
        // open anyway; the bound still holds the readers to it.
        const std::size_t free = FileSys::DirectoryListing::freeDescriptors().value_or(4 * maxTotal);
        state.total = std::clamp<std::size_t>(free / 4, minWalk, maxTotal);
        state.tableGrown = false;
    }
    total_ = state.total;
    // Each reader takes one while it reads; holding directories saves more
    // than a reader adds when descriptors are scarce.
    readers_ = static_cast<unsigned>(std::min<std::size_t>(wantedReaders, (total_ - minWalk) / 2));
    // The table the readers open in is grown now, once for the searches that
    // share the budget, rather than while they open (each growth stalls the
    // thread that needed it, where threads share the table).
    if (readers_ > 0 && !state.tableGrown) {
        FileSys::DirectoryListing::reserveDescriptors(total_);
        state.tableGrown = true;
    }
}

DescriptorBudget::~DescriptorBudget() {
    Shared& state = shared();
    std::lock_guard<std::mutex> lock(state.mutex);
    --state.searches;
}

bool DescriptorBudget::hasRoom() const { return FileSys::DirectoryListing::openDirectories() < total_; }

}  // namespace FileManager
