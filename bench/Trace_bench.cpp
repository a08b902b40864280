// What the creation trace costs: an error made with and without its trace, and
// a scope guard (which always takes one). Read the figures as ratios to the
// suppressed creation of the same run.
//
// Then the masking of hostile lines, each at 64 KiB and 1 MiB: the work must
// grow with the line's length (a ratio near 16 between the two sizes), not
// with its square. The shapes: a quoted key made of one sensitive word
// repeated; an unclosed value of escaped quotes after a sensitive key;
// apostrophes between letters inside a value.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "Velora/Carp.h"
#include "Velora/Exception.h"
#include "Velora/Finally.h"

static void ErrorWithoutTrace(benchmark::State& state) {
    auto quiet = Velora::Exception::get_stack_trace_suppressor();
    for (auto _ : state) benchmark::DoNotOptimize(Velora::Exception::create_raw("Bench", "text"));
}
BENCHMARK(ErrorWithoutTrace);

static void ErrorWithTrace(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(Velora::Exception::create_raw("Bench", "text"));
}
BENCHMARK(ErrorWithTrace);

static void GuardMadeAndRun(benchmark::State& state) {
    int runs = 0;
    for (auto _ : state) {
        Velora::Finally guard([&] { ++runs; });
    }
    benchmark::DoNotOptimize(runs);
}
BENCHMARK(GuardMadeAndRun);

namespace {
constexpr std::size_t kSmall = 64 << 10, kLarge = 1 << 20;

struct Shape {
    const char* name;
    std::string_view lead, unit;
};
constexpr Shape kShapes[] = {
    {"RepeatedKeyWord", "'", "key"},
    {"UnclosedEscapedQuotes", "{'password' => '", "x\\'"},
    {"ApostrophesInWords", "{'password' => 'O", "'B"},
};

std::string hostile_line(const Shape& s, std::size_t size) {
    std::string line(s.lead);
    while (line.size() < size) line += s.unit;
    return line;
}

// The ratio at the end comes from a timing of its own, the two sizes in
// turn: the fastest of five batches, so that a busy machine's pauses do not
// count.
double ns_per_line(const std::string& line) {
    double best = 0;
    for (int batch = 0; batch < 5; ++batch) {
        auto t0 = std::chrono::steady_clock::now();
        int runs = 0;
        double elapsed = 0;
        do {
            benchmark::DoNotOptimize(Velora::Carp::sanitize_longmess(line));
            ++runs;
            elapsed = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t0).count();
        } while (elapsed < 5e7 && runs < 1000);
        double each = elapsed / runs;
        if (batch == 0 || each < best) best = each;
    }
    return best;
}
}  // namespace

static void MaskHostileLine(benchmark::State& state) {
    const Shape& s = kShapes[state.range(0)];
    std::string line = hostile_line(s, static_cast<std::size_t>(state.range(1)));
    for (auto _ : state) benchmark::DoNotOptimize(Velora::Carp::sanitize_longmess(line));
    state.SetLabel(s.name);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * line.size()));
}
BENCHMARK(MaskHostileLine)
    ->ArgsProduct({{0, 1, 2}, {static_cast<std::int64_t>(kSmall), static_cast<std::int64_t>(kLarge)}})
    ->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    for (const Shape& s : kShapes) {
        double small = ns_per_line(hostile_line(s, kSmall));
        double large = ns_per_line(hostile_line(s, kLarge));
        std::printf("%-22s 64 KiB %10.3f ms, 1 MiB %10.3f ms: ratio %.1f (linear: 16)\n", s.name, small / 1e6,
                    large / 1e6, large / small);
    }
    return 0;
}
