// SPDX-License-Identifier: MIT
#include "filemanager/ReadAhead.h"

#include <algorithm>
#include <chrono>
#include <system_error>

#include "filemanager/ChildPath.h"
#include "filesys/Machine.h"

namespace FileManager {
namespace {

using State = ReadAhead::Request::State;
using FileSys::DirectoryListing;
using FileSys::Detail::OpenListing;
using FileSys::Detail::Stamps;

// What is kept read ahead and not yet taken, at most. 3 MiB of listings keep
// eight readers as busy as 4 MiB did (on /usr and 1,000,000 files), and the
// readers' own allocator arenas come on top of it.
constexpr std::size_t maxReadyListings = 4096;
constexpr std::size_t maxReadyBytes = std::size_t{3} << 20;
// Readers that wait for room start again once what is kept falls below
// three quarters of both bounds.
constexpr std::size_t lowWaterListings = maxReadyListings * 3 / 4;
constexpr std::size_t lowWaterBytes = maxReadyBytes * 3 / 4;
// How many listings the walk reads itself or waits for, while no reader is
// idle, before another reader starts; how often the walk tries again where
// none could start.
constexpr std::size_t latePerReader = 8;
constexpr std::size_t requestsPerStartAttempt = 64;
// Requests a reader draws from the pool at once, for what it asks beneath.
constexpr std::size_t spareRequests = 256;
// Requests the walk has taken, given back to the pool at once; directories
// it let go of, handed to the readers to close at once.
constexpr std::size_t recycleBatch = 32;
constexpr std::size_t closeBatch = 16;
// The walk's old listings stay in the pool for readers to read into (so
// their memory is used again), as many as this, none larger than this.
constexpr std::size_t keptListings = 256;
constexpr std::size_t keptFootprint = std::size_t{64} << 10;
// How long the walk looks for a listing being read to be done before it
// sleeps: about what a wake-up costs it, far less than a time slice.
constexpr auto spinBound = std::chrono::microseconds(20);

}  // namespace

unsigned ReadAhead::readersFor(std::optional<unsigned> asked, bool anyMachine) {
    if (anyMachine) return std::min(asked.value_or(hardMaximum), hardMaximum);
    const unsigned cores = FileSys::Machine::usableCores();
    if (asked) return std::min({*asked, hardMaximum, cores - 1});
    // Where reading a directory keeps it from being removed (Windows), a
    // reader could make a hook's removal fail: none unless asked for.
    if (!FileSys::Machine::readsLeaveDirectoriesRemovable()) return 0;
    // Unasked, a core stays for the kernel's own work beside the walk and its
    // readers, and a lone reader is not started: the threads contend for the
    // process's descriptor table and the directories they share, which one
    // reader costs the walk more than it saves (measured: 1.08 times the walk
    // alone on three cores; 0.67 with two readers on four).
    return cores >= 4 ? std::min(hardMaximum, cores - 2) : 0;
}

ReadAhead::ReadAhead(unsigned readers, const DescriptorBudget& budget, bool readersFirst)
    : maxReaders_(std::min(readers, hardMaximum)), budget_(budget), readersFirst_(readersFirst) {}

ReadAhead::~ReadAhead() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    wanted_.notify_all();
    for (std::thread& reader : readers_) reader.join();
    toClose_.clear();
}

void ReadAhead::letGo(OpenListing& listing) {
    if (listing.holdsDirectory()) letGo(listing.handOver());
}

void ReadAhead::letGo(FileSys::Detail::SharedDirectory directory) {
    if (directory == nullptr) return;
    if (readers_.empty() || !budget_.hasRoom()) return;  // closed here, now
    closing_.push_back(std::move(directory));
    if (closing_.size() < closeBatch) return;
    bool wake = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (auto& directory : closing_) toClose_.push_back(std::move(directory));
        wake = idle_.load() > 0;
    }
    closing_.clear();
    if (wake) wanted_.notify_one();
}

