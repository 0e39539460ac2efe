// SPDX-License-Identifier: MIT
#pragma once
// The one engine that opens, holds, lets go of and reaches again the
// directories of a descent: the walk's (filemanager/Descent) and the removal
// of a tree (detail/TreeRemoval) are both made on it. Beside it only the
// walk's readers open a directory from a held parent (detail/OpenListing, on
// other threads, from a parent the engine shares with them); what they hold
// the engine holds once the walk takes it. Internal: not installed. The rules it
// keeps for every user, and where:
//
// - No link is followed that the user refuses: a directory is opened from
//   its parent with no link followed in its last component where the user
//   asks (`enter` with `LastLink::refuse`); a link met there is the user's
//   to take for the link it is now (the walk) or to remove itself (the
//   removal).
// - Never outside the tree: a directory is opened from its held parent
//   (`enter`). One that was let go is reached again only where what is found
//   is still the same directory, by its identity (`reach`): by the ".." of
//   what is held below it, by its names down from what is held above it, by
//   the key kept when it was let go (a Linux file handle, which reaches it
//   also under a mount that came to cover it, where the process may use it),
//   by its path; each user says which of these ways it takes (`Ways`).
// - Nothing lost for want of a descriptor: beyond the one process-wide
//   budget (detail/DescriptorBudget) the shallowest levels go first
//   (`makeRoom`), the first level stays held, and where the process runs out
//   every level but the one opened from goes, the user's own are asked to go
//   too (`Shortage`), and the open is tried again, waiting a little longer
//   each time for others to let theirs go (`enter`, `reach`, `start`).
// - Every step goes through `DescentCalls`, so that a test can put its own
//   platform under the engine (a rename between two steps, descriptors that
//   run out).
#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "filesys/DirectoryIdentity.h"
#include "filesys/detail/DescriptorBudget.h"
#include "filesys/platform/Services.h"

namespace FileSys::Detail {

/// An open directory, shared by whoever opens its entries from it.
using SharedDirectory = std::shared_ptr<Platform::OpenDirectory>;

/// The platform's single steps the engine is made of.
struct DescentCalls {
    Platform::OpenedDirectory (*open)(const Platform::OpenDirectory* parent, const std::string& name,
                                      const std::string& path, Platform::LastLink lastLink);
    Platform::DirectoryHandle (*openParent)(const Platform::OpenDirectory& child, const DirectoryIdentity& expected);
    Platform::DirectoryHandle (*openByKey)(const Platform::OpenDirectory& onSameVolume, const std::string& key,
                                           const DirectoryIdentity& expected);
    std::string (*keyOf)(const Platform::OpenDirectory& directory);
    /// How many directories are open in the process now.
    std::size_t (*openCount)();
    /// Waits before the next try of an open that ran out of descriptors.
    void (*wait)(std::chrono::milliseconds time);
};

/// The system's own steps.
ORVEL_FILESYS_EXPORT const DescentCalls& systemDescentCalls();

/// The directories of one descent, by depth (0: the first, held throughout).
class ORVEL_FILESYS_EXPORT HeldDirectories {
public:
    /// The ways a level let go may be reached again, each checked by identity.
    struct Ways {
        bool key = true;   ///< the key kept when it was let go
        bool path = true;  ///< its path, resolved whole
    };
    /// What the user lets go of where the process has run out of descriptors
    /// (the walk's readers), and its context.
    struct Shortage {
        void (*release)(void* context) = nullptr;
        void* context = nullptr;
    };
    /// Where a directory let go is closed (the walk hands it to a reader,
    /// where a close costs its own thread as much as a read); by default here.
    struct Closer {
        void (*close)(void* context, SharedDirectory directory) = nullptr;
        void* context = nullptr;
    };
    /// How a level let go came back: held again; gone (a name on the way
    /// down is no longer there); or lost (something else stands there now).
    enum class Reached { held, vanished, lost };

    struct Level {
        SharedDirectory held;  ///< null while let go
        std::optional<DirectoryIdentity> identity;
        std::string name;  ///< in the level above
        std::string path;
        std::string key;  ///< kept when it was let go to be reached again
    };

