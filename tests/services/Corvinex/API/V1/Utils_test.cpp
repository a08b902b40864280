/*
 * Pins down how API calls report their outcome and read their arguments. The metadata setters
 * switch one ApiCallMetadata between success and failure. The getters differ in two respects,
 * whether a missing argument is an error and whether an empty one is, and the tests tell the
 * errors apart by exception type. Repeated arguments are gathered from a base name and its
 * numbered forms, and the key/value mappers pair two such lists by position.
 */
#include "Corvinex/API/V1/Utils.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "Velora/Errors/Services.h"
#include "Velora/Exception.h"

using namespace Corvinex::API::V1;

TEST(APIUtils, MetadataSetters) {
    ApiCallMetadata m;
    // Fresh metadata counts as failed, so a call that forgets to set an outcome isn't taken for a
    // success.
    EXPECT_FALSE(m.ok());
    Utils::set_metadata_ok(m);
    EXPECT_TRUE(m.ok());
    EXPECT_EQ(m.result, Velora::Value(Utils::METADATA_OK_RESULT));
    EXPECT_EQ(m.reason, Velora::Value("OK"));
    Utils::set_metadata_not_ok(m, "it broke");
    EXPECT_FALSE(m.ok());
    // The failure result must be the integer 0 and not a string or an undefined value.
    EXPECT_TRUE(m.result.is_int());
    EXPECT_EQ(m.result, Velora::Value(0));
    EXPECT_EQ(m.to_map().get("reason"), Velora::Value("it broke"));
}

namespace {

using Velora::List;
using Velora::Map;
using Velora::Value;

// Turns an expected throw into a comparable string: the type of the Velora error, or "" when
// nothing is thrown. Other exceptions pass through and fail the test.
std::string type_of(const std::function<void()>& fn) {
    try {
        fn();
    } catch (const Velora::Exception::Error& e) {
        return std::string(e.type());
    }
    return "";
}

// Caught errors carry the full type name while the constants hold the short one, so expectations
// are expanded first.
std::string full(std::string_view t) { return Velora::Exception::full_type_name(t); }

}  // namespace

TEST(APIUtils, SingleArguments) {
    // "e" is present but empty and "b", used below, is absent. The plain required getter accepts
    // "e", the length-required one refuses both, and the optional length getter refuses only "e".
    const Map args{{"a", "x"}, {"e", ""}};
    const std::string missing = full(Velora::Errors::MISSING_PARAMETER), empty = full(Velora::Errors::EMPTY_PARAMETER);
    EXPECT_EQ(Utils::get_required_argument(args, "e"), Value(""));
    EXPECT_EQ(type_of([&] { (void)Utils::get_required_argument(args, "b"); }), missing);
    EXPECT_EQ(Utils::get_length_required_argument(args, "a"), Value("x"));
    EXPECT_EQ(type_of([&] { (void)Utils::get_length_required_argument(args, "b"); }), missing);
    EXPECT_EQ(type_of([&] { (void)Utils::get_length_required_argument(args, "e"); }), empty);
    EXPECT_FALSE(Utils::get_length_argument(args, "b").is_defined());
    EXPECT_EQ(type_of([&] { (void)Utils::get_length_argument(args, "e"); }), empty);
}

TEST(APIUtils, RepeatedArguments) {
    // The numbered keys are given out of order on purpose: the result must run base, -1, -2.
    const Map args{{"acl-2", "c"}, {"acl", "a"}, {"acl-1", "b"}, {"ip-1", ""}, {"ip", "x"}, {"other", "o"}};
    EXPECT_EQ(Value(Utils::get_arguments(args, "acl")), Value::list({"a", "b", "c"}));
    EXPECT_EQ(Value(Utils::get_arguments(args, "ip")), Value::list({"x", ""}));
    EXPECT_TRUE(Utils::get_arguments(args, "none").empty());
    EXPECT_TRUE(Utils::get_length_arguments(args, "none").empty());
    // One empty value among several is enough to refuse the whole list.
    EXPECT_EQ(type_of([&] { (void)Utils::get_length_arguments(args, "ip"); }), full(Velora::Errors::EMPTY_PARAMETER));
    EXPECT_EQ(type_of([&] { (void)Utils::get_length_required_arguments(args, "none"); }),
              full(Velora::Errors::MISSING_PARAMETER));
    EXPECT_EQ(Utils::get_length_required_arguments(args, "acl").size(), 3u);
}

TEST(APIUtils, KeyValueMappers) {
    const Map args{{"k", "a"}, {"k-1", "a"}, {"k-2", "b"}, {"v", "1"}, {"v-1", "2"}, {"v-2", ""}};
    // The pairs are (a,1), (a,2) and (b,""). The later value wins for a repeated key, so "a" maps
    // to "2", and an empty value is allowed until the required variant is used.
    Map m = Utils::map_length_multiple_to_key_values(args, "k", "v");
    EXPECT_EQ(Value(m), Value::map({{"a", "2"}, {"b", ""}}));
    EXPECT_EQ(type_of([&] { (void)Utils::map_length_required_multiple_to_key_values(args, "k", "v"); }),
              full(Velora::Errors::EMPTY_PARAMETER));
    // Two keys against one value can't be paired, and the call fails instead of dropping "b".
    const Map uneven{{"k", "a"}, {"k-1", "b"}, {"v", "1"}};
    EXPECT_EQ(type_of([&] { (void)Utils::map_length_multiple_to_key_values(uneven, "k", "v"); }),
              full(Velora::Errors::INVALID_PARAMETER));
}
