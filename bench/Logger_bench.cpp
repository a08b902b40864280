// What a log record costs against a plain write(2) of the same bytes to a
// file opened O_APPEND:
//   LoggerRecord     a record handed to the core (service given, log_pid)
//   WarnRecord       `warn` on a logger of its own file (the level method:
//                    the echo's terminal question, the program name, the line)
//   FirstWarn        the first `warn` of a fresh process (the shared logger
//                    made, its file opened), against FirstPlainWrite (open and
//                    write of the same line in a fresh process); each fresh
//                    process is this program spawned directly, and times
//                    itself, so the spawn is outside the figure
// The rows give the times; the ratios printed at the end come from runs in
// which the logger and its baseline alternate, batch by batch (process by
// process for the first record), on files emptied before each batch, so both
// see the same state of the machine; the median batch of each is taken.
// Standard input is /dev/null, so no record is echoed.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <algorithm>
#include <string>
#include <vector>

#include "Velora/Logger.h"

extern char** environ;

namespace {
const std::string kMessage = "Could not read the connection state: the file is not valid JSON";
const char* kFirstRecordMode = "--first-warn";
const char* kFirstWriteMode = "--first-plain-write";

std::string g_self;
std::string g_dir;

std::string line_with_pid() {
    return "[2026-12-30 03:42:42 +0000] warn [index] [" + std::to_string(::getpid()) + "] " + kMessage + "\n";
}

double now() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

// Appends stay small: the file is emptied between repetitions.
void empty_file(const std::string& path) { (void)::truncate(path.c_str(), 0); }

// The child's side of the fresh-process rows: times one operation, prints
// the seconds on standard output.
int fresh_process(const char* mode) {
    double t0 = 0, t1 = 0;
    if (std::strcmp(mode, kFirstRecordMode) == 0) {
        t0 = now();
        Velora::Logger::create()->warn(kMessage);
        t1 = now();
    } else {
        std::string path = g_dir + "/plain_first.log";
        std::string line = line_with_pid();
        t0 = now();
        int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0 || ::write(fd, line.data(), line.size()) < 0) return 1;
        t1 = now();
        ::close(fd);
    }
    std::printf("%.9f\n", t1 - t0);
    std::fflush(stdout);
    return 0;
}

// Spawns this program in `mode` and returns the seconds it reported.
double spawn_and_read(const char* mode) {
    int fds[2];
    if (::pipe(fds) != 0) std::abort();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    std::string self = g_self;
    char* argv[] = {self.data(), const_cast<char*>(mode), nullptr};
    pid_t pid = 0;
    if (posix_spawn(&pid, g_self.c_str(), &actions, nullptr, argv, environ) != 0) std::abort();
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    char buf[64] = {};
    ssize_t n = ::read(fds[0], buf, sizeof buf - 1);
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (n <= 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) std::abort();
    return std::strtod(buf, nullptr);
}

