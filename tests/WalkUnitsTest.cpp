// SPDX-License-Identifier: MIT
// The walk's units by themselves: the loop and volume rules, the descriptor
// budget, and the readers' requests driven directly (asked for, taken and
// dropped from the test's thread while the readers run; ThreadSanitizer
// runs this suite too).
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <orvel/filesys/DirectoryListing.h>
#include "filemanager/Admission.h"
#include "filemanager/ReadAhead.h"
#include "filesys/detail/DescriptorBudget.h"
#include "filesys/detail/OpenListing.h"
#include "support/TempTree.h"

#ifndef _WIN32
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>
#endif
#ifdef __linux__
#include <poll.h>
#include <sys/inotify.h>
#endif

using FileManager::Admission;
using FileManager::ReadAhead;
using FileSys::DirectoryIdentity;
using FileSys::DirectoryListing;
using FileSys::EntryKind;
using FileSys::Detail::DescriptorBudget;
using FileSys::Detail::OpenListing;
using OrvelTest::TempTree;

namespace {

using Verdict = Admission::Verdict;

constexpr DirectoryIdentity start{1, 1};
constexpr DirectoryIdentity a{1, 2};
constexpr DirectoryIdentity b{1, 3};
constexpr DirectoryIdentity elsewhere{2, 2};
constexpr DirectoryIdentity zero{0, 0};

// One question put to the rules, and the answer they must give.
struct Step {
    std::optional<DirectoryIdentity> identity;
    EntryKind kind;
    Verdict verdict;
};

}  // namespace

TEST(Admission, EntersRealDirectoriesAlwaysLinksOnceAndNothingOnTheWalk) {
    const EntryKind directory = EntryKind::directory;
    const EntryKind link = EntryKind::directoryLink;
    const struct {
        const char* name;
        bool oneFileSystem;
        std::vector<DirectoryIdentity> walk;  // on the walk while the steps are asked
        std::vector<Step> steps;
    } cases[] = {
        {"a real directory met twice is entered twice",
         false,
         {start},
         {{a, directory, Verdict::enter}, {a, directory, Verdict::enter}}},
        {"a link to one entered is not",
         false,
         {start},
         {{a, directory, Verdict::enter}, {a, link, Verdict::alreadyEntered}}},
        {"a link first, then the directory",
         false,
         {start},
         {{a, link, Verdict::enter}, {a, directory, Verdict::enter}, {a, link, Verdict::alreadyEntered}}},
        {"links to two directories", false, {start}, {{a, link, Verdict::enter}, {b, link, Verdict::enter}}},
        {"the start is entered before anything is asked", false, {}, {{start, link, Verdict::alreadyEntered}}},
        {"a loop back to the walk",
         false,
         {start, a},
         {{a, directory, Verdict::onTheWalk},
          {start, directory, Verdict::onTheWalk},
          {a, link, Verdict::onTheWalk},
          {b, directory, Verdict::enter}}},
        {"another volume, kept to one",
         true,
         {start},
         {{elsewhere, directory, Verdict::otherFileSystem},
          {elsewhere, link, Verdict::otherFileSystem},
          {a, directory, Verdict::enter}}},
        {"another volume, not kept to one",
         false,
         {start},
         {{elsewhere, directory, Verdict::enter}, {elsewhere, link, Verdict::alreadyEntered}}},
        {"a loop on the walk before another volume", true, {start, elsewhere}, {{elsewhere, link, Verdict::onTheWalk}}},
        {"an unknown identity is let in to be reported",
         true,
         {start},
         {{std::nullopt, link, Verdict::enter}, {std::nullopt, link, Verdict::enter}}},
        {"the zero identity counts as any other",
         false,
         {start},
         {{zero, link, Verdict::enter}, {zero, link, Verdict::alreadyEntered}}},
    };
    for (const auto& c : cases) {
        Admission rules(start, c.oneFileSystem);
        rules.onTheWalk() = c.walk;
        for (std::size_t s = 0; s < c.steps.size(); ++s) {
            const Step& step = c.steps[s];
            EXPECT_EQ(rules.admits(step.identity, step.kind), step.verdict) << c.name << ", step " << s;
        }
    }
}

