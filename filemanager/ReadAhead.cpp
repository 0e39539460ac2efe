// SPDX-License-Identifier: MIT
#include "filemanager/ReadAhead.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <system_error>

namespace FileManager {
namespace {

// Bounds on what is held ahead of the walk: listings read and not yet taken.
// Each keeps its directory open, so the count also bounds descriptors.
constexpr std::size_t maxHeldListings = 128;
constexpr std::size_t maxHeldBytes = std::size_t{8} << 20;

// Polls `done` for a short while without giving up the core (giving it up
// costs more than the wait); true as soon as it holds.
template <typename Condition>
bool spinUntil(Condition done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::microseconds(30);
    do {
        for (int i = 0; i < 256; ++i) {
            if (done()) return true;
        }
    } while (std::chrono::steady_clock::now() < deadline);
    return done();
}

}  // namespace

class ReadAhead::Request {
public:
    enum class State { waiting, reading, read, taken };

    Request(FileSys::DirectoryListing::Origin parent, std::string name, std::string path)
        : parent(std::move(parent)), name(std::move(name)), path(std::move(path)) {}

    FileSys::DirectoryListing::Origin parent;
    std::string name;
    std::string path;
    std::atomic<State> state{State::waiting};  // changed under the lock; read without it while spinning
    FileSys::DirectoryListing listing;
    std::size_t bytes = 0;
};

unsigned defaultReadAheadThreads() {
    const unsigned cores = std::thread::hardware_concurrency();
    return cores <= 1 ? 0 : std::min(2u, cores - 1);
}

ReadAhead::ReadAhead(unsigned threads) : threads_(threads) {}

// The readers start with the first request: a walk that never asks (a chain,
// one wide directory) stays single-threaded, and so keeps standard output
// free of the locking that a second thread brings.
void ReadAhead::start() {
    if (started_) return;
    started_ = true;
    workers_.reserve(threads_);
    try {
        for (unsigned i = 0; i < threads_; ++i) workers_.emplace_back([this] { work(); });
    } catch (const std::system_error&) {
        // Fewer readers than asked for (or none at all) still serve.
    }
}

ReadAhead::~ReadAhead() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
        for (const Ticket& ticket : waiting_) ticket->state = Request::State::taken;
        waiting_.clear();
        waitingCount_.store(0, std::memory_order_release);
    }
    wanted_.notify_all();
    for (std::thread& worker : workers_) worker.join();
}

void ReadAhead::request(const FileSys::DirectoryListing::Origin& parent, const std::vector<std::string>& names,
                        const std::vector<std::string>& paths, std::size_t first, std::size_t end,
                        std::vector<Ticket>& tickets) {
    start();
    for (std::size_t i = first; i < end; ++i) tickets[i] = std::make_shared<Request>(parent, names[i], paths[i]);
    bool wake = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        waiting_.insert(waiting_.begin(), tickets.begin() + static_cast<std::ptrdiff_t>(first),
                        tickets.begin() + static_cast<std::ptrdiff_t>(end));
        waitingCount_.store(waiting_.size(), std::memory_order_release);
        // A reader that is looking for work finds these itself; otherwise one
        // is woken, and it wakes the next while work remains (a wake-up costs
        // the caller more than reading a small directory would).
        wake = idleWorkers_ > 0 && spinningWorkers_.load(std::memory_order_acquire) == 0;
    }
    if (wake) wanted_.notify_one();
}

