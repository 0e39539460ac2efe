// SPDX-License-Identifier: MIT
#pragma once
#include <string>
#include <vector>

namespace FileSys {

/// An ordered list of strings: a manager's patterns and the result of every listing.
using StringList = std::vector<std::string>;

}  // namespace FileSys
