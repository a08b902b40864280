// What the creation trace costs: an error made with and without its trace, and
// a scope guard (which always takes one). Read the figures as ratios to the
// suppressed creation of the same run.
#include <benchmark/benchmark.h>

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

BENCHMARK_MAIN();
