// SPDX-License-Identifier: MIT
#pragma once
#include <string_view>

namespace FileSys::Platform {

/// Matches `name` against a search pattern: "*" matches any run of characters,
/// "?" exactly one, every other byte itself (case-sensitive; "\\" is ordinary).
/// A pattern ending in ".*" also matches the name without that dot part, so
/// "*.*" matches every name and "name.*" matches "name".
bool wildcardMatch(std::string_view pattern, std::string_view name);

/// True when `pattern` holds a "*" or a "?".
bool hasWildcard(std::string_view pattern);

}  // namespace FileSys::Platform
