// SPDX-License-Identifier: MIT
#pragma once
// Readers that read the listings of directories the walk will enter next,
// while the walk runs the hooks of the one it is visiting.
//
// The walk asks for listings in the order it will need them; readers take the
// newest requests first (the walk is depth-first, so those are needed
// soonest). A listing read ahead is only a proposal: the walk uses it only
// once `DirectoryListing::confirmChild` finds the directory it opens itself
// to be the same and unchanged. Readers block when there is nothing to read
// or no room to keep what they read; they never spin, and the walk never
// waits for them: a request no reader has finished is read by the walk.
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "filesys/DirectoryListing.h"

namespace FileManager {

class ReadAhead {
public:
    /// The most readers one search starts, whatever it asks for.
    static constexpr unsigned hardMaximum = 8;

    /// Up to `readers` readers (never more than the cores beside the caller's,
    /// nor `hardMaximum`); they start with the first request, more while the
    /// walk keeps finding requests no reader got to and cores are idle. With
    /// 0, nothing is read ahead.
    explicit ReadAhead(unsigned readers);
    /// Drops what is not read yet and joins every reader.
    ~ReadAhead();
    ReadAhead(const ReadAhead&) = delete;
    ReadAhead& operator=(const ReadAhead&) = delete;

    /// Whether listings are read ahead at all.
    bool active() const { return maxReaders_ > 0; }
    /// Readers started so far.
    unsigned started() const { return static_cast<unsigned>(readers_.size()); }

    /// One listing asked for.
    struct Request {
        enum class State { waiting, reading, read, claimed, abandoned };
        std::string path;
        FileSys::DirectoryListing::Links links = FileSys::DirectoryListing::Links::refuse;
        std::atomic<State> state{State::waiting};
        FileSys::DirectoryListing listing;
        std::size_t bytes = 0;
    };
    /// A request, owned by the ReadAhead until it is taken or dropped.
    using Ticket = Request*;

    /// How many more requests may be outstanding (asked for, not yet taken).
    std::size_t room() const { return window - outstanding_; }
    /// Asks for `count` listings, in this order, before anything asked for
    /// earlier: the i-th of the directory at `pathOf(i)`, read with
    /// `linksOf(i)`; its ticket goes to `ticketOf(i)`.
    template <typename PathOf, typename LinksOf, typename TicketOf>
    void request(std::size_t count, PathOf pathOf, LinksOf linksOf, TicketOf ticketOf) {
        if (count == 0 || !haveReaders()) {
            for (std::size_t i = 0; i < count; ++i) ticketOf(i) = nullptr;  // the walk reads them itself
            return;
        }
        std::unique_lock<std::mutex> lock(mutex_);
        if (waiting_.size() > window) purgeClaimed();
        const auto at = waiting_.begin();
        std::vector<Request*>& batch = batch_;
        batch.clear();
        for (std::size_t i = 0; i < count; ++i) {
            Request* request = newRequest();
            request->path = pathOf(i);
            request->links = linksOf(i);
            request->state.store(Request::State::waiting, std::memory_order_relaxed);
            ticketOf(i) = request;
            batch.push_back(request);
        }
        waiting_.insert(at, batch.begin(), batch.end());
        outstanding_ += count;
        const bool wake = idle_ > 0;
        lock.unlock();
        if (wake) wanted_.notify_one();
    }
    /// The listing read for `ticket`, moved into `into` (true), or false when
    /// no reader has finished it (the walk reads it itself). Ends the ticket.
    /// A null ticket (nothing was asked for) gives false.
    bool take(Ticket ticket, FileSys::DirectoryListing& into);
    /// Ends a ticket whose listing is no longer wanted.
    void drop(Ticket ticket);

    /// Requests outstanding at most: deep enough to keep the readers busy
    /// through a run of small directories.
    static constexpr std::size_t window = 1024;

private:
    void startReader();
    bool haveReaders();
    void purgeClaimed();
    void work();
    Request* newRequest();
    void recycle(Request* request);
    bool hasRoom() const;
    bool claim(Request* request);

    std::mutex mutex_;
    std::condition_variable wanted_;  // a request waits, room was made, or the readers stop
    std::deque<Request*> waiting_;    // newest first
    std::vector<std::unique_ptr<Request>> pool_;
    std::vector<Request*> free_;
    std::vector<Request*> batch_;
    unsigned idle_ = 0;  // readers asleep
    bool stopping_ = false;
    std::atomic<std::size_t> readyCount_{0};  // listings read and not yet taken
    std::atomic<std::size_t> readyBytes_{0};
    std::atomic<unsigned> waitingForRoom_{0};

    // The walk's own bookkeeping (its thread only).
    std::size_t outstanding_ = 0;
    std::size_t claimedSinceCheck_ = 0;
    std::size_t requestsWithoutReaders_ = 0;
    const unsigned maxReaders_;
    std::vector<std::thread> readers_;
};

/// The number of readers a walk uses unless told otherwise.
unsigned defaultReadAheadThreads();

}  // namespace FileManager
