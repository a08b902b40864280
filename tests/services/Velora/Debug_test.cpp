// The debug front: one shared logger, errno kept, the trace switch per call.
#include "Velora/Debug.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <limits>
#include <memory>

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

namespace {
// An object whose JSON form holds a secret.
struct Account : Velora::ValueObject {
    Velora::Value to_json() const override {
        return Velora::Value::map({{"user", "bob"}, {"Password", "obj-s3cret"},
                                   {"inner", Velora::Value::list({Velora::Value::map({{"auth_token", "t0k"}})})}});
    }
};
}  // namespace

TEST_F(DebugTest, DumpMasksCommonNamesAndObjectsAtEveryDepth) {
    using Velora::Value;
    Value v = Value::map({{"cookie", "c00kie"},
                          {"session", "s3ss"},
                          {"token", "t0ken"},
                          {"deep", Value::list({Value::list({Value::map({{"client_secret", "cl1ent"}})})})},
                          {"account", Value(std::make_shared<Account>())}});
    ASSERT_TRUE(Debug::log_dump(v));
    std::string log = log_text();
    for (const char* secret : {"c00kie", "s3ss", "t0ken", "cl1ent", "obj-s3cret", "t0k"})
        EXPECT_EQ(log.find(secret), std::string::npos) << secret << "\n" << log;
    EXPECT_NE(log.find("\"bob\""), std::string::npos) << log;
}

TEST_F(DebugTest, ValuesThatCannotBeEncodedAreLoggedByTheirTextForm) {
    using Velora::Value;
    Value deep = Value::list();
    Value inner = deep;
    for (int i = 0; i < 600; ++i) {
        Value next = Value::list();
        inner.as_list().push_back(next);
        inner = next;
    }
    Value loop = Value::map({{"user", "bob"}});
    loop.as_map().set("self", loop);
    struct Case {
        const char* what;
        Value value;
        std::string shown;
    } cases[] = {
        {"deeper than the encoder goes", deep, "List(0x"},
        {"holding itself", loop, "Map(0x"},
        {"not a finite number", Value(std::numeric_limits<double>::quiet_NaN()), "NaN"},
    };
    for (const Case& c : cases) {
        ::unlink(log_path().c_str());
        Logger::clear_singleton_stash();
        Debug::logger(Logger::create());
        bool logged = false;
        EXPECT_NO_THROW(logged = Debug::log_dump(c.value)) << c.what;
        EXPECT_TRUE(logged) << c.what;
        EXPECT_NE(log_text().find("] info [" ), std::string::npos) << c.what;
        EXPECT_NE(log_text().find(c.shown), std::string::npos) << c.what << ": " << log_text();
        // And the same through debug().
        Logger::DebugOptions force;
        force.force = true;
        force.output = 0;
        std::optional<Logger::Record> r;
        EXPECT_NO_THROW(r = Debug::logger()->debug(c.value, force)) << c.what;
        ASSERT_TRUE(r) << c.what;
        EXPECT_NE(r->message.find(c.shown), std::string::npos) << c.what << ": " << r->message;
    }
    loop.as_map().clear();  // the cycle, broken again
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