void ReadAhead::startReader() {
    if (readers_.size() >= maxReaders_) return;
    try {
        readers_.emplace_back([this] { work(); });
    } catch (const std::system_error&) {
        // Fewer readers (or none) still serve: the walk reads what they do not.
    }
}

// A walk that never asks (a chain, one wide directory) stays on one thread.
bool ReadAhead::haveReaders() {
    if (readers_.empty() && requestsWithoutReaders_++ % requestsPerStartAttempt == 0) startReader();
    return !readers_.empty();
}

std::size_t ReadAhead::room() const {
    const std::size_t outstanding = outstanding_.load();
    return outstanding < window ? window - outstanding : 0;
}

// Called with the lock held: the request is made ready for use by whoever
// drew it (`prepare`), without the lock, before anyone else can see it.
ReadAhead::Request* ReadAhead::newRequest() {
    if (free_.empty()) {
        pool_.push_back(std::make_unique<Request>());
        return pool_.back().get();
    }
    Request* request = free_.back();
    free_.pop_back();
    return request;
}

void ReadAhead::prepare(Request& request) {
    request.state.store(State::waiting, std::memory_order_relaxed);
    request.beneath.clear();
    request.queued = false;
    request.given = false;
}

// The walk is done with a request it claimed (it reads the directory itself;
// one it abandoned to its reader is the reader's to give back): it goes back
// to the pool once no queue holds it either. A few at a time: one lock for many.
void ReadAhead::giveBack(Request& request) {
    given_.push_back(&request);
    if (given_.size() < recycleBatch) return;
    std::lock_guard<std::mutex> lock(mutex_);
    for (Request* claimed : given_) {
        claimed->given = true;
        if (!claimed->queued) recycle(claimed);
    }
    given_.clear();
}

// Called with the lock held, for a request taken off the queue: one the walk
// claimed goes back to the pool once the walk gave it back. True when the
// request is the reader's to read.
bool ReadAhead::dequeued(Request& request) {
    request.queued = false;
    if (request.state.load() != State::claimed) return true;
    if (request.given) recycle(&request);
    return false;
}

// Called with the lock held: back to the pool, holding no directory, and
// read by nobody (`releaseDescriptors` looks at the whole pool).
void ReadAhead::recycle(Request* request) {
    scrub(*request);
    free_.push_back(request);
}

void ReadAhead::scrub(Request& request) {
    request.state.store(State::waiting, std::memory_order_relaxed);
    request.parent.reset();
    request.listing.release();
}

void ReadAhead::releaseDescriptors() {
    closing_.clear();
    std::vector<FileSys::Detail::SharedDirectory> closing;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        closing.swap(toClose_);
        // No reader touches a listing it has finished.
        for (const auto& request : pool_) {
            if (request->state.load() == State::read) closing.push_back(request->listing.handOver());
        }
    }
}

// Called with the lock held. The queue is kept in the walk's order, the
// request needed first at the back. A new one belongs at the back or a few
// places before it (the readers read what is needed first, so what they ask
// for beneath comes next), so the place is looked for there first, then by halves.
void ReadAhead::queue(Request* request) {
    const LaterInTheWalk later;
    auto at = waiting_.end();
    for (int step = 0; step < 8 && at != waiting_.begin() && !later(*(at - 1), request); ++step) --at;
    if (at != waiting_.begin() && !later(*(at - 1), request)) {
        at = std::partition_point(waiting_.begin(), at, [&](const Request* queued) { return later(queued, request); });
    }
    waiting_.insert(at, request);
}

// Queues a batch of new requests.
void ReadAhead::enqueue(std::vector<Request*>& batch) {
    if (batch.empty()) return;
    bool wake = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Requests the walk read itself leave the queue now and then, so that
        // it holds no more than the window.
        if (waiting_.size() > window) purgeClaimed();
        for (Request* request : batch) request->queued = true;
        // Readers idle while requests wait are waiting for room: only an empty
        // queue leaves readers asleep that could read.
        wake = idle_.load() > 0 && waiting_.empty();
        for (Request* request : batch) queue(request);
        outstanding_ += batch.size();
    }
    if (wake) wanted_.notify_one();
}

