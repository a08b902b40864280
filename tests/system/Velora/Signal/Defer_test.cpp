/*
 * Raises real signals to check that Defer records them instead of letting them act, and that the
 * earlier dispositions return by explicit restore, by destruction or at process exit. Disposition
 * objects set the starting state; declared before the Defer they serve, they are destroyed after
 * it. Cases fork or start a fresh process where a signal must really kill, where exit itself is
 * under test, or where process-wide numbering must start untouched.
 */
#include "Velora/Signal/Defer.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "Velora/Exception.h"
#include "Velora/Hooks.h"
#include "support/Fixtures.h"

using Velora::Signal::Defer;

namespace {


// A null new action makes sigaction() a pure query, so looking changes nothing.
void (*handler_of(int signo))(int) {
    struct sigaction sa {};
    ::sigaction(signo, nullptr, &sa);
    return sa.sa_handler;
}

// Written in a handler and read by the test body, hence volatile sig_atomic_t.
volatile sig_atomic_t g_own_handler_hits = 0;
void own_handler(int) { g_own_handler_hits = g_own_handler_hits + 1; }
void other_handler(int) {}

// Sets a disposition for the test and puts the old one back at its end.
struct Disposition {
    Disposition(int s, void (*h)(int)) : signo(s) {
        struct sigaction sa {};
        sa.sa_handler = h;
        sigemptyset(&sa.sa_mask);
        ::sigaction(signo, &sa, &old);
    }
    ~Disposition() { ::sigaction(signo, &old, nullptr); }
    int signo;
    // The initializer runs before the constructor body, so what sigaction() stores here is not
    // cleared afterwards.
    struct sigaction old {};
};

// Built from Defer's own constants: the checks pin the order of the pieces and the inserted names,
// not the wording.
std::string warning(const std::string& name, const std::string& context) {
    return std::string(Defer::WARN_LEAD) + name + std::string(Defer::WARN_MIDDLE) + context +
           std::string(Defer::WARN_END);
}

}  // namespace

TEST(SignalDefer, RealSignalsAreHeldBackAndReportedInArrivalOrder) {
    VeloraTest::CapturedLog log;
    Disposition term(SIGTERM, SIG_DFL);
    {
        Defer defer({{"TERM", "USR1", "HUP", "TERM"}, "the test save"});
        // TERM was given twice but is saved once, and the names come back sorted.
        EXPECT_EQ(defer.saved_signals(), (std::vector<std::string>{"HUP", "TERM", "USR1"}));
        EXPECT_EQ(defer.original_disposition("TERM"), Defer::DEFAULT_DISPOSITION);
        EXPECT_EQ(defer.last_deferral_list_index(), -1);
        // Each would end the process; deferred, they only get recorded.
        ::raise(SIGTERM);
        ::raise(SIGUSR1);
        ::raise(SIGTERM);
        // The index is the count of arrivals minus one: three raises give 2, none gives -1.
        EXPECT_EQ(defer.last_deferral_list_index(), 2);
        EXPECT_EQ(defer.get_deferred(), (std::vector<std::string>{"TERM", "USR1", "TERM"}));
        EXPECT_EQ(log.messages(), (std::vector<std::string>{warning("TERM", "the test save"),
                                                       warning("USR1", "the test save"),
                                                       warning("TERM", "the test save")}));
        // Reading does not empty the list, and a second read adds no log record.
        EXPECT_EQ(defer.get_deferred().size(), 3u);
        EXPECT_EQ(log.records().size(), 3u) << "each arrival is warned about once";
        defer.reset_deferred();
        EXPECT_TRUE(defer.get_deferred().empty());
        EXPECT_EQ(defer.last_deferral_list_index(), -1);
        defer.restore_original_signal_handlers();
        EXPECT_TRUE(defer.saved_signals().empty());
        EXPECT_EQ(handler_of(SIGTERM), SIG_DFL);
        EXPECT_EQ(handler_of(SIGUSR1), SIG_DFL);
    }
}

