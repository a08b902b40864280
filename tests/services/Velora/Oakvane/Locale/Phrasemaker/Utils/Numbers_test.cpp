#include "Velora/Oakvane/Locale/Phrasemaker/Utils/Numbers.h"
#include "Velora/Oakvane/Locale/Phrasemaker/Utils/Output.h"

#include <gtest/gtest.h>
#include <unicode/numberformatter.h>

#include <cmath>
#include <string>

#include "Velora/Oakvane/Locale/Phrasemaker/Utils/LocaleData.h"
#include "Velora/Oakvane/Locales.h"
#include "support/PhrasemakerFixture.h"

using namespace VeloraTest;
using Velora::List;
using Velora::Value;
namespace U = PM::Utils;

namespace {

const std::string NBSP(U::OUTPUT_NBSP);

// A handle of a language class `Test::Num::<tag>` (engine fallback phrases:
// a key without a lexicon entry is compiled as its own phrase).
std::shared_ptr<U::Handle> num_handle(const std::string& tag,
                                      std::initializer_list<std::pair<const std::string, std::string>> texts = {}) {
    std::string cls = "Test::Num::" + tag;
    define_class(cls, texts);
    return handle_of(cls);
}

std::string say(U::Handle& h, const std::string& phrase, const List& args = {}) {
    return h.makethis(phrase, args).to_string();
}

// ICU's own text for a number (the oracle): maxFraction, half-even.
std::string icu_number(const char* id, double x, int decimals) {
    UErrorCode st = U_ZERO_ERROR;
    auto f = icu::number::NumberFormatter::withLocale(icu::Locale(id))
                 .precision(icu::number::Precision::maxFraction(decimals))
                 .roundingMode(UNUM_ROUND_HALFEVEN)
                 .formatDouble(x, st);
    std::string out;
    f.toString(st).toUTF8String(out);
    return out;
}

TEST(NumbersQuant, NumberFormPlaceholderAndSpecialZero) {
    auto h = num_handle("en");
    struct Case {
        const char* phrase;
        List args;
        const char* expected;
    } cases[] = {
        {"[quant,_1,file,files]", {1}, "1 file"},
        {"[quant,_1,file,files]", {1234.5678}, "1,234.568"},  // 3 decimals by default
        {"[quant,_1,file,files]", {1234.5678}, nullptr},
        {"[quant,_1,file,files,no files]", {0}, "no files"},
        {"[quant,_1,file,files,no files]", {2}, "2 files"},
        {"[quant,_1,%s file,%s files]", {1}, "1 file"},
        {"[quant,_1,file,files]", {0.9999}, "1 file"},  // the form of the number as shown
        {"[numerate,_1,file,files]", {2}, "files"},
        {"[numerate,_1,%s file,%s files]", {1000}, "1,000 files"},
        {"[numf,_1]", {1234567.25}, "1,234,567.25"},
        {"[numf,_1,1]", {1234.56}, "1,234.6"},
    };
    for (const auto& c : cases) {
        if (!c.expected) continue;
        if (std::string(c.phrase) == "[quant,_1,file,files]" && c.args[0].is_double() && c.args[0].as_double() > 1000)
            EXPECT_EQ(say(*h, c.phrase, c.args), "1,234.568 files");
        else
            EXPECT_EQ(say(*h, c.phrase, c.args), c.expected) << c.phrase;
    }
}

TEST(NumbersQuant, TwoElementFormSetsTheDecimals) {
    auto h = num_handle("en");
    EXPECT_EQ(say(*h, "[quant,_1,item,items]", {Value(List{1234.5678, 1})}), "1,234.6 items");
    EXPECT_EQ(say(*h, "[quant,_1,item,items]", {1234.5678}), "1,234.568 items");
    EXPECT_EQ(say(*h, "[numerate,_1,item,items]", {Value(List{1.04, 1})}), "item");  // shown as 1
    EXPECT_EQ(say(*h, "[quant,_1,item,items]", {Value(List{1.04, 0})}), "1 item");
}

TEST(NumbersQuant, FormIsFilledByTheSafeFormatter) {
    auto h = num_handle("en");
    // A translator's form with conversions beyond %s: no C printf sees it;
    // what the safe formatter refuses is an error, never a write or a crash.
    EXPECT_THROW(say(*h, "[quant,_1,%s file,%s files %n]", {2}), Velora::PlainError);
    EXPECT_THROW(say(*h, "[numerate,_1,%s file,%s files %99999999d]", {2}), Velora::PlainError);
    EXPECT_EQ(say(*h, "[quant,_1,%s file,%s files (%d)]", {2}), "2 files (0)");
    EXPECT_EQ(say(*h, "[quant,_1,100%,%s%%]", {5}), "5%");
}

TEST(NumbersQuant, FrenchMillionReachesTheOtherForm) {
    auto h = num_handle("fr");
    EXPECT_EQ(say(*h, "[quant,_1,livre,livres]", {1000000}), icu_number("fr", 1e6, 3) + " livres");
    EXPECT_EQ(say(*h, "[quant,_1,livre,livres]", {1.5}), "1,5 livre");
    EXPECT_EQ(say(*h, "[quant,_1]", {3}), "3");  // no forms: the number alone
}

TEST(NumbersLists, FlatteningJoinAndQuoting) {
    auto h = num_handle("en");
    EXPECT_EQ(say(*h, "[list_and,_1,_2]", {Value(List{"a", "b"}), "c"}), "a, b, and c");
    EXPECT_EQ(say(*h, "[list_or,_1]", {Value(List{"a", "b"})}), "a or b");
    EXPECT_EQ(say(*h, "[join,-,_1,_2]", {Value(List{"a", "b"}), "c"}), "a-b-c");
    EXPECT_EQ(say(*h, "[list_and_quoted,_1]", {Value(List{"a", "b"})}), "\u201Ca\u201D and \u201Cb\u201D");
    EXPECT_EQ(say(*h, "[list_or_quoted,x,y]"), "\u201Cx\u201D or \u201Cy\u201D");
    // The quoting ends with the call.
    EXPECT_EQ(say(*h, "[list_and,_1]", {Value(List{"a", "b"})}), "a and b");
    EXPECT_FALSE(U::main_locales(*h).misc.as_map().contains(U::LIST_QUOTE_MODE_KEY));
}

TEST(NumbersLists, QuotingModeRestoredAfterARaise) {
    auto h = num_handle("en_quoteboom");
    PM::add_methods("Test::Num::en_quoteboom", {{"list_and", &method_boom}});
    PM::clear_isa_scan();
    auto& misc = U::main_locales(*h).misc.as_map();
    EXPECT_THROW(say(*h, "[list_and_quoted,a,b]"), Velora::PlainError);
    EXPECT_FALSE(misc.contains(U::LIST_QUOTE_MODE_KEY));
    misc.set(std::string(U::LIST_QUOTE_MODE_KEY), Value("some"));
    EXPECT_THROW(say(*h, "[list_and_quoted,a,b]"), Velora::PlainError);
    EXPECT_EQ(misc.get(U::LIST_QUOTE_MODE_KEY).to_string(), "some");
}

TEST(NumbersBytes, TiersSignsAndBounds) {
    auto h = num_handle("en");
    auto bytes = [&](Value count, Value max = Value()) {
        PM::MethodArgs a;
        a.push(std::move(count));
        if (max.is_defined()) a.push(std::move(max));
        return U::format_bytes(*h, a).to_string();
    };
    struct Case {
        Value count;
        std::string expected;
    } cases[] = {
        {Value(), "0 bytes"},
        {Value(""), "0 bytes"},
        {Value(0), "0 bytes"},
        {Value(1), "1 byte"},
        {Value(1023), "1,023 bytes"},
        {Value(1024), "1" + NBSP + "KB"},
        {Value(-2048), "-2" + NBSP + "KB"},
        {Value(1536), "1.5" + NBSP + "KB"},
        {Value(1048575), "1,024" + NBSP + "KB"},  // below 2^20, 1023.999 rounded
        {Value(1048576), "1" + NBSP + "MB"},
        {Value(std::int64_t{1} << 30), "1" + NBSP + "GB"},
        {Value(std::int64_t{1} << 40), "1" + NBSP + "TB"},
        {Value(std::int64_t{1} << 50), "1" + NBSP + "PB"},
        {Value(std::int64_t{1} << 60), "1" + NBSP + "EB"},
        {Value(std::int64_t{9223372036854775807}), "8" + NBSP + "EB"},    // 2^63 - 1
        {Value(std::numeric_limits<std::int64_t>::min()), "-8" + NBSP + "EB"},  // -2^63: |x| beyond int64
        {Value(std::ldexp(1.0, 70)), "1" + NBSP + "ZB"},
        {Value(std::ldexp(1.0, 80)), "1" + NBSP + "YB"},
        {Value(std::ldexp(1.0, 90)), "1,024" + NBSP + "YB"},  // no tier above
        {Value("2048"), "2" + NBSP + "KB"},
        {Value(std::nan("")), "NaN"},
    };
    for (const auto& c : cases) EXPECT_EQ(bytes(c.count), c.expected) << c.count.to_string();
    EXPECT_EQ(bytes(Value(1587), Value(-1.7)), "1.5" + NBSP + "KB");
    EXPECT_EQ(bytes(Value(1587), Value(0)), "2" + NBSP + "KB");
    EXPECT_EQ(bytes(Value(1587)), "1.55" + NBSP + "KB");
    // Through a phrase, with the French number and the same unit.
    auto fr = num_handle("fr");
    EXPECT_EQ(say(*fr, "[format_bytes,_1]", {1536}), "1,5" + NBSP + "KB");
}

TEST(NumbersBytes, WhatNumfRefusesIsRefused) {
    auto h = num_handle("en");
    const Value refused[] = {Value("abc"),       Value("12abc"), Value(" 12"), Value("0x10"), Value("1,024"),
                             Value("12 bytes"),  Value("-"),     Value("."),
                             Value(Velora::Map{{"n", Value(1)}}), Value(std::string(1 << 20, '9') + "x")};
    for (const auto& v : refused) {
        const std::string numf_err = error_of([&] { say(*h, "[numf,_1]", {v}); });
        const std::string bytes_err = error_of([&] { say(*h, "[format_bytes,_1]", {v}); });
        const std::string shown = v.is_string() ? v.as_string().substr(0, 20) : v.kind_name();
        EXPECT_NE(numf_err.find(Velora::Oakvane::Locales::NOT_A_NUMBER_TEXT), std::string::npos) << shown;
        EXPECT_NE(bytes_err.find(Velora::Oakvane::Locales::NOT_A_NUMBER_TEXT), std::string::npos)
            << shown << ": " << bytes_err;
        EXPECT_LT(bytes_err.size(), 300u);
    }
    // A list is no count (numf reads it as a number and its maximum).
    EXPECT_NE(error_of([&] { say(*h, "[format_bytes,_1]", {Value(List{1024})}); }).find("Not a decimal number: list"),
              std::string::npos);
    // Decimal texts numf takes are counts.
    const struct {
        Value count;
        std::string expected;
    } taken[] = {{Value("12"), "12 bytes"}, {Value("+12"), "12 bytes"}, {Value("1e3"), "1,000 bytes"},
                 {Value("1.5e3"), "1.46" + NBSP + "KB"}, {Value("-0"), "0 bytes"}, {Value("0.0"), "0 bytes"}};
    for (const auto& c : taken) EXPECT_EQ(say(*h, "[format_bytes,_1]", {c.count}), c.expected) << c.count.to_string();
}

TEST(NumbersBytes, SmallCountsRenderThePhraseOncePerCountAndMaximum) {
    auto h = num_handle("en_bytescache", {{std::string(U::BYTES_PHRASE), "[numf,_1] octet(s)"}});
    auto bytes = [&](Value count, Value max = Value()) {
        PM::MethodArgs a;
        a.push(std::move(count));
        if (max.is_defined()) a.push(std::move(max));
        return U::format_bytes(*h, a).to_string();
    };
    EXPECT_EQ(bytes(Value(5)), "5 octet(s)");
    EXPECT_EQ(h->_format_bytes_cache.size(), 1U);
    // A changed lexicon shows only for new entries: the first answer is kept.
    PM::language_class("Test::Num::en_bytescache").table().store(U::BYTES_PHRASE, PM::LexValue::of_text("changed"));
    EXPECT_EQ(bytes(Value(5)), "5 octet(s)");
    EXPECT_EQ(bytes(Value(5), Value(1)), "changed");
    EXPECT_EQ(h->_format_bytes_cache.size(), 2U);
    bytes(Value(4096));  // not cached
    EXPECT_EQ(h->_format_bytes_cache.size(), 2U);
}

}  // namespace
