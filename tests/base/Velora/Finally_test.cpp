/*
 * Pins down when a Finally guard runs its callbacks and when it must not: at scope exit, during
 * unwinding, after skip or a move, in a forked child and in the end phase. The fixture cases
 * capture the log, since a callback that throws surfaces there as a warning and not as an
 * exception. The end-phase cases run in a forked process and report through its exit status and
 * error output, so the test process itself never enters that phase.
 */
#include "Velora/Finally.h"

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Velora/Destruct.h"
#include "Velora/Exception.h"
#include "Velora/Hooks.h"
#include "support/Fixtures.h"

namespace {
// The comma drops the call's result and yields true, so the type is registered during static
// initialization, before a test creates an error of it.
const bool test_type_registered = (Velora::Exception::register_type("Test::Guard", ""), true);
}  // namespace

using Velora::Finally;

namespace {

class FinallyTest : public ::testing::Test {
protected:
    VeloraTest::CapturedLog log;
};

}  // namespace

TEST_F(FinallyTest, RunsFirstInFirstOutOnScopeExitAndOnError) {
    std::string order;
    {
        Finally g([&] { order += "A"; }, [&] { order += "B"; });
        EXPECT_TRUE(g.armed());
    }
    EXPECT_EQ(order, "AB");
    order.clear();
    try {
        Finally g([&] { order += "A"; });
        throw Velora::PlainError("boom");
    } catch (const Velora::PlainError&) {
        // Unwinding destroys the guard before the handler body starts, hence "A" ahead of
        // "caught".
        order += "caught";
    }
    EXPECT_EQ(order, "Acaught");
    EXPECT_TRUE(log.records().empty());
}

TEST_F(FinallyTest, FailingCallbackWarnsAndTheOthersStillRun) {
    std::string order;
    {
        Finally g([&] { throw Velora::Exception::create_raw("Test::Guard", "A failed"); },
                  [&] { order += "B"; }, [&] { throw Velora::PlainError("C failed"); },
                  Finally::Callback{}, [&] { order += "D"; });
    }
    EXPECT_EQ(order, "BD");
    // Five callbacks, two records: the empty one is passed over without a warning.
    ASSERT_EQ(log.records().size(), 2u);
    EXPECT_EQ(log.records()[0].level, "warn");
    EXPECT_NE(log.records()[0].message.find("A failed"), std::string::npos);
    EXPECT_EQ(log.records()[1].message, "C failed");
}

TEST_F(FinallyTest, SkipDisarmsAndAddRearms) {
    std::string order;
    {
        Finally g([&] { order += "A"; }, [&] { order += "B"; });
        auto pending = g.skip();
        EXPECT_FALSE(g.armed());
        ASSERT_EQ(pending.size(), 2u);
        // The callbacks now belong to the caller, who may run them in another order: "BA" here,
        // then "C" from the guard.
        pending[1]();
        pending[0]();
        EXPECT_TRUE(g.skip().empty());
        g.add([&] { order += "C"; });
        EXPECT_TRUE(g.armed());
    }
    EXPECT_EQ(order, "BAC");  // only the added callback ran at scope exit

    order.clear();
    {
        Finally g;
        // Armed does not mean non-empty: a guard made without callbacks already counts as armed.
        EXPECT_TRUE(g.armed());
        // Callbacks added while the list runs run in the same destruction.
        g.add([&] {
            order += "1";
            // Appended behind "2", which is already waiting, so the result is "123" and not "132".
            g.add([&] { order += "3"; });
        }, [&] { order += "2"; });
    }
    EXPECT_EQ(order, "123");
}

TEST_F(FinallyTest, MovedGuardRunsOnce) {
    int runs = 0;
    {
        Finally outer([&] { ++runs; });
        Finally inner(std::move(outer));
        EXPECT_FALSE(outer.armed());
        EXPECT_TRUE(inner.armed());
    }
    EXPECT_EQ(runs, 1);
}

TEST_F(FinallyTest, ForkedChildRunsNothingOfItsParent) {
    VeloraTest::ScratchDir dir;
    std::string marker = dir / "ran";
    {
        // The pid is read when the callback runs, so parent and child would leave different files.
        Finally g([&] { VeloraTest::write_file(marker + "." + std::to_string(::getpid()), "x"); });
        pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // The child's copy of the guard goes out of scope here; it must not run.
            {
                // The move forces a destruction in the child, which _exit below would otherwise
                // skip; it also shows that moving does not make the child the owner.
                Finally moved(std::move(g));
            }
            // _exit keeps the child from unwinding into the rest of the test run. Status 1 means
            // the callback ran.
            _exit(VeloraTest::file_exists(marker + "." + std::to_string(::getpid())) ? 1 : 0);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0);
    }
    EXPECT_TRUE(VeloraTest::file_exists(marker + "." + std::to_string(::getpid())));
}

TEST(Destruct, FlagsOutsideTheEndPhase) {
    EXPECT_FALSE(Velora::Destruct::in_global_destruction());
    EXPECT_FALSE(Velora::Destruct::in_dangerous_global_destruction());
}


// Out of line and outside the anonymous namespace, so the trace names it.
[[gnu::noinline]] void make_armed_guard_then_end_phase() {
    static int ran = 0;
    Finally g([] { ran = 1; });
    Velora::Destruct::detail::enter_global_destruction();
    Velora::Destruct::detail::mark_standalone_program();
    // The guard is still in scope, and _exit never destroys it, so this call alone has to deal
    // with it.
    Velora::detail::finish_live_guards();
    _exit(ran ? 3 : 0);
}

TEST(FinallyEndPhase, ArmedGuardWritesTheFatalRecordAndRunsNothing) {
    auto r = VeloraTest::run_forked([] {
        Velora::Hooks::set_program_name("guard-test");
        make_armed_guard_then_end_phase();
    });
    int status = r.exit_status;
    const std::string& err = r.err;
    EXPECT_EQ(status, 0) << err;  // the callback did not run
    std::string expect = std::string(Finally::ARMED_AT_END_LEAD) + "guard-test" +
                         std::string(Finally::ARMED_AT_END_TEXT);
    // The program name appears twice in the record: in the brackets and between the lead and the
    // text.
    EXPECT_NE(err.find("] die [guard-test] " + expect), std::string::npos) << err;
    // The creation trace names the function that made the guard.
    EXPECT_NE(err.find("make_armed_guard_then_end_phase"), std::string::npos) << err;
}

TEST(FinallyEndPhase, EmbeddedInAHarnessTheGuardStillRuns) {
    auto r = VeloraTest::run_forked([] {
        static int ran = 0;
        Finally g([] { ran = 1; });
        Velora::Destruct::mark_embedded_in_harness();
        // Called after the embedded mark, this must not make the end phase count as dangerous.
        Velora::Destruct::detail::mark_standalone_program();
        Velora::Destruct::detail::enter_global_destruction();
        // Exit codes tell the failures apart: 4 for wrong flags, 5 for a callback that did not
        // run.
        if (!Velora::Destruct::in_global_destruction() || Velora::Destruct::in_dangerous_global_destruction())
            _exit(4);
        Velora::detail::finish_live_guards();
        _exit(ran ? 0 : 5);
    });
    EXPECT_EQ(r.exit_status, 0) << r.err;
    EXPECT_EQ(r.err.find("die"), std::string::npos) << r.err;
}
