#include "Velora/Carp.h"

#include <gtest/gtest.h>

#include <string>

[[gnu::noinline]] std::string carp_test_caller(std::string_view message) {
    return Velora::Carp::safe_longmess(message);
}

TEST(CarpSafeLongmess, MessageThenFramesOfTheCallersEndingWithOneLineEnd) {
    for (std::string_view message : {"something failed", "ends with a line end\n", ""}) {
        std::string trace = carp_test_caller(message);
        ASSERT_GE(trace.size(), 2u);
        EXPECT_EQ(trace.back(), '\n');
        EXPECT_NE(trace[trace.size() - 2], '\n') << trace;
        std::string first = trace.substr(0, trace.find('\n'));
        if (!message.empty()) {
            EXPECT_EQ(first + "\n", std::string(message) + (message.back() == '\n' ? "" : "\n"));
        }
        // The first frame is the function that asked; Carp's own frames are left out.
        std::size_t frames = trace.find('\t');
        ASSERT_NE(frames, std::string::npos) << trace;
        EXPECT_EQ(trace.compare(frames, 17, "\tcarp_test_caller"), 0) << trace;
        EXPECT_EQ(trace.find("Velora::Carp::"), std::string::npos) << trace;
    }
}

TEST(CarpSafeLongmess, TraceTakenEarlierRendersLater) {
    auto trace = Velora::Carp::Trace::here();
    EXPECT_FALSE(trace.empty());
    std::string text = Velora::Carp::safe_longmess(trace, "later");
    EXPECT_EQ(text.rfind("later\n\t", 0), 0u) << text;
    EXPECT_NE(text.find("TestBody"), std::string::npos) << text;
}