TEST(Admission, ManyDirectoriesAreEachRememberedOnce) {
    // Enough for the set of entered directories to grow several times.
    Admission rules(start, false);
    for (std::uint64_t index = 10; index < 5000; ++index) {
        ASSERT_EQ(rules.admits(DirectoryIdentity{1, index}, EntryKind::directoryLink), Verdict::enter) << index;
    }
    for (std::uint64_t index = 10; index < 5000; index += 7) {
        EXPECT_EQ(rules.admits(DirectoryIdentity{1, index}, EntryKind::directoryLink), Verdict::alreadyEntered)
            << index;
    }
}

#ifndef _WIN32
namespace {

constexpr int skipped = 125;

// How many descriptors this process holds open (its own listing of them aside).
std::size_t openDescriptors() {
    std::size_t open = 0;
    std::error_code error;
    for (std::filesystem::directory_iterator entry("/proc/self/fd", error), end; !error && entry != end;
         entry.increment(error)) {
        ++open;
    }
    return open - 1;
}

}  // namespace

TEST(DescriptorBudget, AQuarterOfWhatIsFreeWithAFloorAndACeiling) {
    if (!std::filesystem::is_directory("/proc/self/fd")) GTEST_SKIP() << "no /proc here";
    // The soft limit (0: the hard one), how many of it are left free (the
    // rest held open), and the readers asked for.
    const struct {
        rlim_t limit;
        std::size_t free;
        unsigned wanted;
    } cases[] = {
        {400, 380, 8}, {400, 190, 8}, {1000, 100, 8}, {1000, 900, 2}, {200, 150, 0}, {64, 24, 8},
        {64, 13, 8},   {64, 9, 8},    {64, 7, 8},     {64, 3, 8},     {64, 1, 8},    {0, 17000, 8},
    };
    for (const auto& c : cases) {
        const int status = OrvelTest::inChildWithin(60, [&] {
            rlimit bounds{};
            getrlimit(RLIMIT_NOFILE, &bounds);
            const rlim_t limit = c.limit == 0 ? bounds.rlim_max : c.limit;
            if (limit > bounds.rlim_max || limit < c.free + 16) return skipped;
            bounds.rlim_cur = limit;
            if (setrlimit(RLIMIT_NOFILE, &bounds) != 0) return skipped;
            const std::size_t open = openDescriptors();
            if (open + c.free > limit) return skipped;
            for (std::size_t i = open + c.free; i < limit; ++i) {
                if (::open("/dev/null", O_RDONLY) < 0) return skipped;
            }
            const std::size_t expected =
                std::clamp<std::size_t>(c.free / 4, DescriptorBudget::minWalk, DescriptorBudget::maxTotal);
            const DescriptorBudget budget(c.wanted);
            if (budget.total() != expected) {
                std::fprintf(stderr, "%zu free: a budget of %zu, not %zu\n", c.free, budget.total(), expected);
                return 1;
            }
            // Each reader takes one while it reads, beside the walk's own least.
            const std::size_t readers = std::min<std::size_t>(c.wanted, (expected - DescriptorBudget::minWalk) / 2);
            if (budget.readers() != readers) {
                std::fprintf(stderr, "%zu free: %u readers, not %zu\n", c.free, budget.readers(), readers);
                return 2;
            }
            return 0;
        });
        if (status == skipped) {
            std::printf("not tried here: %zu free of a limit of %llu\n", c.free,
                        static_cast<unsigned long long>(c.limit));
            continue;
        }
        EXPECT_EQ(status, 0) << "limit " << c.limit << ", " << c.free << " free";
    }
}

