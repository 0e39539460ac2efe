// SPDX-License-Identifier: MIT
#include "filesys/detail/DescriptorBudget.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "filesys/platform/Services.h"

namespace FileSys::Detail {
namespace {

// The budget of the searches running now, and how many run.
struct Shared {
    std::mutex mutex;
    std::condition_variable roomMade;
    std::size_t searches = 0;
    std::size_t total = 0;
    std::size_t free = 0;     // descriptors free when the first of them started
    bool tableGrown = false;  // for the searches running now
};

// How long a search waits for the others to make room for its own least:
// long enough for searches of small trees to pass one by one, and bounded,
// so that a hook that waits for another search cannot hang both.
constexpr std::chrono::seconds mostWaitedForRoom{2};

// What one search may hold open at once whatever the budget: its own least,
// and the descriptor a read may take of its own (where the system reads a
// directory through a second one).
constexpr std::size_t leastAtOnce = DescriptorBudget::minWalk + 1;

// Searches under way on this thread: one a hook starts never waits for the
// search that runs the hook.
thread_local std::size_t searchesOnThisThread = 0;

Shared& shared() {
    static Shared state;
    return state;
}

}  // namespace

DescriptorBudget::DescriptorBudget(unsigned wantedReaders) {
    Shared& state = shared();
    std::unique_lock<std::mutex> lock(state.mutex);
    // Every search keeps its own least open whatever the budget: where what
    // was free holds no more than the least of the searches running now
    // beside the budget they share, one more waits for one of them to end
    // rather than run out of descriptors.
    if (searchesOnThisThread == 0) {
        state.roomMade.wait_for(lock, mostWaitedForRoom, [&] {
            return state.searches == 0 || (state.searches + 1) * leastAtOnce + state.total <= state.free;
        });
    }
    ++searchesOnThisThread;
    if (state.searches++ == 0) {
        // Where nothing limits descriptors (Windows), the walk keeps none
        // open anyway; the bound still holds the readers to it.
        const std::size_t free = Platform::freeDescriptors().value_or(4 * maxTotal);
        state.total = std::clamp<std::size_t>(free / 4, minWalk, maxTotal);
        state.free = free;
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
        Platform::reserveDescriptors(total_);
        state.tableGrown = true;
    }
}

DescriptorBudget::~DescriptorBudget() {
    Shared& state = shared();
    {
        std::lock_guard<std::mutex> lock(state.mutex);
        --state.searches;
    }
    --searchesOnThisThread;
    state.roomMade.notify_one();
}

bool DescriptorBudget::hasRoom() const { return Platform::openDirectoryCount() < total_; }

}  // namespace FileSys::Detail