void fresh_row(benchmark::State& state, const char* mode) {
    for (auto _ : state) state.SetIterationTime(spawn_and_read(mode));
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

void print_ratio(const char* what, double ns, const char* baseline, double base_ns) {
    std::printf("%-12s %9.0f ns vs %-12s %9.0f ns: ratio %.2f\n", what, ns, baseline, base_ns, ns / base_ns);
}

// The logger's operation and the plain write in alternating batches.
template <class Op>
void compare_with_write(const char* what, const std::string& op_file, Op op) {
    constexpr int kRounds = 41, kBatch = 4000;
    std::string plain_file = g_dir + "/plain_alternating.log";
    int fd = ::open(plain_file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    std::string line = line_with_pid();
    std::vector<double> plain_ns, op_ns;
    for (int round = 0; round < kRounds; ++round) {
        empty_file(plain_file);
        empty_file(op_file);
        double t0 = now();
        for (int i = 0; i < kBatch; ++i) benchmark::DoNotOptimize(::write(fd, line.data(), line.size()));
        double t1 = now();
        for (int i = 0; i < kBatch; ++i) op();
        double t2 = now();
        plain_ns.push_back((t1 - t0) * 1e9 / kBatch);
        op_ns.push_back((t2 - t1) * 1e9 / kBatch);
    }
    ::close(fd);
    empty_file(plain_file);
    empty_file(op_file);
    print_ratio(what, median(op_ns), "write", median(plain_ns));
}

void compare_first_records() {
    constexpr int kProcesses = 151;
    std::vector<double> plain_ns, warn_ns;
    for (int i = 0; i < kProcesses; ++i) {
        plain_ns.push_back(spawn_and_read(kFirstWriteMode) * 1e9);
        warn_ns.push_back(spawn_and_read(kFirstRecordMode) * 1e9);
    }
    print_ratio("first warn", median(warn_ns), "first write", median(plain_ns));
}
}  // namespace

static void PlainAppendWrite(benchmark::State& state) {
    std::string path = g_dir + "/plain.log";
    empty_file(path);
    int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    std::string line = line_with_pid();
    for (auto _ : state) benchmark::DoNotOptimize(::write(fd, line.data(), line.size()));
    ::close(fd);
    empty_file(path);
}
BENCHMARK(PlainAppendWrite);

// The record of the LoggerRecord figures, and the loggers of both figures.
Velora::Logger::Record core_record() {
    Velora::Logger::Record record;
    record.message = kMessage;
    record.level = Velora::Logger::WARN;
    record.service = "index";
    return record;
}

std::shared_ptr<Velora::Logger> logger_of(const std::string& path, bool log_pid) {
    empty_file(path);
    Velora::Logger::Options options;
    options.alternate_logfile = path;
    options.log_pid = log_pid;
    options.backtrace = false;
    return Velora::Logger::create(options);
}

static void LoggerRecord(benchmark::State& state) {
    const std::string path = g_dir + "/record.log";
    auto logger = logger_of(path, true);
    const auto record = core_record();
    for (auto _ : state) benchmark::DoNotOptimize(logger->logger(record));
    empty_file(path);
}
BENCHMARK(LoggerRecord);

static void WarnRecord(benchmark::State& state) {
    const std::string path = g_dir + "/warn.log";
    auto logger = logger_of(path, false);
    for (auto _ : state) benchmark::DoNotOptimize(logger->warn(kMessage));
    empty_file(path);
}
BENCHMARK(WarnRecord);

static void FirstPlainWrite(benchmark::State& state) { fresh_row(state, kFirstWriteMode); }
BENCHMARK(FirstPlainWrite)->UseManualTime()->Iterations(200);

static void FirstWarn(benchmark::State& state) { fresh_row(state, kFirstRecordMode); }
BENCHMARK(FirstWarn)->UseManualTime()->Iterations(200);

int main(int argc, char** argv) {
    // The records of the fresh processes go under a scratch installation
    // root, set before anything is timed; /dev/null as standard input keeps
    // every record from being echoed.
    if (argc == 2 && (std::strcmp(argv[1], kFirstRecordMode) == 0 || std::strcmp(argv[1], kFirstWriteMode) == 0)) {
        const char* dir = std::getenv("VELORA_ROOT");
        g_dir = dir ? dir : "/tmp";
        return fresh_process(argv[1]);
    }
    g_self = "/proc/self/exe";
    char resolved[4096];
    ssize_t len = ::readlink(g_self.c_str(), resolved, sizeof resolved - 1);
    if (len > 0) g_self.assign(resolved, static_cast<std::size_t>(len));
    int null_fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (null_fd < 0 || ::dup2(null_fd, STDIN_FILENO) < 0) return 1;
    ::close(null_fd);
    char tmpl[] = "/tmp/velora-logger-bench.XXXXXX";
    if (!::mkdtemp(tmpl)) return 1;
    g_dir = tmpl;
    ::setenv("VELORA_ROOT", g_dir.c_str(), 1);
    std::string logs = g_dir + std::string(Velora::Logger::STD_LOG_FILE);
    std::string cmd = "mkdir -p '" + logs.substr(0, logs.rfind('/')) + "'";
    if (std::system(cmd.c_str()) != 0) return 1;

    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    const std::string record_path = g_dir + "/record_alternating.log", warn_path = g_dir + "/warn_alternating.log";
    auto record_logger = logger_of(record_path, true), warn_logger = logger_of(warn_path, false);
    const auto record = core_record();
    compare_with_write("record", record_path, [&] { benchmark::DoNotOptimize(record_logger->logger(record)); });
    compare_with_write("warn", warn_path, [&] { benchmark::DoNotOptimize(warn_logger->warn(kMessage)); });
    compare_first_records();
    cmd = "rm -rf '" + g_dir + "'";
    return std::system(cmd.c_str()) == 0 ? 0 : 1;
}