TEST(DescriptorBudget, SearchesAtTheSameTimeShareTheFirstOnesBudget) {
    const int status = OrvelTest::inChildWithin(60, [&] {
        rlimit bounds{};
        getrlimit(RLIMIT_NOFILE, &bounds);
        bounds.rlim_cur = std::min<rlim_t>(400, bounds.rlim_max);
        if (setrlimit(RLIMIT_NOFILE, &bounds) != 0) return skipped;
        const DescriptorBudget first(0);
        std::vector<int> held;
        for (int i = 0; i < 200; ++i) held.push_back(open("/dev/null", O_RDONLY));
        const DescriptorBudget second(0);
        if (second.total() != first.total()) return 1;
        for (const int fd : held) close(fd);
        return 0;
    });
    ASSERT_NE(status, skipped);
    EXPECT_EQ(status, 0);
}
#endif

namespace {

// A directory "p" of `count` subdirectories "c<i>", each holding the file
// "f<i>" and, where `beneath`, the subdirectories "d0" and "d1" with a file each.
void makeChildren(TempTree& tree, int count, bool beneath = false) {
    for (int i = 0; i < count; ++i) {
        const std::string child = "p/c" + std::to_string(i);
        tree.file(child + "/f" + std::to_string(i));
        if (!beneath) continue;
        for (const char* below : {"d0", "d1"}) tree.file(child + "/" + below + "/g");
    }
}

// The names of a listing, in order.
std::vector<std::string> namesOf(const DirectoryListing& listing) {
    std::vector<std::string> names;
    for (std::size_t i = 0; i < listing.size(); ++i) names.emplace_back(listing.name(i));
    return OrvelTest::sorted(names);
}

// Asks `readAhead` for the children c<first> ... c<first + count - 1> of `parent`.
std::vector<ReadAhead::Ticket> requestChildren(ReadAhead& readAhead, const OpenListing& parent, int first, int count,
                                               int levelsBeneath = 0) {
    std::vector<std::string> names;
    std::vector<std::string> paths;
    for (int i = first; i < first + count; ++i) {
        names.push_back("c" + std::to_string(i));
        paths.push_back(parent.listing().path() + "/" + names.back());
    }
    std::vector<ReadAhead::Ticket> tickets(static_cast<std::size_t>(count));
    readAhead.request(
        parent.sharedDirectory(), ReadAhead::Place{}, tickets.size(), levelsBeneath,
        [&](std::size_t i) -> const std::string& { return names[i]; },
        [&](std::size_t i) -> const std::string& { return paths[i]; },
        [&](std::size_t i) { return static_cast<std::uint32_t>(first + static_cast<int>(i)); },
        [](std::size_t) { return FileSys::Platform::LastLink::refuse; },
        [&](std::size_t i) -> ReadAhead::Ticket& { return tickets[i]; });
    return tickets;
}

// Takes `ticket`, the request for c<i>: what a reader read is that directory
// whole; else the walk would read it itself. True where a reader read it.
bool takeChild(ReadAhead& readAhead, ReadAhead::Ticket ticket, int i, ReadAhead::BeneathTickets& beneath) {
    OpenListing taken;
    if (!readAhead.take(ticket, taken, beneath)) return false;
    const DirectoryListing& into = taken.listing();
    EXPECT_TRUE(into.good()) << i;
    EXPECT_TRUE(into.path().size() > 3 && into.path().substr(into.path().rfind('/') + 1) == "c" + std::to_string(i))
        << into.path();
    const std::vector<std::string> names = namesOf(into);
    EXPECT_NE(std::find(names.begin(), names.end(), "f" + std::to_string(i)), names.end()) << i;
    return true;
}

}  // namespace

