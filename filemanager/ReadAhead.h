// SPDX-License-Identifier: MIT
#pragma once
// Readers that read the listings of directories the walk will enter next,
// while the walk runs the hooks of the one it is visiting.
//
// Each request knows its place in the walk's order, and readers always take
// the one the walk will need first: so what they read runs on from where the
// walk is, with nothing left behind it that the walk would have to read
// itself. Each request names a directory by its parent, held open, and its
// name in it: a reader opens it from there, with no link followed where a
// real directory was listed, so what it reads lies inside the tree whatever
// happens to the paths above it. A request does not keep its parent open:
// where the walk (or the reader that read it) let the parent go, for the
// budget, the request goes by path, and the walk then confirms what it takes.
// Where the walk may read beneath before `enter` is asked (the hooks only
// observe), a reader also asks for the subdirectories of what it read, from
// that directory held open, as far as the depth limit, the one-file-system
// rule and the declarative prune allow: so the readers run ahead down the tree.
//
// Readers block when there is nothing to read or no room to keep what they
// read; they never spin. The walk waits for a listing a reader is reading
// (looking again for some microseconds before it sleeps, no longer), and
// reads itself what no reader has started. One reader starts with the
// first request; another each time the walk had to wait for a run of
// listings, or read them itself, while no reader was idle: readers start as
// far as they deliver in time.
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "filemanager/NamePrune.h"
#include "filesys/DirectoryListing.h"
#include "filesys/detail/DescriptorBudget.h"
#include "filesys/detail/OpenListing.h"

namespace FileManager {

using FileSys::Detail::DescriptorBudget;

class ReadAhead {
public:
    /// The most readers one search starts, whatever it asks for.
    static constexpr unsigned hardMaximum = 8;
    /// Requests outstanding at most (asked for, not yet taken): deep enough
    /// to keep the readers busy through a run of small directories.
    static constexpr std::size_t window = 8192;

    /// The readers a search starts at most when it asks for `asked`: never
    /// more than `hardMaximum`, nor (unless `anyMachine`) the cores beside the
    /// caller's that the process may use. Unasked (the platform's default):
    /// none on Windows; elsewhere two fewer than the cores, where that leaves
    /// two or more, else none.
    static unsigned readersFor(std::optional<unsigned> asked, bool anyMachine);

    /// Where readers may ask for what lies beneath what they read.
    struct Beneath {
        /// Whether the walk may read beneath a directory before `enter` is asked.
        bool everySubdirectory = false;
        /// Where the walk keeps to one device or volume: that one.
        std::optional<std::uint64_t> volume;
        /// The directories never opened, by name.
        const NamePrune* prune = nullptr;
        /// Whether the walk takes subdirectories by name (else as listed).
        bool sorted = false;
    };

    /// Up to `readers` readers, within `budget`. With 0, nothing is read ahead.
    /// `readersFirst` (for tests): `take` gives readers a while to begin a
    /// listing before the walk reads it itself.
    ReadAhead(unsigned readers, const DescriptorBudget& budget, bool readersFirst = false);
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
    /// A directory's place in the walk's order: the position of each directory
    /// on the way to it among its parent's subdirectories, in the order the walk
    /// takes them, from the start down. An ancestor comes before its
    /// descendants, an earlier sibling's subtree before a later one. Only the
    /// first `placeDepth` levels count: beneath them, places compare equal and
    /// readers take them in the order they were asked for, so that a place
    /// costs no more memory on a tree thousands of levels deep.
    using Place = std::vector<std::uint32_t>;
    static constexpr std::size_t placeDepth = 64;
    /// The place of the subdirectory at `position` of the directory at `parent`.
    static void placeBeneath(const Place& parent, std::uint32_t position, Place& into) {
        into.assign(parent.begin(), parent.end());
        if (into.size() < placeDepth) into.push_back(position);
    }

    /// Asks for `count` listings: the i-th of the entry `nameOf(i)` of `parent`
    /// (by its path `pathOf(i)` where `parent` is null), at the position
    /// `positionOf(i)` among the subdirectories of `parent`, whose place is
    /// `parentPlace`; read with `linksOf(i)`, with `levelsBeneath` levels below
    /// it that may be read ahead too (-1: any). Its ticket goes to `ticketOf(i)`
    /// (null when no reader could start: the walk reads it itself).
    template <typename NameOf, typename PathOf, typename PositionOf, typename LinksOf, typename TicketOf>
    void request(const FileSys::Detail::SharedDirectory& parent, const Place& parentPlace, std::size_t count,
                 int levelsBeneath, NameOf nameOf, PathOf pathOf, PositionOf positionOf, LinksOf linksOf,
                 TicketOf ticketOf);
    /// The listing read for `ticket`, moved into `into`, with the tickets of
    /// its subdirectories in `beneath` (true); or false when no reader has
    /// finished it (the walk reads it itself). Ends the ticket; a null ticket
    /// gives false.
    bool take(Ticket ticket, FileSys::Detail::OpenListing& into, BeneathTickets& beneath);
    /// Ends a ticket, and those of everything asked for beneath it.
    void drop(Ticket ticket);
    /// Ends every ticket of `tickets`.
    void drop(BeneathTickets& tickets);

    /// Lets go of the directory `listing` holds open; where readers run and
    /// the budget has room, one of them closes it (a close costs the walk's
    /// thread as much as a read).
    void letGo(FileSys::Detail::OpenListing& listing);
    /// The same, for a directory the walk held itself.
    void letGo(FileSys::Detail::SharedDirectory directory);

