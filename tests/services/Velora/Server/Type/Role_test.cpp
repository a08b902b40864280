// Role classes: loaded by name, answered from one fact file each under the root.
#include "Velora/Server/Type/Role.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "Velora/Exception.h"
#include "Velora/LoadModule.h"
#include "Velora/Server/Type/Change/Backend.h"
#include "support/TestSupport.h"

namespace Role = Velora::Server::Type::Role;
namespace fs = std::filesystem;

namespace {
// Works on the real roles: registers them before and after each test, and creates the facts
// directory so that tests can place single fact files in it.
class RoleTest : public ::testing::Test {
protected:
    void SetUp() override {
        ::setenv("VELORA_ROOT", root.path().c_str(), 1);
        fs::create_directories(root.path() + std::string(Role::ROLE_FACTS_DIR));
        Role::register_roles();
    }
    void TearDown() override {
        Role::register_roles();
        ::unsetenv("VELORA_ROOT");
    }
    std::string facts(std::string_view role) const { return root.path() + Role::fact_file(role); }
    VeloraTest::ScratchDir root{"role"};
};
}  // namespace

// Moves through the states of a fact file. A missing file means disabled, a plain file or a link
// to one means enabled, and anything that cannot be judged raises an error instead of passing for
// either.
TEST_F(RoleTest, FactFileDecidesAndOnlyPlainFilesCount) {
    EXPECT_EQ(Role::fact_file(Role::DNS), std::string(Role::ROLE_FACTS_DIR) + "/DNS");
    EXPECT_FALSE(Role::is_enabled(Role::DNS));
    // An empty file is enough: its presence enables the role.
    VeloraTest::write_file(facts(Role::DNS), "");
    EXPECT_TRUE(Role::is_enabled(Role::DNS));
    // A link to a plain file is that file.
    fs::create_symlink(facts(Role::DNS), facts(Role::FTP));
    EXPECT_TRUE(Role::is_enabled(Role::FTP));

    // Facts that exist but cannot be read raise, naming the path.
    fs::create_directory(facts(Role::WEBMAIL));
    // SQLDB points to SQLDBx and SQLDBx back to SQLDB, so the path exists as a link but never
    // resolves.
    fs::create_symlink(facts(Role::SQLDB) + "x", facts(Role::SQLDB));
    fs::create_symlink(facts(Role::SQLDB), facts(Role::SQLDB) + "x");
    for (auto role : {Role::WEBMAIL, Role::SQLDB}) {
        try {
            Role::is_enabled(role);
            ADD_FAILURE() << role;
        } catch (const Velora::PlainError& e) {
            // Searching backwards from position 0 can match only at the very start, so this tests
            // for the prefix and leaves the rest of the message open.
            EXPECT_EQ(std::string(e.what()).rfind(std::string(Role::UNREADABLE_FACTS_TEXT) + facts(role), 0), 0u)
                << e.what();
        }
    }
    // The facts directory itself replaced by a file.
    fs::remove_all(root.path() + std::string(Role::ROLE_FACTS_DIR));
    VeloraTest::write_file(root.path() + std::string(Role::ROLE_FACTS_DIR), "");
    // The path now runs through a regular file. That must not be mistaken for a missing fact,
    // which would quietly report the role as disabled.
    EXPECT_THROW(Role::is_enabled(Role::DNS), Velora::PlainError);
}

TEST_F(RoleTest, ClassesAreLoadedByNameAndNamesNeverReachAPath) {
    // Called for its effect: asking a role loads its class. The answer itself does not matter
    // here.
    Role::is_enabled(Role::RESELLER);
    EXPECT_TRUE(Velora::LoadModule::module_is_loaded(std::string(Role::RESELLER)));
    // A name no role registered is not linked.
    EXPECT_THROW(Role::is_enabled("Velora::Server::Type::Role::Nothing"), Velora::Exception::Error);
    // The last part of a role name becomes the file name of its fact, as "DNS" does in the test
    // above. Registration therefore refuses an empty last part, one with a slash or "..", and a
    // name outside the role prefix.
    for (std::string bad : {"Velora::Server::Type::Role::", "Velora::Server::Type::Role::../../x",
                            "Velora::Server::Type::Role::a/b", "Other::DNS"})
        EXPECT_THROW(Role::register_role({bad, [] { return true; }, {}}), Velora::PlainError) << bad;

    EXPECT_EQ(Velora::Server::Type::Change::Backend::get_role_service_subs(Role::CALDAV_SYNC),
              (std::vector<std::string>{"calendar", "contacts"}));
    // Looking up subdomains fails for an unregistered role with the same error type as asking
    // whether it is enabled.
    EXPECT_THROW(Velora::Server::Type::Change::Backend::get_role_service_subs("Velora::Server::Type::Role::Nothing"),
                 Velora::Exception::Error);
}