    /// Held levels beyond the budget go, but the first and `least` levels held at most.
    HeldDirectories(const DescriptorBudget& budget, std::size_t least, Ways ways,
                    const DescentCalls& calls = systemDescentCalls());
    void setShortage(Shortage shortage) { shortage_ = shortage; }
    void setCloser(Closer closer) { closer_ = closer; }

    /// Opens the first level, at `path` (where that is too long for the
    /// system at once: `given`), retrying where descriptors ran out.
    Platform::OpenedDirectory start(const std::string& path, const std::string& given, Platform::LastLink lastLink);
    /// Takes `opened` (the user's own first open) as the first level.
    void startWith(Platform::OpenedDirectory& opened, const std::string& path);

    /// Opens the entry `name` (full path `path`) of the level at `depth` into
    /// depth + 1, the levels below dropped: the level at `depth` reached
    /// again first where it was let go. Where the process runs out of
    /// descriptors, every other level but the first goes and it is tried
    /// again. `hold`: the child is kept as a level, else only given back.
    Platform::OpenedDirectory enter(std::size_t depth, const std::string& name, const std::string& path,
                                    Platform::LastLink lastLink, bool hold = true);
    /// Holds `opened` as the level below `depth` (the user opened it itself, or a reader did).
    void adopt(std::size_t depth, SharedDirectory opened, const std::optional<DirectoryIdentity>& identity,
               const std::string& name, const std::string& path);

    /// Lets the level at `depth` go; `neededAgain`: its key is kept to reach it again.
    void letGo(std::size_t depth, bool neededAgain = true);
    /// Lets the shallowest levels go (never the first, nor `depth` and below)
    /// until `room` more fit the budget; `room` as large as what is held lets
    /// everything go that may go.
    void makeRoom(std::size_t depth, std::size_t room);
    /// A step that ran out of descriptors is to be tried again (true; false
    /// once it was tried often enough): before the first retry, every level
    /// but the first and `keep` goes, and what the user holds besides; before
    /// each later one, a wait, a little longer each time, for others to let
    /// theirs go. `attempt` counts the retries, from 0.
    bool shortOfDescriptors(std::size_t keep, int attempt);
    /// Holds the level at `depth` again where it was let go, only where it is
    /// still the same directory.
    Reached reach(std::size_t depth);
    /// Drops the levels from `depth` on.
    void truncate(std::size_t depth);

    /// The number of levels.
    std::size_t size() const { return size_; }
    Level& at(std::size_t depth) { return *levels_[depth]; }
    const Level& at(std::size_t depth) const { return *levels_[depth]; }
    /// The open directory of the level at `depth`, or null while let go.
    const Platform::OpenDirectory* held(std::size_t depth) const { return levels_[depth]->held.get(); }
    /// How many levels are held now.
    std::size_t heldCount() const { return held_; }
    /// Whether what is held is within the budget (always with `least` held or fewer).
    bool withinBudget(std::size_t room = 0) const;

private:
    void hold(std::size_t depth, SharedDirectory directory);
    template <typename Open>
    Platform::OpenedDirectory retrying(std::size_t keep, Open open);
    bool reachedBy(std::size_t depth, Platform::DirectoryHandle handle);
    void letGoAllBut(std::size_t keep);

    const DescriptorBudget& budget_;
    std::size_t least_;
    Ways ways_;
    const DescentCalls& calls_;
    Shortage shortage_;
    Closer closer_;
    Level& push();

    std::vector<std::unique_ptr<Level>> levels_;  // the first size_ are the levels; the rest kept for their memory
    std::size_t size_ = 0;
    std::size_t held_ = 0;
    std::size_t lowest_ = 1;  // no level from 1 up to this one is held
};

/// How often an open that ran out of descriptors is tried again (waiting 1,
/// 2, 4 ... 256 milliseconds between: half a second at most).
inline constexpr int descriptorRetries = 9;

}  // namespace FileSys::Detail
