// The capture takes both streams of the call and gives the descriptors back.
#include "Velora/ZEZazuvodur/Capture.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <stdexcept>

namespace {
// Identity of what a descriptor points at.
std::pair<dev_t, ino_t> identity(int fd) {
    struct stat st {};
    ::fstat(fd, &st);
    return {st.st_dev, st.st_ino};
}
}  // namespace

using Velora::ZEZazuvodur::Capture::capture_merged;

TEST(Capture, MergesBothStreamsInWriteOrderAndRestoresDescriptors) {
    auto out_before = identity(STDOUT_FILENO);
    auto err_before = identity(STDERR_FILENO);
    std::string text = capture_merged([] {
        std::fputs("one ", stdout);
        std::fflush(stdout);
        std::fputs("two ", stderr);
        ::write(STDOUT_FILENO, "three", 5);
        std::fputs(" four", stdout);  // still buffered when the call returns
    });
    EXPECT_EQ(text, "one two three four");
    EXPECT_EQ(identity(STDOUT_FILENO), out_before);
    EXPECT_EQ(identity(STDERR_FILENO), err_before);
}

TEST(Capture, RestoresDescriptorsWhenTheFunctionRaises) {
    auto out_before = identity(STDOUT_FILENO);
    EXPECT_THROW(capture_merged([] {
                     std::fputs("lost", stdout);
                     throw std::runtime_error("boom");
                 }),
                 std::runtime_error);
    EXPECT_EQ(identity(STDOUT_FILENO), out_before);
    // Nothing of the failed call leaks into the next capture.
    EXPECT_EQ(capture_merged([] { std::fputs("clean", stdout); }), "clean");
}

TEST(Capture, LeavesNoDescriptorBehind) {
    int probe = ::dup(0);
    ::close(probe);
    for (int i = 0; i < 50; ++i) capture_merged([] { std::fputs("x", stderr); });
    int after = ::dup(0);
    ::close(after);
    EXPECT_EQ(after, probe);
}
