// Pooled random strings against drawing each request straight from the kernel
// (a pool target of one unit: every call of 16 symbols is a system call).
#include <benchmark/benchmark.h>

#include "Velora/Rand/Get.h"

namespace G = Velora::Rand::Get;

static void BM_Pooled16(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(G::getranddata(16));
}
BENCHMARK(BM_Pooled16);

static void BM_Unpooled16(benchmark::State& state) {
    for (auto _ : state) {
        G::clear_pool();
        benchmark::DoNotOptimize(G::getranddata(16, {}, 1));
    }
}
BENCHMARK(BM_Unpooled16);

static void BM_RandIntSmall(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(G::get_rand_int(36));
}
BENCHMARK(BM_RandIntSmall);

BENCHMARK_MAIN();
