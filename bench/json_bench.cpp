// Parse and compact dump of real documents: Velora::JSON against nlohmann::json
// and RapidJSON, measured in the same run (see run_json_bench.sh for the
// ratios); simdjson's DOM parse and minify stand beside them as the limit
// figure, where it is installed.
//
// Besides the timed runs the program has two modes of its own, each run in a
// fresh process by the script:
//   json_bench --heap LIB DOC [warm]   one parse with every malloc counted:
//                                      "allocations=N peak=BYTES"; warm: after
//                                      one parse already freed
//   json_bench --dump-heap LIB DOC     the same for one compact dump of the
//                                      parsed document (the parse not counted)
//   json_bench --instructions LIB DOC N [dump]  N parses (or compact dumps)
//                                      through one function that callgrind
//                                      counts alone (--toggle-collect)
//   json_bench --fresh LIB DOC parse|dump  one parse or dump timed alone in a
//                                      fresh process: "us=MICROSECONDS"
// LIB is velora or rapidjson; DOC a document name below.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <sys/resource.h>
#include <nlohmann/json.hpp>
#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#ifdef VELORA_BENCH_SIMDJSON
#include <simdjson.h>
#endif

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "Velora/JSON.h"

// ---- counting every heap block of the process (libstdc++'s operator new
// comes here too). Off until a measure turns it on.
extern "C" {
void* __libc_malloc(size_t);
void __libc_free(void*);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void* __libc_memalign(size_t, size_t);
}

namespace heap {
bool counting = false;
std::size_t allocations = 0;
long long live = 0, peak = 0;
inline void took(void* p) {
    if (!counting || !p) return;
    ++allocations;
    live += static_cast<long long>(malloc_usable_size(p));
    if (live > peak) peak = live;
}
inline void giving(void* p) {
    if (counting && p) live -= static_cast<long long>(malloc_usable_size(p));
}
}  // namespace heap

extern "C" {
void* malloc(size_t n) {
    void* p = __libc_malloc(n);
    heap::took(p);
    return p;
}
void free(void* p) {
    heap::giving(p);
    __libc_free(p);
}
void* calloc(size_t n, size_t m) {
    void* p = __libc_calloc(n, m);
    heap::took(p);
    return p;
}
void* realloc(void* p, size_t n) {
    heap::giving(p);
    void* q = __libc_realloc(p, n);
    if (q) heap::took(q);
    else if (p && n) heap::took(p);  // the old block stays
    return q;
}
void* memalign(size_t a, size_t n) {
    void* p = __libc_memalign(a, n);
    heap::took(p);
    return p;
}
void* aligned_alloc(size_t a, size_t n) { return memalign(a, n); }
int posix_memalign(void** out, size_t a, size_t n) {
    void* p = memalign(a, n);
    if (!p) return ENOMEM;
    *out = p;
    return 0;
}
}

namespace {

// The token store's file: 10,000 records keyed by 128-hex-digit digests, in
// the layout the store writes (compact).
std::string token_file() {
    std::uint64_t state = 0x9E3779B97F4A7C15ULL;
    auto next = [&] {
        std::uint64_t z = (state += 0x9E3779B97F4A7C15ULL);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
        return z ^ (z >> 31);
    };
    std::string out = "{\"tokens\":{";
    for (int i = 0; i < 10000; ++i) {
        if (i) out += ',';
        out += '"';
        char hex[17];
        for (int w = 0; w < 8; ++w) {
            std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(next()));
            out += hex;
        }
        out += "\":{\"name\":\"";
        out += i == 9999 ? std::string("orbitdeck-connect") : "deploy-" + std::to_string(i);
        out += "\",\"create_time\":";
        out += std::to_string(1767000000 - 100 - i);
        out += ",\"expires_at\":null,\"whitelist_ips\":null,\"acls\":";
        out += i % 3 ? "[\"list-accts\",\"show-bandwidth\"]}" : "null}";
    }
    return out + "}}";
}

std::string read_corpus(const std::string& name) {
    std::ifstream in(std::string(VELORA_CORPORA_DIR) + "/json/nativejson-benchmark/" + name + ".json",
                     std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "json_bench: no document %s\n", name.c_str());
        std::exit(2);
    }
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// One array holding n copies of a document.
std::string repeated(const std::string& doc, int n) {
    std::string out = "[";
    out.reserve(doc.size() * static_cast<std::size_t>(n) + static_cast<std::size_t>(n) + 2);
    for (int i = 0; i < n; ++i) {
        if (i) out += ',';
        out += doc;
    }
    return out + "]";
}

