// The debug front: one shared logger, errno kept, the trace switch per call.
#include "Velora/Debug.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>

#include "Velora/Exception.h"
#include "support/Fixtures.h"

using Velora::Logger;
namespace Debug = Velora::Debug;

namespace {
class DebugTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string dir = log_path().substr(0, log_path().rfind('/'));
        for (std::size_t pos = 1; pos != std::string::npos;) {
            pos = dir.find('/', pos + 1);
            ::mkdir(dir.substr(0, pos).c_str(), 0755);
        }
        Logger::clear_singleton_stash();
        Debug::logger(Logger::create());
    }
    void TearDown() override {
        Debug::level = 0;
        Logger::ENABLE_BACKTRACE.reset();
        Logger::clear_singleton_stash();
    }
    std::string log_path() const { return root.under(Logger::STD_LOG_FILE); }
    std::string log_text() const { return VeloraTest::read_file(log_path()); }
    VeloraTest::ScratchRoot root{"debug"};
};
}  // namespace

TEST_F(DebugTest, EveryFunctionKeepsErrnoAlsoWhenItRaises) {
    struct Case {
        const char* name;
        std::function<void()> call;
        bool raises;
    } cases[] = {
        {"log_error", [] { Debug::log_error("e"); }, false},
        {"log_warn", [] { Debug::log_warn("w"); }, false},
        {"log_warn_no_backtrace", [] { Debug::log_warn_no_backtrace("w"); }, false},
        {"log_invalid", [] { Debug::log_invalid("i"); }, false},
        {"log_deprecated", [] { Debug::log_deprecated("d"); }, false},
        {"log_info", [] { Debug::log_info("i"); }, false},
        {"log_debug", [] { Debug::log_debug("d"); }, false},
        {"log_dump", [] { Debug::log_dump(Velora::Value(Velora::List{Velora::Value("x")})); }, false},
        {"log_die", [] { Debug::log_die("d"); }, true},
        {"log_panic", [] { Debug::log_panic("p"); }, true},
        {"logger", [] { Debug::logger(nullptr); }, false},
    };
    for (const Case& c : cases) {
        // The first record of a fresh logger opens the file too.
        Logger::clear_singleton_stash();
        Debug::logger(nullptr);
        ::unlink(log_path().c_str());
        Logger::clear_singleton_stash();
        Debug::logger(Logger::create());
        errno = EXDEV;
        bool raised = false;
        try {
            c.call();
        } catch (const Velora::PlainError&) {
            raised = true;
            EXPECT_EQ(errno, EXDEV) << c.name << " (while raising)";
        }
        EXPECT_EQ(raised, c.raises) << c.name;
        EXPECT_EQ(errno, EXDEV) << c.name;
    }
}

TEST_F(DebugTest, NoBacktraceIsForOneCallOnly) {
    Logger::Options traced;
    traced.backtrace = true;
    Debug::logger(Logger::create(traced));
    Debug::log_warn_no_backtrace("without trace");
    EXPECT_FALSE(Logger::ENABLE_BACKTRACE.has_value());
    Debug::log_warn("with trace");
    std::string log = log_text();
    auto without = log.find("without trace\n");
    auto with = log.find("with trace\n");
    ASSERT_NE(without, std::string::npos);
    ASSERT_NE(with, std::string::npos);
    EXPECT_EQ(log[without + 14], '[') << log;  // the next record follows at once
    EXPECT_EQ(log[with + 11], '\t') << log;    // frames follow
    // A set switch is put back as it was.
    Logger::ENABLE_BACKTRACE = true;
    Debug::log_warn_no_backtrace("again");
    EXPECT_EQ(Logger::ENABLE_BACKTRACE, std::optional<bool>(true));
}

TEST_F(DebugTest, InjectedLoggerAndDebugLevel) {
    Logger::Options pid;
    pid.log_pid = true;
    auto injected = Logger::create(pid);
    EXPECT_EQ(Debug::logger(injected).get(), injected.get());
    Debug::log_info("through the injected one");
    EXPECT_NE(log_text().find("] [" + std::to_string(::getpid()) + "] through the injected one\n"), std::string::npos);

    EXPECT_EQ(Debug::debug_level(), 0);
    EXPECT_FALSE(Debug::log_debug("not yet"));
    EXPECT_EQ(Debug::debug_level(2), 2);
    auto r = Debug::log_debug("now");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->level, Logger::DEBUG);
    EXPECT_NE(log_text().find("] debug ["), std::string::npos);
    EXPECT_EQ(log_text().find("not yet"), std::string::npos);
}

TEST_F(DebugTest, DumpHasSortedKeysAndMaskedSecrets) {
    using Velora::Value;
    Value v(Velora::Map{{"b", Value(std::int64_t{2})},
                        {"a", Value(Velora::List{Value("x"), Value(true)})},
                        {"root_password", Value("s3cret")},
                        {"Credentials", Value(Velora::Map{{"token", Value("t")}})}});
    ASSERT_TRUE(Debug::log_dump(v));
    std::string log = log_text();
    EXPECT_EQ(log.find("s3cret"), std::string::npos) << log;
    EXPECT_EQ(log.find("\"token\""), std::string::npos) << log;  // the whole value is masked
    auto a = log.find("\"a\""), b = log.find("\"b\""), c = log.find("\"Credentials\""), r = log.find("\"root_password\"");
    ASSERT_NE(a, std::string::npos);
    EXPECT_LT(c, a);  // byte order: capitals first
    EXPECT_LT(a, b);
    EXPECT_LT(b, r);
}

TEST_F(DebugTest, HooksValueIsDecidedOnce) {
    auto r = VeloraTest::in_child([&] {
        std::string first = std::to_string(Debug::debug_hooks_value());
        std::string path = root.path() + std::string(Debug::HOOKS_DEBUG_FILE);
        ::mkdir((root.path() + "/var").c_str(), 0755);
        ::mkdir((root.path() + "/var/corvinex").c_str(), 0755);
        VeloraTest::write_file(path, "12345");
        return first + " " + std::to_string(Debug::debug_hooks_value());
    });
    EXPECT_EQ(r, "0 0");
    auto sized = VeloraTest::in_child([] { return std::to_string(Debug::debug_hooks_value()); });
    EXPECT_EQ(sized, "5");
}
