// The public-suffix list's first look-up in a process: from the cache against
// parsing the list itself (the baseline), both in this run; and a look-up once
// loaded. Compare the first two figures as a ratio.
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

#include "Velora/PublicSuffix.h"

namespace {

// A scratch installation root whose list source is the system's list.
void scratch_root() {
    static bool made = false;
    if (made) return;
    const char* tmp = std::getenv("TMPDIR");
    const std::string root =
        std::string(tmp && *tmp ? tmp : "/tmp") + "/velora-psl-bench-" + std::to_string(::getpid());
    const std::string cmd = "mkdir -p " + root + "/usr/share/publicsuffix && cp " +
                            "/usr/share/publicsuffix/public_suffix_list.dat " + root + "/usr/share/publicsuffix/";
    if (std::system(cmd.c_str()) != 0) std::abort();
    ::setenv("VELORA_ROOT", root.c_str(), 1);
    static const struct Cleanup {
        std::string dir;
        ~Cleanup() { (void)std::system(("rm -rf " + dir).c_str()); }
    } cleanup{root};
    made = true;
}

void BM_FirstLookupParsingTheList(benchmark::State& state) {
    scratch_root();
    for (auto _ : state) {
        state.PauseTiming();
        Velora::PublicSuffix::clear_cache();
        Velora::PublicSuffix psl;
        state.ResumeTiming();
        benchmark::DoNotOptimize(psl.public_suffix("www.example.co.uk"));  // parses and writes the cache
    }
}

void BM_FirstLookupFromTheCache(benchmark::State& state) {
    scratch_root();
    { Velora::PublicSuffix().public_suffix("x.com"); }
    for (auto _ : state) {
        Velora::PublicSuffix psl;
        benchmark::DoNotOptimize(psl.public_suffix("www.example.co.uk"));
    }
}

void BM_LaterLookup(benchmark::State& state) {
    scratch_root();
    Velora::PublicSuffix psl;
    psl.public_suffix("x.com");
    for (auto _ : state) benchmark::DoNotOptimize(psl.public_suffix("www.example.co.uk"));
}

}  // namespace

BENCHMARK(BM_FirstLookupParsingTheList)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FirstLookupFromTheCache)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LaterLookup);

BENCHMARK_MAIN();