// One JSON text of about 50 MB: printable ASCII in lines of 80 bytes (each
// line break escaped), a quote now and then.
std::string big_string() {
    constexpr std::size_t size = 50u << 20;
    std::string out = "\"";
    out.reserve(size + size / 40 + 8);
    std::uint64_t state = 0x243F6A8885A308D3ULL;  // letters, digits, space and point
    for (std::size_t i = 1; i <= size; ++i) {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        if (i % 80 == 0) out += "\\n";
        else if (i % 997 == 0) out += "\\\"";
        else out += "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789 ."[state >> 58];
    }
    return out + "\"";
}

// canada, citm_catalog, twitter: the corpus files; twitter10 / twitter100:
// twitter repeated in one array; tokens: the token store's file; string50m:
// one text of 50 MB.
const std::string& document(const std::string& name) {
    static std::map<std::string, std::string> cache;
    auto it = cache.find(name);
    if (it != cache.end()) return it->second;
    std::string text;
    if (name == "tokens") text = token_file();
    else if (name == "string50m") text = big_string();
    else if (name == "twitter10") text = repeated(document("twitter"), 10);
    else if (name == "twitter100") text = repeated(document("twitter"), 100);
    else text = read_corpus(name);
    return cache.emplace(name, std::move(text)).first->second;
}

