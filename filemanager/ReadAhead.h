// SPDX-License-Identifier: MIT
#pragma once
// Readers that read the listings of directories the walk will enter next,
// while the walk runs the hooks of the one it is visiting.
//
// The walk asks for listings in the order it will need them; readers take the
// newest requests first (the walk is depth-first, so those are needed
// soonest). Where the manager enters every subdirectory (its `enter` is the
// library's own), a reader also asks for the subdirectories of what it read,
// so that the readers run ahead down the tree. A listing read ahead is only a
// proposal: the walk uses it only once `DirectoryListing::confirmChild` finds
// the directory it opens itself to be the same and unchanged.
//
// Readers block when there is nothing to read or no room to keep what they
// read; they never spin, and the walk never waits for them: a request no
// reader has finished is read by the walk. Readers start with the first
// request, and more of them only while the walk keeps reading requests that
// no reader got to and the machine has idle cores.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "filesys/DirectoryListing.h"

namespace FileManager {

class ReadAhead {
public:
    /// The most readers one search starts, whatever it asks for.
    static constexpr unsigned hardMaximum = 8;
    /// Requests outstanding at most (asked for, not yet taken): deep enough
    /// to keep the readers busy through a run of small directories.
    static constexpr std::size_t window = 4096;

    /// Where readers may ask for what lies beneath what they read.
    struct Beneath {
        /// Whether the walk enters every subdirectory it meets (by `enter`).
        bool everySubdirectory = false;
        /// Where the walk keeps to one device or volume: that one.
        std::optional<std::uint64_t> volume;
    };

    /// Up to `readers` readers, never more than the cores beside the caller's,
    /// nor `hardMaximum`. With 0, nothing is read ahead. `automatic` (no count
    /// was asked for) keeps to a few while directories come from the cache.
    ReadAhead(unsigned readers, bool automatic);
    /// Drops what is not read yet and joins every reader.
    ~ReadAhead();
    ReadAhead(const ReadAhead&) = delete;
    ReadAhead& operator=(const ReadAhead&) = delete;

    /// Whether listings are read ahead at all.
    bool active() const { return maxReaders_ > 0; }
    /// Says where readers may ask for what lies beneath what they read (by
    /// default nowhere); before the first request.
    void lookBeneath(const Beneath& beneath) { beneath_ = beneath; }

    struct Request;
    /// A request, owned by the ReadAhead until it is taken or dropped.
    using Ticket = Request*;
    /// The subdirectories of a listing read ahead, asked for by its reader:
    /// each entry's index in the listing, and its ticket.
    using BeneathTickets = std::vector<std::pair<std::size_t, Ticket>>;

    /// How many more requests may be outstanding.
    std::size_t room() const;
    /// Asks for `count` listings, in this order, before anything asked for
    /// earlier: the i-th of the directory at `pathOf(i)`, read with
    /// `linksOf(i)`, with `levelsBeneath` levels below it that may be read
    /// ahead too (-1: any). Its ticket goes to `ticketOf(i)` (null when no
    /// reader could start: the walk reads it itself).
    template <typename PathOf, typename LinksOf, typename TicketOf>
    void request(std::size_t count, int levelsBeneath, PathOf pathOf, LinksOf linksOf, TicketOf ticketOf);
    /// The listing read for `ticket`, moved into `into`, with the tickets of
    /// its subdirectories in `beneath` (true); or false when no reader has
    /// finished it (the walk reads it itself). Ends the ticket; a null ticket
    /// gives false.
    bool take(Ticket ticket, FileSys::DirectoryListing& into, BeneathTickets& beneath);
    /// Ends a ticket, and those of everything asked for beneath it.
    void drop(Ticket ticket);
    /// Ends every ticket of `tickets`.
    void drop(BeneathTickets& tickets);
    /// Tells how long a read the walk made itself took: reads that wait for
    /// the disk call for more readers.
    void noteOwnRead(std::chrono::nanoseconds took);

private:
    void startReader();
    bool haveReaders();
    void purgeClaimed();
    void enqueue(std::vector<Request*>& batch);
    void work();
    void askBeneath(Request& request, std::vector<Request*>& spare, std::vector<Request*>& beneath);
    Request* newRequest();
    bool hasRoom() const;
    static bool claim(Request* request);

    std::mutex mutex_;
    std::condition_variable wanted_;  // a request waits, room was made, or the readers stop
    std::deque<Request*> waiting_;    // newest first
    std::vector<std::unique_ptr<Request>> pool_;
    std::vector<Request*> free_;
    std::vector<Request*> batch_;  // the walk's, reused
    unsigned idle_ = 0;            // readers asleep
    bool stopping_ = false;
    std::atomic<std::size_t> outstanding_{0};
    std::atomic<std::size_t> readyCount_{0};  // listings read and not yet taken
    std::atomic<std::size_t> readyBytes_{0};
    std::atomic<unsigned> waitingForRoom_{0};

    // The walk's own (its thread only).
    std::size_t claimedSinceCheck_ = 0;
    std::size_t requestsWithoutReaders_ = 0;
    std::vector<Request*> taken_;  // taken, not yet back in the pool
    std::vector<std::thread> readers_;

    double ownReadNanoseconds_ = 0;
    const unsigned maxReaders_;
    const bool automatic_;
    Beneath beneath_;
};

/// One listing asked for.
struct ReadAhead::Request {
    enum class State { waiting, reading, read, claimed, abandoned };
    std::string path;
    FileSys::DirectoryListing::Links links = FileSys::DirectoryListing::Links::refuse;
    int levelsBeneath = 0;
    std::atomic<State> state{State::waiting};
    FileSys::DirectoryListing listing;
    std::size_t bytes = 0;
    BeneathTickets beneath;
};

template <typename PathOf, typename LinksOf, typename TicketOf>
void ReadAhead::request(std::size_t count, int levelsBeneath, PathOf pathOf, LinksOf linksOf, TicketOf ticketOf) {
    if (count == 0 || !haveReaders()) {
        for (std::size_t i = 0; i < count; ++i) ticketOf(i) = nullptr;
        return;
    }
    std::vector<Request*>& batch = batch_;
    batch.clear();
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (std::size_t i = 0; i < count; ++i) {
            Request* request = newRequest();
            request->path = pathOf(i);
            request->links = linksOf(i);
            request->levelsBeneath = levelsBeneath;
            ticketOf(i) = request;
            batch.push_back(request);
        }
    }
    enqueue(batch);
}

/// The number of readers a walk uses unless told otherwise.
unsigned defaultReadAheadThreads();

}  // namespace FileManager
