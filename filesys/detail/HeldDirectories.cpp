// SPDX-License-Identifier: MIT
#include "filesys/detail/HeldDirectories.h"

#include <thread>
#include <utility>

namespace FileSys::Detail {
namespace {

// Keeps the open directories of one descent as a stack of levels, closes shallow ones when
// descriptors run short and opens them again on demand. `enter` makes sure the parent level is
// open, makes room, opens the child from it and passes it to `adopt`, which pushes it as the next
// level. Opens that run out of descriptors go through `retrying`, which sheds levels and then
// waits between tries. A level's open directory is changed here through `hold` alone, so that
// `held_` and `lowest_` stay true. `start` or `startWith` must come first, because depths are not
// range-checked.
void sleepFor(std::chrono::milliseconds time) { std::this_thread::sleep_for(time); }

bool isMissing(const std::error_code& error) {
    return error == std::errc::no_such_file_or_directory || error == std::errc::not_a_directory;
}

}  // namespace

const DescentCalls& systemDescentCalls() {
    // Static, because a HeldDirectories keeps only a reference to the table it is given.
    static const DescentCalls calls{Platform::openDirectory, Platform::reopenParent,       Platform::reopenByKey,
                                    Platform::directoryKey,  Platform::openDirectoryCount, sleepFor};
    return calls;
}

HeldDirectories::HeldDirectories(const DescriptorBudget& budget, std::size_t least, Ways ways,
                                 const DescentCalls& calls)
    : budget_(budget), least_(least), ways_(ways), calls_(calls) {}

// The descent's own least passes without a look at the rest of the process. With `least_` 2, one
// held and `room` 1, the answer is true whatever else is open; with three held and a total of 100,
// it is true only while at most 99 are open.
bool HeldDirectories::withinBudget(std::size_t room) const {
    return held_ + room <= least_ || calls_.openCount() + room <= budget_.total();
}

// Replacing one open directory with another leaves `held_` as it is; only a change to or from null
// counts. A level held again below `lowest_` lowers it, or `makeRoom` would pass that level over.
// Without a closer, the old directory closes here unless someone else shares it.
void HeldDirectories::hold(std::size_t depth, SharedDirectory directory) {
    Level& level = at(depth);
    if (level.held == nullptr && directory != nullptr) ++held_;
    if (level.held != nullptr && directory == nullptr) --held_;
    if (directory != nullptr && depth > 0 && depth < lowest_) lowest_ = depth;
    SharedDirectory before = std::exchange(level.held, std::move(directory));
    if (before != nullptr && closer_.close != nullptr) closer_.close(closer_.context, std::move(before));
}

void HeldDirectories::letGo(std::size_t depth, bool neededAgain) {
    Level& level = at(depth);
    if (level.held == nullptr) return;
    // One the descent comes back to keeps its key: that reaches it even where
    // a mount comes to cover it, which no path and no ".." would.
    if (neededAgain && ways_.key && level.key.empty()) level.key = calls_.keyOf(*level.held);
    hold(depth, nullptr);
}

// Level 0 is not visited, so a `keep` of 0 lets every other level go.
void HeldDirectories::letGoAllBut(std::size_t keep) {
    for (std::size_t j = 1; j < size_; ++j) {
        if (j != keep) letGo(j);
    }
    if (shortage_.release != nullptr) shortage_.release(shortage_.context);
}

// Starts at `lowest_`, since the levels from 1 up to it are let go already. Say levels 0 to 3 are
// held, `room` is 1, `least_` 2 and 10 of 10 are open: level 1 goes, and if it closes at once 9 +
// 1 fits and level 2 stays. A `room` not below `held_` skips the early return.
void HeldDirectories::makeRoom(std::size_t depth, std::size_t room) {
    for (std::size_t j = lowest_; j < depth && j < size_ && held_ > 0; ++j) {
        if (room < held_ && withinBudget(room)) return;
        letGo(j);
        lowest_ = j + 1;
    }
}

// A new deepest level, its storage reused from an earlier one where there was one.
HeldDirectories::Level& HeldDirectories::push() {
    if (size_ == levels_.size()) levels_.push_back(std::make_unique<Level>());
    Level& level = *levels_[size_++];
    level.identity.reset();
    // `letGo` fills only an empty key, so one left from the storage's earlier use would stand for
    // the wrong directory.
    level.key.clear();
    return level;
}

void HeldDirectories::truncate(std::size_t depth) {
    while (size_ > depth) {
        // Let go while the level still counts, so that reused storage starts with nothing held. No
        // key is taken, as the descent does not come back to it.
        hold(size_ - 1, nullptr);
        --size_;
    }
}

bool HeldDirectories::shortOfDescriptors(std::size_t keep, int attempt) {
    if (attempt >= descriptorRetries) return false;
    if (attempt == 0) {
        letGoAllBut(keep);
    } else {
        // Attempt 1 waits 1 ms, attempt 2 waits 2 and attempt 8 waits 128, 255 ms in all; attempt
        // 0 frees levels instead of waiting.
        calls_.wait(std::chrono::milliseconds(1 << (attempt - 1)));
    }
    return true;
}

// Runs `open`, tried again as `shortOfDescriptors` says where the process has
// run out of descriptors.
template <typename Open>
Platform::OpenedDirectory HeldDirectories::retrying(std::size_t keep, Open open) {
    Platform::OpenedDirectory opened = open();
    // Any other error goes back at once. `open` runs afresh each time, after levels may have been
    // let go, so it may rely only on the level at `keep`, the first level or a directory it shares
    // itself.
    for (int attempt = 0; Platform::outOfDescriptors(opened.error) && shortOfDescriptors(keep, attempt); ++attempt) {
        opened = open();
    }
    return opened;
}

Platform::OpenedDirectory HeldDirectories::start(const std::string& path, const std::string& given,
                                                 Platform::LastLink lastLink) {
    truncate(0);
    Platform::OpenedDirectory opened = retrying(0, [&] {
        Platform::OpenedDirectory whole = calls_.open(nullptr, path, path, lastLink);
        if (whole.error == std::errc::filename_too_long && given != path) {
            whole = calls_.open(nullptr, given, given, lastLink);
        }
        return whole;
    });
    startWith(opened, path);
    return opened;
}

void HeldDirectories::startWith(Platform::OpenedDirectory& opened, const std::string& path) {
    truncate(0);
    lowest_ = 1;
    Level& first = push();
    first.name.clear();
    first.path = path;
    // A failed open still leaves a first level, with a path but no identity, so `reach` reports it
    // lost.
    if (opened.error) return;
    first.identity = opened.status.identity;
    hold(0, SharedDirectory(opened.handle.release(), Platform::CloseDirectory()));
}

void HeldDirectories::adopt(std::size_t depth, SharedDirectory opened, const std::optional<DirectoryIdentity>& identity,
                            const std::string& name, const std::string& path) {
    // Drops whatever lay deeper, so that the push lands exactly at `depth` + 1; the level at
    // `depth` must exist.
    truncate(depth + 1);
    Level& child = push();
    child.identity = identity;
    child.name = name;
    child.path = path;
    hold(depth + 1, std::move(opened));
}

Platform::OpenedDirectory HeldDirectories::enter(std::size_t depth, const std::string& name, const std::string& path,
                                                 Platform::LastLink lastLink, bool keep) {
    // With the deeper levels gone, `reach` below cannot use a child's ".." and has to come from
    // above, by key or by path.
    truncate(depth + 1);
    // Vanished and lost both come back to the caller as a missing directory.
    if (reach(depth) != Reached::held) {
        Platform::OpenedDirectory gone;
        gone.error = std::make_error_code(std::errc::no_such_file_or_directory);
        return gone;
    }
    if (keep) makeRoom(depth, 1);
    // `keep` is `depth`, so the parent stays open through the retries. When the child is kept, its
    // handle moves into the new level and the result carries only status and error.
    Platform::OpenedDirectory opened = retrying(depth, [&] { return calls_.open(held(depth), name, path, lastLink); });
    if (keep && !opened.error) {
        const DirectoryIdentity identity = opened.status.identity;
        adopt(depth, SharedDirectory(opened.handle.release(), Platform::CloseDirectory()), identity, name, path);
    }
    return opened;
}

bool HeldDirectories::reachedBy(std::size_t depth, Platform::DirectoryHandle handle) {
    if (handle == nullptr) return false;
    hold(depth, SharedDirectory(handle.release(), Platform::CloseDirectory()));
    return true;
}

HeldDirectories::Reached HeldDirectories::reach(std::size_t depth) {
    Level& level = at(depth);
    if (level.held != nullptr) return Reached::held;
    // Without an identity nothing found could be checked.
    if (!level.identity) return Reached::lost;
    const DirectoryIdentity& identity = *level.identity;
    makeRoom(depth, 1);
    // From the ".." of the level held below it, which reaches any depth.
    const Platform::OpenDirectory* below = depth + 1 < size_ ? held(depth + 1) : nullptr;
    if (below != nullptr && reachedBy(depth, calls_.openParent(*below, identity))) return Reached::held;
    // By its names down from the nearest level held above it, each step
    // without following a link and checked by identity.
    std::size_t above = depth;
    while (above > 0 && held(above - 1) == nullptr) --above;
    // `above` is now the shallowest level to open by name. With 0 and 1 held and 2 to 4 let go,
    // reaching 4 gives 2: level 2 is opened from 1, then 3, then 4.
    bool vanished = false;
    if (above > 0) {
        // A share of its own, because a retry may let that very level go while the next one is
        // being opened from it.
        SharedDirectory on = at(above - 1).held;
        for (std::size_t j = above; j <= depth && on != nullptr; ++j) {
            Level& step = at(j);
            Platform::OpenedDirectory opened = retrying(
                depth, [&] { return calls_.open(on.get(), step.name, step.path, Platform::LastLink::refuse); });
            vanished = isMissing(opened.error);
            on.reset();
            if (!opened.error && step.identity && opened.status.identity == *step.identity) {
                on.reset(opened.handle.release(), Platform::CloseDirectory());
                // A level on the way stays held where the budget allows: the
                // descent comes back to it next.
                if (j < depth && withinBudget(1)) hold(j, on);
            }
        }
        if (on != nullptr) {
            hold(depth, std::move(on));
            return Reached::held;
        }
        // A missing name ends the search before key and path are tried; another directory under
        // that name does not.
        if (vanished) return Reached::vanished;
    }
    // By the key kept when it was let go, through a level held on its file system.
    if (ways_.key && !level.key.empty()) {
        // Looked up again, since retries above may have let that level go. `below` serves only
        // when nothing above is held, and then no retry has run.
        const Platform::OpenDirectory* through = above > 0 ? held(above - 1) : below;
        if (through != nullptr && reachedBy(depth, calls_.openByKey(*through, level.key, identity))) {
            return Reached::held;
        }
    }
    // By its path, the last resort: a path resolves through whatever now
    // stands above it; the identity check keeps out anything else.
    if (ways_.path) {
        Platform::OpenedDirectory opened =
            retrying(depth, [&] { return calls_.open(nullptr, level.path, level.path, Platform::LastLink::follow); });
        if (!opened.error && opened.status.identity == identity) {
            hold(depth, SharedDirectory(opened.handle.release(), Platform::CloseDirectory()));
            return Reached::held;
        }
        if (isMissing(opened.error)) return Reached::vanished;
    }
    return Reached::lost;
}

}  // namespace FileSys::Detail