TEST(SignalDefer, SignalsFromAnotherProcessAreDeliveredAfterTheRestore) {
    int ready[2], ack[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(ack), 0);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        Defer defer({{"TERM"}, "child"});
        // Pending signals of one number merge, so two quick kills could arrive as one. The child
        // therefore writes "r" only once it is ready, then waits until the index reaches 0 in the
        // first round and 1 in the second. The first "r" follows the constructor, so no TERM
        // arrives before it is held.
        for (int want = 0; want < 2; ++want) {
            (void)!::write(ready[1], "r", 1);
            while (defer.last_deferral_list_index() < want) ::usleep(1000);
        }
        bool both = defer.get_deferred() == std::vector<std::string>{"TERM", "TERM"};
        (void)!::write(ack[1], both ? "y" : "n", 1);
        defer.restore_original_signal_handlers();
        ::raise(SIGTERM);  // what the caller does after its critical section
        // Reached only if the restored SIGTERM did not kill the child; the parent would then see a
        // normal exit and fail.
        _exit(0);
    }
    char c;
    for (int i = 0; i < 2; ++i) {
        ASSERT_EQ(::read(ready[0], &c, 1), 1);
        ASSERT_EQ(::kill(child, SIGTERM), 0);
    }
    ASSERT_EQ(::read(ack[0], &c, 1), 1);
    EXPECT_EQ(c, 'y');
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
}

TEST(SignalDefer, IgnoredSignalsAreLeftAloneAndHandlersComeBack) {
    VeloraTest::CapturedLog log;
    Disposition usr2(SIGUSR2, SIG_IGN);
    Disposition usr1(SIGUSR1, own_handler);
    g_own_handler_hits = 0;
    {
        Defer defer({{"USR1", "USR2"}, "ctx"});
        // USR2 was ignored beforehand, so it is not taken over, and raising it below records
        // nothing.
        EXPECT_EQ(defer.saved_signals(), (std::vector<std::string>{"USR1"}));
        EXPECT_EQ(defer.original_disposition("USR1"), Defer::HANDLER_DISPOSITION);
        EXPECT_EQ(handler_of(SIGUSR2), SIG_IGN);
        ::raise(SIGUSR2);
        ::raise(SIGUSR1);
        EXPECT_EQ(defer.get_deferred(), (std::vector<std::string>{"USR1"}));
        EXPECT_EQ(g_own_handler_hits, 0);
    }
    // The end of the object put the caller's handler back.
    EXPECT_EQ(handler_of(SIGUSR1), own_handler);
    ::raise(SIGUSR1);
    // One hit, from the raise after the block: the USR1 held earlier was dropped, not replayed to
    // the handler.
    EXPECT_EQ(g_own_handler_hits, 1);

    // After an explicit restore the end of the object restores nothing more.
    {
        Defer defer({{"USR1"}, "ctx"});
        defer.restore_original_signal_handlers();
        Disposition later(SIGUSR1, other_handler);
        {
            // A Defer built without options holds nothing, so its end must leave other_handler in
            // place.
            Defer nothing_held;
        }
        EXPECT_EQ(handler_of(SIGUSR1), other_handler);
    }
    // `later` is destroyed before `defer` and puts own_handler back; the end of `defer` must then
    // leave it there.
    EXPECT_EQ(handler_of(SIGUSR1), own_handler);
}

TEST(SignalDefer, MisuseAndUnknownSignals) {
    Defer defer({{"HUP"}, "ctx"});
    try {
        defer.defer({{"HUP"}, "ctx"});
        ADD_FAILURE() << "no error";
    } catch (const Velora::PlainError& e) {
        std::string text = e.what();
        // rfind with position 0 tests for a prefix, so the message may go on after TWICE_END.
        EXPECT_EQ(text.rfind(std::string(Defer::TWICE_LEAD) + "HUP" + std::string(Defer::TWICE_END), 0), 0u)
            << text;
    }
    try {
        defer.defer({{"NOSUCH"}, "ctx"});
        ADD_FAILURE() << "no error";
    } catch (const Velora::Exception::Error& e) {
        EXPECT_TRUE(e.isa("InvalidParameter"));
    }
    try {
        // KILL is a real signal name, but the system refuses to change its action, so the error
        // type differs from that of an unknown name.
        defer.defer({{"KILL"}, "ctx"});
        ADD_FAILURE() << "no error";
    } catch (const Velora::Exception::Error& e) {
        EXPECT_TRUE(e.isa("SystemCall")) << e.type();
    }
    // The three failed calls neither released HUP nor added a signal.
    EXPECT_EQ(defer.saved_signals(), (std::vector<std::string>{"HUP"}));
    EXPECT_EQ(Defer::NORMALLY_DEFERRED_SIGNALS().size(), 8u);
}

