/*
 * Exercises the handle helpers on real descriptors: type test, identity, select-style bit masks
 * and the switch between blocking and non-blocking mode. Mode changes are confirmed by an actual
 * read on a pipe as well as by the query function.
 */
#include "Velora/FHUtils/Tiny.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <memory>

#include "Velora/Exception.h"
#include "Velora/FHUtils/Blocking.h"

using Velora::FHUtils::FileHandle;
namespace Tiny = Velora::FHUtils::Tiny;

TEST(FHUtilsTiny, IsAAreSameAndBitmask) {
    auto fh = std::make_shared<FileHandle>(::open("/dev/null", O_RDONLY | O_CLOEXEC), "/dev/null");
    EXPECT_TRUE(Tiny::is_a(Velora::Value(fh)));
    EXPECT_FALSE(Tiny::is_a(Velora::Value("/dev/null")));
    EXPECT_FALSE(Tiny::is_a(Velora::Value(3)));
    EXPECT_FALSE(Tiny::is_a(Velora::Value::map()));

    // Equal descriptors count as the same handle except for descriptor 0, where only the same
    // object matches.
    FileHandle in_a = FileHandle::borrow(0), in_b = FileHandle::borrow(0);
    EXPECT_FALSE(Tiny::are_same(in_a, in_b));
    EXPECT_TRUE(Tiny::are_same(in_a, in_a));
    FileHandle one = FileHandle::borrow(fh->fd()), two = FileHandle::borrow(fh->fd());
    EXPECT_TRUE(Tiny::are_same(one, two));
    FileHandle closed_a, closed_b;
    EXPECT_FALSE(Tiny::are_same(closed_a, closed_b));

    // Descriptor n sets bit n % 8 of byte n / 8, so 9 gives byte 1, bit 1, which is 0x02. The
    // explicit length keeps the leading NUL byte in the expected string.
    EXPECT_EQ(Tiny::to_bitmask({9}), std::string("\0\x02", 2));
    EXPECT_EQ(Tiny::to_bitmask({0, 1, 8, 17}), std::string("\x03\x01\x02", 3));
    EXPECT_EQ(Tiny::to_bitmask({}), "");
    EXPECT_EQ(Tiny::to_bitmask({*fh}), Tiny::to_bitmask({fh->fd()}));
}

TEST(FHUtilsBlocking, SwitchesModeAndRaisesOnBadHandles) {
    int p[2];
    ASSERT_EQ(::pipe(p), 0);
    FileHandle rd(p[0]), wr(p[1]);
    namespace Blocking = Velora::FHUtils::Blocking;
    EXPECT_TRUE(Blocking::is_set_to_block(rd));
    Blocking::set_non_blocking(rd);
    EXPECT_FALSE(Blocking::is_set_to_block(rd));
    char c;
    // The pipe is empty and its write end is still open, so a blocking read would hang here. Were
    // wr closed, read would return 0 instead of failing.
    EXPECT_EQ(::read(rd.fd(), &c, 1), -1);
    EXPECT_EQ(errno, EAGAIN);
    Blocking::set_blocking(rd);
    EXPECT_TRUE(Blocking::is_set_to_block(rd));
    // Each end of a pipe has its own status flags, so switching rd leaves wr alone.
    EXPECT_TRUE(Blocking::is_set_to_block(wr));
    try {
        Blocking::set_non_blocking(FileHandle());
        ADD_FAILURE() << "no error";
    } catch (const Velora::Exception::Error& e) {
        EXPECT_TRUE(e.isa("IO::FcntlError"));
        EXPECT_EQ(e.get("errno").as_int(), EBADF);
    }
}
