// SPDX-License-Identifier: MIT
#include "filemanager/ReadAhead.h"

#include <algorithm>
#include <system_error>

namespace FileManager {
namespace {

// Bounds on what is held ahead of the walk: listings read and not yet taken.
// Each keeps its directory open, so the count also bounds descriptors.
constexpr std::size_t maxHeldListings = 128;
constexpr std::size_t maxHeldBytes = std::size_t{8} << 20;

}  // namespace

class ReadAhead::Request {
public:
    enum class State { waiting, reading, read, taken };

    Request(FileSys::DirectoryListing::Origin parent, std::string name, std::string path)
        : parent(std::move(parent)), name(std::move(name)), path(std::move(path)) {}

    FileSys::DirectoryListing::Origin parent;
    std::string name;
    std::string path;
    State state = State::waiting;
    FileSys::DirectoryListing listing;
    std::size_t bytes = 0;
};

unsigned defaultReadAheadThreads() {
    const unsigned cores = std::thread::hardware_concurrency();
    return cores <= 1 ? 0 : std::min(4u, cores - 1);
}

ReadAhead::ReadAhead(unsigned threads) {
    workers_.reserve(threads);
    try {
        for (unsigned i = 0; i < threads; ++i) workers_.emplace_back([this] { work(); });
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
    }
    wanted_.notify_all();
    for (std::thread& worker : workers_) worker.join();
}

std::vector<ReadAhead::Ticket> ReadAhead::request(const FileSys::DirectoryListing::Origin& parent,
                                                  const std::vector<std::string>& names,
                                                  const std::vector<std::string>& paths) {
    std::vector<Ticket> tickets;
    tickets.reserve(names.size());
    for (std::size_t i = 0; i < names.size(); ++i)
        tickets.push_back(std::make_shared<Request>(parent, names[i], paths[i]));
    {
        std::lock_guard<std::mutex> lock(mutex_);
        waiting_.insert(waiting_.begin(), tickets.begin(), tickets.end());
    }
    wanted_.notify_all();
    return tickets;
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
    ready_.wait(lock, [&] { return ticket->state == Request::State::read; });
    FileSys::DirectoryListing listing = std::move(ticket->listing);
    const FileSys::DirectoryListing::Origin parent = ticket->parent;
    forget(*ticket);
    lock.unlock();
    wanted_.notify_all();
    // A directory that changed since it was read ahead (a hook may have
    // changed it) is read again, so that the walk sees it as it is now.
    if (listing.good() && !listing.isCurrent(ticket->path)) {
        listing = FileSys::DirectoryListing::readAt(parent, ticket->name, ticket->path);
    }
    return listing;
}

void ReadAhead::drop(const Ticket& ticket) {
    std::unique_lock<std::mutex> lock(mutex_);
    ready_.wait(lock, [&] { return ticket->state != Request::State::reading; });
    FileSys::DirectoryListing unwanted = std::move(ticket->listing);
    forget(*ticket);
    lock.unlock();
    wanted_.notify_all();
}

// Called with the lock held: the request leaves the queue or the held set.
void ReadAhead::forget(Request& request) {
    if (request.state == Request::State::waiting) {
        waiting_.erase(std::find_if(waiting_.begin(), waiting_.end(),
                                    [&](const Ticket& ticket) { return ticket.get() == &request; }));
    } else if (request.state == Request::State::read) {
        --heldCount_;
        heldBytes_ -= request.bytes;
    }
    request.state = Request::State::taken;
    request.parent.reset();
}

void ReadAhead::work() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        wanted_.wait(lock, [&] {
            return stopping_ || (!waiting_.empty() && heldCount_ < maxHeldListings && heldBytes_ < maxHeldBytes);
        });
        if (stopping_) return;
        Ticket ticket = waiting_.front();
        waiting_.pop_front();
        ticket->state = Request::State::reading;
        lock.unlock();
        FileSys::DirectoryListing listing =
            FileSys::DirectoryListing::readAt(ticket->parent, ticket->name, ticket->path);
        lock.lock();
        finish(*ticket, std::move(listing));
    }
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
    ready_.notify_all();
}

}  // namespace FileManager
