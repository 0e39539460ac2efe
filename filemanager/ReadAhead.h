// SPDX-License-Identifier: MIT
#pragma once
// A few threads that read the listings of directories the walk will enter
// next, while the walk runs the hooks of the one it is visiting.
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
    /// One listing asked for ahead of the walk.
    class Request;
    using Ticket = std::shared_ptr<Request>;

    /// A pool of `threads` readers; with 0, nothing is read ahead.
    explicit ReadAhead(unsigned threads);
    /// Drops every request not yet read, waits for those being read and joins
    /// every thread.
    ~ReadAhead();
    ReadAhead(const ReadAhead&) = delete;
    ReadAhead& operator=(const ReadAhead&) = delete;

    /// Whether listings are read ahead at all (the readers start with the first request).
    bool active() const { return threads_ > 0; }

    /// Asks for the subdirectories `names[first..end)` of the directory
    /// `parent` (full paths `paths`) to be read, in this order, before any
    /// request made earlier that is still waiting: the walk needs the deepest
    /// ones first. Their tickets go to `tickets[first..end)`.
    void request(const FileSys::DirectoryListing::Origin& parent, const std::vector<std::string>& names,
                 const std::vector<std::string>& paths, std::size_t first, std::size_t end,
                 std::vector<Ticket>& tickets);
    /// The listing of a request: the one read ahead, once it is ready; read on
    /// this thread at once when no reader has started it yet.
    FileSys::DirectoryListing take(const Ticket& ticket);
    /// Gives up a request: not read if not started, let go of if read.
    void drop(const Ticket& ticket);

private:
    void start();
    void work();
    void readOne(std::unique_lock<std::mutex>& lock);
    void finish(Request& request, FileSys::DirectoryListing listing);
    bool forget(Request& request);
    bool hasRoom() const;

    std::mutex mutex_;
    std::condition_variable wanted_;  // a request waits, or room was made
    std::condition_variable ready_;   // a listing was read
    std::deque<Ticket> waiting_;
    std::size_t heldCount_ = 0;  // listings read and not yet taken or dropped
    std::size_t heldBytes_ = 0;
    std::size_t idleWorkers_ = 0;                  // readers asleep
    std::atomic<std::size_t> spinningWorkers_{0};  // readers looking for work awake
    std::atomic<std::size_t> waitingCount_{0};     // waiting_.size(), for readers that look
    const Request* awaited_ = nullptr;             // the request the walk waits for
    bool stopping_ = false;
    unsigned threads_;
    bool started_ = false;
    std::vector<std::thread> workers_;
};

/// The number of readers a walk uses unless told otherwise: a few, never more
/// than the cores beside the walk's own.
unsigned defaultReadAheadThreads();

}  // namespace FileManager