// Called with the lock held.
void ReadAhead::purgeClaimed() {
    const auto claimed = [](const Request* request) { return request->state.load() == State::claimed; };
    for (Request* request : waiting_) {
        if (claimed(request)) dequeued(*request);
    }
    waiting_.erase(std::remove_if(waiting_.begin(), waiting_.end(), claimed), waiting_.end());
}

bool ReadAhead::hasRoom() const { return readyCount_.load() < maxReadyListings && readyBytes_.load() < maxReadyBytes; }

// Waits for the reader that is reading `request`, however long it takes: it
// has a head start, and reading the directory again would cost the walk the
// whole read (milliseconds for a large one). A read never waits for the walk.
// Most reads the walk meets are nearly done: it looks again for a moment
// (`spinBound`) before it sleeps, and the reader, finding it not yet asleep,
// wakes nobody. The spin gives up its core to nobody (a yield beside busy
// threads could lose it for a whole time slice), and is bounded: beside
// busy threads, where the reader may not run at all, the walk sleeps after it.
void ReadAhead::awaitReader(Request& request) {
    const auto until = std::chrono::steady_clock::now() + spinBound;
    do {
        if (request.state.load() == State::read) return;
    } while (std::chrono::steady_clock::now() < until);
    State state = State::reading;
    if (!request.state.compare_exchange_strong(state, State::awaited)) return;
    std::unique_lock<std::mutex> lock(doneMutex_);
    done_.wait(lock, [&] { return request.state.load() == State::read; });
}

// Whether a reader has read `request` (the walk takes it): true, where
// `wait` once the reader reading it is done; false when the walk claims it,
// being unstarted, or (without `wait`) gives it up to the reader reading it.
bool ReadAhead::settle(Request& request, bool wait) {
    State state = State::waiting;
    if (request.state.compare_exchange_strong(state, State::claimed)) return false;
    if (state != State::reading) return true;
    if (wait) {
        awaitReader(request);
        return true;
    }
    return !request.state.compare_exchange_strong(state, State::abandoned);
}

