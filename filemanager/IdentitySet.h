// SPDX-License-Identifier: MIT
#pragma once
// The directories a search has entered: a flat open-addressing set, one
// probe sequence in one array, no node per entry.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "filesys/DirectoryIdentity.h"

namespace FileManager {

class IdentitySet {
public:
    /// Adds `identity`; true when it was not there yet.
    bool insert(const FileSys::DirectoryIdentity& identity) {
        if ((size_ + 1) * 2 > slots_.size()) grow();
        Slot* slot = find(slots_, identity);
        if (slot->used) return false;
        *slot = {identity, true};
        ++size_;
        return true;
    }
    /// Whether `identity` was added.
    bool contains(const FileSys::DirectoryIdentity& identity) const {
        return !slots_.empty() && find(slots_, identity)->used;
    }
    std::size_t size() const { return size_; }

private:
    struct Slot {
        FileSys::DirectoryIdentity identity{};
        bool used = false;
    };

    template <typename Slots>
    static auto find(Slots& slots, const FileSys::DirectoryIdentity& identity) -> decltype(&slots[0]) {
        const std::size_t mask = slots.size() - 1;
        std::size_t at = FileSys::DirectoryIdentityHash()(identity) & mask;
        while (slots[at].used && slots[at].identity != identity) at = (at + 1) & mask;
        return &slots[at];
    }

    void grow() {
        std::vector<Slot> larger(slots_.empty() ? 64 : slots_.size() * 2);
        for (const Slot& slot : slots_) {
            if (slot.used) *find(larger, slot.identity) = slot;
        }
        slots_.swap(larger);
    }

    std::vector<Slot> slots_;
    std::size_t size_ = 0;
};

}  // namespace FileManager
