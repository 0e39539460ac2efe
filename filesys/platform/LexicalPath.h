// SPDX-License-Identifier: MIT
#pragma once
#include <string>
#include <string_view>

namespace FileSys::Platform {

/// The absolute form of `path` on POSIX, resolved by text alone against the
/// absolute directory `base`: repeated "/" and "." components fold away, ".."
/// removes the component before it (and stays at "/" at the root). Links are
/// not followed and nothing need exist. A trailing "/" of `path` is kept unless
/// the result is the root. An empty `path` gives "", as it names nothing.
std::string resolveLexically(std::string_view base, std::string_view path);

}  // namespace FileSys::Platform
