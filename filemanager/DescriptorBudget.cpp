// SPDX-License-Identifier: MIT
#include "filemanager/DescriptorBudget.h"

#include <algorithm>

#include "filesys/DirectoryListing.h"

namespace FileManager {

DescriptorBudget DescriptorBudget::forSearch(unsigned wantedReaders) {
    // Where nothing limits descriptors (Windows), the walk keeps none open
    // anyway; the bound still holds the readers to it.
    const std::size_t free = FileSys::DirectoryListing::freeDescriptors().value_or(4 * maxTotal);
    const std::size_t total = std::clamp<std::size_t>(free / 4, minWalk, maxTotal);
    DescriptorBudget budget;
    // Each reader takes one; the walk keeps at least its least, and never
    // fewer than the readers together (holding directories saves more than a
    // reader adds when descriptors are scarce).
    budget.readers = static_cast<unsigned>(std::min<std::size_t>(wantedReaders, (total - minWalk) / 2));
    budget.walk = total - budget.readers;
    return budget;
}

}  // namespace FileManager
