// The message engine and its formatting methods against ICU called directly,
// in the same run (see run_phrasemaker_bench.sh for the ratios). ICU is linked
// into this program only, as the baseline; the engine reaches it through
// Velora::ICU.
//
// - two texts: makephrase and the compiled run against MessageFormat;
// - a plural: `[quant,...]` against MessageFormat's plural pattern (to UTF-8);
// - numf in en, fr, ar, ja against a kept LocalizedNumberFormatter (to UTF-8);
// - datetime against a kept SimpleDateFormat of the same pattern and zone.
#include <benchmark/benchmark.h>
#include <unicode/fmtable.h>
#include <unicode/locid.h>
#include <unicode/msgfmt.h>
#include <unicode/numberformatter.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>
#include <unicode/unistr.h>

#include <map>
#include <memory>
#include <string>

#include "Velora/Oakvane/Locale/Phrasemaker.h"
#include "Velora/Oakvane/Locale/Phrasemaker/Utils.h"

namespace {

namespace PM = Velora::Oakvane::Locale::Phrasemaker;

constexpr const char* kText = "You have [_1] new messages in [_2].";
constexpr const char* kPattern = "You have {0} new messages in {1}.";
constexpr const char* kNumberText = "[numf,_1] files in [_2]";
constexpr const char* kNumberPattern = "{0,number,integer} files in {1}";
constexpr const char* kPluralText = "You have [quant,_1,file,files] in [_2].";
constexpr const char* kPluralPattern = "You have {0,plural,one {# file} other {# files}} in {1}.";
constexpr const char* kNumf = "[numf,_1]";
constexpr double kNumfNumber = 1234567.891;
// A format identifier and the CLDR pattern it stands for in en.
constexpr const char* kDateText = "[datetime,_1,yMMMd]";
constexpr const char* kDatePattern = "MMM d, y";
constexpr const char* kDateArgument = "1700000000:America/New_York";
constexpr double kDateEpoch = 1700000000;
constexpr const char* kDateZone = "America/New_York";

const char* const kNumfLocales[] = {"en", "fr", "ar", "ja"};

// A handle of the benchmark's language class for a tag (one per tag).
PM::Engine& handle(const std::string& tag = "en") {
    static auto* handles = new std::map<std::string, PM::HandlePtr>();
    auto& slot = (*handles)[tag];
    if (!slot) {
        PM::Utils::register_methods();
        const std::string cls = "Bench::Phrases::" + tag;
        auto& rec = PM::language_class(cls);
        rec.parents = {std::string(PM::Utils::CLASS_NAME)};
        rec.lexicon->table = std::make_shared<PM::MapLexicon>(PM::MapLexicon{
            {"messages", kText}, {"files", kNumberText}, {"plural", kPluralText}, {"numf", kNumf}, {"date", kDateText}});
        PM::clear_isa_scan();
        slot = PM::Engine::create(cls);
        slot->use_external_lex_cache = true;
    }
    return *slot;
}

// The whole call a caller makes: lookup in the handle's cache, then the run.
void MakephraseVelora(benchmark::State& state) {
    auto& h = handle();
    const Velora::List args{"5", "Inbox"};
    for (auto _ : state) {
        Velora::Value v = h.makephrase("messages", args);
        benchmark::DoNotOptimize(v);
    }
}

// The compiled phrase alone.
void RunVelora(benchmark::State& state) {
    auto& h = handle();
    PM::PhrasePtr p = h._compile(kText);
    const Velora::List args{"5", "Inbox"};
    for (auto _ : state) {
        Velora::Value v = PM::run(h, *p, args);
        benchmark::DoNotOptimize(v);
    }
}

// The two-text pattern's formatter and arguments.
struct TwoTexts {
    UErrorCode status = U_ZERO_ERROR;
    icu::MessageFormat fmt{icu::UnicodeString::fromUTF8(kPattern), icu::Locale::getUS(), status};
    const icu::Formattable args[2] = {icu::Formattable(icu::UnicodeString::fromUTF8("5")),
                                      icu::Formattable(icu::UnicodeString::fromUTF8("Inbox"))};
    icu::UnicodeString format() {
        icu::UnicodeString out;
        icu::FieldPosition pos;
        fmt.format(args, 2, out, pos, status);
        return out;
    }
};

void FormatICU(benchmark::State& state) {
    TwoTexts icu;
    for (auto _ : state) {
        icu::UnicodeString out = icu.format();
        benchmark::DoNotOptimize(out);
    }
    if (U_FAILURE(icu.status)) state.SkipWithError("MessageFormat");
}

// ICU with the UTF-8 text a caller of this system needs.
void FormatICUToUTF8(benchmark::State& state) {
    TwoTexts icu;
    for (auto _ : state) {
        std::string utf8;
        icu.format().toUTF8String(utf8);
        benchmark::DoNotOptimize(utf8);
    }
    if (U_FAILURE(icu.status)) state.SkipWithError("MessageFormat");
}

void NumberVelora(benchmark::State& state) {
    auto& h = handle();
    const Velora::List args{1234567, "Inbox"};
    for (auto _ : state) {
        Velora::Value v = h.makephrase("files", args);
        benchmark::DoNotOptimize(v);
    }
}

void NumberICU(benchmark::State& state) {
    UErrorCode status = U_ZERO_ERROR;
    icu::MessageFormat fmt(icu::UnicodeString::fromUTF8(kNumberPattern), icu::Locale::getUS(), status);
    const icu::Formattable args[] = {icu::Formattable(static_cast<int32_t>(1234567)),
                                     icu::Formattable(icu::UnicodeString::fromUTF8("Inbox"))};
    for (auto _ : state) {
        icu::UnicodeString out;
        icu::FieldPosition pos;
        fmt.format(args, 2, out, pos, status);
        benchmark::DoNotOptimize(out);
    }
}

// ICU's texts, to check that both sides of a row give the same text.
std::string icu_plural_text() {
    UErrorCode status = U_ZERO_ERROR;
    icu::MessageFormat fmt(icu::UnicodeString::fromUTF8(kPluralPattern), icu::Locale::getUS(), status);
    const icu::Formattable args[] = {icu::Formattable(static_cast<int32_t>(5)),
                                     icu::Formattable(icu::UnicodeString::fromUTF8("Inbox"))};
    icu::UnicodeString out;
    icu::FieldPosition pos;
    fmt.format(args, 2, out, pos, status);
    std::string utf8;
    return out.toUTF8String(utf8);
}
std::string icu_numf_text(const char* tag) {
    UErrorCode status = U_ZERO_ERROR;
    std::string utf8;
    return icu::number::NumberFormatter::withLocale(icu::Locale(tag))
        .formatDouble(kNumfNumber, status)
        .toString(status)
        .toUTF8String(utf8);
}
std::string icu_date_text() {
    UErrorCode status = U_ZERO_ERROR;
    icu::SimpleDateFormat fmt(icu::UnicodeString::fromUTF8(kDatePattern), icu::Locale::getEnglish(), status);
    fmt.adoptTimeZone(icu::TimeZone::createTimeZone(kDateZone));
    icu::UnicodeString out;
    fmt.format(kDateEpoch * 1000.0, out);
    std::string utf8;
    return out.toUTF8String(utf8);
}
bool same_text(benchmark::State& state, const Velora::Value& ours, const std::string& icu) {
    if (ours.is_string() && ours.as_string() == icu) return true;
    state.SkipWithError(("not ICU's text: " + (ours.is_string() ? ours.as_string() : ours.kind_name())).c_str());
    return false;
}

// A count with its plural form, then a text.
void PluralVelora(benchmark::State& state) {
    auto& h = handle();
    const Velora::List args{5, "Inbox"};
    if (!same_text(state, h.makephrase("plural", args), icu_plural_text())) return;
    for (auto _ : state) {
        Velora::Value v = h.makephrase("plural", args);
        benchmark::DoNotOptimize(v);
    }
}

void PluralICUToUTF8(benchmark::State& state) {
    UErrorCode status = U_ZERO_ERROR;
    icu::MessageFormat fmt(icu::UnicodeString::fromUTF8(kPluralPattern), icu::Locale::getUS(), status);
    const icu::Formattable args[] = {icu::Formattable(static_cast<int32_t>(5)),
                                     icu::Formattable(icu::UnicodeString::fromUTF8("Inbox"))};
    for (auto _ : state) {
        icu::UnicodeString out;
        icu::FieldPosition pos;
        fmt.format(args, 2, out, pos, status);
        std::string utf8;
        out.toUTF8String(utf8);
        benchmark::DoNotOptimize(utf8);
    }
    if (U_FAILURE(status)) state.SkipWithError("MessageFormat");
}

// numf of a number with decimals, in the locale of range(0).
void NumfVelora(benchmark::State& state) {
    auto& h = handle(kNumfLocales[state.range(0)]);
    const Velora::List args{kNumfNumber};
    if (!same_text(state, h.makephrase("numf", args), icu_numf_text(kNumfLocales[state.range(0)]))) return;
    for (auto _ : state) {
        Velora::Value v = h.makephrase("numf", args);
        benchmark::DoNotOptimize(v);
    }
    state.SetLabel(kNumfLocales[state.range(0)]);
}

void NumfICU(benchmark::State& state) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::number::LocalizedNumberFormatter fmt =
        icu::number::NumberFormatter::withLocale(icu::Locale(kNumfLocales[state.range(0)]));
    for (auto _ : state) {
        std::string utf8;
        fmt.formatDouble(kNumfNumber, status).toString(status).toUTF8String(utf8);
        benchmark::DoNotOptimize(utf8);
    }
    if (U_FAILURE(status)) state.SkipWithError("NumberFormatter");
    state.SetLabel(kNumfLocales[state.range(0)]);
}

