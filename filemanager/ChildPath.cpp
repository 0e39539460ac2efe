// SPDX-License-Identifier: MIT
#include "filemanager/ChildPath.h"

#include "filesys/Path.h"

namespace FileManager {

// A plain name joined to an absolute and resolved path gives a resolved path
// again; any other is resolved once more.
void joinChildPath(const std::string& parent, const std::string& name, std::string& path) {
    using FileSys::Path;
    path = parent;
    if (!Path::isSeparator(parent.back())) path += Path::separator();
    path += name;
    if (!Path::isPlainName(name)) path = Path::fullPath(path);
}

}  // namespace FileManager
