/*
 * Runs the ISO date-time and epoch validators over accepted and refused values. Each call goes
 * through refusal(), which turns the outcome into text, so acceptance is an empty string and a
 * refusal can be compared with the exact message built from the template.
 */
#include "Velora/Validate/Time.h"

#include <gtest/gtest.h>

#include <string>

#include "Velora/Exception.h"

namespace V = Velora::Validate::Time;
using Velora::Value;

namespace {
// The refusal's text, or "" when the value was accepted.
template <typename F>
std::string refusal(F fn) {
    try {
        fn();
        return "";
    } catch (const Velora::Exception::Error& e) {
        // An error of another type also gives a text, one that cannot equal the expected message.
        if (!e.isa("InvalidParameter")) return "wrong type: " + e.type();
        return e.to_string_no_id();
    }
}
}  // namespace

TEST(ValidateTime, IsoDateTimes) {
    // 2000 is a leap year because 400 divides it; 1900, in the refused list, is not. Second 60 is
    // accepted, as leap seconds need it.
    for (const char* ok : {"2024-02-29", "2000-02-29", "2023-02-28", "2024-04-30", "2024-12-31",
                           "2024-06-01T05:45", "2024-06-01T05:45:00Z", "2024-06-01T05:45:00.123+05:45",
                           "2024-06-01T05:45:00-0330", "2024-06-01T05:45+05", "2016-12-31T23:59:60Z"})
        EXPECT_EQ(refusal([&] { V::iso_or_die(ok); }), "") << ok;
    for (const char* bad : {"", "2023-02-29", "1900-02-29", "2023-04-31", "2024-06-31", "2024-13-01",
                            "2024-00-10", "2024-01-00", "2024-1-01", "24-01-01", "2024-06-01T24:00",
                            "2024-06-01T05:60", "2024-06-01 05:45", "x2024-06-01", "2024-06-01Tjunk",
                            "2024-06-01\n", "2024-06-01T05:45:00+2400"}) {
        std::string text = refusal([&] { V::iso_or_die(bad); });
        EXPECT_NE(text, "") << "accepted " << bad;
        EXPECT_EQ(text, Velora::Exception::interpolate(V::BAD_ISO_TEMPLATE, {bad}));
    }
}

TEST(ValidateTime, EpochValues) {
    // The largest accepted value is 67767976233521999, and one more is refused below. Leading
    // zeros do not count towards the size.
    for (Value ok : {Value(0), Value("0"), Value(1700000000), Value("67767976233521999"),
                     Value("00067767976233521999")})
        EXPECT_EQ(refusal([&] { V::epoch_or_die(ok); }), "") << ok.to_string();
    // The two adjacent literals join into one number, the limit with a further 0 at its end.
    for (Value bad : {Value("67767976233521999" "0"), Value("67767976233522000"), Value(""), Value(),
                      Value("-1"), Value(-1), Value("1.5"), Value(1.5), Value("1e9"), Value(" 1"),
                      Value("123456789012345678901234567890")}) {
        std::string text = refusal([&] { V::epoch_or_die(bad); });
        EXPECT_EQ(text, Velora::Exception::interpolate(V::BAD_EPOCH_TEMPLATE, {bad.to_string()}));
    }
    // For a list only the refusal is checked, not its wording.
    EXPECT_NE(refusal([] { V::epoch_or_die(Value::list({1})); }), "");
}
