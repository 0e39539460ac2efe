// SPDX-License-Identifier: MIT
#pragma once
#include <string_view>

namespace FileSys::Platform {

/// Matches `name` against a search pattern: "*" matches any run of characters,
/// "?" exactly one, every other byte itself (case-sensitive; "\\" is ordinary).
/// A pattern with neither "*" nor "?" names one entry, exactly ("a." matches
/// "a." alone). A pattern ending in ".*" also matches what its part before
/// ".*" matches, by the same rule (the ".*" may match nothing at all), so
/// "*.*" and "*.*.*" match every name, "name.*" matches "name" and "*b.*"
/// matches "a.bb". A pattern with a wildcard that ends in dots matches, as its
/// part before them, only names without a dot: "*." and "*.*." the names
/// without an extension.
bool wildcardMatch(std::string_view pattern, std::string_view name);

/// True when `pattern` holds a "*" or a "?".
bool hasWildcard(std::string_view pattern);

}  // namespace FileSys::Platform
