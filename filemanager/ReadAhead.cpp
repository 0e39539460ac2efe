// SPDX-License-Identifier: MIT
#include "filemanager/ReadAhead.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <system_error>

#include "filemanager/ChildPath.h"

namespace FileManager {
namespace {

using State = ReadAhead::Request::State;
using FileSys::DirectoryListing;

// What is kept read ahead and not yet taken, at most.
constexpr std::size_t maxReadyListings = 256;
constexpr std::size_t maxReadyBytes = std::size_t{8} << 20;
// Readers that wait for room start again once what is kept falls below
// three quarters of both bounds.
constexpr std::size_t lowWaterListings = maxReadyListings * 3 / 4;
constexpr std::size_t lowWaterBytes = maxReadyBytes * 3 / 4;
// How many requests the walk reads itself before it considers another reader
// (fewer where its reads wait for the disk).
constexpr std::size_t claimsPerReaderCheck = 64;
constexpr std::size_t claimsPerReaderCheckFromDisk = 4;
// Readers of cached directories, at most, unless told otherwise; more where the
// walk's own reads take this long on average (they wait for the disk).
constexpr std::size_t cachedReaders = 4;
constexpr double diskReadNanoseconds = 200e3;
// Requests a reader draws from the pool at once, for what it asks beneath.
constexpr std::size_t spareRequests = 256;
// Requests the walk has taken, given back to the pool at once.
constexpr std::size_t recycleBatch = 32;

unsigned coresBesideTheCaller() {
    const unsigned cores = std::thread::hardware_concurrency();
    return cores <= 1 ? 0 : cores - 1;
}

// Cores that no runnable thread wants right now: on Linux by the count of
// runnable threads (the fourth field of /proc/loadavg, which counts this one
// too), elsewhere by the one-minute load average; all of them where neither
// is told.
unsigned idleCores() {
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
#ifdef _WIN32
    return cores;
#else
    double wanted = 0;
    bool known = false;
#ifdef __linux__
    if (std::FILE* loadavg = std::fopen("/proc/loadavg", "r")) {
        double ignored[3];
        unsigned running = 0;
        known = std::fscanf(loadavg, "%lf %lf %lf %u/", &ignored[0], &ignored[1], &ignored[2], &running) == 4;
        std::fclose(loadavg);
        wanted = running;
    }
#endif
    if (!known && getloadavg(&wanted, 1) != 1) return cores;
    return wanted >= cores ? 0 : static_cast<unsigned>(cores - wanted);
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
    return std::min(ReadAhead::hardMaximum, coresBesideTheCaller());
#endif
}

ReadAhead::ReadAhead(unsigned readers, bool automatic)
    : maxReaders_(std::min({readers, coresBesideTheCaller(), hardMaximum})), automatic_(automatic) {}

void ReadAhead::noteOwnRead(std::chrono::nanoseconds took) {
    // An average over the last few dozen reads.
    ownReadNanoseconds_ += (static_cast<double>(took.count()) - ownReadNanoseconds_) / 32;
}

ReadAhead::~ReadAhead() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    wanted_.notify_all();
    for (std::thread& reader : readers_) reader.join();
}

void ReadAhead::startReader() {
    // On a busy machine a reader only takes time from the walk; from cached
    // directories a few readers read as fast as the walk can take, and more
    // only add contention; reads that wait for the disk want more.
    if (readers_.size() >= maxReaders_ || idleCores() <= readers_.size() + 1) return;
    if (automatic_ && readers_.size() >= cachedReaders && ownReadNanoseconds_ < diskReadNanoseconds) return;
    try {
        readers_.emplace_back([this] { work(); });
    } catch (const std::system_error&) {
        // Fewer readers (or none) still serve: the walk reads what they do not.
    }
}

// A walk that never asks (a chain, one wide directory) stays on one thread.
// Where no reader could start (a busy machine), the walk tries now and then.
bool ReadAhead::haveReaders() {
    if (readers_.empty() && requestsWithoutReaders_++ % claimsPerReaderCheck == 0) startReader();
    return !readers_.empty();
}

std::size_t ReadAhead::room() const {
    const std::size_t outstanding = outstanding_.load();
    return outstanding < window ? window - outstanding : 0;
}

// Called with the lock held.
ReadAhead::Request* ReadAhead::newRequest() {
    Request* request;
    if (free_.empty()) {
        pool_.push_back(std::make_unique<Request>());
        request = pool_.back().get();
    } else {
        request = free_.back();
        free_.pop_back();
    }
    request->state.store(State::waiting, std::memory_order_relaxed);
    request->beneath.clear();
    return request;
}

// Puts a batch of new requests before every waiting one, in the batch's order.
void ReadAhead::enqueue(std::vector<Request*>& batch) {
    if (batch.empty()) return;
    bool wake = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Requests the walk read itself leave the queue now and then, so that
        // it holds no more than the window.
        if (waiting_.size() > window) purgeClaimed();
        waiting_.insert(waiting_.begin(), batch.begin(), batch.end());
        outstanding_ += batch.size();
        wake = idle_ > 0;
    }
    if (wake) wanted_.notify_one();
}

// Called with the lock held.
void ReadAhead::purgeClaimed() {
    const auto claimed = [](const Request* request) { return request->state.load() == State::claimed; };
    for (Request* request : waiting_) {
        if (claimed(request)) free_.push_back(request);
    }
    waiting_.erase(std::remove_if(waiting_.begin(), waiting_.end(), claimed), waiting_.end());
}

