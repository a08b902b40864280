#include "Velora/ZEZazuvodur/ErrorText.h"

#include <gtest/gtest.h>

#include "Velora/Exception.h"

namespace ErrorText = Velora::ZEZazuvodur::ErrorText;

TEST(ErrorText, RemovesExactlyOneTrailingLineBreak) {
    const std::pair<std::string, std::string> cases[] = {
        {"", ""}, {"\n", ""}, {"text", "text"}, {"text\n", "text"}, {"text\n\n", "text\n"}, {"a\nb", "a\nb"},
        {"text\r\n", "text\r"}};
    for (const auto& [in, out] : cases) EXPECT_EQ(ErrorText::chomp(in), out) << in;
}

TEST(ErrorText, CurrentIsTheHandledErrorsTextWithoutItsLineEnd) {
    try {
        throw Velora::PlainError("The lock is gone.\n");
    } catch (...) {
        EXPECT_EQ(ErrorText::current(), "The lock is gone.");
    }
}

TEST(ErrorText, ASentenceGetsOnePeriodAtMost) {
    const std::pair<std::string, std::string> cases[] = {
        {"", "."},           {"refused", "refused."}, {"refused.", "refused."}, {"refused!", "refused!"},
        {"why?", "why?"},    {"a. b", "a. b."},       {"dots..", "dots.."},     {"line\n", "line\n."}};
    for (const auto& [in, out] : cases) EXPECT_EQ(ErrorText::sentence(in), out) << in;
}
