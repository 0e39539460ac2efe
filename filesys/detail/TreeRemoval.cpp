// SPDX-License-Identifier: MIT
// Removing a tree as a post-order descent on the held-directory engine, as a
// careful `rm -rf` does, on both platforms, from the platform's single steps
// (platform/PosixRemove.cpp, platform/Win32Remove.cpp). The operand is
// resolved once, as the platform reads it (Windows: its full path, every
// spelling of a volume's root refused): its parent is opened (links on the
// way followed, as the system resolves them; one component at a time where
// the path is too long) and held for the whole removal, and its
// last component is taken as written, so a link there is removed itself,
// never entered. Every directory is then opened from its held parent with no
// link followed while its entries go, so that a link swapped in anywhere is
// removed, never followed, and nothing outside the tree is reached. The root
// of the system is refused by identity, and a directory on another mount is
// left (unless the caller crosses). Levels beyond the one descriptor budget
// are let go and come back through their child's "..", else their names
// down, each checked by identity, so any depth is removed with a bounded
// number of descriptors.
#include "filesys/detail/TreeRemoval.h"

#include <utility>

namespace FileSys::Detail {
namespace {

using Platform::LastLink;
using Reached = HeldDirectories::Reached;

// A directory that is not empty when its turn to go comes (something was
// made in it meanwhile, or a read of it failed) is emptied again this many
// times, then left.
constexpr int emptyingPasses = 3;
// The levels a removal holds whatever the budget.
constexpr std::size_t fewestHeld = 4;

std::error_code errorOf(std::errc error) { return std::make_error_code(error); }

bool isMissing(const std::error_code& error) { return error == std::errc::no_such_file_or_directory; }

// A subdirectory still to remove, and how often it was emptied already.
struct Pending {
    std::string name;
    int pass = 0;
    // Where directories are held by their paths alone: on a later pass, the
    // directory emptied before, which is entered again only where its name
    // still leads to it.
    std::optional<DirectoryIdentity> expected;
};

// What the removal knows of a level beside the engine's: the first is the
// operand's parent, held throughout, never emptied, never removed; the
// operand is its one pending subdirectory.
struct Work {
    int pass = 0;
    bool listed = false;
    bool lost = false;               // it could not be reached again: what stays in it stays
    std::size_t failuresBefore = 0;  // the count of entries left when it was entered
    std::error_code readError;       // why its names could not all be read, on this pass
    std::vector<Pending> subdirectories;
};

class Removal {
public:
    Removal(const std::string& operand, Platform::BeforeOpening before, void* context, bool crossFileSystems,
            const RemovalCalls& calls)
        : operand_(operand),
          before_(before),
          context_(context),
          crossFileSystems_(crossFileSystems),
          calls_(calls),
          budget_(0),
          levels_(budget_, fewestHeld, {false, false}, *calls.descent) {}

    Platform::RemovalReport run();

private:
    void fail(const std::string& where, std::error_code error) {
        ++report_.notRemoved;
        if (!report_.firstError) {
            report_.firstError = error;
            report_.firstFailedPath = where;
        }
    }
    std::string childPath(const std::string& name) const {
        const std::string& path = levels_.at(top()).path;
        return path.empty() || Platform::isSeparator(path.back()) ? path + name : path + Platform::pathSeparator + name;
    }
    std::size_t top() const { return levels_.size() - 1; }
    bool holdParent(const std::string& parent, const std::string& last);
    bool admit(const Platform::OpenDirectory& directory, const DirectoryIdentity& identity, const std::string& where);
    void empty();
    void descend(const Pending& pending);
    void leave();

