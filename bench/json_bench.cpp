// Parse and compact dump of three real documents: Velora::JSON against
// nlohmann::json and RapidJSON, measured in the same run (see run_json_bench.sh
// for the ratios); simdjson's DOM parse and minify stand beside them as the
// limit figure, where it is installed.
#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>
#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#ifdef VELORA_BENCH_SIMDJSON
#include <simdjson.h>
#endif

#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "Velora/JSON.h"

namespace {

const std::string& document(const std::string& name) {
    static std::map<std::string, std::string> cache;
    auto it = cache.find(name);
    if (it != cache.end()) return it->second;
    std::ifstream in(std::string(VELORA_CORPORA_DIR) + "/json/nativejson-benchmark/" + name, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return cache.emplace(name, ss.str()).first->second;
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
    BENCHMARK_CAPTURE(ParseSimdjson, doc, #doc ".json")->Unit(benchmark::kMillisecond); \
    BENCHMARK_CAPTURE(DumpSimdjson, doc, #doc ".json")->Unit(benchmark::kMillisecond);
#else
#define VELORA_SIMDJSON_BENCH(doc)
#endif

}  // namespace

#define VELORA_JSON_BENCH(doc)                                                   \
    BENCHMARK_CAPTURE(ParseVelora, doc, #doc ".json")->Unit(benchmark::kMillisecond);    \
    BENCHMARK_CAPTURE(ParseNlohmann, doc, #doc ".json")->Unit(benchmark::kMillisecond);  \
    BENCHMARK_CAPTURE(ParseRapidJSON, doc, #doc ".json")->Unit(benchmark::kMillisecond); \
    BENCHMARK_CAPTURE(DumpVelora, doc, #doc ".json")->Unit(benchmark::kMillisecond);     \
    BENCHMARK_CAPTURE(DumpNlohmann, doc, #doc ".json")->Unit(benchmark::kMillisecond);   \
    BENCHMARK_CAPTURE(DumpRapidJSON, doc, #doc ".json")->Unit(benchmark::kMillisecond); \
    VELORA_SIMDJSON_BENCH(doc)

VELORA_JSON_BENCH(canada)
VELORA_JSON_BENCH(citm_catalog)
VELORA_JSON_BENCH(twitter)

BENCHMARK_MAIN();