TEST(ReadAheadRequests, WhatIsTakenIsWhatWasAskedForWhetherAReaderOrTheWalkReadIt) {
    // Taken at once, while the readers read: each take gives the listing a
    // reader read, or leaves it to the walk; never another's, never half.
    TempTree tree;
    makeChildren(tree, 64);
    const std::size_t before = OpenListing::openDirectories();
    std::size_t delivered = 0;
    // Twenty runs that take at once, then, until a reader has delivered,
    // runs that give the readers a while first (a busy machine may not have
    // scheduled them in the first twenty): a run where no reader ran checks
    // nothing of what readers deliver.
    for (int run = 0; run < 20 || (delivered == 0 && run < 40); ++run) {
        const DescriptorBudget budget(4);
        ReadAhead readAhead(budget.readers(), budget);
        ASSERT_TRUE(readAhead.active());
        OpenListing parent = OpenListing::read(tree.path("p"));
        // Half the runs from the parent held open, half by path.
        if (run % 2 == 1) parent.release();
        const std::vector<ReadAhead::Ticket> tickets = requestChildren(readAhead, parent, 0, 64);
        if (run >= 20) std::this_thread::sleep_for(std::chrono::milliseconds(10 * (run - 19)));
        std::size_t taken = 0;
        for (int i = 0; i < 64; ++i) {
            ReadAhead::BeneathTickets beneath;
            taken += takeChild(readAhead, tickets[static_cast<std::size_t>(i)], i, beneath) ? 1 : 0;
            EXPECT_TRUE(beneath.empty());
        }
        EXPECT_EQ(readAhead.delivered(), taken);
        delivered += taken;
        EXPECT_EQ(readAhead.room(), ReadAhead::window);
    }
    EXPECT_EQ(OpenListing::openDirectories(), before) << "a directory stayed open";
    EXPECT_GT(delivered, 0u) << "no reader delivered";
}

TEST(ReadAheadRequests, DroppedRequestsAndThoseBeneathThemLeaveNothingOpen) {
    TempTree tree;
    makeChildren(tree, 32, true);
    const std::size_t before = OpenListing::openDirectories();
    for (int run = 0; run < 20; ++run) {
        {
            const DescriptorBudget budget(4);
            ReadAhead readAhead(budget.readers(), budget);
            ReadAhead::Beneath everywhere;
            everywhere.everySubdirectory = true;
            readAhead.lookBeneath(everywhere);
            OpenListing parent = OpenListing::read(tree.path("p"));
            std::vector<ReadAhead::Ticket> tickets = requestChildren(readAhead, parent, 0, 32, -1);
            // Readers may have asked beneath some already.
            EXPECT_LE(readAhead.room(), ReadAhead::window - 32);
            // Every third dropped, the others taken, with what was asked
            // beneath them taken or dropped in turn; a null ticket is nothing.
            ReadAhead::BeneathTickets none;
            EXPECT_FALSE(readAhead.take(nullptr, parent, none));
            readAhead.drop(ReadAhead::Ticket{nullptr});
            for (int i = 0; i < 32; ++i) {
                const ReadAhead::Ticket ticket = tickets[static_cast<std::size_t>(i)];
                if (i % 3 == 0) {
                    readAhead.drop(ticket);
                    continue;
                }
                ReadAhead::BeneathTickets beneath;
                if (!takeChild(readAhead, ticket, i, beneath)) continue;
                for (const auto& [index, below] : beneath) {
                    EXPECT_LT(index, 3u);  // d0, d1 or f<i> is at 0, 1 or 2
                    if (i % 2 == 0) {
                        OpenListing into;
                        ReadAhead::BeneathTickets deeper;
                        if (readAhead.take(below, into, deeper)) {
                            EXPECT_EQ(namesOf(into.listing()), std::vector<std::string>{"g"});
                            EXPECT_TRUE(deeper.empty());
                        }
                    } else {
                        readAhead.drop(below);
                    }
                }
            }
            // Nothing is outstanding once each was taken or dropped (a reader
            // still reading one that was dropped accounts for what it asked
            // beneath it as it finishes).
            bool accounted = readAhead.room() == ReadAhead::window;
            for (int wait = 0; wait < 10000 && !accounted; ++wait) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
                accounted = readAhead.room() == ReadAhead::window;
            }
            EXPECT_TRUE(accounted) << "run " << run << ": " << ReadAhead::window - readAhead.room() << " outstanding";
            // A run of requests left outstanding goes with the readers.
            tickets = requestChildren(readAhead, parent, 0, 8, -1);
        }
        EXPECT_EQ(OpenListing::openDirectories(), before) << "a directory stayed open, run " << run;
    }
}

