// Rendering a compiled two-argument phrase: the message engine against ICU's
// MessageFormat::format of the equivalent pattern, in the same run (see
// run_phrasemaker_bench.sh for the ratios). ICU is linked into this program
// only; the engine itself uses none.
#include <benchmark/benchmark.h>
#include <unicode/fmtable.h>
#include <unicode/locid.h>
#include <unicode/msgfmt.h>
#include <unicode/unistr.h>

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

PM::HandlePtr& handle() {
    static PM::HandlePtr h = [] {
        PM::Utils::register_methods();
        auto& rec = PM::language_class("Bench::Phrases::en");
        rec.parents = {std::string(PM::Utils::CLASS_NAME)};
        rec.lexicon->table = std::make_shared<PM::MapLexicon>(
            PM::MapLexicon{{"messages", kText}, {"files", kNumberText}});
        PM::clear_isa_scan();
        auto made = PM::Engine::create("Bench::Phrases::en");
        made->use_external_lex_cache = true;
        return made;
    }();
    return h;
}

// The whole call a caller makes: lookup in the handle's cache, then the run.
void MakephraseVelora(benchmark::State& state) {
    auto& h = *handle();
    const Velora::List args{"5", "Inbox"};
    for (auto _ : state) {
        Velora::Value v = h.makephrase("messages", args);
        benchmark::DoNotOptimize(v);
    }
}

// The compiled phrase alone.
void RunVelora(benchmark::State& state) {
    auto& h = *handle();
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
    auto& h = *handle();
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

}  // namespace

BENCHMARK(MakephraseVelora);
BENCHMARK(RunVelora);
BENCHMARK(FormatICU);
BENCHMARK(FormatICUToUTF8);
BENCHMARK(NumberVelora);
BENCHMARK(NumberICU);
BENCHMARK_MAIN();