TEST(SignalDefer, NestedObjectsHandOverWhenRestoredOutOfOrder) {
    VeloraTest::CapturedLog log;
    Disposition term(SIGTERM, SIG_DFL);
    // Held by pointer so that it can end before `inner`, against the usual reverse order of scope.
    auto outer = std::make_unique<Defer>(Defer::Options{{"TERM"}, "outer"});
    Defer inner({{"TERM"}, "inner"});
    ::raise(SIGTERM);
    // Only the newest holder records an arrival; the outer list stays empty.
    EXPECT_EQ(inner.get_deferred().size(), 1u);
    EXPECT_TRUE(outer->get_deferred().empty());
    outer.reset();  // ends first: the inner object keeps holding the signal
    ::raise(SIGTERM);
    EXPECT_EQ(inner.get_deferred().size(), 2u);
    // What `inner` found at its start was the outer object's handling, which has ended by now, so
    // the restore must reach back to SIG_DFL.
    inner.restore_original_signal_handlers();
    EXPECT_EQ(handler_of(SIGTERM), SIG_DFL) << "the disposition from before both objects is back";
}

TEST(SignalDefer, ClassNumbersStartAtTenAndAreSharedByAllObjects) {
    // In a fresh process, so that no other case deferred a signal first.
    auto result = VeloraTest::run_program(
        "/proc/self/exe", {"--gtest_filter=SignalDeferFreshProcess.DISABLED_Numbers", "--gtest_also_run_disabled_tests"},
        {});
    EXPECT_EQ(result.exit_status, 0) << result.out << result.err;
    // A filter that matches no test can also exit with 0, so the output must show that one test
    // ran.
    EXPECT_NE(result.out.find("[  PASSED  ] 1 test"), std::string::npos) << result.out;
}

TEST(SignalDeferFreshProcess, DISABLED_Numbers) {
    // This is the next free number, not the last one given: USR2 takes 10 and it becomes 11, then
    // HUP takes 11 and it becomes 12.
    EXPECT_EQ(Defer::MAX_OUR_SIGNAL_NUMBER(), 10);
    Defer first({{"USR2"}, "first"});
    EXPECT_EQ(Defer::OUR_SIGNAL_NUMBER("USR2"), 10);
    EXPECT_EQ(Defer::MAX_OUR_SIGNAL_NUMBER(), 11);
    first.restore_original_signal_handlers();
    // USR2 comes first in the list but keeps its 10 from the first object, even after that
    // object's restore.
    Defer second({{"USR2", "HUP"}, "second"});
    EXPECT_EQ(Defer::OUR_SIGNAL_NUMBER("HUP"), 11);
    EXPECT_EQ(Defer::OUR_SIGNAL_NUMBER("USR2"), 10);
    EXPECT_EQ(Defer::MAX_OUR_SIGNAL_NUMBER(), 12);
    EXPECT_FALSE(Defer::OUR_SIGNAL_NUMBER("TERM").has_value());
}

namespace {
// A global, because an atexit function takes no arguments.
int g_exit_report = -1;
void report_disposition_at_exit() {
    char verdict = handler_of(SIGTERM) == SIG_DFL ? 'y' : 'n';
    (void)!::write(g_exit_report, &verdict, 1);
}
}  // namespace

TEST(SignalDefer, AnObjectStillAliveAtProcessEndRestoresTheDispositions) {
    int p[2];
    ASSERT_EQ(::pipe(p), 0);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(p[0]);
        g_exit_report = p[1];
        ::signal(SIGTERM, SIG_DFL);
        // Registered before the object exists, so it runs after the object's end.
        std::atexit(report_disposition_at_exit);
        // Static, because std::exit() destroys static objects but not automatic ones.
        static Defer held({{"TERM"}, "process end"});
        // Status 2 means SIGTERM was never held, in which case a 'y' from the exit report would
        // prove nothing.
        std::exit(handler_of(SIGTERM) == SIG_DFL ? 2 : 0);
    }
    ::close(p[1]);
    // Stays '?' if the child reports nothing: with the parent's write end closed, the read then
    // returns 0 instead of waiting.
    char verdict = '?';
    EXPECT_EQ(::read(p[0], &verdict, 1), 1);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(verdict, 'y');
}
