// Lexicon database look-ups: the table the handle binds (read through its
// descriptor, blocks kept in the process) against tinycdb's own look-up on its
// mapping of the same file, both in this run: compare each Velora row with the
// Tinycdb row of the same name as a ratio.
//   Lookup:  one key after another of a 5,000-phrase database, the binding made
//            once (after the first pass every block is in memory, as every
//            page of the mapping is).
//   Request: what one request does: bind, look up 16 phrases, let go.
#include <cdb.h>
#include <fcntl.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "Velora/Locale/Utils.h"
#include "Velora/Oakvane/Locale/Phrasemaker/Lexicon.h"

namespace {

namespace U = Velora::Locale::Utils;
namespace PM = Velora::Oakvane::Locale::Phrasemaker;

constexpr std::size_t PHRASES = 5000;
constexpr std::size_t REQUEST_PHRASES = 16;

struct Sample {
    std::string path;
    std::vector<std::string> keys;
};

const Sample& sample() {
    static const Sample s = [] {
        Sample out;
        const char* tmp = std::getenv("TMPDIR");
        out.path = std::string(tmp && *tmp ? tmp : "/tmp") + "/velora-lexicon-bench-" + std::to_string(::getpid()) + ".cdb";
        PM::MapLexicon table;
        for (std::size_t i = 0; i < PHRASES; ++i) {
            std::string key = "The system could not complete request number " + std::to_string(i) + " [_1].";
            table.store(key, PM::LexValue::of_text("Das System konnte die Anfrage Nummer " + std::to_string(i) +
                                                   " nicht ausf[output,chr,252]hren [_1]."));
            out.keys.push_back(std::move(key));
        }
        if (!U::create_cdb(out.path, table)) std::abort();
        return out;
    }();
    return s;
}

void TinycdbLookup(benchmark::State& state) {
    const Sample& s = sample();
    int fd = ::open(s.path.c_str(), O_RDONLY | O_CLOEXEC);
    struct cdb db;
    if (cdb_init(&db, fd) != 0) state.SkipWithError("cdb_init");
    std::size_t i = 0;
    for (auto _ : state) {
        const std::string& k = s.keys[i++ % s.keys.size()];
        if (cdb_find(&db, k.data(), static_cast<unsigned>(k.size())) <= 0) state.SkipWithError("missing");
        std::string text(static_cast<const char*>(cdb_getdata(&db)), cdb_datalen(&db));
        benchmark::DoNotOptimize(text.data());
    }
    cdb_free(&db);
    ::close(fd);
}

void VeloraLookup(benchmark::State& state) {
    const Sample& s = sample();
    auto table = U::CdbLexicon::open(s.path);
    if (!table) state.SkipWithError("open");
    std::size_t i = 0;
    for (auto _ : state) {
        PM::LexValue v;
        if (!table->find(s.keys[i++ % s.keys.size()], v)) state.SkipWithError("missing");
        benchmark::DoNotOptimize(v.text.data());
    }
}

void TinycdbRequest(benchmark::State& state) {
    const Sample& s = sample();
    std::size_t first = 0;
    for (auto _ : state) {
        int fd = ::open(s.path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        struct cdb db;
        if (cdb_init(&db, fd) != 0) state.SkipWithError("cdb_init");
        for (std::size_t n = 0; n < REQUEST_PHRASES; ++n) {
            const std::string& k = s.keys[(first + n * 311) % s.keys.size()];
            if (cdb_find(&db, k.data(), static_cast<unsigned>(k.size())) <= 0) state.SkipWithError("missing");
            std::string text(static_cast<const char*>(cdb_getdata(&db)), cdb_datalen(&db));
            benchmark::DoNotOptimize(text.data());
        }
        cdb_free(&db);
        ::close(fd);
        first += 17;
    }
}

void VeloraRequest(benchmark::State& state) {
    const Sample& s = sample();
    std::size_t first = 0;
    for (auto _ : state) {
        auto table = U::CdbLexicon::open(s.path);
        if (!table) state.SkipWithError("open");
        for (std::size_t n = 0; n < REQUEST_PHRASES; ++n) {
            PM::LexValue v;
            if (!table->find(s.keys[(first + n * 311) % s.keys.size()], v)) state.SkipWithError("missing");
            benchmark::DoNotOptimize(v.text.data());
        }
        first += 17;
    }
}

}  // namespace

BENCHMARK(TinycdbLookup);
BENCHMARK(VeloraLookup);
BENCHMARK(TinycdbRequest);
BENCHMARK(VeloraRequest);

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    sample();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    ::unlink(sample().path.c_str());
    return 0;
}
