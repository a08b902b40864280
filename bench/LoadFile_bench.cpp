// Whole-file reads: read_all_fast against a stream read of the same file
// (the baseline), both in this run. Compare the two figures as a ratio.
#include <fcntl.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "Velora/FHUtils/FileHandle.h"
#include "Velora/LoadFile/ReadFast.h"

namespace {

// Keeps one scratch file per process and rewrites it only when the requested size differs from the
// last one made. Size 0 matches the initial state, so it would return an empty path.
const std::string& sample_file(std::size_t size) {
    static std::string path;
    static std::size_t made = 0;
    if (made != size) {
        const char* tmp = std::getenv("TMPDIR");
        path = std::string(tmp && *tmp ? tmp : "/tmp") + "/velora-loadfile-bench-" + std::to_string(::getpid());
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        std::string block(4096, 'v');
        // Writes whole 4096-byte blocks, so a size of 5000 would give 8192 bytes; the sizes
        // registered below are exact multiples. The stream is flushed when it leaves this block,
        // before any reader opens the path.
        for (std::size_t done = 0; done < size; done += block.size()) out.write(block.data(), 4096);
        made = size;
    }
    return path;
}

void BM_StreamRead(benchmark::State& state) {
    // Made ahead of the loop, so writing the file is not timed.
    const std::string& path = sample_file(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        std::ifstream in(path, std::ios::binary);
        std::ostringstream ss;
        ss << in.rdbuf();
        // str() copies the buffer, and that copy counts in the baseline's time.
        std::string content = ss.str();
        benchmark::DoNotOptimize(content.data());
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

void BM_ReadAllFast(benchmark::State& state) {
    const std::string& path = sample_file(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        Velora::FHUtils::FileHandle fh(::open(path.c_str(), O_RDONLY | O_CLOEXEC), path);
        // A new string each pass keeps its allocation in the figure, as in the baseline.
        std::string content;
        Velora::LoadFile::ReadFast::read_all_fast(fh, content);
        benchmark::DoNotOptimize(content.data());
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

}  // namespace

BENCHMARK(BM_StreamRead)->Arg(4 << 10)->Arg(1 << 20)->Arg(16 << 20);
// Ends on 16 MiB, so after a full run main's sample_file call just returns the path.
BENCHMARK(BM_ReadAllFast)->Arg(4 << 10)->Arg(1 << 20)->Arg(16 << 20);

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    ::unlink(sample_file(16 << 20).c_str());
    return 0;
}