bool ReadAhead::hasRoom() const { return readyCount_.load() < maxReadyListings && readyBytes_.load() < maxReadyBytes; }

// Takes over a request no reader has finished: true when it did. A waiting
// one is skipped by the reader that meets it; one being read is let go of by
// its reader when done.
bool ReadAhead::claim(Request* request) {
    State state = State::waiting;
    if (request->state.compare_exchange_strong(state, State::claimed)) return true;
    return state == State::reading && request->state.compare_exchange_strong(state, State::abandoned);
}

bool ReadAhead::take(Ticket ticket, DirectoryListing& into, BeneathTickets& beneath) {
    beneath.clear();
    if (ticket == nullptr) return false;
    --outstanding_;
    if (claim(ticket)) {
        // No reader got to it in time: another reader may pay off.
        const bool fromDisk = ownReadNanoseconds_ >= diskReadNanoseconds;
        if (++claimedSinceCheck_ >= (fromDisk ? claimsPerReaderCheckFromDisk : claimsPerReaderCheck)) {
            claimedSinceCheck_ = 0;
            startReader();
        }
        return false;
    }
    // Read: what the reader wrote is visible after the load in `claim`.
    into = std::move(ticket->listing);  // a pooled request keeps no listing's memory
    beneath.swap(ticket->beneath);
    readyBytes_ -= ticket->bytes;
    --readyCount_;
    // Taken requests go back to the pool a few at a time: one lock for many.
    taken_.push_back(ticket);
    // Readers that wait for room are woken together, once a good part of what
    // they read was taken: one wake-up for many listings, not one each.
    const bool wakeForRoom =
        waitingForRoom_.load() > 0 && readyCount_.load() <= lowWaterListings && readyBytes_.load() <= lowWaterBytes;
    if (taken_.size() >= recycleBatch || wakeForRoom) {
        std::lock_guard<std::mutex> lock(mutex_);
        free_.insert(free_.end(), taken_.begin(), taken_.end());
        taken_.clear();
        if (wakeForRoom) wanted_.notify_all();
    }
    return true;
}

void ReadAhead::drop(Ticket ticket) {
    DirectoryListing unwanted;
    BeneathTickets beneath;
    if (take(ticket, unwanted, beneath)) drop(beneath);
}

void ReadAhead::drop(BeneathTickets& tickets) {
    for (const auto& entry : tickets) drop(entry.second);
    tickets.clear();
}

// Each reader takes the lock once per listing: to queue what it asked for
// beneath the last one, to take its next request, and to draw the requests it
// may ask for beneath that one.
void ReadAhead::work() {
    std::vector<Request*> beneath;  // asked for beneath the last listing read, not yet queued
    std::vector<Request*> spare;    // drawn from the pool, for asking beneath
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        if (!beneath.empty()) {
            waiting_.insert(waiting_.begin(), beneath.begin(), beneath.end());
            beneath.clear();
        }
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
            free_.push_back(request);  // the walk read it itself
            continue;
        }
        if (beneath_.everySubdirectory) {
            while (spare.size() < spareRequests) spare.push_back(newRequest());
        }
        // Another sleeping reader takes the next one, if there is one.
        const bool more = !waiting_.empty() && idle_ > 0;
        lock.unlock();
        if (more) wanted_.notify_one();
        DirectoryListing::readDetached(request->path, request->links, request->listing);
        request->bytes = request->listing.footprint();
        readyBytes_ += request->bytes;
        ++readyCount_;
        askBeneath(*request, spare, beneath);
        state = State::reading;
        if (!request->state.compare_exchange_strong(state, State::read)) {
            // The walk gave up on it and read it itself; what was asked for
            // beneath it was never queued, and serves again.
            readyBytes_ -= request->bytes;
            --readyCount_;
            outstanding_ -= beneath.size();
            request->beneath.clear();
            spare.insert(spare.end(), beneath.begin(), beneath.end());
            beneath.clear();
            lock.lock();
            free_.push_back(request);
            continue;
        }
        lock.lock();
    }
}

// Where the walk enters every subdirectory, asks for those of a listing just
// read, as far down as the walk may go and as the window and `spare` have room.
void ReadAhead::askBeneath(Request& request, std::vector<Request*>& spare, std::vector<Request*>& beneath) {
    const DirectoryListing& listing = request.listing;
    if (!beneath_.everySubdirectory || request.levelsBeneath == 0 || !listing.good() || !listing.hasSubdirectories()) {
        return;
    }
    if (beneath_.volume && (!listing.identity() || listing.identity()->volume != *beneath_.volume)) return;
    std::size_t room = std::min(this->room(), spare.size());
    for (std::size_t i = 0; i < listing.size() && room > 0; ++i) {
        if (listing.kind(i) != FileSys::EntryKind::directory) continue;
        Request* child = spare.back();
        spare.pop_back();
        child->state.store(State::waiting);
        child->beneath.clear();
        joinChildPath(listing.path(), std::string(listing.name(i)), child->path);
        child->links = DirectoryListing::Links::refuse;
        child->levelsBeneath = request.levelsBeneath < 0 ? -1 : request.levelsBeneath - 1;
        request.beneath.emplace_back(i, child);
        beneath.push_back(child);
        --room;
    }
    outstanding_ += beneath.size();
}

}  // namespace FileManager
