// SPDX-License-Identifier: MIT
#include "filemanager/ChildPath.h"

#include <algorithm>

#include "filesys/Path.h"

namespace FileManager {
namespace {

bool isSeparator(char c) { return c == '/' || c == FileSys::Path::separator(); }

// A name that, joined to an absolute and resolved path, gives a resolved path
// again, so that resolving it once more would change nothing.
bool isPlainName(const std::string& name) {
    return name != "." && name != ".." && std::none_of(name.begin(), name.end(), isSeparator) && name.back() != '.' &&
           name.back() != ' ';
}

}  // namespace

void joinChildPath(const std::string& parent, const std::string& name, std::string& path) {
    path = parent;
    if (!isSeparator(parent.back())) path += FileSys::Path::separator();
    path += name;
    if (!isPlainName(name)) path = FileSys::Path::fullPath(path);
}

}  // namespace FileManager
