/*
 * Tests the self-test, the memory report and the run loop of stand-alone programs. The first group
 * captures stdout in this process and compares it with the module's own texts. The run tests fork
 * a child through run_standalone, because what they check happens while a process ends: reports of
 * guards still armed, end steps, flushing and the exit status. The parent then inspects the
 * child's output, errors and status.
 */
#include "Velora/BinCheck.h"
#include "Velora/BinCheck/internal.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <string>

#include "Velora/Destruct.h"
#include "Velora/Exception.h"
#include "Velora/Finally.h"
#include "Velora/Hooks.h"
#include "support/TestSupport.h"

namespace {
// The type is registered during static initialisation, before a test runs, so forked children
// inherit it and can throw it by name.
const bool test_type_registered = (Velora::Exception::register_type("Test::Escaped", ""), true);
}  // namespace

namespace B = Velora::BinCheck;
using Velora::Finally;

TEST(BinCheck, SelfTestChecksTheRuntimeVersion) {
    EXPECT_EQ(B::runtime_version(), B::EXPECTED_RUNTIME_VERSION);
    testing::internal::CaptureStdout();
    B::detail::check_runtime(B::EXPECTED_RUNTIME_VERSION);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), B::SELF_TEST_OK_TEXT);

    testing::internal::CaptureStdout();
    try {
        // A version that differs from the expected one. The wrong version goes to stdout, while
        // the exception carries only the general failure text.
        B::detail::check_runtime("5.041");
        ADD_FAILURE() << "no error";
    } catch (const Velora::PlainError& e) {
        EXPECT_EQ(std::string(e.what()), B::SELF_TEST_FAILED_TEXT);
    }
    // The capture is read after the try block, so it is ended whether or not the error came.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), std::string(B::WRONG_RUNTIME_TEXT) + "5.041\n");
}

TEST(BinCheck, SelfTestFailsOnEachModuleNeverRegistered) {
    testing::internal::CaptureStdout();
    B::detail::check_modules({});
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");

    testing::internal::CaptureStdout();
    // Both names must be printed before the error is raised: a check that stopped at the first
    // missing module would hide the second.
    EXPECT_THROW(B::detail::check_modules({"Velora::A", "Velora::B"}), Velora::PlainError);
    std::string lead(B::MODULE_MISSING_TEXT);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), lead + "Velora::A\n" + lead + "Velora::B\n");
}

TEST(BinCheck, MemoryReportPrintsOneLinePerMatchingStatusLine) {
    VeloraTest::ScratchDir dir;
    // Four lines test the match. VmPeak is ignored, "VmRSS: none" has no number and prints
    // nothing, and the last line shows that the label may stand inside a line and that only the
    // first number, 77, is taken.
    VeloraTest::write_file(dir / "status",
                           "Name:\tx\nVmPeak:\t  9000 kB\nVmRSS:\t    1234 kB\nVmRSS: none\n"
                           "Other VmRSS: 77 and 88\n");
    testing::internal::CaptureStdout();
    B::detail::report_memory(dir / "status");
    // A status file that cannot be read adds no output and raises nothing.
    B::detail::report_memory(dir / "missing");
    std::string line(B::MEMORY_LINE_TEXT);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), line + "1234\n" + line + "77\n");
}

namespace {
// The argument vector needs writable strings and a closing null, as main receives them, so a
// string literal cannot be used directly.
char prog_name[] = "prog";
char* no_args[] = {prog_name, nullptr};

// The stand-alone program in a forked child: its main flow is `flow`.
VeloraTest::ProgramResult run_standalone(int (*flow)()) {
    return VeloraTest::run_forked([flow] {
        Velora::Hooks::set_program_name("orbit-test");
        B::run(1, no_args, flow);
    });
}

const std::string& record_lead() {
    // The text starts at the closing bracket, so whatever precedes it in the record is not
    // compared.
    static const std::string lead = "] die [orbit-test] " + std::string(Finally::ARMED_AT_END_LEAD) + "orbit-test" +
                                    std::string(Finally::ARMED_AT_END_TEXT);
    return lead;
}
}  // namespace