#ifdef __linux__
namespace {

// Sees the directories of `paths` opened, whoever opens them.
class OpenWatch {
public:
    explicit OpenWatch(const std::vector<std::string>& paths) : fd_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
        for (const std::string& path : paths) {
            if (fd_ >= 0) watches_.push_back(inotify_add_watch(fd_, path.c_str(), IN_OPEN));
        }
    }
    ~OpenWatch() {
        if (fd_ >= 0) close(fd_);
    }
    OpenWatch(const OpenWatch&) = delete;
    OpenWatch& operator=(const OpenWatch&) = delete;
    bool valid() const { return fd_ >= 0 && std::find(watches_.begin(), watches_.end(), -1) == watches_.end(); }
    /// Whether every one was opened within `milliseconds` in all.
    bool allOpened(int milliseconds) {
        std::vector<int> waiting = watches_;
        for (int waited = 0; !waiting.empty() && waited < milliseconds; waited += 10) {
            pollfd ready{fd_, POLLIN, 0};
            if (poll(&ready, 1, 10) <= 0) continue;
            alignas(inotify_event) char buffer[4096];
            for (ssize_t got; (got = read(fd_, buffer, sizeof buffer)) > 0;) {
                for (ssize_t at = 0; at < got;) {
                    const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                    waiting.erase(std::remove(waiting.begin(), waiting.end(), event->wd), waiting.end());
                    at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
                }
            }
        }
        return waiting.empty();
    }

private:
    int fd_;
    std::vector<int> watches_;
};

}  // namespace

TEST(ReadAheadRequests, WhatAReaderOpenedIsTakenFromIt) {
    // Once a reader has opened a directory it reads it: the walk waits for
    // it rather than reading it again, and takes what it read.
    TempTree tree;
    makeChildren(tree, 16);
    std::vector<std::string> paths;
    for (int i = 0; i < 16; ++i) paths.push_back(tree.path("p/c" + std::to_string(i)));
    for (int run = 0; run < 5; ++run) {
        OpenWatch watch(paths);
        ASSERT_TRUE(watch.valid());
        const DescriptorBudget budget(2);
        ReadAhead readAhead(budget.readers(), budget);
        const OpenListing parent = OpenListing::read(tree.path("p"));
        const std::vector<ReadAhead::Ticket> tickets = requestChildren(readAhead, parent, 0, 16);
        ASSERT_TRUE(watch.allOpened(60000)) << "the readers did not open every directory asked for";
        for (int i = 0; i < 16; ++i) {
            ReadAhead::BeneathTickets beneath;
            EXPECT_TRUE(takeChild(readAhead, tickets[static_cast<std::size_t>(i)], i, beneath)) << i;
        }
        EXPECT_EQ(readAhead.delivered(), 16u);
    }
}

TEST(ReadAheadRequests, ATakeWhileAReaderReadsWaitsForWhatItReads) {
    // A large directory takes its reader a while: taken as soon as the
    // reader opened it, the walk waits for that read (it has a head start)
    // rather than giving it up and reading the directory again.
    TempTree tree;
    tree.dir("p/c0");
    const std::string large = tree.path("p/c0");
    for (int i = 0; i < 30000; ++i) {
        const int fd = ::open((large + "/f" + std::to_string(i)).c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0);
        close(fd);
    }
    for (int run = 0; run < 5; ++run) {
        OpenWatch watch({large});
        ASSERT_TRUE(watch.valid());
        const DescriptorBudget budget(1);
        ReadAhead readAhead(budget.readers(), budget);
        const OpenListing parent = OpenListing::read(tree.path("p"));
        const std::vector<ReadAhead::Ticket> tickets = requestChildren(readAhead, parent, 0, 1);
        ASSERT_TRUE(watch.allOpened(60000)) << "no reader opened the directory asked for";
        OpenListing into;
        ReadAhead::BeneathTickets beneath;
        ASSERT_TRUE(readAhead.take(tickets[0], into, beneath)) << "run " << run;
        EXPECT_TRUE(into.listing().good());
        EXPECT_EQ(into.listing().size(), 30000u);
        EXPECT_EQ(readAhead.delivered(), 1u);
    }
}
#endif
