// SPDX-License-Identifier: MIT
#include "filesys/Block.h"

#include <stdexcept>

namespace FileSys {
namespace {
// Builds byte blocks and guards indexed access to them: both index operators go through one check,
// so an index equal to the size or beyond it throws before the vector is read.
constexpr char indexOutOfRange[] = "index out of range in Block";
}

Block::Block(std::size_t size) : bytes(size, '\0') {}

Block::Block(const char* first, const char* last) : bytes(first, last) {}

void Block::checkIndex(std::size_t index) const {
    if (index >= bytes.size()) throw std::runtime_error(indexOutOfRange);
}

char& Block::operator[](std::size_t index) {
    checkIndex(index);
    return bytes[index];
}

char Block::operator[](std::size_t index) const {
    checkIndex(index);
    return bytes[index];
}

}  // namespace FileSys