// The name is looked for in the error output, so the function stays out of line and outside the
// unnamed namespace. std::exit does not unwind the stack, so the guard's destructor never runs and
// it is still armed at the end.
[[gnu::noinline]] int bincheck_test_exit_with_armed_guard() {
    Finally g([] { std::fputs("callback ran\n", stdout); });
    std::exit(3);
}

TEST(BinCheckRun, GuardOnTheStackOfAFrameThatCallsExitIsReported) {
    auto r = run_standalone(bincheck_test_exit_with_armed_guard);
    EXPECT_EQ(r.exit_status, 3);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find(record_lead()), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("bincheck_test_exit_with_armed_guard"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("callback ran"), std::string::npos);
}

TEST(BinCheckRun, GuardsInStaticStorageAreReportedOnReturnAndOnExit) {
    for (bool call_exit : {false, true}) {
        // Set before the fork, so the child gets its copy. The guard below is built only in the
        // child, which gives each round a fresh one.
        static bool exit_in_flow;
        exit_in_flow = call_exit;
        auto r = run_standalone([] {
            static Finally g([] { std::fputs("callback ran\n", stdout); });
            if (exit_in_flow) std::exit(4);
            return 6;
        });
        EXPECT_EQ(r.exit_status, call_exit ? 4 : 6);
        EXPECT_EQ(r.out, "");
        EXPECT_NE(r.err.find(record_lead()), std::string::npos) << r.err;
        // Reported once.
        EXPECT_EQ(r.err.find(record_lead(), r.err.find(record_lead()) + 1), std::string::npos) << r.err;
    }
}

TEST(BinCheckRun, EndOfProcessOrderAndCleanFlow) {
    auto r = run_standalone([] {
        // A released guard and a guard that runs normally leave no record.
        { Finally g([] { std::fputs("released\n", stdout); }); }
        // A skipped guard is disarmed: it neither runs its callback nor counts as armed when the
        // process ends.
        Finally skipped([] { std::fputs("never\n", stdout); });
        skipped.skip();
        Velora::Destruct::at_process_end([] {
            std::printf("end step, in destruction: %d\n", Velora::Destruct::in_global_destruction());
        });
        std::printf("flow, in destruction: %d\n", Velora::Destruct::in_global_destruction());
        // Buffered output is flushed at the end.
        std::fputs("unflushed", stdout);
        return 0;
    });
    EXPECT_EQ(r.exit_status, 0);
    // The end step was registered before the flow's line was printed but runs after the flow
    // returns. It still sees 0, so end steps come before global destruction. "unflushed" has no
    // newline, hence the joined text.
    EXPECT_EQ(r.out, "released\nflow, in destruction: 0\nunflushedend step, in destruction: 0\n");
    EXPECT_EQ(r.err, "");
}

TEST(BinCheckRun, SignalsIgnoredAndEscapedErrorsEndWithStatus255) {
    auto r = run_standalone([] {
        ::raise(SIGPIPE);
        ::raise(SIGFPE);
        throw Velora::Exception::create_raw("Test::Escaped", "it escaped");
        // Never reached, but it gives the lambda the return type int. Without it the type would be
        // void, and the lambda would not convert to the flow's pointer type.
        return 0;
    });
    // Signal 0 means the child ended by exiting, so neither raised signal killed it and the status
    // comes from the escaped error.
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.exit_status, B::ESCAPED_ERROR_STATUS);
    EXPECT_NE(r.err.find(") it escaped\n"), std::string::npos) << r.err;
}

TEST(BinCheckRun, EmbeddedInAHarnessArmedGuardsRunAtTheEnd) {
    auto r = run_standalone([] {
        // With this mark the outcome is reversed: a guard in static storage runs its callback at
        // the end and no record is written.
        Velora::Destruct::mark_embedded_in_harness();
        static Finally g([] { std::fputs("callback ran\n", stdout); });
        return 0;
    });
    EXPECT_EQ(r.exit_status, 0);
    EXPECT_EQ(r.out, "callback ran\n");
    EXPECT_EQ(r.err, "");
}
