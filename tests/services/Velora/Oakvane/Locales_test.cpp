/*
 * Puts the same questions to the Locales code and to ICU's C++ API, and pins many of the answers
 * as literal texts too, so a change on either side shows up. Most tests get a locale object from
 * obj() for a lower-case tag such as de_ch, while the oracle functions take ICU ids such as de_CH,
 * which is why several tables carry both spellings. Plural choice, number formatting, lists,
 * display names, writing direction and fallback order are covered in turn. Results are compared as
 * UTF-8.
 */
#include "Velora/Oakvane/Locales.h"

#include <gtest/gtest.h>
#include <unicode/listformatter.h>
#include <unicode/locdspnm.h>
#include <unicode/numberformatter.h>
#include <unicode/plurrule.h>
#include <unicode/unistr.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "Velora/Exception.h"

namespace L = Velora::Oakvane::Locales;
using Velora::List;
using Velora::Value;

namespace {

// ICU through its C++ API: the oracle.
namespace oracle {

// ICU strings are UTF-16, so every oracle result passes through here before a comparison.
// toUTF8String appends to its argument, so out has to start empty.
std::string utf8(const icu::UnicodeString& s) {
    std::string out;
    s.toUTF8String(out);
    return out;
}

// maxFraction sets an upper limit only: 1.5 at 3 decimals stays "1.5", and those visible decimals
// also count in the plural rules. Ties go to the even digit. UNUM_SIGN_NEGATIVE drops the minus on
// a zero, so -0.0001 at 3 decimals gives "0" and not "-0".
icu::number::LocalizedNumberFormatter formatter(const char* id, int decimals) {
    return icu::number::NumberFormatter::withLocale(icu::Locale(id))
        .precision(icu::number::Precision::maxFraction(decimals))
        .roundingMode(UNUM_ROUND_HALFEVEN)
        .sign(UNUM_SIGN_NEGATIVE);
}

// One error code runs through both calls; ICU functions do no work once it holds a failure, so a
// failed format cannot turn into a plausible number here.
std::string number(const char* id, double x, int decimals) {
    UErrorCode st = U_ZERO_ERROR;
    return utf8(formatter(id, decimals).formatDouble(x, st).toString(st));
}

// The category of the number as shown.
std::string category_shown(const char* id, double x, int decimals) {
    UErrorCode st = U_ZERO_ERROR;
    std::unique_ptr<icu::PluralRules> rules(icu::PluralRules::forLocale(icu::Locale(id), st));
    // The rules are given the formatted number, not the double, so rounding comes first: 0.9999 at
    // 3 decimals has become 1 and selects "one" in English.
    auto f = formatter(id, decimals).formatDouble(x, st);
    return utf8(rules->select(f, st));
}

// Selects on the double itself, without rounding. It is the counterpart to category_shown, there
// to prove that the two can differ for the same number.
std::string category_raw(const char* id, double x) {
    UErrorCode st = U_ZERO_ERROR;
    std::unique_ptr<icu::PluralRules> rules(icu::PluralRules::forLocale(icu::Locale(id), st));
    return utf8(rules->select(x));
}

// conjunctive picks between the "and" and the "or" patterns. The tests ask this for one to four
// items; the empty list is pinned as a literal instead.
std::string list(const char* id, bool conjunctive, const std::vector<std::string>& items) {
    UErrorCode st = U_ZERO_ERROR;
    std::unique_ptr<icu::ListFormatter> f(icu::ListFormatter::createInstance(
        icu::Locale(id), conjunctive ? ULISTFMT_TYPE_AND : ULISTFMT_TYPE_OR, ULISTFMT_WIDTH_WIDE, st));
    // ICU formats from a contiguous array of its own strings, so the items are converted first and
    // passed as a pointer and a count.
    std::vector<icu::UnicodeString> u;
    for (const auto& i : items) u.push_back(icu::UnicodeString::fromUTF8(i));
    icu::UnicodeString out;
    f->format(u.data(), static_cast<int32_t>(u.size()), out, st);
    return utf8(out);
}

std::string name(const char* display, const char* id) {
    // Standard names describe a locale as language plus region, "Chinese (Taiwan)", rather than by
    // a dialect name. Without the no-substitute setting ICU would hand back the code itself when
    // it has no name, and a missing name would look like a real one.
    UDisplayContext ctx[] = {UDISPCTX_STANDARD_NAMES, UDISPCTX_NO_SUBSTITUTE};
    UErrorCode st = U_ZERO_ERROR;
    std::unique_ptr<icu::LocaleDisplayNames> n(icu::LocaleDisplayNames::createInstance(icu::Locale(display), ctx, 2));
    (void)st;
    icu::UnicodeString out;
    n->localeDisplayName(id, out);
    return utf8(out);
}

}  // namespace oracle

// create() gives a null pointer for a tag without data. Throwing here makes the test fail with the
// tag in its message instead of dereferencing null.
std::shared_ptr<L::LocaleData> obj(const char* tag) {
    auto o = L::LocaleData::create(tag);
    if (!o) throw std::runtime_error(std::string("no locale data for ") + tag);
    return o;
}

// Hyphen and underscore both separate parts, and the case of the input does not matter. The output
// follows ICU's habits: zh_hant_tw becomes zh_Hant_TW, with the script capitalised and the region
// in upper case. Anything else gives an empty id, including a trailing separator, a lone letter, a
// slash or an overlong part.
TEST(LocalesTags, PlainTagsAndTheirIcuForm) {
    struct Case {
        const char* tag;
        const char* id;  // "" when not a plain tag
    } cases[] = {{"en", "en"},         {"de_ch", "de_CH"},   {"DE-ch", "de_CH"}, {"zh_hant_tw", "zh_Hant_TW"},
                 {"es_419", "es_419"}, {"i_default", "i_default"}, {"en_", ""},       {"_", ""},
                 {"", ""},             {"e", ""},            {"en/../x", ""},    {"en_toolongpart", ""}};
    for (const auto& c : cases) EXPECT_EQ(L::icu_locale_id(c.tag), c.id) << c.tag;
    EXPECT_EQ(L::icu_locale_id(std::string(300, 'a')), "");
    // This is the opposite direction: tags are kept in lower case with underscores.
    EXPECT_EQ(L::normalize_tag("zh-TW"), "zh_tw");
}

// Being well formed is not enough. fr_zz is a valid shape and fr has data, yet no object comes
// back, so creation does not quietly fall back to the parent language.
TEST(LocalesCreate, OnlyTagsWithDataGiveAnObject) {
    for (const char* tag : {"en", "fr", "de_ch", "zh_tw", "pt_br", "ar", "he", "en_us"})
        EXPECT_TRUE(L::LocaleData::create(tag)) << tag;
    for (const char* tag : {"zz", "en_", "_", "fr_zz", "xx_yy"}) EXPECT_FALSE(L::LocaleData::create(tag)) << tag;
    EXPECT_FALSE(L::LocaleData::create(std::string(300, 'a')));
}

// The category is chosen on the number as shown (3 decimals, as quant does),
// which ICU decides; the table pins what CLDR 42 says.
TEST(LocalesPlurals, CategoriesOfShownNumbersMatchIcu) {
    // The numbers are picked to pull the categories apart, and each expected row follows their
    // order. In Russian 21 and 101 end in 1 and are "one", while 11 is "many"; in French 1.5 is
    // still "one"; in Arabic 11 is "many" but 101 is "other".
    const double numbers[] = {0, 1, 2, 5, 11, 21, 101, 1.5};
    struct Row {
        const char* tag;
        const char* id;
        std::vector<std::string> expected;  // for `numbers`
    } rows[] = {
        {"en", "en", {"other", "one", "other", "other", "other", "other", "other", "other"}},
        {"ru", "ru", {"many", "one", "few", "many", "many", "one", "one", "other"}},
        {"fr", "fr", {"one", "one", "other", "other", "other", "other", "other", "one"}},
        {"ar", "ar", {"zero", "one", "two", "few", "many", "many", "other", "other"}},
    };
    for (const auto& r : rows) {
        auto o = obj(r.tag);
        for (std::size_t i = 0; i < std::size(numbers); ++i) {
            auto f = o->format_number(Value(numbers[i]), Value(3));
            // The first check follows whatever ICU is linked, the second the pinned table. If the
            // plural data changed and the code changed with it, only the second would fail.
            EXPECT_EQ(f.category, oracle::category_shown(r.id, numbers[i], 3)) << r.tag << " " << numbers[i];
            EXPECT_EQ(f.category, r.expected[i]) << r.tag << " " << numbers[i];
        }
    }
    // ICU 72 gives fr a `many` category for a million.
    EXPECT_EQ(obj("fr")->format_number(Value(1e6), Value(3)).category, "many");
    EXPECT_EQ(oracle::category_shown("fr", 1e6, 3), "many");
    // Shown, not raw: 0.9999 at 3 decimals is shown as 1.
    auto shown = obj("en")->format_number(Value(0.9999), Value(3));
    EXPECT_EQ(shown.text, "1");
    EXPECT_EQ(shown.category, "one");
    // Shows that the check above means something: unrounded, 0.9999 has decimals and is "other",
    // so "one" can only come from the number as shown.
    EXPECT_EQ(oracle::category_raw("en", 0.9999), "other");
}

// The order matters as well as the set, because get_plural_form matches forms to these categories
// by position.
TEST(LocalesPlurals, CategoriesInCldrOrder) {
    EXPECT_EQ(obj("en")->plural_categories(), (std::vector<std::string>{"one", "other"}));
    EXPECT_EQ(obj("fr")->plural_categories(), (std::vector<std::string>{"one", "many", "other"}));
    EXPECT_EQ(obj("ru")->plural_categories(), (std::vector<std::string>{"one", "few", "many", "other"}));
    EXPECT_EQ(obj("ar")->plural_categories(),
              (std::vector<std::string>{"zero", "one", "two", "few", "many", "other"}));
    EXPECT_EQ(obj("ja")->plural_categories(), (std::vector<std::string>{"other"}));
}

// The first form belongs to the first category of plural_categories(), and so on; a category past
// the end of the forms takes the last one. With two French forms, "one" gets "livre", while "many"
// and "other" both get "livres".
TEST(LocalesPlurals, FormsToCategoriesWithFewerOrMoreForms) {
    auto fr = obj("fr");  // one, many, other
    auto en = obj("en");  // one, other
    auto ru = obj("ru");  // one, few, many, other
    auto form = [](const L::PluralChoice& c) { return c.form.to_string(); };
    List two{"livre", "livres"};
    EXPECT_EQ(form(fr->get_plural_form(Value(1), two, Value(3))), "livre");
    // A two-form phrase still reaches its `other` form for a million.
    EXPECT_EQ(form(fr->get_plural_form(Value(1000000), two, Value(3))), "livres");
    // With three French forms a million gets the second, since "many" stands second in the French
    // order.
    EXPECT_EQ(form(fr->get_plural_form(Value(1000000), List{"un", "beaucoup", "autres"}, Value(3))), "beaucoup");
    // ru with three forms: `many` has none of its own and takes the last.
    List ru3{"file-one", "file-few", "file-other"};
    EXPECT_EQ(form(ru->get_plural_form(Value(5), ru3, Value(3))), "file-other");
    EXPECT_EQ(form(ru->get_plural_form(Value(3), ru3, Value(3))), "file-few");
    // One form past the categories: the special zero, for 0 only.
    List en3{"file", "files", "no files"};
    // English has two categories, so the third form is the extra one. The test is on the number
    // itself and not on its shown text, which is why 0.0001 below still takes "files" although it
    // is shown as 0.
    auto z = en->get_plural_form(Value(0), en3, Value(3));
    EXPECT_EQ(form(z), "no files");
    EXPECT_TRUE(z.special_zero);
    auto tiny = en->get_plural_form(Value(0.0001), en3, Value(3));  // shown 0, but not 0
    EXPECT_EQ(form(tiny), "files");
    EXPECT_FALSE(tiny.special_zero);
    // 0 forms: nothing; 1 form serves every category; 7 forms: the extra ignored.
    EXPECT_TRUE(en->get_plural_form(Value(2), List{}, Value(3)).form.is_absent());
    EXPECT_EQ(form(en->get_plural_form(Value(2), List{"only"}, Value(3))), "only");
    List seven{"a", "b", "c", "d", "e", "f", "g"};
    EXPECT_EQ(form(en->get_plural_form(Value(1), seven, Value(3))), "a");
    EXPECT_EQ(form(en->get_plural_form(Value(5), seven, Value(3))), "b");
    // With seven forms the third is still the special zero; "d" to "g" are never reached.
    EXPECT_EQ(form(en->get_plural_form(Value(0), seven, Value(3))), "c");
}

// Each row differs in more than its signs. French groups with a narrow no-break space, Swiss
// German with a right single quote, Hindi in twos after the first three digits (12,34,567), and
// Arabic also changes the digits. The third decimal of 1234567.891 is rounded away in all of them.
TEST(LocalesNumbers, GroupingAndDecimalSignsMatchIcu) {
    struct Case {
        const char* tag;
        const char* id;
        const char* expected;
    } cases[] = {{"fr", "fr", "1\u202F234\u202F567,89"},
                 {"de_ch", "de_CH", "1\u2019234\u2019567.89"},
                 {"hi", "hi", "12,34,567.89"},
                 {"en", "en", "1,234,567.89"},
                 {"ar", "ar", "\u0661\u066C\u0662\u0663\u0664\u066C\u0665\u0666\u0667\u066B\u0668\u0669"}};
    for (const auto& c : cases) {
        EXPECT_EQ(obj(c.tag)->get_formatted_decimal(Value(1234567.891), Value(2)), c.expected) << c.tag;
        EXPECT_EQ(obj(c.tag)->get_formatted_decimal(Value(1234567.891), Value(2)), oracle::number(c.id, 1234567.891, 2))
            << c.tag;
    }
}

// The decimals argument is a maximum and tolerates odd values: -1.7 counts as 1, and 1.25 is then
// a tie that goes to the even 1.2.
TEST(LocalesNumbers, DecimalsRoundingAndDefault) {
    auto en = obj("en");
    // Half-even: 0.125 -> 0.12, 0.135 -> 0.14 (exact decimal texts).
    EXPECT_EQ(en->get_formatted_decimal(Value("0.125"), Value(2)), "0.12");
    // As a text the number is exactly halfway between 0.13 and 0.14, so the even digit 4 wins.
    EXPECT_EQ(en->get_formatted_decimal(Value("0.135"), Value(2)), "0.14");
    EXPECT_EQ(en->get_formatted_decimal(Value(2.5), Value(0)), "2");
    // No maximum: ICU's NumberFormatter default of 6 decimals.
    EXPECT_EQ(en->get_formatted_decimal(Value(1.23456789), Value()), "1.234568");
    // The oracle needs an explicit count, so the default of 6 is spelled out for it.
    EXPECT_EQ(en->get_formatted_decimal(Value(1.23456789), Value()), oracle::number("en", 1.23456789, 6));
    // The integer part of the absolute value, clamped to 0..20.
    EXPECT_EQ(en->get_formatted_decimal(Value(1.25), Value(-1.7)), "1.2");
    // 1000 is clamped to 20. The digits come from the text, as a double holds only about 17
    // significant ones and could not give this result.
    EXPECT_EQ(en->get_formatted_decimal(Value("0.1234567890123456789012345"), Value(1000)),
              "0.1234567890123456789");  // 20 decimals, the trailing 0 dropped
    // Integers keep every digit.
    EXPECT_EQ(en->get_formatted_decimal(Value(std::int64_t{9223372036854775807}), Value(2)),
              "9,223,372,036,854,775,807");
}

// An empty text and an absent value count as 0, and a sign or an exponent is accepted, but a
// leading space is not. The sign is decided after rounding, so -0.0001 at 3 decimals is a plain
// "0".
TEST(LocalesNumbers, BadAndSpecialInputs) {
    auto en = obj("en");
    struct Case {
        Value number;
        const char* expected;
    } cases[] = {{Value("1e400"), "\xE2\x88\x9E"},      // beyond double: infinity, not 400 digits
                 {Value("-1e400"), "-\xE2\x88\x9E"},
                 {Value("-0"), "0"},                    // no sign on zero
                 {Value(-0.0001), "0"},
                 {Value(""), "0"},
                 {Value(), "0"},
                 {Value(" 12"), nullptr},
                 {Value("0x10"), nullptr},             // not decimal: an error
                 {Value("abc"), nullptr},
                 {Value(std::nan("")), "NaN"},
                 {Value(-HUGE_VAL), "-\xE2\x88\x9E"},
                 {Value("+1.5e3"), "1,500"}};
    for (const auto& c : cases) {
        // A null expected text marks an input that must be refused with a PlainError.
        if (c.expected)
            EXPECT_EQ(en->get_formatted_decimal(c.number, Value(3)), c.expected) << c.number.to_string();
        else
            EXPECT_THROW(en->get_formatted_decimal(c.number, Value(3)), Velora::PlainError) << c.number.to_string();
    }
}

TEST(LocalesLists, AndOrListsMatchIcu) {
    // Each length uses other ICU patterns: two items have one of their own, three use the start
    // and end patterns, and four is the first length that needs the middle one.
    const std::vector<std::vector<std::string>> lists = {{"A"}, {"A", "B"}, {"A", "B", "C"}, {"A", "B", "C", "D"}};
    for (const char* tag : {"en", "de", "ja"}) {
        auto o = obj(tag);
        for (const auto& items : lists) {
            EXPECT_EQ(o->get_list_and(items), oracle::list(tag, true, items)) << tag << items.size();
            EXPECT_EQ(o->get_list_or(items), oracle::list(tag, false, items)) << tag << items.size();
        }
    }
    EXPECT_EQ(obj("en")->get_list_and({"A", "B", "C"}), "A, B, and C");
    EXPECT_EQ(obj("de")->get_list_or({"A", "B", "C"}), "A, B oder C");
    // No items give an empty text, not an error.
    EXPECT_EQ(obj("en")->get_list_and({}), "");
}

TEST(LocalesLists, QuotingModes) {
    auto en = obj("en");
    // The mode is read from the object's own misc map at each call, so changing it between calls
    // takes effect at once.
    en->misc.as_map().set("list_quote_mode", Value("all"));
    EXPECT_EQ(en->get_list_and({"a", "b"}), "\u201Ca\u201D and \u201Cb\u201D");
    en->misc.as_map().set("list_quote_mode", Value("some"));
    // In "some" mode only items that would be hard to see are quoted, here the empty one and the
    // one with a leading space; "a" stays bare.
    EXPECT_EQ(en->get_list_and({"a", "", " b"}), "a, \u201C\u201D, and \u201C b\u201D");
    en->misc.as_map().erase("list_quote_mode");
    EXPECT_EQ(en->get_list_and({"a", "b"}), "a and b");
}

// get_language_from_code names the tag in the object's language, here English. The native variant
// names it in the tag's own language, so the oracle gets the same id as display locale and as
// subject.
TEST(LocalesNames, StandardNamesInEnglishAndInTheirOwnTongue) {
    auto en = obj("en");
    struct Case {
        const char* tag;
        const char* id;
        const char* in_english;
    } cases[] = {{"de", "de", "German"}, {"he", "he", "Hebrew"}, {"zh_tw", "zh_TW", "Chinese (Taiwan)"}};
    for (const auto& c : cases) {
        EXPECT_EQ(en->get_language_from_code(c.tag), c.in_english);
        EXPECT_EQ(en->get_language_from_code(c.tag), oracle::name("en", c.id));
        EXPECT_EQ(en->get_native_language_from_code(c.tag), oracle::name(c.id, c.id));
    }
    EXPECT_EQ(en->get_native_language_from_code("de"), "Deutsch");
    // The brackets are full-width because the display pattern comes from Chinese too, not from the
    // English object.
    EXPECT_EQ(en->get_native_language_from_code("zh_tw"), "\u4E2D\u6587\uFF08\u53F0\u7063\uFF09");
    // No name: nothing, or the tag itself when always asked.
    EXPECT_FALSE(en->get_locale_name_or_nothing("zz"));
    EXPECT_EQ(en->get_language_from_code("zz"), "");
    EXPECT_EQ(en->get_language_from_code("zz", true), "zz");
    // A malformed tag is treated like an unknown one: nothing comes back and nothing is thrown.
    EXPECT_FALSE(en->get_locale_name_or_nothing("en_"));
}

// Orientation tells two failures apart: "zz" is well formed but unknown and gets left to right,
// while "_" is no tag at all and gets an empty answer.
TEST(LocalesData, OrientationPatternAndFallbackList) {
    namespace O = L::DB::CharacterOrientation::Tiny;
    EXPECT_EQ(O::get_orientation("he"), L::RIGHT_TO_LEFT);
    EXPECT_EQ(O::get_orientation("ar_eg"), L::RIGHT_TO_LEFT);
    EXPECT_EQ(O::get_orientation("de"), L::LEFT_TO_RIGHT);
    EXPECT_EQ(O::get_orientation("zz"), L::LEFT_TO_RIGHT);  // ICU's root
    EXPECT_EQ(O::get_orientation("_"), "");
    EXPECT_EQ(L::DB::LocaleDisplayPattern::Tiny::get_locale_display_pattern("en"), "{0} ({1})");
    EXPECT_EQ(L::DB::LocaleDisplayPattern::Tiny::get_locale_display_pattern("ja"), "{0} ({1})");
    EXPECT_EQ(L::DB::LocaleDisplayPattern::Tiny::get_locale_display_pattern("zh"), "{0}\uFF08{1}\uFF09");
    // The last part is dropped step by step and "en" closes the list. A list that already reaches
    // "en" does not name it twice, as the next two checks show.
    EXPECT_EQ(obj("zh_hant_tw")->get_fallback_list(), (std::vector<std::string>{"zh_hant_tw", "zh_hant", "zh", "en"}));
    EXPECT_EQ(obj("en")->get_fallback_list(), (std::vector<std::string>{"en"}));
    EXPECT_EQ(obj("en_gb")->get_fallback_list(), (std::vector<std::string>{"en_gb", "en"}));
}

}  // namespace
