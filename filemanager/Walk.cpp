// SPDX-License-Identifier: MIT
#include "filemanager/Walk.h"

#include <algorithm>

#include "filesys/Path.h"

namespace FileManager {
namespace {

// Directories held open at once; beyond it, subdirectories are read by path.
constexpr int heldDirectoryBudget = 256;
// How many subdirectories of one directory are asked for ahead of the walk.
constexpr std::size_t readAheadWindow = 16;

bool isSeparator(char c) { return c == '/' || c == FileSys::Path::separator(); }

// A name that, joined to an absolute and resolved path, gives a resolved path
// again, so that resolving it once more would change nothing.
bool isPlainName(const std::string& name) {
    return name != "." && name != ".." && std::none_of(name.begin(), name.end(), isSeparator) && name.back() != '.' &&
           name.back() != ' ';
}

std::string childPath(const std::string& parent, const std::string& name) {
    std::string joined = parent;
    if (!isSeparator(parent.back())) joined += FileSys::Path::separator();
    joined += name;
    return isPlainName(name) ? joined : FileSys::Path::fullPath(joined);
}

// Keeps a directory on the walk's list while its subtree is visited, also
// when a hook throws.
class OnTheWalk {
public:
    OnTheWalk(std::vector<FileSys::DirectoryIdentity>& ancestors, const std::optional<FileSys::DirectoryIdentity>& id)
        : ancestors_(ancestors), pushed_(id.has_value()) {
        if (pushed_) ancestors_.push_back(*id);
    }
    OnTheWalk(const OnTheWalk&) = delete;
    OnTheWalk& operator=(const OnTheWalk&) = delete;
    ~OnTheWalk() {
        if (pushed_) ancestors_.pop_back();
    }

private:
    std::vector<FileSys::DirectoryIdentity>& ancestors_;
    bool pushed_;
};

}  // namespace

Walk::Walk(FileMgr& manager)
    : manager_(manager),
      readAhead_(manager.readAheadThreads_ < 0 ? defaultReadAheadThreads()
                                               : static_cast<unsigned>(manager.readAheadThreads_)) {}

void Walk::run(const std::string& root) {
    FileSys::DirectoryListing listing = FileSys::DirectoryListing::read(root);
    if (const auto identity = listing.identity()) {
        start_ = *identity;
        entered_.insert(*identity);
    }
    visit(root, std::move(listing), 0);
}

void Walk::visit(const std::string& path, FileSys::DirectoryListing listing, int depth) {
    const OnTheWalk onTheWalk(ancestors_, listing.identity());
    manager_.depth_ = depth;
    manager_.dir(path);
    if (!listing.good()) {
        manager_.unreadable(path, listing.error());
        return;
    }
    for (const std::string& pattern : manager_.patterns) {
        listing.forEachFileMatching(path, pattern, [this](const std::string& name) { manager_.file(name); });
    }
    if (manager_.maxDepth_ < 0 || depth < manager_.maxDepth_) visitChildren(path, listing, depth);
}

void Walk::visitChildren(const std::string& path, FileSys::DirectoryListing& listing, int depth) {
    std::vector<std::size_t> candidates;
    for (std::size_t i = 0; i < listing.size(); ++i) {
        const FileSys::EntryKind kind = listing.kind(i);
        if (kind == FileSys::EntryKind::directory ||
            (kind == FileSys::EntryKind::directoryLink && manager_.followLinks_)) {
            candidates.push_back(i);
        }
    }
    std::vector<std::string> names;
    std::vector<std::string> paths;
    names.reserve(candidates.size());
    paths.reserve(candidates.size());
    for (const std::size_t i : candidates) {
        names.emplace_back(listing.name(i));
        paths.push_back(childPath(path, names.back()));
    }

    bool held = listing.holdsDirectory();
    if (held) ++heldDirectories_;
    auto releaseParent = [&] {
        if (!held) return;
        listing.release();
        --heldDirectories_;
        held = false;
    };

    // Listings are read ahead only where there is more than one to read: a
    // lone subdirectory is needed at once, and reading it here is quickest.
    const bool readingAhead = readAhead_.active() && candidates.size() > 1;
    std::vector<ReadAhead::Ticket> tickets(candidates.size());
    std::size_t requested = 0;
    for (std::size_t k = 0; k < candidates.size(); ++k) {
        if (readingAhead && requested <= k) {
            requested = std::min(candidates.size(), k + readAheadWindow);
            readAhead_.request(listing.origin(), names, paths, k, requested, tickets);
        }
        manager_.depth_ = depth;
        if (!manager_.enter(paths[k])) {
            if (tickets[k]) readAhead_.drop(tickets[k]);
            continue;
        }
        FileSys::DirectoryListing child =
            tickets[k] ? readAhead_.take(tickets[k]) : listing.readChild(names[k], paths[k]);
        tickets[k].reset();
        if (k + 1 == candidates.size() || heldDirectories_ > heldDirectoryBudget) releaseParent();
        if (!admits(child, listing.kind(candidates[k]))) continue;
        visit(paths[k], std::move(child), depth + 1);
    }
    releaseParent();
}

bool Walk::admits(const FileSys::DirectoryListing& child, FileSys::EntryKind kind) {
    const auto identity = child.identity();
    // A directory that cannot even be opened is reported as unreadable.
    if (!identity) return true;
    if (std::find(ancestors_.begin(), ancestors_.end(), *identity) != ancestors_.end()) return false;
    if (manager_.oneFileSystem_ && identity->volume != start_.volume) return false;
    const bool first = entered_.insert(*identity).second;
    return first || kind == FileSys::EntryKind::directory;
}

}  // namespace FileManager
