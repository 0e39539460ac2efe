// SPDX-License-Identifier: MIT
#pragma once
#include <cstddef>
#include <memory>
#include <vector>

#include <orvel/filesys/Export.h>

namespace FileSys {

/// A growable run of bytes whose every indexed access is range-checked; the
/// unit of binary reading and writing of `File`.
/// \headerfile Block.h <orvel/filesys/Block.h>
class ORVEL_FILESYS_EXPORT Block {
public:
    /// `size` bytes of value 0.
    explicit Block(std::size_t size = 0);
    /// A copy of the bytes from `first` up to, not including, `last`.
    Block(const char* first, const char* last);

    /// The number of bytes held.
    std::size_t size() const { return bytes.size(); }
    /// Adds `byte` after the last one.
    void append(char byte) { bytes.push_back(byte); }

    /// The byte at `index`; throws std::runtime_error "index out of range in
    /// Block" unless `index` < `size()`.
    ///@{
    char& operator[](std::size_t index);
    char operator[](std::size_t index) const;
    ///@}

    /// Equal when both hold the same bytes in the same order.
    ///@{
    bool operator==(const Block& other) const { return bytes == other.bytes; }
    bool operator!=(const Block& other) const { return !(*this == other); }
    ///@}

    /// The bytes themselves, for bulk transfers.
    ///@{
    const char* data() const { return bytes.data(); }
    char* data() { return bytes.data(); }
    ///@}
    /// Shortens or lengthens the block (new bytes are 0).
    void resize(std::size_t size) { bytes.resize(size); }

private:
    void checkIndex(std::size_t index) const;

    std::vector<char> bytes;
    /// Room for what a later 3.x version adds, without changing this class's
    /// size or layout: such state lives behind this pointer (null until
    /// then), shared by copies and replaced rather than changed in place.
    struct Extension;
    std::shared_ptr<const Extension> extension_;
};

}  // namespace FileSys
