#include "Corvinex/ACLS.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace ACLS = Corvinex::ACLS;

namespace {
class AclsTest : public ::testing::Test {
protected:
    void SetUp() override {
        ACLS::clear_acls();
        ::unsetenv("REMOTE_USER");
        ::unsetenv("CVX_API_TOKEN_NAME");
    }
    void TearDown() override { SetUp(); }
};
}  // namespace

TEST_F(AclsTest, SuperuserHoldsEverything) {
    ::setenv("REMOTE_USER", "root", 1);
    EXPECT_TRUE(ACLS::init_acls().truthy());
    EXPECT_TRUE(ACLS::acls_are_initialized());
    EXPECT_TRUE(ACLS::hasroot());
}

TEST_F(AclsTest, OtherUsersAndNoUserHoldNothing) {
    EXPECT_TRUE(ACLS::init_acls().is_absent());
    EXPECT_TRUE(ACLS::acls_are_initialized());
    EXPECT_FALSE(ACLS::hasroot());
    ACLS::clear_acls();
    ::setenv("REMOTE_USER", "reseller1", 1);
    EXPECT_TRUE(ACLS::init_acls().truthy());
    EXPECT_FALSE(ACLS::hasroot());
}

TEST_F(AclsTest, SetIsBuiltOnceUntilCleared) {
    ::setenv("REMOTE_USER", "root", 1);
    ACLS::init_acls();
    ::setenv("REMOTE_USER", "reseller1", 1);
    EXPECT_EQ(ACLS::init_acls(), Velora::Value(1));
    EXPECT_TRUE(ACLS::hasroot());
    EXPECT_EQ(ACLS::clear_acls(), 1);
    EXPECT_FALSE(ACLS::acls_are_initialized());
    EXPECT_FALSE(ACLS::hasroot());
}

TEST_F(AclsTest, HasrootDoesNotInitialise) {
    ::setenv("REMOTE_USER", "root", 1);
    EXPECT_FALSE(ACLS::hasroot());
    EXPECT_FALSE(ACLS::acls_are_initialized());
}
