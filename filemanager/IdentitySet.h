// SPDX-License-Identifier: MIT
#pragma once
// The directories a search has entered: a flat open-addressing set, one
// probe sequence in one array of identities, no node per entry. The zero
// identity marks a free slot, and is kept apart.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "filesys/DirectoryIdentity.h"

namespace FileManager {

class IdentitySet {
public:
    /// Adds `identity`; true when it was not there yet.
    bool insert(const FileSys::DirectoryIdentity& identity) {
        if (isFree(identity)) {
            const bool first = !hasZero_;
            hasZero_ = true;
            return first;
        }
        if ((size_ + 1) * 4 > slots_.size() * 3) grow();
        FileSys::DirectoryIdentity* slot = find(slots_, identity);
        if (!isFree(*slot)) return false;
        *slot = identity;
        ++size_;
        return true;
    }

private:
    static bool isFree(const FileSys::DirectoryIdentity& identity) {
        return identity.volume == 0 && identity.index == 0;
    }

    template <typename Slots>
    static auto find(Slots& slots, const FileSys::DirectoryIdentity& identity) -> decltype(&slots[0]) {
        const std::size_t mask = slots.size() - 1;
        std::size_t at = FileSys::DirectoryIdentityHash()(identity) & mask;
        while (!isFree(slots[at]) && slots[at] != identity) at = (at + 1) & mask;
        return &slots[at];
    }

    void grow() {
        std::vector<FileSys::DirectoryIdentity> larger(slots_.empty() ? 64 : slots_.size() * 2,
                                                       FileSys::DirectoryIdentity{0, 0});
        for (const FileSys::DirectoryIdentity& identity : slots_) {
            if (!isFree(identity)) *find(larger, identity) = identity;
        }
        slots_.swap(larger);
    }

    std::vector<FileSys::DirectoryIdentity> slots_;
    std::size_t size_ = 0;
    bool hasZero_ = false;
};

}  // namespace FileManager
