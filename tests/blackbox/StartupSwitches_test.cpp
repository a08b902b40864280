// The built program, run as its users run it, with each start-up switch and with none.
#include <gtest/gtest.h>

#include <string>

#include "Velora/BinCheck.h"
#include "Velora/ZEZazuvodur/Endpoint.h"
#include "support/Fixtures.h"

namespace B = Velora::BinCheck;

namespace {
VeloraTest::ProgramResult run_cgi(const std::vector<std::string>& args) {
    VeloraTest::ScratchDir root("velora-root");
    return VeloraTest::run_cgi(root.path(), {}, "", args);
}
}  // namespace

TEST(StartupSwitches, SelfTestConfirmsAndExitsZero) {
    auto r = run_cgi({std::string(B::SELF_TEST_SWITCH)});
    EXPECT_EQ(r.exit_status, 0);
    EXPECT_EQ(r.out, B::SELF_TEST_OK_TEXT);
    EXPECT_EQ(r.err, "");
}

// The self-test runs the program's whole start-up and checks that every module
// the program loads by name was registered there: a module whose registration
// is missing from the CGI's link fails it.
TEST(StartupSwitches, SelfTestFindsEveryModuleTheProgramLoadsByName) {
    auto r = run_cgi({std::string(B::SELF_TEST_SWITCH)});
    EXPECT_EQ(r.out.find(B::MODULE_MISSING_TEXT), std::string::npos) << r.out;
    EXPECT_EQ(r.exit_status, 0) << r.out << r.err;
}

TEST(StartupSwitches, MemoryReportPrintsTheResidentSizeAndExitsZero) {
    auto r = run_cgi({std::string(B::MEMORY_REPORT_SWITCH)});
    EXPECT_EQ(r.exit_status, 0);
    std::string lead(B::MEMORY_LINE_TEXT);
    ASSERT_EQ(r.out.rfind(lead, 0), 0u) << r.out;
    std::string digits = r.out.substr(lead.size());
    ASSERT_FALSE(digits.empty());
    EXPECT_EQ(digits.back(), '\n');
    digits.pop_back();
    EXPECT_EQ(digits.find_first_not_of("0123456789"), std::string::npos) << r.out;
    EXPECT_GT(std::stoll(digits), 0);
    EXPECT_EQ(r.err, "");
}

TEST(StartupSwitches, NoArgumentOrAnotherOneGoesOnToTheEndpoint) {
    // Without REMOTE_USER the caller holds no privilege: the endpoint's refusal.
    const std::string refusal(Velora::ZEZazuvodur::Endpoint::REFUSAL_HEADER_BLOCK);
    for (std::vector<std::string> args : {std::vector<std::string>{}, {"--other"}, {"bincheck"}, {"--basemem2"}}) {
        auto r = run_cgi(args);
        EXPECT_EQ(r.exit_status, 0) << (args.empty() ? "" : args[0]);
        EXPECT_EQ(r.out.rfind(refusal, 0), 0u) << r.out;
        EXPECT_NE(r.out.find(Velora::ZEZazuvodur::Endpoint::REFUSAL_REASON), std::string::npos) << r.out;
        EXPECT_EQ(r.err, "");
    }
}
