// Building the caller's privilege set, as every request does once: the
// superuser's set and a reseller's (its stored file and the cached dynamic
// lists read), against the baseline of copying a 64-entry map (the least any
// build must do). Compare the figures as ratios to the baseline.
#include <sys/stat.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "Corvinex/ACLS.h"
#include "Corvinex/ACLS/Data.h"
#include "Velora/Reseller.h"

namespace {

const std::string& scratch_root() {
    static const std::string root = [] {
        const char* tmp = std::getenv("TMPDIR");
        std::string r = std::string(tmp && *tmp ? tmp : "/tmp") + "/velora-acls-bench-" + std::to_string(::getpid());
        ::mkdir(r.c_str(), 0755);
        for (const char* part : {"/var", "/var/corvinex", "/var/corvinex/resellers"}) ::mkdir((r + part).c_str(), 0755);
        std::ofstream(r + std::string(Velora::Reseller::RESELLERS_DIR) + "/seller.json")
            << R"({"list-accts":1,"create-acct":1,"news":0})";
        ::chmod((r + std::string(Velora::Reseller::RESELLERS_DIR) + "/seller.json").c_str(), 0600);
        ::setenv("VELORA_ROOT", r.c_str(), 1);
        std::atexit([] { std::filesystem::remove_all(std::getenv("VELORA_ROOT")); });
        return r;
    }();
    return root;
}

void BM_Baseline_CopyMap64(benchmark::State& state) {
    Velora::Map m;
    for (int i = 0; i < 64; ++i) m.set("privilege-" + std::to_string(i), 0);
    for (auto _ : state) {
        Velora::Map copy = m;
        benchmark::DoNotOptimize(copy);
    }
}
BENCHMARK(BM_Baseline_CopyMap64);

void BM_Catalogue(benchmark::State& state) {
    scratch_root();
    for (auto _ : state) benchmark::DoNotOptimize(Corvinex::ACLS::Data::ACLS());
}
BENCHMARK(BM_Catalogue);

void init_for(benchmark::State& state, const char* user) {
    scratch_root();
    ::setenv("REMOTE_USER", user, 1);
    for (auto _ : state) {
        Corvinex::ACLS::clear_acls();
        benchmark::DoNotOptimize(Corvinex::ACLS::init_acls());
    }
}
void BM_InitAcls_Superuser(benchmark::State& state) { init_for(state, "root"); }
void BM_InitAcls_Reseller(benchmark::State& state) { init_for(state, "seller"); }
BENCHMARK(BM_InitAcls_Superuser);
BENCHMARK(BM_InitAcls_Reseller);

}  // namespace

BENCHMARK_MAIN();
