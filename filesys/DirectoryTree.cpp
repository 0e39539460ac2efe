// SPDX-License-Identifier: MIT
// The operations on a directory and what lies above or beneath it: making
// every missing level of a path, removing a whole tree.
#include "filesys/Directory.h"

#include <vector>

#include "filesys/detail/TreeRemoval.h"
#include "filesys/platform/Services.h"

namespace FileSys {

namespace {

using Platform::isSeparator;

// `path` without the separators at its end, unless they are all it is.
std::string withoutTrailingSeparators(std::string path) {
    while (path.size() > 1 && isSeparator(path.back())) path.pop_back();
    return path;
}

// The directory part of `path`: "" where it has none, `path` itself at a root.
std::string parentOf(const std::string& path) {
    std::size_t end = path.size();
    while (end > 0 && !isSeparator(path[end - 1])) --end;
    if (end == 0) return {};
    return withoutTrailingSeparators(path.substr(0, end));
}

TreeResult failure(const std::string& where, std::error_code reason) {
    TreeResult result;
    result.error = reason ? reason : std::make_error_code(std::errc::io_error);
    result.failedPath = where;
    return result;
}

}  // namespace

TreeResult Directory::createAll(const std::string& path) {
    if (path.empty() || path.find('\0') != std::string::npos) return failure(path, Platform::notFoundError());
    // Up from the deepest level to the first one that exists or can be made,
    // then down again, making each one below it.
    std::vector<std::string> missing;
    std::string at = withoutTrailingSeparators(path);
    // Where the parent is there, the level itself failed: something that is
    // no directory stands in the way, or the system refused. It is tried
    // again a few times first, as another creator may have made the parent
    // only just now, or the level itself.
    constexpr int tries = 3;
    for (int tried = 1;; ++tried) {
        std::error_code reason;
        if (!create(at, reason) || exists(at)) break;
        const std::string parent = parentOf(at);
        if (parent.empty() || parent == at) return failure(at, reason);
        if (exists(parent)) {
            if (tried >= tries) return failure(at, reason);
            continue;
        }
        missing.push_back(at);
        at = parent;
        tried = 0;
    }
    for (auto level = missing.rbegin(); level != missing.rend(); ++level) {
        std::error_code reason;
        if (create(*level, reason) && !exists(*level)) return failure(*level, reason);
    }
    // A level made is a directory only where one stands: under Wine a
    // device's name ("nul") is "made", and nothing stands there.
    // Where the look itself fails (an I/O error, no descriptor free), its
    // own reason is told, not that no directory stands there.
    const std::string made = withoutTrailingSeparators(path);
    Platform::clearSystemError();
    if (!exists(made)) {
        const std::error_code looked = Platform::lastSystemError();
        const bool missing = !looked || looked == std::errc::no_such_file_or_directory ||
                             looked == std::errc::not_a_directory || looked == Platform::notFoundError() ||
                             looked == Platform::notADirectoryError();
        return failure(made, missing ? Platform::notADirectoryError() : looked);
    }
    return {};
}

TreeResult Directory::removeAll(const std::string& path) { return removeAll(path, OtherFileSystems::leave); }

TreeResult Directory::removeAll(const std::string& path, OtherFileSystems other) {
    const Platform::RemovalReport report = Detail::removeTree(path, nullptr, nullptr, other == OtherFileSystems::cross);
    TreeResult result;
    result.error = report.firstError;
    result.failedPath = report.firstFailedPath;
    result.removed = report.removed;
    result.notRemoved = report.notRemoved;
    return result;
}

}  // namespace FileSys
