// JSON-transaction updates of one counter document, uncontended and 8-way
// contended, against a plain loop in the same run that takes flock, writes a
// temporary file and renames it over the data file. The figures that matter
// are the ratios printed at the end.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

#include "Velora/Transaction/File/JSON.h"

namespace {

using namespace Velora;
using namespace Velora::Transaction::File;

std::string g_dir;
std::map<std::string, double> g_rates;

void transaction_update(const std::string& path) {
    TransactionOptions o;
    o.path = path;
    auto t = JSON::create(o);
    Value& d = t->get_data();
    d.set("counter", d.get("counter").to_int() + 1);
    t->save_and_close_or_die();
}

// The baseline: flock on a lock file, read, write a temporary file, flush it,
// rename, flush the directory (the flushes of a durable save, as the
// transaction does). The counter is kept as the same document, formatted by hand.
void plain_update(const std::string& path) {
    const std::string lock = path + ".flock";
    int lfd = ::open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ::flock(lfd, LOCK_EX);
    char buf[64] = {};
    int dfd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ssize_t n = dfd >= 0 ? ::read(dfd, buf, sizeof buf - 1) : 0;
    if (dfd >= 0) ::close(dfd);
    const char* digits = n > 0 ? std::strchr(buf, ':') : nullptr;
    long v = digits ? std::strtol(digits + 1, nullptr, 10) : 0;
    std::string text = "{\"counter\":" + std::to_string(v + 1) + "}";
    const std::string tmp = path + ".tmp";
    int tfd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (::write(tfd, text.data(), text.size()) < 0 || ::fdatasync(tfd) != 0) std::abort();
    ::close(tfd);
    ::rename(tmp.c_str(), path.c_str());
    int dir = ::open(g_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0 || ::fsync(dir) != 0) std::abort();
    ::close(dir);
    ::flock(lfd, LOCK_UN);
    ::close(lfd);
}

// Each iteration: 8 processes each make `per_process` updates; the time is
// the wall time until all have finished.
template <void (*Update)(const std::string&)>
void contended(benchmark::State& state, const char* name) {
    const std::string path = g_dir + "/" + name;
    constexpr int kProcs = 8, kPer = 100;
    double total_seconds = 0;
    for (auto _ : state) {
        auto t0 = std::chrono::steady_clock::now();
        for (int p = 0; p < kProcs; ++p) {
            if (::fork() == 0) {
                for (int i = 0; i < kPer; ++i) Update(path);
                ::_exit(0);
            }
        }
        while (::wait(nullptr) > 0) {
        }
        double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        total_seconds += s;
        state.SetIterationTime(s);
    }
    state.SetItemsProcessed(state.iterations() * kProcs * kPer);
    g_rates[name] = static_cast<double>(state.iterations() * kProcs * kPer) / total_seconds;
}

template <void (*Update)(const std::string&)>
void uncontended(benchmark::State& state, const char* name) {
    const std::string path = g_dir + "/" + name;
    auto t0 = std::chrono::steady_clock::now();
    for (auto _ : state) Update(path);
    state.SetItemsProcessed(state.iterations());
    g_rates[name] = static_cast<double>(state.iterations()) /
                    std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

void BM_PlainUncontended(benchmark::State& state) { uncontended<plain_update>(state, "plain1"); }
void BM_TransactionUncontended(benchmark::State& state) { uncontended<transaction_update>(state, "txn1"); }
void BM_PlainContended8(benchmark::State& state) { contended<plain_update>(state, "plain8"); }
void BM_TransactionContended8(benchmark::State& state) { contended<transaction_update>(state, "txn8"); }

BENCHMARK(BM_PlainUncontended);
BENCHMARK(BM_TransactionUncontended);
BENCHMARK(BM_PlainContended8)->UseManualTime()->Iterations(5);
BENCHMARK(BM_TransactionContended8)->UseManualTime()->Iterations(5);

}  // namespace

int main(int argc, char** argv) {
    // On a disk, not a tmpfs, so that flushes cost what they cost.
    char tmpl[] = "/var/tmp/velora-lockbench.XXXXXX";
    g_dir = ::mkdtemp(tmpl);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    auto ratio = [](const char* a, const char* b) {
        if (!g_rates.count(a) || !g_rates.count(b) || g_rates[b] <= 0) return;
        std::printf("%-34s %10.0f/s vs %10.0f/s baseline: ratio %.2f\n", a, g_rates[a], g_rates[b], g_rates[a] / g_rates[b]);
    };
    ratio("txn1", "plain1");
    ratio("txn8", "plain8");
    std::string cmd = "rm -rf '" + g_dir + "'";
    return std::system(cmd.c_str()) == 0 ? 0 : 1;
}
