// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <stdexcept>

#include <orvel/filesys/Block.h>

using FileSys::Block;

namespace {

// Only std::runtime_error is caught: a std::out_of_range, which derives from std::logic_error,
// would escape and fail the test.
void expectOutOfRange(const std::function<void()>& access) {
    try {
        access();
        ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "index out of range in Block");
    }
}

}  // namespace

TEST(Block, EveryIndexIsChecked) {
    Block block(3);
    const Block& readOnly = block;
    for (std::size_t index = 0; index < 3; ++index) {
        EXPECT_EQ(block[index], '\0');
        EXPECT_EQ(readOnly[index], '\0');
    }
    expectOutOfRange([&] { block[3]; });
    expectOutOfRange([&] { (void)readOnly[3]; });
    // The cast gives the largest size_t, which a check such as index + 1 > size would wrap to 0
    // and let through.
    expectOutOfRange([&] { (void)readOnly[static_cast<std::size_t>(-1)]; });
    Block empty;
    expectOutOfRange([&] { empty[0]; });
    EXPECT_EQ(block.size(), 3u);
}

TEST(Block, WritesGoThroughTheModifiableSubscriptOnly) {
    Block block(2);
    block[1] = 'x';
    // Reading through a const Block selects the const subscript, and the char is a copy, so
    // assigning to it leaves the block unchanged for the comparison below.
    char copy = static_cast<const Block&>(block)[0];
    copy = 'y';
    EXPECT_EQ(copy, 'y');
    const char expected[] = {'\0', 'x'};
    EXPECT_EQ(block, Block(expected, expected + 2));
}

TEST(Block, EqualityNeedsTheSameSizeAndBytes) {
    Block appended;
    // Growing byte by byte must end equal to sizing at once: three zero bytes either way.
    for (int i = 0; i < 3; ++i) appended.append('\0');
    EXPECT_EQ(Block(3), appended);
    EXPECT_EQ(Block(), Block(0));
    const char text[] = "abcd";
    const Block whole(text, text + 4);
    const Block prefix(text, text + 3);
    EXPECT_NE(whole, prefix);
    EXPECT_NE(prefix, whole);
    EXPECT_TRUE(Block(text, text) == Block());
    // Both hold one byte, 'a' against 'b', so here the content alone decides.
    EXPECT_NE(Block(text, text + 1), Block(text + 1, text + 2));
}

TEST(Block, CopiesAndMovesAreValues) {
    const char text[] = "bytes";
    Block original(text, text + 5);
    Block copy = original;
    // Writing to the copy shows that the two blocks do not share storage.
    copy[0] = 'B';
    EXPECT_EQ(original[0], 'b');
    Block moved = std::move(copy);
    EXPECT_EQ(moved.size(), 5u);
    EXPECT_EQ(moved[0], 'B');
    original = moved;
    EXPECT_EQ(original, moved);
}
