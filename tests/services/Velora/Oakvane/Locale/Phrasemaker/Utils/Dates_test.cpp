/*
 * Formats dates through phrases and through direct calls, and compares the results with ICU or
 * with fixed texts. A date may be an epoch with an optional zone after a colon, a zone name alone,
 * a map of fields, a date object or nothing, which means now. The format may be an identifier
 * looked up for the locale, a pattern, a named format or a callable. The later tests cover the
 * methods that choose between texts, among them is_future, is_defined and boolean, and the
 * expansion of references inside the chosen text. Handles come from date_handle, whose tag also
 * decides the locale.
 */
#include "Velora/Oakvane/Locale/Phrasemaker/Utils/Dates.h"

#include <gtest/gtest.h>
#include <unicode/datefmt.h>
#include <unicode/dtptngen.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>

#include <cmath>
#include <ctime>
#include <memory>
#include <string>

#include "Velora/Oakvane/Locales.h"
#include "support/PhrasemakerFixture.h"

using namespace VeloraTest;
using Velora::List;
using Velora::Map;
using Velora::Value;
namespace U = PM::Utils;

namespace {

// The tag becomes the last part of the class name, and the handle's locale is expected to follow
// from it: "de" gives Test::Dates::de and a locale id of "de".
std::shared_ptr<U::Handle> date_handle(const std::string& tag,
                                       std::initializer_list<std::pair<const std::string, std::string>> texts = {}) {
    std::string cls = "Test::Dates::" + tag;
    define_class(cls, texts);
    return handle_of(cls);
}

// Passes the phrase itself rather than the key of a stored one, so the test classes need no texts
// of their own.
std::string say(U::Handle& h, const std::string& phrase, const List& args = {}) {
    return h.makethis(phrase, args).to_string();
}

// ICU's own formatting of an epoch (the oracle).
std::string icu_format(const char* locale, const char* zone, double epoch, const icu::UnicodeString& pattern) {
    UErrorCode st = U_ZERO_ERROR;
    icu::SimpleDateFormat f(pattern, icu::Locale(locale), st);
    // The formatter takes ownership of the zone. ICU answers an unknown zone name with a zone that
    // behaves as GMT instead of failing, so a misspelt name in a test would go unnoticed here.
    f.adoptTimeZone(icu::TimeZone::createTimeZone(zone));
    icu::UnicodeString out;
    // ICU counts milliseconds since the epoch, while the tests hold seconds.
    f.format(epoch * 1000.0, out);
    std::string s;
    out.toUTF8String(s);
    EXPECT_TRUE(U_SUCCESS(st));
    return s;
}
// Asks ICU for the locale's best pattern for a set of fields. The order and punctuation come from
// the locale, not from the skeleton.
icu::UnicodeString skeleton_pattern(const char* locale, const char* skeleton) {
    UErrorCode st = U_ZERO_ERROR;
    std::unique_ptr<icu::DateTimePatternGenerator> g(
        icu::DateTimePatternGenerator::createInstance(icu::Locale(locale), st));
    return g->getPatternForSkeleton(icu::UnicodeString::fromUTF8(skeleton));
}
icu::UnicodeString style_pattern(const char* locale, icu::DateFormat::EStyle style) {
    std::unique_ptr<icu::DateFormat> f(icu::DateFormat::createDateInstance(style, icu::Locale(locale)));
    icu::UnicodeString p;
    // The factory returns the base class, but the pattern is available only on SimpleDateFormat.
    // The cast to a reference throws if ICU returned another kind.
    return dynamic_cast<icu::SimpleDateFormat&>(*f).toPattern(p);
}

constexpr double EPOCH = 1767100000.25;  // a fraction of a second, 2025-12-30 13:06:40 UTC

TEST(DatesDatetime, LanguagesZonesAndFormsOfFormatAgainstIcu) {
    // Both zones are half an hour off the full hour. At EPOCH, 13:06 in UTC, it is 09:36 in the
    // first and 18:36 in the second, so a dropped zone or an offset cut to whole hours changes the
    // result.
    const char* zones[] = {"America/St_Johns", "Asia/Kolkata"};
    for (const char* tag : {"en", "de", "ja"}) {
        auto h = date_handle(tag);
        for (const char* zone : zones) {
            // to_string writes six decimals, so the text begins "1767100000.250000:" and also
            // covers an epoch with a fraction.
            const std::string date = std::to_string(EPOCH) + ":" + zone;
            // A format identifier: its exact CLDR pattern.
            EXPECT_EQ(U::format_datetime(*h, Value(date), std::string("yMMMd")),
                      icu_format(tag, zone, EPOCH, skeleton_pattern(tag, "yMMMd")))
                << tag << zone;
            EXPECT_EQ(U::format_datetime(*h, Value(date), std::string("Hm")),
                      icu_format(tag, zone, EPOCH, skeleton_pattern(tag, "Hm")));
            // A plain pattern is used as it stands, never re-matched.
            EXPECT_EQ(say(*h, "[datetime,_1,yyyy-MM-dd HH:mm]", {date}), icu_format(tag, zone, EPOCH, "yyyy-MM-dd HH:mm"));
            // No format: the long date; a named format: its pattern.
            EXPECT_EQ(say(*h, "[datetime,_1]", {date}),
                      icu_format(tag, zone, EPOCH, style_pattern(tag, icu::DateFormat::kLong)));
            EXPECT_EQ(say(*h, "[datetime,_1,date_format_short]", {date}),
                      icu_format(tag, zone, EPOCH, style_pattern(tag, icu::DateFormat::kShort)));
        }
        ASSERT_TRUE(h->locale);
        EXPECT_EQ(h->locale->locale_id(), tag);
    }
    // Fixed offsets and the default zone.
    auto h = date_handle("en");
    // The zone contains a colon too, so the date must be split at the first one. Epoch 0 is
    // midnight UTC, hence 05:30.
    EXPECT_EQ(U::format_datetime(*h, Value("0:GMT+05:30"), std::string("HH:mm")), "05:30");
    EXPECT_EQ(U::format_datetime(*h, Value("0"), std::string("yyyy-MM-dd HH:mm zzz")),
              icu_format("en", "UTC", 0, "yyyy-MM-dd HH:mm zzz"));
}

// CLDR 42's texts (not ICU's answers): 1700000000 is 2023-11-14 22:13:20 UTC.
TEST(DatesDatetime, TwelveHourIdentifiersGiveTheirCldrFormats) {
    const struct {
        const char* tag;
        const char* format;
        const char* expected;
    } cases[] = {
        {"en", "h", "10\u202FPM"},
        {"en", "hm", "10:13\u202FPM"},
        {"en", "hms", "10:13:20\u202FPM"},
        {"en", "hmv", "10:13\u202FPM GMT"},
        {"en", "hmsv", "10:13:20\u202FPM GMT"},
        {"en", "Hm", "22:13"},
        {"en", "yMMMd", "Nov 14, 2023"},
        {"es", "hm", "10:13\u202Fp.\u00A0m."},
        {"es", "hmsvvvv", "10:13:20\u202Fp.\u00A0m. (GMT)"},
        {"de", "h", "10 Uhr PM"},
        {"de", "hm", "10:13\u202FPM"},
        {"fr", "hmv", "10:13\u202FPM UTC"},
        {"ja", "hm", "\u5348\u5F8C10:13"},
        {"ja", "h", "\u5348\u5F8C10\u6642"},
        {"zh", "hmv", "GMT \u4E0B\u534810:13"},
        {"ko", "hms", "\uC624\uD6C4 10:13:20"},
        {"ar", "hm", "\u0661\u0660:\u0661\u0663 \u0645"},
        {"tr", "hm", "\u00D6S\u202F10:13"},
    };
    for (const auto& c : cases) {
        auto h = date_handle(c.tag);
        EXPECT_EQ(say(*h, std::string("[datetime,_1,") + c.format + "]", {"1700000000:UTC"}), c.expected)
            << c.tag << " " << c.format;
    }
    // Not an identifier of en: the text is a pattern, as it stands.
    EXPECT_EQ(say(*date_handle("en"), "[datetime,_1,hmsvvvv]", {"1700000000:UTC"}), "101320GMT");
}

TEST(DatesDatetime, NowFieldMapsAndDateObjects) {
    auto h = date_handle("en");
    // Read once, before the calls. The checks that use it compare only a day or a year, so the
    // seconds passing between them don't matter.
    const double now = static_cast<double>(std::time(nullptr));
    // Today in the long date format (the test does not run across midnight UTC, give or take).
    EXPECT_EQ(say(*h, "[datetime]"), icu_format("en", "UTC", now, style_pattern("en", icu::DateFormat::kLong)));
    EXPECT_EQ(say(*h, "[current_year]"), icu_format("en", "UTC", now, "yyyy"));
    // A zone name alone: now in that zone.
    EXPECT_EQ(U::format_datetime(*h, Value("Asia/Kolkata"), std::string("yyyy")), icu_format("en", "Asia/Kolkata", now, "yyyy"));

    // The fields are local time in the given zone, and the absent minute counts as 0. Were the
    // hour taken as UTC and then shown in Kolkata, the result would be 04:30 on 1 March.
    Value fields = Value::map({{"year", 2024}, {"month", 2}, {"day", 29}, {"hour", 23}, {"time_zone", "Asia/Kolkata"}});
    EXPECT_EQ(U::format_datetime(*h, fields, std::string("yyyy-MM-dd HH:mm")), "2024-02-29 23:00");

    // A callable format receives a copy; the caller's object stays as it was.
    auto obj = std::make_shared<U::DateObject>(EPOCH, "Asia/Kolkata");
    U::DateFormat f = std::function<Value(const U::DateObject&)>([](const U::DateObject& d) {
        // If this write reached the date being formatted, the year would come out as 1970 instead
        // of 2025.
        const_cast<U::DateObject&>(d).epoch = 0;
        return Value("yyyy");
    });
    EXPECT_EQ(U::format_datetime(*h, Value(obj), f), "2025");
    EXPECT_EQ(obj->epoch, EPOCH);
    EXPECT_EQ(obj->zone, "Asia/Kolkata");
}

// Only the start of each message is compared. Text that isn't a plain number is taken for a zone
// name, which is why "1e9" gives a zone error. Fields are not rolled over: 29 February 2023 is
// refused, not turned into 1 March. The last accepted epoch is 183882168921600, so one second or
// even half a second more fails. Four hundred nines exceed the range of a double, and NaN makes
// every ordered comparison false, so a check that merely looks for values outside the limits would
// let it through.
TEST(DatesDatetime, BadDatesAndZonesRaise) {
    auto h = date_handle("en");
    const struct {
        Value date;
        std::string error_lead;
    } cases[] = {
        {Value("1e9"), std::string(U::UNKNOWN_ZONE_TEXT)},  // not an epoch: a zone name
        {Value("99999999999:Mars/Base"), std::string(U::UNKNOWN_ZONE_TEXT)},
        {Value("0:asia/kolkata"), std::string(U::UNKNOWN_ZONE_TEXT)},  // names are case-sensitive
        {Value("0:Etc/Unknown"), std::string(U::UNKNOWN_ZONE_TEXT)},
        {Value("0:" + std::string(200, 'A')), std::string(U::UNKNOWN_ZONE_TEXT)},
        {Value::map({{"year", 2024}, {"month", 13}, {"day", 1}}), std::string(U::BAD_DATE_TEXT)},
        {Value::map({{"year", 2023}, {"month", 2}, {"day", 29}}), std::string(U::BAD_DATE_TEXT)},
        {Value::map({{"year", "twenty"}}), std::string(U::BAD_DATE_TEXT)},
        {Value::map({{"era", 1}}), std::string(U::BAD_FIELD_TEXT)},
        // Beyond ICU's last date (it would show that date instead).
        {Value("99999999999999999999"), std::string(U::BAD_DATE_TEXT)},
        {Value("99999999999999999999:UTC"), std::string(U::BAD_DATE_TEXT)},
        {Value("183882168921601"), std::string(U::BAD_DATE_TEXT)},
        {Value("183882168921600.5:Asia/Kolkata"), std::string(U::BAD_DATE_TEXT)},
        {Value(std::string(400, '9')), std::string(U::BAD_DATE_TEXT)},
        {Value(std::make_shared<U::DateObject>(1e300, "UTC")), std::string(U::BAD_DATE_TEXT)},
        {Value(std::make_shared<U::DateObject>(-1e300, "UTC")), std::string(U::BAD_DATE_TEXT)},
        {Value(std::make_shared<U::DateObject>(std::nan(""), "UTC")), std::string(U::BAD_DATE_TEXT)},
    };
    for (const auto& c : cases) {
        std::string err = error_of([&] { U::format_datetime(*h, c.date); });
        EXPECT_EQ(err.substr(0, c.error_lead.size()), c.error_lead) << c.date.to_string() << ": " << err;
    }
    // ICU's first and last dates themselves are shown.
    EXPECT_EQ(U::format_datetime(*h, Value("183882168921600"), std::string("G y-MM-dd")), "AD 5828963-12-20");
    EXPECT_EQ(U::format_datetime(*h, Value(std::make_shared<U::DateObject>(-184303902528000.0, "UTC")),
                                 std::string("G y-MM-dd")),
              "BC 5838270-09-20");
}

TEST(DatesIsFuture, ComparesWholeSecondsEqualIsPast) {
    auto h = date_handle("en");
    // The dates below lie an hour or so from this moment, except the one 10 seconds in the past,
    // so a slow run doesn't change the answers.
    const auto now = static_cast<long long>(std::time(nullptr));
    const struct {
        std::string date;
        const char* expected;
    } cases[] = {
        {std::to_string(now + 3600), "later"},
        {std::to_string(now - 3600), "earlier"},
        {std::to_string(now + 3600) + ":Asia/Kolkata", "later"},  // the epoch itself, not its zone
        {std::to_string(now - 3600) + ":America/St_Johns", "earlier"},
        {"", "earlier"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(say(*h, "[is_future,_1,later,earlier]", {c.date}), c.expected) << c.date;
        // Extra arguments after the two texts must not alter the choice.
        EXPECT_EQ(say(*h, "[is_future,_1,later,earlier,1,month]", {c.date}), c.expected) << c.date;
    }
    EXPECT_EQ(say(*h, "[is_future,_1,later,earlier]", {std::to_string(now + 100000)}), "later");
    auto past = std::make_shared<U::DateObject>(static_cast<double>(now - 10), "UTC");
    EXPECT_EQ(say(*h, "[is_future,_1,later,earlier]", {Value(past)}), "earlier");
    // Text that is no valid date raises here as well, instead of counting as past.
    EXPECT_NE(error_of([&] { say(*h, "[is_future,_1,a,b]", {"1e9"}); }), "");
    // Now itself is past, also across the turn of a second.
    int wrong = 0;
    const auto start = std::time(nullptr);
    // The counter stays at 0 until the clock shows a later second than start, so the loop is sure
    // to cross a turn and then makes 20000 more calls. An implementation that read the clock for
    // the comparison first and for the empty date second could answer "later" if the second
    // changed in between.
    for (int after = 0; after < 20000; after += std::time(nullptr) > start)
        wrong += say(*h, "[is_future,_1,later,earlier]", {""}) != "earlier";
    // Failures are counted and checked once, so a defect gives one message and not thousands.
    EXPECT_EQ(wrong, 0);
}

// Without a fourth text is_defined treats 0 as defined; with one, 0, "0" and "" select it, while
// null still gives "undef". For boolean, null means "no" unless a text for null is supplied.
// References in the chosen text are replaced in a single pass: if _2 is "_1 _3", those characters
// appear as they are. Letters outside ASCII count as word characters, so a reference right after
// \xC3\xA9 stays as text, while one after a quotation mark or a no-break space is replaced.
TEST(DatesChoices, IsDefinedBooleanAndEmbeddedReferences) {
    auto h = date_handle("en");
    const struct {
        const char* phrase;
        List args;
        const char* expected;
    } cases[] = {
        {"[is_defined,_1,def,undef]", {Value()}, "undef"},
        {"[is_defined,_1,def,undef]", {0}, "def"},
        {"[is_defined,_1,def,undef,zero]", {0}, "zero"},
        {"[is_defined,_1,def,undef,zero]", {"0"}, "zero"},
        {"[is_defined,_1,def,undef,zero]", {""}, "zero"},
        {"[is_defined,_1,def,undef,zero]", {"x"}, "def"},
        {"[boolean,_1,yes,no]", {1}, "yes"},
        {"[boolean,_1,yes,no]", {Value()}, "no"},
        {"[boolean,_1,yes,no,null]", {Value()}, "null"},
        {"[boolean,_1,yes,no,null]", {0}, "no"},
        // A text of the phrase may refer to the phrase's arguments.
        {"[boolean,_1,on for _2,off]", {1, "Ana"}, "on for Ana"},
        {"[is_defined,_1,_2 and _3,none]", {1, "a", "b"}, "a and b"},
        {"[boolean,_1,_9 and _0.,off]", {1}, " and ."},  // beyond the arguments: empty
        // A reference counts only where no word character stands before it.
        {"[boolean,_1,saved as report_2024.csv,none]", {1, "X"}, "saved as report_2024.csv"},
        {"[boolean,_1,see step_2 below,none]", {1, "X"}, "see step_2 below"},
        {"[boolean,_1,__2 x9_2 caf\xC3\xA9_2 \xE6\x96\x87\xE4\xBB\xB6_2,none]", {1, "X"},
         "__2 x9_2 caf\xC3\xA9_2 \xE6\x96\x87\xE4\xBB\xB6_2"},
        {"[boolean,_1,(_2) \xC2\xAB\xC2\xA0_2\xC2\xA0\xC2\xBB \xE2\x80\x9C_2\xE2\x80\x9D -_2-,none]", {1, "X"},
         "(X) \xC2\xAB\xC2\xA0X\xC2\xA0\xC2\xBB \xE2\x80\x9CX\xE2\x80\x9D -X-"},
        {"[is_defined,_1,_2_3,none]", {1, "A", "B"}, "A_3"},  // the second one is glued to the first's digits
        // A reference that comes from the caller is shown, not expanded.
        {"[boolean,_1,on for _2,off]", {1, "_1 _3"}, "on for _1 _3"},
        {"[comment,anything at all]x", {}, "x"},
        {"[asis,a&b]", {}, "a&b"},
    };
    for (const auto& c : cases) EXPECT_EQ(say(*h, c.phrase, c.args), c.expected) << c.phrase;
    EXPECT_EQ(error_of([&] { say(*h, "[convert,1]"); }), U::CONVERT_TEXT);
    // Outside any running phrase a reference is empty.
    EXPECT_EQ(U::expand_embedded_references(*h, "x (_1)y"), "x ()y");
    EXPECT_EQ(U::expand_embedded_references(*h, "no refs _ here"), "no refs _ here");
}

}  // namespace