    /// Where the process ran out of descriptors: closes at once what the walk
    /// let go of, and lets go of the directories that listings read ahead
    /// hold open (what lies beneath them is then read by path).
    void releaseDescriptors();

    /// How many listings the walk took from readers, so far.
    std::size_t delivered() const { return delivered_; }

private:
    /// A reader's own: what it asked for beneath the last listing it read (not
    /// yet queued), the requests it drew from the pool for that, and the walk's
    /// order of the listing's subdirectories.
    struct Reader {
        std::vector<Request*> beneath;
        std::vector<Request*> spare;
        std::vector<std::size_t> order;
    };
    /// Whether the walk needs `left` after `right`.
    struct LaterInTheWalk {
        bool operator()(const Request* left, const Request* right) const;
    };

    void startReader();
    bool haveReaders();
    void purgeClaimed();
    void enqueue(std::vector<Request*>& batch);
    void work();
    void queue(Request* request);
    void read(Request& request, Reader& reader);
    void askBeneath(Request& request, Reader& reader);
    bool finish(Request& request, Reader& reader);
    void wakeWalk();
    void awaitReader(Request& request);
    bool settle(Request& request, bool wait);
    void takeRead(Request& request, FileSys::Detail::OpenListing& into, BeneathTickets& beneath);
    void giveReadersAWhile(const Request& request) const;
    Request* newRequest();
    static void prepare(Request& request);
    bool hasRoom() const;
    void recycle(Request* request);
    static void scrub(Request& request);
    void giveBack(Request& request);
    bool dequeued(Request& request);

    std::mutex mutex_;
    std::condition_variable wanted_;                         // a request waits, room was made, or the readers stop
    std::mutex doneMutex_;                                   // for the walk's wait on a listing being read
    std::condition_variable done_;                           // a listing the walk waits for was read
    std::vector<Request*> waiting_;                          // in the walk's order, the one it needs first at the back
    std::vector<FileSys::Detail::SharedDirectory> toClose_;  // for a reader to close
    std::vector<std::unique_ptr<Request>> pool_;
    std::vector<Request*> free_;
    std::vector<Request*> batch_;    // the walk's, reused
    std::atomic<unsigned> idle_{0};  // readers asleep for want of requests
    bool stopping_ = false;
    std::atomic<std::size_t> outstanding_{0};
    std::atomic<std::size_t> readyCount_{0};  // listings read and not yet taken
    std::atomic<std::size_t> readyBytes_{0};
    std::atomic<unsigned> waitingForRoom_{0};
    std::atomic<std::size_t> kept_{0};  // requests that keep an old listing's memory

    // The walk's own (its thread only).
    std::size_t lateSinceCheck_ = 0;
    std::size_t requestsWithoutReaders_ = 0;
    std::size_t delivered_ = 0;
    std::vector<Request*> taken_;                            // taken, not yet back in the pool
    std::vector<Request*> given_;                            // claimed, not yet given back
    std::vector<FileSys::Detail::SharedDirectory> closing_;  // let go of, not yet handed to readers
    std::vector<std::thread> readers_;

    const unsigned maxReaders_;
    const DescriptorBudget& budget_;
    const bool readersFirst_;
    Beneath beneath_;
};

/// One listing asked for.
struct ReadAhead::Request {
    enum class State { waiting, reading, awaited, read, claimed, abandoned };
    /// The directory it is opened from, while whoever holds it keeps it open:
    /// a request never keeps a directory open by itself. Once it is let go
    /// (or where there is none), the request is read by its path.
    std::weak_ptr<FileSys::Platform::OpenDirectory> parent;
    std::string name;
    std::string path;
    FileSys::Platform::LastLink lastLink = FileSys::Platform::LastLink::refuse;
    int levelsBeneath = 0;
    Place place;
    std::atomic<State> state{State::waiting};
    FileSys::Detail::OpenListing listing;
    std::size_t bytes = 0;
    BeneathTickets beneath;
    /// Whether `listing` is an old one the walk left, kept for its memory.
    bool keepsMemory = false;
    // Under the lock: whether a queue holds it, and whether the walk gave
    // back one it claimed.
    bool queued = false;
    bool given = false;
};

inline bool ReadAhead::LaterInTheWalk::operator()(const Request* left, const Request* right) const {
    return right->place < left->place;
}

template <typename NameOf, typename PathOf, typename PositionOf, typename LinksOf, typename TicketOf>
void ReadAhead::request(const FileSys::Detail::SharedDirectory& parent, const Place& parentPlace, std::size_t count,
                        int levelsBeneath, NameOf nameOf, PathOf pathOf, PositionOf positionOf, LinksOf linksOf,
                        TicketOf ticketOf) {
    if (count == 0 || !haveReaders()) {
        for (std::size_t i = 0; i < count; ++i) ticketOf(i) = nullptr;
        return;
    }
    std::vector<Request*>& batch = batch_;
    batch.clear();
    {
        // Only the pool under the lock: nobody sees the requests before they are queued.
        std::lock_guard<std::mutex> lock(mutex_);
        for (std::size_t i = 0; i < count; ++i) batch.push_back(newRequest());
    }
    for (std::size_t i = 0; i < count; ++i) {
        Request* request = batch[i];
        prepare(*request);
        request->parent = parent;
        request->name.assign(nameOf(i));
        request->path.assign(pathOf(i));
        request->lastLink = linksOf(i);
        request->levelsBeneath = levelsBeneath;
        placeBeneath(parentPlace, positionOf(i), request->place);
        ticketOf(i) = request;
    }
    enqueue(batch);
}

}  // namespace FileManager