// For tests only: sleeps in short steps, never spins.
void ReadAhead::giveReadersAWhile(const Request& request) const {
    if (maxReaders_ == 0) return;
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
    while (request.state.load() == State::waiting && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
}

bool ReadAhead::take(Ticket ticket, OpenListing& into, BeneathTickets& beneath) {
    beneath.clear();
    if (ticket == nullptr) return false;
    --outstanding_;
    if (readersFirst_) giveReadersAWhile(*ticket);
    const bool ready = ticket->state.load() == State::read;
    const bool readByReader = settle(*ticket, true);
    // The walk read it itself or waited for it: where no reader is idle,
    // another one may pay off.
    if (!ready && ++lateSinceCheck_ >= latePerReader) {
        lateSinceCheck_ = 0;
        if (idle_.load() == 0) startReader();
    }
    if (!readByReader) {
        if (ticket->state.load() == State::claimed) giveBack(*ticket);
        return false;
    }
    ++delivered_;
    takeRead(*ticket, into, beneath);
    return true;
}

// Takes what a reader read: what it wrote is visible after the acquiring
// load in `settle`. The listing's buffers change places with the walk's old
// ones, which the pooled request keeps for its next read (unless they are large).
void ReadAhead::takeRead(Request& request, OpenListing& into, BeneathTickets& beneath) {
    into.release();
    std::swap(into, request.listing);
    if (request.listing.footprint() <= keptFootprint && kept_.load(std::memory_order_relaxed) < keptListings) {
        ++kept_;
        request.keepsMemory = true;
    } else {
        request.listing = OpenListing();
    }
    beneath.swap(request.beneath);
    readyBytes_ -= request.bytes;
    --readyCount_;
    // Taken requests go back to the pool a few at a time: one lock for many.
    taken_.push_back(&request);
    // Readers that wait for room are woken together, once a good part of what
    // they read was taken: one wake-up for many listings, not one each.
    const bool wakeForRoom =
        waitingForRoom_.load() > 0 && readyCount_.load() <= lowWaterListings && readyBytes_.load() <= lowWaterBytes;
    if (taken_.size() >= recycleBatch || wakeForRoom) {
        // Taken requests are the walk's alone: only their place in the pool
        // needs the lock.
        for (Request* taken : taken_) scrub(*taken);
        std::lock_guard<std::mutex> lock(mutex_);
        free_.insert(free_.end(), taken_.begin(), taken_.end());
        taken_.clear();
        if (wakeForRoom) wanted_.notify_all();
    }
}

void ReadAhead::drop(Ticket ticket) {
    if (ticket == nullptr) return;
    --outstanding_;
    if (!settle(*ticket, false)) {
        if (ticket->state.load() == State::claimed) giveBack(*ticket);
        return;
    }
    OpenListing unwanted;
    BeneathTickets beneath;
    takeRead(*ticket, unwanted, beneath);
    drop(beneath);
}

void ReadAhead::drop(BeneathTickets& tickets) {
    for (const auto& entry : tickets) drop(entry.second);
    tickets.clear();
}

// Each reader takes the lock once per listing: to queue what it asked for
// beneath the last one, to take its next request, and to draw the requests it
// may ask for beneath that one.
void ReadAhead::work() {
    Reader reader;
    std::vector<Request*>& spare = reader.spare;
    std::vector<FileSys::Detail::SharedDirectory> closing;  // the walk let go of, closed here
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        if (stopping_) {
            for (Request* request : spare) recycle(request);
            return;
        }
        if (!toClose_.empty()) {
            closing.swap(toClose_);
            lock.unlock();
            closing.clear();
            lock.lock();
            continue;
        }
        if (waiting_.empty() || !hasRoom()) {
            ++idle_;
            const bool forRoom = !waiting_.empty();
            if (forRoom) ++waitingForRoom_;
            wanted_.wait(lock, [&] { return stopping_ || !toClose_.empty() || (!waiting_.empty() && hasRoom()); });
            if (forRoom) --waitingForRoom_;
            --idle_;
            continue;
        }
        Request* request = waiting_.back();
        waiting_.pop_back();
        if (!dequeued(*request)) continue;  // the walk read it itself

        State state = State::waiting;
        if (!request->state.compare_exchange_strong(state, State::reading)) {
            if (state == State::claimed && request->given) recycle(request);
            continue;
        }
        if (beneath_.everySubdirectory) {
            while (spare.size() < spareRequests) spare.push_back(newRequest());
        }
        // Another sleeping reader takes the next one, if there is one.
        const bool more = !waiting_.empty() && idle_.load() > 0;
        lock.unlock();
        if (more) wanted_.notify_one();
        read(*request, reader);
        lock.lock();
        // What it asked for beneath is queued before the walk may take its
        // tickets: the walk gives back what it claims under this lock.
        const bool walkWaits = finish(*request, reader);
        for (Request* child : reader.beneath) {
            child->queued = true;
            queue(child);
        }
        reader.beneath.clear();
        if (walkWaits) {
            lock.unlock();
            wakeWalk();
            lock.lock();
        }
    }
}

void ReadAhead::wakeWalk() {
    // Under the walk's own lock, so that it cannot miss this between its look
    // at the state and its wait.
    { const std::lock_guard<std::mutex> waiting(doneMutex_); }
    done_.notify_one();
}

