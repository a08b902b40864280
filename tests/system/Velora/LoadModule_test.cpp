/*
 * Registers small modules during static initialisation, then loads them by name and checks return
 * values, error types and the warnings on stderr. The initialisers report back through globals: a
 * run counter, the last import arguments and a budget of failures. Loaded state lasts for the
 * process and no test resets it, so a check that a module is not yet loaded holds only before its
 * first successful load. The later fixture captures stderr, because lazy_load_module and
 * loadmodule report problems there and return false instead of throwing.
 */
#include "Velora/LoadModule.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include "Velora/Exception.h"
#include "Velora/Hooks.h"
#include "support/Fixtures.h"

namespace L = Velora::LoadModule;
namespace U = Velora::LoadModule::Utils;
using Velora::List;
using Velora::Value;

namespace {
int g_plain_inits = 0;
List g_import_args;
// Failures still to come: each throwing load uses one up, so a value of 1 means fail once, then
// succeed.
int g_flaky_failures_left = 0;

// Registering runs nothing. The initialiser is called by the first load, and the copied arguments
// let the test inspect them afterwards.
L::Registration plain("LoadTest::Plain", [](const List& args) {
    ++g_plain_inits;
    g_import_args = args;
});
L::Registration flaky("LoadTest::Flaky", [](const List&) {
    if (g_flaky_failures_left > 0) {
        --g_flaky_failures_left;
        throw Velora::PlainError("flaky module failed");
    }
});
// A null initialiser is allowed: there is nothing to run, yet the module counts as loaded after a
// successful load.
L::Registration lazy_ok("LoadTest::Lazy", nullptr);
L::Registration part("Velora::LoadTestPart", nullptr);
L::Registration part_bad("Velora::LoadTestBroken",
                         [](const List&) { throw Velora::PlainError("broken on purpose"); });


// Flattens an outcome into one comparable string: "type: message" for a typed error, "plain:
// message" for a PlainError, "no error" otherwise. Other exception types pass through and fail the
// test.
std::string error_type_of(const std::function<void()>& f) {
    try {
        f();
    } catch (const Velora::Exception::Error& e) {
        return e.type() + ": " + e.to_string_no_id();
    } catch (const Velora::PlainError& e) {
        return std::string("plain: ") + e.what();
    }
    return "no error";
}
}  // namespace

TEST(LoadModuleUtils, NamesAndPaths) {
    // Both "::" and a single quote separate parts. A part must be non-empty and may not start with
    // a digit, and path forms such as "Velora/Logger" are not names.
    struct Case {
        const char* name;
        bool valid;
    } cases[] = {{"Velora", true},         {"Velora::Logger", true}, {"Velora'Logger", true},
                 {"_x::y2", true},         {"1Velora", false},       {"Velora::", false},
                 {"Velora::::X", false},   {"Velora:X", false},      {"Velora::Lo-gger", false},
                 {"", false},              {"Velora/Logger", false}, {"Velora::Logger.vm", false}};
    for (const auto& c : cases) EXPECT_EQ(U::is_valid_module_name(c.name), c.valid) << c.name;

    EXPECT_EQ(U::module_path("Velora::Logger"), "Velora/Logger.vm");
    // An ending that is already present is not added twice.
    EXPECT_EQ(U::module_path("Velora::Logger.vm"), "Velora/Logger.vm");
    EXPECT_EQ(U::module_path("Single"), "Single.vm");
    EXPECT_FALSE(U::module_path(""));
}

TEST(LoadModule, LoadsOnceWithImportArgumentsAndKeepsErrno) {
    EXPECT_FALSE(L::module_is_loaded("LoadTest::Plain"));
    // An arbitrary marker value: a successful load must leave the caller's errno as it was.
    errno = 41;
    EXPECT_EQ(L::load_zeno_module("LoadTest::Plain", {"a", 2}), "LoadTest::Plain");
    EXPECT_EQ(errno, 41);
    EXPECT_EQ(g_plain_inits, 1);
    ASSERT_EQ(g_import_args.size(), 2u);
    EXPECT_EQ(g_import_args[1].to_int(), 2);
    EXPECT_TRUE(L::module_is_loaded("LoadTest::Plain"));
    // The query also takes the path form, which load_zeno_module refuses in the next test.
    EXPECT_TRUE(L::module_is_loaded("LoadTest/Plain.vm"));
    // A repeated load still returns the name but skips the initialiser, so the counter stays at 1.
    EXPECT_EQ(L::load_zeno_module("LoadTest::Plain"), "LoadTest::Plain");
    EXPECT_EQ(g_plain_inits, 1);
}

