/*
 * Checks how the program's current name decides which product family it belongs to and which names
 * it shows. The name is one text shared by the whole process: tests assign it through the
 * reference App::appname() returns, or through set_appname(), and then query it. Each test that
 * changes it must put it back, because the start-up test expects the initial value.
 */
#include "Velora/App.h"

#include <gtest/gtest.h>

#include "Velora/Exception.h"

namespace App = Velora::App;
using Velora::Value;

namespace {
// Copies the name when built and restores it when the scope ends, even if an exception ends the
// test early. Declare it before the first change.
struct AppnameReset {
    std::string saved = App::appname();
    ~AppnameReset() { App::appname() = saved; }
};
}  // namespace

TEST(App, FamiliesAnswerForEveryAcceptedName) {
    AppnameReset reset;
    struct Row {
        std::string_view name;
        bool velora, webmail, cvx;
        std::string_view normalized, display;
    };
    // Every accepted spelling leads to one family and one normalized name. The last family alone
    // shows its short name instead of the normalized one.
    const Row rows[] = {
        {App::HOSTING_NAME, true, false, false, App::HOSTING_NAME, App::HOSTING_NAME},
        {App::HOSTING_CANONICAL, true, false, false, App::HOSTING_NAME, App::HOSTING_NAME},
        {App::WEBMAIL_NAME, false, true, false, App::WEBMAIL_NAME, App::WEBMAIL_NAME},
        {App::WEBMAIL_CANONICAL, false, true, false, App::WEBMAIL_NAME, App::WEBMAIL_NAME},
        {App::CVX_NAME, false, false, true, App::CVX_NAME, App::CVX_SHORT},
        {App::CVX_SHORT, false, false, true, App::CVX_NAME, App::CVX_SHORT},
        {App::CVX_CANONICAL, false, false, true, App::CVX_NAME, App::CVX_SHORT},
    };
    for (const auto& row : rows) {
        App::appname() = std::string(row.name);
        SCOPED_TRACE(std::string(row.name));
        EXPECT_EQ(App::is_velora(), row.velora);
        EXPECT_EQ(App::is_webmail(), row.webmail);
        EXPECT_EQ(App::is_cvx(), row.cvx);
        EXPECT_EQ(App::get_normalized_name(), row.normalized);
        EXPECT_EQ(App::get_context_display_name(), row.display);
    }
}

TEST(App, StartsAsTheHostingInterface) {
    EXPECT_EQ(App::appname(), App::HOSTING_NAME);
    EXPECT_EQ(App::context(), "");
}

// The two lookups differ on an unknown name: one throws, the other falls back to the hosting name,
// although is_velora() is false.
TEST(App, UnknownNameRaisesForNormalizedButShowsHostingDisplayName) {
    AppnameReset reset;
    App::appname() = "mystery";
    EXPECT_THROW(App::get_normalized_name(), Velora::PlainError);
    EXPECT_EQ(App::get_context_display_name(), App::HOSTING_NAME);
    EXPECT_FALSE(App::is_velora() || App::is_webmail() || App::is_cvx());
}

TEST(App, SetAppnameStoresTheCanonicalName) {
    AppnameReset reset;
    EXPECT_EQ(App::set_appname(Value(App::CVX_SHORT)), App::CVX_CANONICAL);
    EXPECT_EQ(App::appname(), App::CVX_CANONICAL);
    EXPECT_EQ(App::set_appname(Value(App::WEBMAIL_NAME)), App::WEBMAIL_CANONICAL);
    // A name of no known family is stored as given, even an empty one.
    EXPECT_EQ(App::set_appname(Value("elsewhere")), "elsewhere");
    EXPECT_EQ(App::set_appname(Value("")), "");
    EXPECT_EQ(App::appname(), "");
    EXPECT_TRUE(App::get_canonical_appname(Value()).is_absent());
}