// Reads one request, from its parent where it has one; keeps the directory
// open where readers will open its subdirectories from it.
void ReadAhead::read(Request& request, Reader& reader) {
    const bool mayAskBeneath = beneath_.everySubdirectory && request.levelsBeneath != 0;
    OpenListing& listing = request.listing;
    if (request.keepsMemory) {
        request.keepsMemory = false;
        --kept_;
    }
    const FileSys::Detail::SharedDirectory parent = request.parent.lock();
    // The walk takes a listing of observing hooks read from its parent as it
    // is; any other it checks by its stamps.
    const auto stamps = beneath_.everySubdirectory && parent != nullptr ? Stamps::unused : Stamps::vouch;
    OpenListing::readEntry(parent, request.name, request.path, request.lastLink, mayAskBeneath && budget_.hasRoom(),
                           listing, stamps);
    request.parent.reset();
    if (listing.holdsDirectory() && !listing.listing().hasSubdirectories()) listing.release();
    request.bytes = listing.footprint();
    readyBytes_ += request.bytes;
    ++readyCount_;
    if (mayAskBeneath) askBeneath(request, reader);
}

// Called with the lock held, once a request is read: the walk takes it (true
// where it waits for it), or, where the walk gave up on it and read it
// itself, it goes back to the pool with what was asked beneath it (never queued).
bool ReadAhead::finish(Request& request, Reader& reader) {
    State state = State::reading;
    if (request.state.compare_exchange_strong(state, State::read)) return false;
    state = State::awaited;
    if (request.state.compare_exchange_strong(state, State::read)) return true;
    readyBytes_ -= request.bytes;
    --readyCount_;
    outstanding_ -= reader.beneath.size();
    request.beneath.clear();
    for (Request* child : reader.beneath) child->parent.reset();
    reader.spare.insert(reader.spare.end(), reader.beneath.begin(), reader.beneath.end());
    reader.beneath.clear();
    recycle(&request);
    return false;
}

// Asks for the subdirectories of a listing just read, as far down as the walk
// may go and as the window and `spare` have room; pruned names are never asked.
// Each is placed in the walk's order by its position among the listing's
// subdirectories as the walk takes them (by name, where it is sorted).
void ReadAhead::askBeneath(Request& request, Reader& reader) {
    const DirectoryListing& listing = request.listing.listing();
    if (!listing.good() || !listing.hasSubdirectories()) return;
    if (beneath_.volume && (!listing.identity() || listing.identity()->volume != *beneath_.volume)) return;
    std::vector<Request*>& spare = reader.spare;
    std::vector<std::size_t>& order = reader.order;
    order.clear();
    for (std::size_t i = 0; i < listing.size(); ++i) {
        if (FileSys::leadsToDirectory(listing.kind(i))) order.push_back(i);
    }
    if (beneath_.sorted) {
        std::sort(order.begin(), order.end(),
                  [&](std::size_t left, std::size_t right) { return listing.name(left) < listing.name(right); });
    }
    std::size_t room = std::min(this->room(), spare.size());
    for (std::size_t position = 0; position < order.size() && room > 0; ++position) {
        const std::size_t i = order[position];
        if (listing.kind(i) != FileSys::EntryKind::directory) continue;
        const std::string_view name = listing.name(i);
        if (beneath_.prune != nullptr && beneath_.prune->prunes(name)) continue;
        Request* child = spare.back();
        spare.pop_back();
        prepare(*child);
        child->parent = request.listing.sharedDirectory();
        child->name.assign(name);
        joinChildPath(listing.path(), child->name, child->path);
        child->lastLink = FileSys::Platform::LastLink::refuse;
        child->levelsBeneath = request.levelsBeneath < 0 ? -1 : request.levelsBeneath - 1;
        placeBeneath(request.place, static_cast<std::uint32_t>(position), child->place);
        request.beneath.emplace_back(i, child);
        reader.beneath.push_back(child);
        --room;
    }
    // The walk finds its tickets by index.
    if (beneath_.sorted) {
        std::sort(request.beneath.begin(), request.beneath.end(),
                  [](const auto& left, const auto& right) { return left.first < right.first; });
    }
    outstanding_ += reader.beneath.size();
}

}  // namespace FileManager