void ParseVelora(benchmark::State& state, const char* name) {
    const std::string& text = document(name);
    for (auto _ : state) {
        Velora::Value v = Velora::JSON::Load(std::string_view(text));
        benchmark::DoNotOptimize(v);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void ParseNlohmann(benchmark::State& state, const char* name) {
    const std::string& text = document(name);
    for (auto _ : state) {
        auto v = nlohmann::json::parse(text);
        benchmark::DoNotOptimize(v);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void ParseRapidJSON(benchmark::State& state, const char* name) {
    const std::string& text = document(name);
    for (auto _ : state) {
        rapidjson::Document d;
        d.Parse(text.data(), text.size());
        benchmark::DoNotOptimize(d);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void DumpVelora(benchmark::State& state, const char* name) {
    Velora::Value v = Velora::JSON::Load(std::string_view(document(name)));
    for (auto _ : state) {
        std::string out = Velora::JSON::Dump(v);
        benchmark::DoNotOptimize(out);
    }
}

void DumpNlohmann(benchmark::State& state, const char* name) {
    auto v = nlohmann::json::parse(document(name));
    for (auto _ : state) {
        std::string out = v.dump();
        benchmark::DoNotOptimize(out);
    }
}

void DumpRapidJSON(benchmark::State& state, const char* name) {
    rapidjson::Document d;
    d.Parse(document(name).c_str());
    for (auto _ : state) {
        rapidjson::StringBuffer buf;
        rapidjson::Writer<rapidjson::StringBuffer> w(buf);
        d.Accept(w);
        std::string out(buf.GetString(), buf.GetSize());
        benchmark::DoNotOptimize(out);
    }
}

#ifdef VELORA_BENCH_SIMDJSON
// The parser keeps its buffers between documents, as simdjson is meant to be
// used; the text is copied into padded memory on every parse, as a caller
// holding a plain string would have to.
void ParseSimdjson(benchmark::State& state, const char* name) {
    const std::string& text = document(name);
    simdjson::dom::parser parser;
    for (auto _ : state) {
        simdjson::padded_string padded(text);
        simdjson::dom::element doc;
        if (parser.parse(padded).get(doc)) state.SkipWithError("simdjson refused the document");
        benchmark::DoNotOptimize(doc);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void DumpSimdjson(benchmark::State& state, const char* name) {
    simdjson::dom::parser parser;
    simdjson::padded_string padded(document(name));
    simdjson::dom::element doc;
    if (parser.parse(padded).get(doc)) state.SkipWithError("simdjson refused the document");
    for (auto _ : state) {
        std::string out = simdjson::minify(doc);
        benchmark::DoNotOptimize(out);
    }
}
#define VELORA_SIMDJSON_BENCH(doc)                                                        \
    BENCHMARK_CAPTURE(ParseSimdjson, doc, #doc)->Unit(benchmark::kMillisecond); \
    BENCHMARK_CAPTURE(DumpSimdjson, doc, #doc)->Unit(benchmark::kMillisecond);
#else
#define VELORA_SIMDJSON_BENCH(doc)
#endif

// ---- the two measuring modes

int heap_of_one_parse(const std::string& lib, const std::string& doc, bool warm) {
    const std::string& text = document(doc);
    if (warm && lib == "velora") benchmark::DoNotOptimize(Velora::JSON::Load(std::string_view(text)));
    if (warm && lib == "rapidjson") {
        rapidjson::Document d;
        d.Parse(text.data(), text.size());
    }
    heap::counting = true;
    if (lib == "velora") {
        Velora::Value v = Velora::JSON::Load(std::string_view(text));
        benchmark::DoNotOptimize(v);
        heap::counting = false;
    } else if (lib == "rapidjson") {
        rapidjson::Document d;
        d.Parse(text.data(), text.size());
        benchmark::DoNotOptimize(d);
        heap::counting = false;
    } else {
        return 2;
    }
    std::printf("allocations=%zu peak=%lld bytes=%zu\n", heap::allocations, heap::peak, text.size());
    return 0;
}

// A field of /proc/self/status, in kB.
long status_kb(const char* field) {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(field, 0) == 0) return std::atol(line.c_str() + std::strlen(field));
    return -1;
}

// Besides the heap, the memory the dump made resident: the peak resident size
// (set back to the current one first) less the size before it.
int heap_of_one_dump(const std::string& lib, const std::string& doc) {
    const std::string& text = document(doc);
    long before = 0;
    auto start = [&] {
        std::ofstream("/proc/self/clear_refs") << "5";
        before = status_kb("VmRSS:");
        heap::counting = true;
    };
    if (lib == "velora") {
        Velora::Value v = Velora::JSON::Load(std::string_view(text));
        start();
        std::string out = Velora::JSON::Dump(v);
        benchmark::DoNotOptimize(out);
        heap::counting = false;
    } else if (lib == "rapidjson") {
        rapidjson::Document d;
        d.Parse(text.data(), text.size());
        start();
        {
            // As the timed run does it: the writer's buffer, then a string.
            rapidjson::StringBuffer buf;
            rapidjson::Writer<rapidjson::StringBuffer> w(buf);
            d.Accept(w);
            std::string out(buf.GetString(), buf.GetSize());
            benchmark::DoNotOptimize(out);
        }
        heap::counting = false;
    } else {
        return 2;
    }
    std::printf("allocations=%zu peak=%lld bytes=%zu resident=%ld\n", heap::allocations, heap::peak, text.size(),
                (status_kb("VmHWM:") - before) * 1024);
    return 0;
}

// Only this function's instructions are counted (callgrind --toggle-collect);
// the value is freed by the caller, outside it.
[[gnu::noinline]] Velora::Value measured_velora_parse(const std::string& text) {
    return Velora::JSON::Load(std::string_view(text));
}
[[gnu::noinline]] void measured_rapidjson_parse(rapidjson::Document& d, const std::string& text) {
    d.Parse(text.data(), text.size());
}

[[gnu::noinline]] std::string measured_velora_dump(const Velora::Value& v) { return Velora::JSON::Dump(v); }
[[gnu::noinline]] std::string measured_rapidjson_dump(const rapidjson::Document& d) {
    rapidjson::StringBuffer buf;
    rapidjson::Writer<rapidjson::StringBuffer> w(buf);
    d.Accept(w);
    return std::string(buf.GetString(), buf.GetSize());
}

// With `dump`, N compact dumps of the document parsed once (measured_*_dump).
int instructions_of_parses(const std::string& lib, const std::string& doc, int times, bool dump) {
    const std::string& text = document(doc);
    if (dump) {
        Velora::Value v;
        rapidjson::Document d;
        if (lib == "velora") v = Velora::JSON::Load(std::string_view(text));
        else d.Parse(text.data(), text.size());
        for (int i = 0; i < times; ++i) {
            std::string out = lib == "velora" ? measured_velora_dump(v) : measured_rapidjson_dump(d);
            benchmark::DoNotOptimize(out);
        }
        std::printf("bytes=%zu\n", text.size());
        return 0;
    }
    for (int i = 0; i < times; ++i) {
        if (lib == "velora") {
            Velora::Value v = measured_velora_parse(text);
            benchmark::DoNotOptimize(v);
        } else if (lib == "rapidjson") {
            rapidjson::Document d;
            measured_rapidjson_parse(d, text);
            benchmark::DoNotOptimize(d);
        } else {
            return 2;
        }
    }
    std::printf("bytes=%zu\n", text.size());
    return 0;
}

// One parse, or one compact dump of the parsed document, timed alone in a
// fresh process, as a program that reads or writes a file once pays it: the
// heap has not yet grown, so every page the document or the text takes is
// new to the process. Prints "us=MICROSECONDS faults=MINOR_PAGE_FAULTS".
int fresh_process_run(const std::string& lib, const std::string& doc, const std::string& op) {
    const std::string& text = document(doc);
    double us = 0;
    long faults = 0;
    auto timed = [&](auto&& f) {
        rusage u0, u1;
        timespec t0, t1;
        getrusage(RUSAGE_SELF, &u0);
        clock_gettime(CLOCK_MONOTONIC, &t0);
        f();
        clock_gettime(CLOCK_MONOTONIC, &t1);
        getrusage(RUSAGE_SELF, &u1);
        us = static_cast<double>(t1.tv_sec - t0.tv_sec) * 1e6 + static_cast<double>(t1.tv_nsec - t0.tv_nsec) / 1e3;
        faults = u1.ru_minflt - u0.ru_minflt;
    };
    if (lib == "velora") {
        Velora::Value v;
        if (op == "parse") {
            timed([&] { v = Velora::JSON::Load(std::string_view(text)); });
        } else {
            v = Velora::JSON::Load(std::string_view(text));
            std::string out;
            timed([&] { out = Velora::JSON::Dump(v); });
            benchmark::DoNotOptimize(out);
        }
        benchmark::DoNotOptimize(v);
    } else if (lib == "rapidjson") {
        rapidjson::Document d;
        if (op == "parse") {
            timed([&] { d.Parse(text.data(), text.size()); });
        } else {
            d.Parse(text.data(), text.size());
            std::string out;
            timed([&] { out = measured_rapidjson_dump(d); });
            benchmark::DoNotOptimize(out);
        }
        benchmark::DoNotOptimize(d);
    } else {
        return 2;
    }
    std::printf("us=%.1f faults=%ld\n", us, faults);
    return 0;
}

}  // namespace

#define VELORA_JSON_BENCH(doc)                                                         \
    BENCHMARK_CAPTURE(ParseVelora, doc, #doc)->Unit(benchmark::kMillisecond);    \
    BENCHMARK_CAPTURE(ParseNlohmann, doc, #doc)->Unit(benchmark::kMillisecond);  \
    BENCHMARK_CAPTURE(ParseRapidJSON, doc, #doc)->Unit(benchmark::kMillisecond); \
    BENCHMARK_CAPTURE(DumpVelora, doc, #doc)->Unit(benchmark::kMillisecond);     \
    BENCHMARK_CAPTURE(DumpNlohmann, doc, #doc)->Unit(benchmark::kMillisecond);   \
    BENCHMARK_CAPTURE(DumpRapidJSON, doc, #doc)->Unit(benchmark::kMillisecond);  \
    VELORA_SIMDJSON_BENCH(doc)

VELORA_JSON_BENCH(canada)
VELORA_JSON_BENCH(citm_catalog)
VELORA_JSON_BENCH(twitter)

// Growth with size, and the token store's file: parse only, against RapidJSON.
#define VELORA_JSON_PARSE_BENCH(doc)                                            \
    BENCHMARK_CAPTURE(ParseVelora, doc, #doc)->Unit(benchmark::kMillisecond); \
    BENCHMARK_CAPTURE(ParseRapidJSON, doc, #doc)->Unit(benchmark::kMillisecond);

// A 50 MB text: dump only, against RapidJSON.
BENCHMARK_CAPTURE(DumpVelora, string50m, "string50m")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(DumpRapidJSON, string50m, "string50m")->Unit(benchmark::kMillisecond);

VELORA_JSON_PARSE_BENCH(twitter10)
VELORA_JSON_PARSE_BENCH(twitter100)
VELORA_JSON_PARSE_BENCH(tokens)
BENCHMARK_CAPTURE(DumpVelora, tokens, "tokens")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(DumpRapidJSON, tokens, "tokens")->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    if ((argc == 4 || argc == 5) && std::strcmp(argv[1], "--heap") == 0)
        return heap_of_one_parse(argv[2], argv[3], argc == 5 && std::strcmp(argv[4], "warm") == 0);
    if (argc == 4 && std::strcmp(argv[1], "--dump-heap") == 0) return heap_of_one_dump(argv[2], argv[3]);
    if (argc == 5 && std::strcmp(argv[1], "--fresh") == 0) return fresh_process_run(argv[2], argv[3], argv[4]);
    if ((argc == 5 || argc == 6) && std::strcmp(argv[1], "--instructions") == 0)
        return instructions_of_parses(argv[2], argv[3], std::atoi(argv[4]), argc == 6 && std::strcmp(argv[5], "dump") == 0);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
