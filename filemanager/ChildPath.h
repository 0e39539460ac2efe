// SPDX-License-Identifier: MIT
#pragma once
// The full path of a directory's entry, as the walk hands it to the hooks.
#include <string>

namespace FileManager {

/// `parent`'s full path, the platform's separator (unless `parent` ends in
/// one, as a root does) and `name`, into `path`; resolved again where the name
/// would not leave a resolved path ("..", a separator, a trailing dot).
void joinChildPath(const std::string& parent, const std::string& name, std::string& path);

}  // namespace FileManager
