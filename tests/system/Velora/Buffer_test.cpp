/*
 * Tests moving bytes from the front of one string over a range of another. The function changes
 * both strings and returns the bytes it replaced, so a table checks three results for each case.
 */
#include "Velora/Buffer.h"

#include <gtest/gtest.h>

#include "Velora/Exception.h"

using Velora::Buffer::move_bytes_from_buffer_ref_to_buffer_ref;

TEST(BufferMove, MovesTheFrontOfTheSourceOverTheTarget) {
    struct Case {
        std::string source, target;
        std::size_t count, offset;
        std::string source_after, target_after, replaced;
    } cases[] = {
        {"abcdef", "123456", 3, 0, "def", "abc456", "123"},
        {"abcdef", "123456", 2, 4, "cdef", "1234ab", "56"},
        {"abcdef", "12", 3, 1, "def", "1abc", "2"},        // target shorter: fewer replaced
        {"ab", "123456", 4, 1, "", "1ab6", "2345"},        // source shorter: all of it moves
        {"abc", "", 2, 0, "c", "ab", ""},
        {"abc", "123", 0, 3, "abc", "123", ""},
    };
    // Each case is copied, because the call changes its source and target in place.
    for (auto c : cases) {
        // The replaced range follows the count asked for, not the bytes available: with "ab",
        // count 4 and offset 1, "2345" goes out, "ab" comes in and the target shrinks to "1ab6".
        std::string replaced = move_bytes_from_buffer_ref_to_buffer_ref(c.source, c.target, c.count, c.offset);
        EXPECT_EQ(c.source, c.source_after);
        EXPECT_EQ(c.target, c.target_after);
        EXPECT_EQ(replaced, c.replaced);
    }
    EXPECT_EQ(Velora::Buffer::DEFAULT_READ_SIZE, 65536u);
}

TEST(BufferMove, AnOffsetBeyondTheTargetIsRefusedAndChangesNothing) {
    std::string source = "abc", target = "12";
    try {
        // Offset 3 is past the end of a two-byte target. An offset equal to the length is allowed,
        // as the last table case shows.
        move_bytes_from_buffer_ref_to_buffer_ref(source, target, 1, 3);
        ADD_FAILURE() << "no error";
    } catch (const Velora::Exception::Error& e) {
        EXPECT_TRUE(e.isa("InvalidParameter"));
    }
    EXPECT_EQ(source, "abc");
    EXPECT_EQ(target, "12");
}
