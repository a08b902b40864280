// One log record (level, service, process id, message) written to the log
// file, against a plain write(2) of the same bytes to a file opened O_APPEND
// in the same run. Read LoggerRecord as a ratio to PlainAppendWrite.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "Velora/Logger.h"

namespace {
const std::string kMessage = "Could not read the connection state: the file is not valid JSON";

std::string scratch(const char* name) {
    const char* tmp = std::getenv("TMPDIR");
    return std::string(tmp && *tmp ? tmp : "/tmp") + "/velora-logger-bench-" + std::to_string(::getpid()) + name;
}

// Appends stay small: the file is emptied between repetitions.
void empty_file(const std::string& path) { (void)::truncate(path.c_str(), 0); }
}  // namespace

static void LoggerRecord(benchmark::State& state) {
    std::string path = scratch(".log");
    Velora::Logger::Options options;
    options.alternate_logfile = path;
    options.log_pid = true;
    options.backtrace = false;
    auto logger = Velora::Logger::create(options);
    Velora::Logger::Record record;
    record.message = kMessage;
    record.level = Velora::Logger::WARN;
    record.service = "index";
    for (auto _ : state) benchmark::DoNotOptimize(logger->logger(record));
    state.SetBytesProcessed(0);
    empty_file(path);
    ::unlink(path.c_str());
}
BENCHMARK(LoggerRecord);

static void PlainAppendWrite(benchmark::State& state) {
    std::string path = scratch(".plain");
    int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    std::string line = "[2026-12-30 03:42:42 +0000] warn [index] [" + std::to_string(::getpid()) + "] " + kMessage + "\n";
    for (auto _ : state) benchmark::DoNotOptimize(::write(fd, line.data(), line.size()));
    ::close(fd);
    ::unlink(path.c_str());
}
BENCHMARK(PlainAppendWrite);

BENCHMARK_MAIN();
