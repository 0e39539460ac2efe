// SPDX-License-Identifier: MIT
#include "filemanager/Walk.h"

#include <algorithm>

#include "filesys/Path.h"

namespace FileManager {
namespace {

// Directories held open at once; beyond it, subdirectories are read by path.
constexpr int heldDirectoryBudget = 256;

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

void Walk::run(const std::string& root) {
    FileSys::DirectoryListing listing = FileSys::DirectoryListing::read(root);
    if (const auto identity = listing.identity()) {
        start_ = *identity;
        entered_.insert(*identity);
    }
    visit(root, std::move(listing), 0);
    manager_.depth_ = 0;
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
        for (const std::string& name : listing.filesMatching(path, pattern)) manager_.file(name);
    }
    if (manager_.maxDepth_ < 0 || depth < manager_.maxDepth_) visitChildren(path, listing, depth);
}

void Walk::visitChildren(const std::string& path, FileSys::DirectoryListing& listing, int depth) {
    // The last subdirectory to be entered; once it is open, the parent is not needed.
    std::size_t last = listing.size();
    for (std::size_t i = listing.size(); i-- > 0;) {
        if (listing.kind(i) != FileSys::EntryKind::file) {
            last = i;
            break;
        }
    }
    bool held = listing.holdsDirectory();
    if (held) ++heldDirectories_;
    auto releaseParent = [&] {
        if (!held) return;
        listing.release();
        --heldDirectories_;
        held = false;
    };
    for (std::size_t i = 0; i <= last && i < listing.size(); ++i) {
        const FileSys::EntryKind kind = listing.kind(i);
        if (kind == FileSys::EntryKind::file) continue;
        if (kind == FileSys::EntryKind::directoryLink && !manager_.followLinks_) continue;
        const std::string name(listing.name(i));
        const std::string child = childPath(path, name);
        manager_.depth_ = depth;
        if (!manager_.enter(child)) continue;
        FileSys::DirectoryListing childListing = listing.readChild(name, child);
        if (i == last || heldDirectories_ > heldDirectoryBudget) releaseParent();
        if (!admits(childListing, kind)) continue;
        visit(child, std::move(childListing), depth + 1);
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