// datetime of an epoch in a zone with a format identifier.
void DatetimeVelora(benchmark::State& state) {
    auto& h = handle();
    const Velora::List args{kDateArgument};
    if (!same_text(state, h.makephrase("date", args), icu_date_text())) return;
    for (auto _ : state) {
        Velora::Value v = h.makephrase("date", args);
        benchmark::DoNotOptimize(v);
    }
}

void DatetimeICU(benchmark::State& state) {
    UErrorCode status = U_ZERO_ERROR;
    icu::SimpleDateFormat fmt(icu::UnicodeString::fromUTF8(kDatePattern), icu::Locale::getEnglish(), status);
    fmt.adoptTimeZone(icu::TimeZone::createTimeZone(kDateZone));
    for (auto _ : state) {
        icu::UnicodeString out;
        fmt.format(kDateEpoch * 1000.0, out);
        std::string utf8;
        out.toUTF8String(utf8);
        benchmark::DoNotOptimize(utf8);
    }
    if (U_FAILURE(status)) state.SkipWithError("SimpleDateFormat");
}

}  // namespace

BENCHMARK(MakephraseVelora);
BENCHMARK(RunVelora);
BENCHMARK(FormatICU);
BENCHMARK(FormatICUToUTF8);
BENCHMARK(NumberVelora);
BENCHMARK(NumberICU);
BENCHMARK(PluralVelora);
BENCHMARK(PluralICUToUTF8);
BENCHMARK(NumfVelora)->DenseRange(0, 3);
BENCHMARK(NumfICU)->DenseRange(0, 3);
BENCHMARK(DatetimeVelora);
BENCHMARK(DatetimeICU);
BENCHMARK_MAIN();
