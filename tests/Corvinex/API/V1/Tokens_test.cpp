#include "Corvinex/API/V1/Tokens.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <regex>

#include "Velora/Exception.h"

using namespace Corvinex::API::V1;
using Velora::Map;
using Velora::Value;

TEST(TokensRevoke, WithoutATokenNameTheCallFails) {
    ::setenv("REMOTE_USER", "root", 1);
    for (const Map& args : {Map{}, Map{{"token_names", "a"}, {"token_name-", "b"}, {"token_name-x", "c"},
                                       {"xtoken_name", "d"}, {"token_name-1a", "e"}}}) {
        ApiCallMetadata m;
        Map data = Tokens::api_token_revoke(args, m);
        EXPECT_TRUE(data.empty());
        EXPECT_FALSE(m.ok());
        EXPECT_EQ(m.result, Value(0));
        std::string want = Velora::Exception::interpolate(
            Tokens::REVOKE_FAILURE_PHRASE,
            {Value(Velora::Exception::interpolate(Tokens::MISSING_TOKEN_NAME_TEMPLATE, {Value("token_name")}))});
        EXPECT_EQ(m.reason, Value(want));
    }
    ::unsetenv("REMOTE_USER");
}

TEST(TokensAccounting, LineShape) {
    ::setenv("REMOTE_USER", "root", 1);
    std::string line = Tokens::detail::accounting_line(Tokens::REVOKE_ACTION, "orbitdeck-connect", 1'800'000'000);
    ::unsetenv("REMOTE_USER");
    // The local time in asctime form (24 characters), whatever the zone.
    std::regex shape(R"(^[A-Z][a-z]{2} [A-Z][a-z]{2} [ 0-9][0-9] [0-9]{2}:[0-9]{2}:[0-9]{2} [0-9]{4})"
                     R"(:REVOKEAPITOKEN:root:root:api_token_name:orbitdeck-connect\n$)");
    EXPECT_TRUE(std::regex_match(line, shape)) << line;
    EXPECT_EQ(line.find(':'), 13u);  // hh:mm:ss comes after "Www Mmm dd "
    EXPECT_EQ(line.substr(24, 15), ":REVOKEAPITOKEN");
    EXPECT_EQ(Tokens::detail::ACCOUNTING_NAME_PIECE.size(), 16u);
    EXPECT_EQ(Tokens::REVOKE_ACTION.size(), 14u);
}
