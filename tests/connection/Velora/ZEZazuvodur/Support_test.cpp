// The support test over the server's product type and current profile.
#include "Velora/ZEZazuvodur/Support.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>

#include "Velora/Server/Type.h"
#include "Velora/Server/Type/Profile.h"
#include "support/Fixtures.h"
#include "support/RoleFacts.h"
#include "support/TestSupport.h"

namespace Profile = Velora::Server::Type::Profile;
using Velora::ZEZazuvodur::Support::is_supported_server;

namespace {
class SupportTest : public ::testing::Test {
protected:
    void SetUp() override {
        ::mkdir((root / "etc").c_str(), 0755);
        ::mkdir((root / "etc/corvinex").c_str(), 0755);
        Profile::_reset_cache();
    }
    void TearDown() override {
        Profile::_reset_cache();
    }
    void product(const std::string& type) {
        VeloraTest::write_file(root.path() + std::string(Velora::Server::Type::PRODUCT_TYPE_FILE), type);
    }
    // The roles of a node server of the profile; any other name enables every role.
    void roles(std::string_view profile) {
        if (Profile::get_meta().count(profile) && profile != Profile::STANDARD)
            VeloraTest::set_enabled_roles(root.path(), VeloraTest::node_roles(profile));
        else
            VeloraTest::set_enabled_roles(root.path(), {Profile::all_roles.begin(), Profile::all_roles.end()});
    }
    VeloraTest::ScratchRoot root{"support"};
};
}  // namespace

TEST_F(SupportTest, ProductTypeIsReadTrimmedAndMissingMeansEmpty) {
    EXPECT_EQ(Velora::Server::Type::get_product_type(), "");
    product("  standard \r\nsecond line\n");
    EXPECT_EQ(Velora::Server::Type::get_product_type(), "standard");
}

TEST_F(SupportTest, StandardProductFollowsTheCurrentProfile) {
    product(std::string(Profile::STANDARD) + "\n");
    EXPECT_TRUE(is_supported_server());
    Profile::_reset_cache();
    roles(Profile::Constants::DNSNODE);
    EXPECT_EQ(Profile::get_current_profile(), Profile::Constants::DNSNODE);
    EXPECT_FALSE(is_supported_server());
}

TEST_F(SupportTest, OtherProductTypesAreSupportedAndAreTheProfile) {
    roles(Profile::Constants::MAILNODE);
    for (std::string type : {"", "dnsonly", "Standard"}) {
        Profile::_reset_cache();
        product(type);
        SCOPED_TRACE(type);
        EXPECT_TRUE(is_supported_server());
    }
    Profile::_reset_cache();
    product("dnsonly");
    EXPECT_EQ(Profile::get_current_profile(), "dnsonly");
}

TEST_F(SupportTest, ProfileIsDecidedOncePerProcess) {
    product("standard");
    EXPECT_EQ(Profile::get_current_profile(), Profile::STANDARD);
    roles(Profile::Constants::DATABASENODE);
    EXPECT_EQ(Profile::get_current_profile(), Profile::STANDARD);
    Profile::_reset_cache();
    EXPECT_EQ(Profile::get_current_profile(), Profile::Constants::DATABASENODE);
}

TEST_F(SupportTest, EveryRoleEnabledMeansStandard) {
    product("standard");
    roles("every");
    EXPECT_EQ(Profile::get_current_profile(), Profile::STANDARD);
    EXPECT_TRUE(is_supported_server());
}
