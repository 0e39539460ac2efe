// SPDX-License-Identifier: MIT
#pragma once
#include <string_view>

namespace FileSys::Platform {

/// Matches `name` against a search pattern: "*" matches any run of characters,
/// "?" exactly one, every other byte itself (case-sensitive; "\\" is ordinary).
/// A pattern ending in ".*" also matches what its part before ".*" matches
/// (the ".*" may match nothing at all), so "*.*" matches every name, "name.*"
/// matches "name" and "*b.*" matches "a.bb". A pattern ending in dots matches,
/// as its part before them, only names without a dot: "*." the names without
/// an extension, "a." the name "a".
bool wildcardMatch(std::string_view pattern, std::string_view name);

/// True when `pattern` holds a "*" or a "?".
bool hasWildcard(std::string_view pattern);

}  // namespace FileSys::Platform
