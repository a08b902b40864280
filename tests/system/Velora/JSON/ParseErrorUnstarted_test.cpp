// The parse error's text in a program that never ran a start-up function (no
// error type registered): the same text as after start-up, and never the input.
#include <gtest/gtest.h>

#include <string>

#include "Velora/Exception.h"
#include "Velora/Exception/internal.h"
#include "Velora/JSON.h"

namespace J = Velora::JSON;

namespace {

std::string text_of_failed_load(const std::string& input, std::string_view path) {
    // Builds that refuse unregistered type names would refuse every type here.
    Velora::Exception::detail::UndeclaredTypesAllowed unregistered;
    try {
        J::Load(std::string_view(input), path);
    } catch (const Velora::Exception::Error& e) {
        EXPECT_EQ(e.get(J::PARSE_ERROR_INPUT).as_string(), input);
        EXPECT_TRUE(std::string(e.what()).ends_with(e.to_string_no_id())) << e.what();
        return e.to_string_no_id();
    }
    ADD_FAILURE() << "decoded: " << input;
    return {};
}

}  // namespace

TEST(JSONParseErrorUnstarted, TextShowsMessagePathAndPositionButNeverTheInput) {
    const std::string token_file = "{\"tokens\":{\"s3cr3t-digest\":{\"name\":\"deploy\"},}}";
    struct Case {
        std::string input;
        std::string path;
        std::string text;
    } cases[] = {
        {"[1,]", "p.json", "Invalid JSON in “p.json” at line 1, column 4 (byte 3): unexpected ']', expected a value"},
        {"[1,]", "", "Invalid JSON at line 1, column 4 (byte 3): unexpected ']', expected a value"},
        {token_file, "/var/velora/tokens.json",
         "Invalid JSON in “/var/velora/tokens.json” at line 1, column 46 (byte 45): unexpected '}', expected a string key"},
        {"[\"" + std::string(1 << 20, 'x'), "", "Invalid JSON at line 1, column 1048579 (byte 1048578): unterminated string"},
    };
    for (const auto& c : cases) {
        std::string text = text_of_failed_load(c.input, c.path);
        EXPECT_EQ(text, c.text);
        EXPECT_EQ(text.find("s3cr3t"), std::string::npos) << text;
        EXPECT_EQ(text.find("xxxx"), std::string::npos) << text.size();
    }
}