FileSys::DirectoryListing ReadAhead::take(const Ticket& ticket) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (ticket->state == Request::State::waiting) {
        // No reader has it yet: reading it here is quicker than waiting.
        const FileSys::DirectoryListing::Origin parent = ticket->parent;
        forget(*ticket);
        lock.unlock();
        return FileSys::DirectoryListing::readAt(parent, ticket->name, ticket->path);
    }
    // Being read: meanwhile the walk reads a listing that waits (one it needs
    // later), then waits a little while; a listing being read is usually
    // ready within microseconds, sooner than a sleeping thread is woken.
    while (ticket->state != Request::State::read && !waiting_.empty() && hasRoom()) readOne(lock);
    if (ticket->state != Request::State::read) {
        lock.unlock();
        spinUntil([&] { return ticket->state.load(std::memory_order_acquire) == Request::State::read; });
        lock.lock();
    }
    awaited_ = ticket.get();
    ready_.wait(lock, [&] { return ticket->state == Request::State::read; });
    awaited_ = nullptr;
    FileSys::DirectoryListing listing = std::move(ticket->listing);
    const FileSys::DirectoryListing::Origin parent = ticket->parent;
    const bool madeRoom = forget(*ticket);
    lock.unlock();
    if (madeRoom) wanted_.notify_one();
    // A directory that changed since it was read ahead (a hook may have
    // changed it) is read again, so that the walk sees it as it is now.
    if (listing.good() && !listing.isCurrent(ticket->path)) {
        listing = FileSys::DirectoryListing::readAt(parent, ticket->name, ticket->path);
    }
    return listing;
}

void ReadAhead::drop(const Ticket& ticket) {
    std::unique_lock<std::mutex> lock(mutex_);
    awaited_ = ticket.get();
    ready_.wait(lock, [&] { return ticket->state != Request::State::reading; });
    awaited_ = nullptr;
    FileSys::DirectoryListing unwanted = std::move(ticket->listing);
    const bool madeRoom = forget(*ticket);
    lock.unlock();
    if (madeRoom) wanted_.notify_one();
}

// Called with the lock held: the request leaves the queue or the held set.
// True when that makes room for a reader that waits for it.
bool ReadAhead::forget(Request& request) {
    bool madeRoom = false;
    if (request.state == Request::State::waiting) {
        waiting_.erase(std::find_if(waiting_.begin(), waiting_.end(),
                                    [&](const Ticket& ticket) { return ticket.get() == &request; }));
        waitingCount_.store(waiting_.size(), std::memory_order_release);
    } else if (request.state == Request::State::read) {
        madeRoom = !hasRoom();
        --heldCount_;
        heldBytes_ -= request.bytes;
        madeRoom = madeRoom && hasRoom() && !waiting_.empty() && idleWorkers_ > 0;
    }
    request.state = Request::State::taken;
    request.parent.reset();
    return madeRoom;
}

bool ReadAhead::hasRoom() const { return heldCount_ < maxHeldListings && heldBytes_ < maxHeldBytes; }

void ReadAhead::work() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        if (!stopping_ && !(!waiting_.empty() && hasRoom())) {
            // Look for work a little while before sleeping.
            ++spinningWorkers_;
            lock.unlock();
            spinUntil([&] { return waitingCount_.load(std::memory_order_acquire) > 0; });
            lock.lock();
            --spinningWorkers_;
        }
        ++idleWorkers_;
        wanted_.wait(lock, [&] { return stopping_ || (!waiting_.empty() && hasRoom()); });
        --idleWorkers_;
        if (stopping_) return;
        readOne(lock);
    }
}

// Called with the lock held, and a request waiting: reads the first one.
void ReadAhead::readOne(std::unique_lock<std::mutex>& lock) {
    Ticket ticket = waiting_.front();
    waiting_.pop_front();
    waitingCount_.store(waiting_.size(), std::memory_order_release);
    ticket->state = Request::State::reading;
    const bool more = !waiting_.empty() && hasRoom() && idleWorkers_ > 0 && spinningWorkers_ == 0;
    lock.unlock();
    if (more) wanted_.notify_one();
    FileSys::DirectoryListing listing = FileSys::DirectoryListing::readAt(ticket->parent, ticket->name, ticket->path);
    lock.lock();
    finish(*ticket, std::move(listing));
}

// Called with the lock held.
void ReadAhead::finish(Request& request, FileSys::DirectoryListing listing) {
    if (request.state == Request::State::reading) {
        request.bytes = listing.footprint();
        request.listing = std::move(listing);
        request.state = Request::State::read;
        ++heldCount_;
        heldBytes_ += request.bytes;
    }
    if (awaited_ == &request) ready_.notify_one();
}

}  // namespace FileManager