    std::string operand_;
    Platform::RemovalOperand resolved_;
    Platform::BeforeOpening before_;
    void* context_;
    bool crossFileSystems_;
    const RemovalCalls& calls_;
    DescriptorBudget budget_;
    HeldDirectories levels_;
    std::vector<Work> work_;
    std::vector<Platform::NamedEntry> names_;  // reused by every read
    std::optional<DirectoryIdentity> root_;    // of "/", which is never entered
    DirectoryIdentity startVolume_{};          // the operand's, once entered
    std::optional<std::uint64_t> startMount_;
    Platform::RemovalReport report_;
};

Platform::RemovalReport Removal::run() {
    // The operand as its parent and its last component, as the platform
    // reads it; a root and a last component "." or ".." are refused.
    resolved_ = Platform::removalOperand(operand_);
    if (resolved_.refused) {
        fail(operand_, resolved_.refused);
        return report_;
    }
    root_ = Platform::directoryIdentity("/");
    if (!holdParent(resolved_.parent, resolved_.name)) return report_;
    while (levels_.size() > 1 || !work_.back().subdirectories.empty()) {
        if (!work_.back().listed) empty();
        if (work_.back().subdirectories.empty()) {
            leave();
            continue;
        }
        Pending next = std::move(work_.back().subdirectories.back());
        work_.back().subdirectories.pop_back();
        descend(next);
    }
    return report_;
}

// Holds the operand's parent, `parent` ("" for the current directory), with
// the operand `last` as its one subdirectory to remove.
bool Removal::holdParent(const std::string& parent, const std::string& last) {
    Platform::OpenedDirectory opened = Platform::openToSearch(parent);
    for (int attempt = 0; attempt < descriptorRetries && Platform::outOfDescriptors(opened.error); ++attempt) {
        calls_.descent->wait(std::chrono::milliseconds(1 << attempt));
        opened = Platform::openToSearch(parent);
    }
    if (opened.error) {
        // Nothing at the operand, when its parent is not there.
        if (!isMissing(opened.error)) fail(operand_, opened.error);
        return false;
    }
    levels_.startWith(opened, parent);
    Work work;
    work.listed = true;
    work.subdirectories.push_back({last, 0, std::nullopt});
    work_.push_back(std::move(work));
    return true;
}

// Whether the directory just opened at `where` is to be emptied: never the
// root of the system (reached through the operand's parent or a bind mount
// below it), nor another file system mounted below the operand.
bool Removal::admit(const Platform::OpenDirectory& directory, const DirectoryIdentity& identity,
                    const std::string& where) {
    if (root_ && identity == *root_) {
        fail(where, errorOf(std::errc::invalid_argument));
        return false;
    }
    const std::optional<std::uint64_t> mount = Platform::mountOf(directory);
    if (levels_.size() == 2) {
        startVolume_ = identity;
        startMount_ = mount;
        return true;
    }
    if (!crossFileSystems_ &&
        (identity.volume != startVolume_.volume || (mount && startMount_ && *mount != *startMount_))) {
        fail(where, errorOf(std::errc::cross_device_link));  // left with all it holds
        return false;
    }
    return true;
}

// Removes every entry of the deepest level but its subdirectories, which it notes.
void Removal::empty() {
    Work& work = work_.back();
    work.listed = true;
    const Platform::OpenDirectory& directory = *levels_.held(top());
    // A read that fails is not yet a failure: the level is read again on its
    // next pass, and only what stays at the end counts.
    work.readError = calls_.readNames(directory, names_);
    for (int attempt = 0; Platform::outOfDescriptors(work.readError) && levels_.shortOfDescriptors(top(), attempt);
         ++attempt) {
        work.readError = calls_.readNames(directory, names_);
    }
    for (const Platform::NamedEntry& entry : names_) {
        if (entry.kind == EntryKind::directory) {
            work.subdirectories.push_back({entry.name, 0, std::nullopt});
            continue;
        }
        const std::error_code error = Platform::removeEntryAt(directory, entry.name, false);
        if (!error) {
            ++report_.removed;
            continue;
        }
        // A directory whose type the listing did not tell (or a file that
        // became one) is removed as a directory.
        std::error_code ignored;
        const auto status = error == std::errc::is_a_directory || error == std::errc::operation_not_permitted
                                ? Platform::entryStatus(directory, entry.name, ignored)
                                : std::nullopt;
        if (status && status->directory) {
            work.subdirectories.push_back({entry.name, 0, std::nullopt});
        } else if (!isMissing(error)) {
            fail(childPath(entry.name), error);
        }
    }
}

void Removal::descend(const Pending& pending) {
    const std::size_t depth = top();
    // The operand is named as the platform names it; what is below it, by
    // the path it was entered by.
    const std::string where = depth == 0 ? resolved_.named : childPath(pending.name);
    if (before_ != nullptr) before_(where, context_);
    Platform::OpenedDirectory opened =
        levels_.enter(depth, pending.name, depth == 0 ? resolved_.under : where, LastLink::refuse);
    if (!opened.error) {
        if (pending.expected && opened.status.identity != *pending.expected) {
            // Not the directory emptied before: that one has left the tree.
            levels_.truncate(depth + 1);
            return;
        }
        if (!admit(*levels_.held(depth + 1), opened.status.identity, where)) {
            levels_.truncate(depth + 1);
            return;
        }
        Work work;
        work.pass = pending.pass;
        work.failuresBefore = report_.notRemoved;
        work_.push_back(std::move(work));
        return;
    }
    const Platform::OpenDirectory& parent = *levels_.held(depth);
    const bool notADirectory = opened.error == std::errc::not_a_directory || opened.error == Platform::refusedLink;
    // A file named as a directory ("file/") is not there, as for any call;
    // a link so named goes itself.
    std::error_code looked;
    if (notADirectory && depth == 0 && resolved_.namedAsDirectory) {
        const auto status = Platform::entryStatus(parent, pending.name, looked);
        if (!status || !status->link) {
            fail(where, errorOf(std::errc::not_a_directory));
            return;
        }
    }
    // Not a directory (a file or a link, the operand itself among them, or
    // one swapped in): it goes itself, and nothing it leads to is touched.
    const std::error_code error = notADirectory ? Platform::removeEntryAt(parent, pending.name, false) : opened.error;
    if (!error) {
        ++report_.removed;
    } else if (!isMissing(error)) {
        fail(where, error);
    }
}

// The deepest level is empty (or as empty as it could be made): it goes.
void Removal::leave() {
    const std::size_t depth = top();
    Work done = std::move(work_.back());
    work_.pop_back();
    const std::string donePath = levels_.at(depth).path;
    const std::string doneName = levels_.at(depth).name;
    const DirectoryIdentity doneIdentity = *levels_.at(depth).identity;
    const bool clean = report_.notRemoved == done.failuresBefore && !done.lost;
    Work& parentWork = work_.back();
    // Its parent is held again where it was let go: from its "..", else by
    // its names down, either way only where it is still the same directory.
    const Reached reached = parentWork.lost ? Reached::lost : levels_.reach(depth - 1);
    levels_.truncate(depth);
    if (reached != Reached::held && !parentWork.lost) {
        // Gone with all it held, or no longer where the removal found it:
        // whatever its name stands for now is not touched.
        parentWork.lost = true;
        parentWork.subdirectories.clear();
        if (reached == Reached::lost)
            fail(levels_.at(depth - 1).path, errorOf(std::errc::resource_unavailable_try_again));
    }
    // Itself lost (counted then) or removed meanwhile, with all it held.
    if (done.lost || reached == Reached::vanished) return;
    if (reached == Reached::lost) {
        fail(donePath, errorOf(std::errc::resource_unavailable_try_again));
        return;
    }
    const Platform::OpenDirectory& parent = *levels_.held(depth - 1);
    if (depth == 1) {
        // The operand: removed only where its name still names the directory
        // that was emptied.
        std::error_code error;
        const auto status = Platform::entryStatus(parent, doneName, error);
        if (!status) {
            if (!isMissing(error)) fail(donePath, error);
            return;  // removed meanwhile
        }
        if (status->identity != doneIdentity) {
            fail(donePath, errorOf(std::errc::resource_unavailable_try_again));  // moved away meanwhile
            return;
        }
    }
    const std::error_code error = Platform::removeEntryAt(parent, doneName, true);
    if (!error) {
        ++report_.removed;
        return;
    }
    const bool notEmpty = error == std::errc::directory_not_empty || error == std::errc::file_exists;
    if (notEmpty && clean && done.pass + 1 < emptyingPasses) {
        // Filled meanwhile: again.
        parentWork.subdirectories.push_back(
            {doneName, done.pass + 1,
             Platform::opensFromHeldParents ? std::nullopt : std::optional<DirectoryIdentity>(doneIdentity)});
    } else if (notEmpty && done.readError) {
        fail(donePath, done.readError);  // what could not be read stayed
    } else if (!isMissing(error)) {
        fail(donePath, error);
    }
}

}  // namespace

const RemovalCalls& systemRemovalCalls() {
    // The engine's own steps, but that a directory is opened to be emptied.
    static const DescentCalls descent = [] {
        DescentCalls steps = systemDescentCalls();
        steps.open = Platform::openToEmpty;
        return steps;
    }();
    static const RemovalCalls calls{Platform::readNames, &descent};
    return calls;
}

Platform::RemovalReport removeTree(const std::string& path, Platform::BeforeOpening beforeOpening, void* context,
                                   bool crossFileSystems, const RemovalCalls& calls) {
    return Removal(path, beforeOpening, context, crossFileSystems, calls).run();
}

}  // namespace FileSys::Detail
