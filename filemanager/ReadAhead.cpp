// SPDX-License-Identifier: MIT
#include "filemanager/ReadAhead.h"

#include <algorithm>
#include <cstdlib>
#include <system_error>

namespace FileManager {
namespace {

using State = ReadAhead::Request::State;

// What is kept read ahead and not yet taken, at most.
constexpr std::size_t maxReadyListings = 256;
constexpr std::size_t maxReadyBytes = std::size_t{16} << 20;
// How many of its requests the walk reads itself before it considers another reader.
constexpr std::size_t claimsPerReaderCheck = 64;

unsigned coresBesideTheCaller() {
    const unsigned cores = std::thread::hardware_concurrency();
    return cores <= 1 ? 0 : cores - 1;
}

// Cores that no runnable process wants, by the load average; all of them
// where the system does not tell.
unsigned idleCores() {
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
#ifdef _WIN32
    return cores;
#else
    double load = 0;
    if (getloadavg(&load, 1) != 1) return cores;
    return load >= cores ? 0 : static_cast<unsigned>(cores - load);
#endif
}

}  // namespace

unsigned defaultReadAheadThreads() {
#ifdef _WIN32
    // A directory another handle is enumerating cannot be removed on Windows:
    // a reader could make a hook's removal fail, so nothing is read ahead
    // unless the caller asks for it.
    return 0;
#else
    return std::min(4u, coresBesideTheCaller());
#endif
}

ReadAhead::ReadAhead(unsigned readers) : maxReaders_(std::min({readers, coresBesideTheCaller(), hardMaximum})) {}

ReadAhead::~ReadAhead() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    wanted_.notify_all();
    for (std::thread& reader : readers_) reader.join();
}

void ReadAhead::startReader() {
    if (readers_.size() >= maxReaders_) return;
    // On a busy machine a reader only takes time from the walk.
    if (idleCores() <= readers_.size() + 1) return;
    try {
        readers_.emplace_back([this] { work(); });
    } catch (const std::system_error&) {
        // Fewer readers (or none) still serve: the walk reads what they do not.
    }
}

// Readers start with the first request, so that a walk that never asks (a
// chain, one wide directory) stays on one thread. Where none could start (a
// busy machine), the walk tries again now and then.
bool ReadAhead::haveReaders() {
    if (readers_.empty() && requestsWithoutReaders_++ % claimsPerReaderCheck == 0) startReader();
    return !readers_.empty();
}

// Called with the lock held: requests the walk read itself leave the queue,
// which so holds no more than the window.
void ReadAhead::purgeClaimed() {
    const auto claimed = [](const Request* request) { return request->state.load() == State::claimed; };
    for (Request* request : waiting_) {
        if (claimed(request)) recycle(request);
    }
    waiting_.erase(std::remove_if(waiting_.begin(), waiting_.end(), claimed), waiting_.end());
}

// Called with the lock held.
ReadAhead::Request* ReadAhead::newRequest() {
    if (free_.empty()) {
        pool_.push_back(std::make_unique<Request>());
        return pool_.back().get();
    }
    Request* request = free_.back();
    free_.pop_back();
    return request;
}

// Called with the lock held: the request goes back to the pool, its buffers kept.
void ReadAhead::recycle(Request* request) { free_.push_back(request); }

bool ReadAhead::hasRoom() const { return readyCount_.load() < maxReadyListings && readyBytes_.load() < maxReadyBytes; }

// The walk takes over a request no reader has finished: true when it did.
bool ReadAhead::claim(Request* request) {
    State state = State::waiting;
    if (request->state.compare_exchange_strong(state, State::claimed)) return true;  // a reader will skip it
    if (state == State::reading && request->state.compare_exchange_strong(state, State::abandoned)) return true;
    return false;  // it was read meanwhile
}

bool ReadAhead::take(Ticket ticket, FileSys::DirectoryListing& into) {
    if (ticket == nullptr) return false;
    --outstanding_;
    if (claim(ticket)) {
        // No reader got to it in time: more readers may pay off.
        if (++claimedSinceCheck_ >= claimsPerReaderCheck) {
            claimedSinceCheck_ = 0;
            startReader();
        }
        return false;
    }
    // Read: the reader's writes are visible after the acquiring load in claim.
    std::swap(into, ticket->listing);  // the request keeps the old buffers for its next use
    readyBytes_.fetch_sub(ticket->bytes);
    readyCount_.fetch_sub(1);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        recycle(ticket);
    }
    if (waitingForRoom_.load() > 0) {
        std::lock_guard<std::mutex> lock(mutex_);
        wanted_.notify_one();
    }
    return true;
}

void ReadAhead::drop(Ticket ticket) {
    FileSys::DirectoryListing unwanted;
    (void)take(ticket, unwanted);
}

void ReadAhead::work() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        if (stopping_) return;
        if (waiting_.empty() || !hasRoom()) {
            ++idle_;
            const bool forRoom = !waiting_.empty();
            if (forRoom) ++waitingForRoom_;
            wanted_.wait(lock, [&] { return stopping_ || (!waiting_.empty() && hasRoom()); });
            if (forRoom) --waitingForRoom_;
            --idle_;
            continue;
        }
        Request* request = waiting_.front();
        waiting_.pop_front();
        State state = State::waiting;
        if (!request->state.compare_exchange_strong(state, State::reading)) {
            recycle(request);  // the walk read it itself
            continue;
        }
        // Another sleeping reader takes the next one, if there is one.
        const bool more = !waiting_.empty() && idle_ > 0;
        lock.unlock();
        if (more) wanted_.notify_one();
        FileSys::DirectoryListing::readDetached(request->path, request->links, request->listing);
        request->bytes = request->listing.footprint();
        readyBytes_.fetch_add(request->bytes);
        readyCount_.fetch_add(1);
        state = State::reading;
        const bool delivered = request->state.compare_exchange_strong(state, State::read);
        lock.lock();
        if (!delivered) {
            // The walk gave up waiting and read it itself.
            readyBytes_.fetch_sub(request->bytes);
            readyCount_.fetch_sub(1);
            recycle(request);
        }
    }
}

}  // namespace FileManager