TEST(LoadModule, LoadErrorsAreTyped) {
    std::string invalid = Velora::Exception::full_type_name(L::INVALID_PARAMETER_TYPE);
    EXPECT_EQ(error_type_of([] { L::load_zeno_module("Velora/Logger.vm"); }),
              invalid + ": " + std::string(L::REFUSED_NAME_TEXT) + "Velora/Logger.vm\"");
    EXPECT_EQ(error_type_of([] { L::load_zeno_module("9Lives"); }),
              invalid + ": \"9Lives\" is not a valid module name; nothing loaded");
    // A nested list is not a plain import argument. Searching backwards from position 0 can match
    // only at the start, so a result of 0 means the message begins with this text.
    EXPECT_EQ(error_type_of([] { L::load_zeno_module("LoadTest::Lazy", {Value::list({1})}); }).rfind(
                  "plain: " + std::string(L::NOT_PLAIN_TEXT), 0),
              0u);
    // The refusal must leave the module unloaded; LazyLoadReportsAndNeverRaises relies on that
    // when it expects its first lazy load to return true.
    EXPECT_FALSE(L::module_is_loaded("LoadTest::Lazy"));

    // Not linked, and an initialiser that fails: ModuleLoadError with module and error.
    try {
        L::load_zeno_module("LoadTest::Missing");
        FAIL();
    } catch (const Velora::Exception::Error& e) {
        EXPECT_TRUE(e.isa(L::LOAD_ERROR_CLASS));
        EXPECT_EQ(e.get("module").to_string(), "LoadTest::Missing");
        EXPECT_EQ(L::load_error_string(e), L::NOT_LINKED_TEXT);
    }
    g_flaky_failures_left = 1;
    try {
        L::load_zeno_module("LoadTest::Flaky");
        FAIL();
    } catch (...) {
        EXPECT_EQ(L::load_error_string(std::current_exception()), "flaky module failed");
    }
    // A throwing initialiser does not mark the module as loaded. The failure budget is now 0, so
    // the next call runs the initialiser again and succeeds.
    EXPECT_FALSE(L::module_is_loaded("LoadTest::Flaky"));
    EXPECT_EQ(L::load_zeno_module("LoadTest::Flaky"), "LoadTest::Flaky");  // a later call tries again
    EXPECT_EQ(L::load_error_string(Velora::PlainError("plain text")), "plain text");
}

class LoadModuleWarnings : public ::testing::Test {
protected:
    // The variable is removed first because a value inherited from the environment would silence
    // the load failures these tests look for.
    void SetUp() override {
        ::unsetenv(std::string(L::BASE_INSTALL_VARIABLE).c_str());
        testing::internal::CaptureStderr();
    }
    // Fetching the text also ends the capture, so a test calls this once, after the last action
    // whose warnings it checks.
    std::string stderr_text() { return testing::internal::GetCapturedStderr(); }
};

TEST_F(LoadModuleWarnings, LazyLoadReportsAndNeverRaises) {
    EXPECT_TRUE(L::lazy_load_module("LoadTest::Lazy"));
    // False here means that nothing new was loaded, not that something failed.
    EXPECT_FALSE(L::lazy_load_module("LoadTest::Lazy"));  // loaded already
    EXPECT_FALSE(L::lazy_load_module("Bad Name"));
    EXPECT_FALSE(L::lazy_load_module("LoadTest::Nowhere"));
    EXPECT_FALSE(L::module_is_loaded("LoadTest::Nowhere"));
    std::string err = stderr_text();
    EXPECT_NE(err.find("] warn ["), std::string::npos) << err;
    EXPECT_NE(err.find(std::string(L::LAZY_INVALID_TEXT) + "Bad Name\""), std::string::npos) << err;
    EXPECT_NE(err.find(std::string(L::LAZY_FAILED_TEXT) + "LoadTest::Nowhere\": " + std::string(L::NOT_LINKED_TEXT)),
              std::string::npos)
        << err;
}

