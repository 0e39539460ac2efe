// SPDX-License-Identifier: MIT
// Removing a tree where every directory is opened by its path (Windows): the
// platform's own removal, which holds each directory by a handle that lets
// nobody rename or remove it meanwhile. There is no held parent to open
// from and no descriptor limit to let levels go for, so nothing of the
// held-directory engine's way back applies.
#include "filesys/detail/TreeRemoval.h"

namespace FileSys::Detail {

const RemovalCalls& systemRemovalCalls() {
    static const RemovalCalls calls{nullptr, &systemDescentCalls()};
    return calls;
}

Platform::RemovalReport removeTree(const std::string& path, Platform::BeforeOpening beforeOpening, void* context,
                                   bool crossFileSystems, const RemovalCalls&) {
    return Platform::removeTree(path, beforeOpening, context, crossFileSystems);
}

}  // namespace FileSys::Detail