TEST_F(LoadModuleWarnings, LoadmoduleWorksInTheVeloraNamespace) {
    EXPECT_FALSE(L::velora_namespace_module_is_loaded("LoadTestPart"));
    EXPECT_TRUE(L::loadmodule("LoadTestPart"));
    EXPECT_TRUE(L::velora_namespace_module_is_loaded("LoadTestPart"));
    EXPECT_TRUE(L::module_is_loaded("Velora::LoadTestPart"));
    // An already loaded module counts as success here, whereas lazy_load_module returns false for
    // it.
    EXPECT_TRUE(L::loadmodule("LoadTestPart"));
    EXPECT_FALSE(L::loadmodule(""));
    EXPECT_FALSE(L::loadmodule("no good"));
    EXPECT_FALSE(L::loadmodule("LoadTestBroken"));
    std::string err = stderr_text();
    EXPECT_NE(err.find(L::EMPTY_PART_TEXT), std::string::npos) << err;
    EXPECT_NE(err.find(std::string(L::PART_INVALID_TEXT) + "no good" + std::string(L::PART_INVALID_END)),
              std::string::npos)
        << err;
    EXPECT_NE(err.find(std::string(L::PART_FAILED_TEXT) + "LoadTestBroken\": broken on purpose"), std::string::npos)
        << err;
}

TEST_F(LoadModuleWarnings, LoadFailuresAreSilentDuringABaseInstall) {
    ::setenv(std::string(L::BASE_INSTALL_VARIABLE).c_str(), "1", 1);
    // The variable hides the message only; the result is still false.
    EXPECT_FALSE(L::lazy_load_module("LoadTest::Absent"));
    EXPECT_FALSE(L::lazy_load_module("Still Invalid"));  // not a load failure: still reported
    ::unsetenv(std::string(L::BASE_INSTALL_VARIABLE).c_str());
    std::string err = stderr_text();
    EXPECT_EQ(err.find("LoadTest::Absent"), std::string::npos) << err;
    EXPECT_NE(err.find("Still Invalid"), std::string::npos) << err;
}

TEST_F(LoadModuleWarnings, WarningsReachTheLoggerOnceItIsLoaded) {
    // Registered inside the test, so the logger module becomes available only when this test runs.
    L::register_module("Velora::Logger", nullptr);
    L::load_zeno_module("Velora::Logger");
    std::vector<std::string> warnings;
    {
        VeloraTest::CapturedLog log;
        EXPECT_FALSE(L::lazy_load_module("LoadTest::Gone"));
        // The messages are copied out while the capturing object still exists, since the checks
        // come after its block.
        warnings = log.messages();
    }
    std::string err = stderr_text();
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_NE(warnings[0].find("LoadTest::Gone"), std::string::npos);
    EXPECT_NE(err.find("LoadTest::Gone"), std::string::npos) << err;  // and still on stderr
}

TEST(LoadModule, RequiredModulesNeverRegisteredAreReported) {
    L::require_module("LoadTest::Plain");
    L::require_module("LoadTest::NeverRegistered");
    // Requiring a name again adds no second entry, so the count below is 1.
    L::require_module("LoadTest::Plain");
    const auto& required = L::required_modules();
    EXPECT_EQ(std::count(required.begin(), required.end(), "LoadTest::Plain"), 1);
    EXPECT_TRUE(L::is_registered("LoadTest::Plain"));
    EXPECT_FALSE(L::is_registered("LoadTest::NeverRegistered"));
    // The comparison is with the whole list, so a required but unregistered module anywhere else
    // in this test program would fail it too.
    EXPECT_EQ(L::missing_required_modules(), std::vector<std::string>{"LoadTest::NeverRegistered"});
}
