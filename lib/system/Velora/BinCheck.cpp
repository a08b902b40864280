#include "Velora/BinCheck.h"

#include <unistd.h>

#include <csignal>
#include <cstdlib>

#include "BinCheck/internal.h"
#include "Velora/Destruct.h"
#include "Velora/Exception.h"
#include "Velora/Finally.h"
#include "Velora/LoadModule.h"
#include "Velora/Sys/Io.h"

namespace Velora::BinCheck {

namespace {
void write_out(std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), stdout);
}

void at_exit() { detail::end_of_process(); }
}  // namespace

std::string_view runtime_version() noexcept { return VELORA_RUNTIME_VERSION; }

void process(const char* arg) {
    if (!arg) return;
    if (arg == SELF_TEST_SWITCH) bincheck();
    if (arg == MEMORY_REPORT_SWITCH) basemem();
}

void bincheck() {
    detail::check_modules(LoadModule::missing_required_modules());
    detail::check_runtime(runtime_version());
    std::exit(0);
}

void basemem() {
    detail::report_memory(std::string(STATUS_FILE_LEAD) + std::to_string(::getpid()) + std::string(STATUS_FILE_END));
    std::exit(0);
}

namespace detail {

void check_runtime(std::string_view found) {
    if (found != EXPECTED_RUNTIME_VERSION) {
        std::string text(WRONG_RUNTIME_TEXT);
        text += found;
        text += WRONG_RUNTIME_END;
        write_out(text);
        throw PlainError(std::string(SELF_TEST_FAILED_TEXT));
    }
    write_out(SELF_TEST_OK_TEXT);
}

void check_modules(const std::vector<std::string>& missing) {
    if (missing.empty()) return;
    std::string text;
    for (const auto& name : missing) {
        text += MODULE_MISSING_TEXT;
        text += name;
        text += MODULE_MISSING_END;
    }
    write_out(text);
    throw PlainError(std::string(SELF_TEST_FAILED_TEXT));
}

void report_memory(const std::string& status_path) {
    // A process status file is a few kilobytes; a missing one reports nothing.
    constexpr std::size_t MAX_STATUS_BYTES = 1 << 20;
    std::string text_in;
    if (!Sys::Io::read_regular_file(status_path, text_in, MAX_STATUS_BYTES)) return;
    std::string_view rest = text_in;
    while (!rest.empty()) {
        const std::size_t nl = rest.find('\n');
        const std::string_view line = rest.substr(0, nl);
        rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
        if (line.find(MEMORY_KEYWORD) == std::string::npos) continue;
        auto start = line.find_first_of("0123456789");
        if (start == std::string_view::npos) continue;
        auto stop = line.find_first_not_of("0123456789", start);
        std::string text(MEMORY_LINE_TEXT);
        text += line.substr(start, stop == std::string_view::npos ? std::string_view::npos : stop - start);
        text += MEMORY_LINE_END;
        write_out(text);
    }
}

void end_of_process() noexcept {
    static bool done = false;
    if (done) return;
    done = true;
    Destruct::detail::run_process_end_steps();
    Destruct::detail::enter_global_destruction();
    Velora::detail::finish_live_guards();
    // The standard streams write through stdio (synchronised), so one flush
    // covers them; <iostream> stays out, its initialiser costs every request.
    std::fflush(nullptr);
}

}  // namespace detail

void run(int argc, char** argv, const std::function<int()>& main_flow) {
    struct sigaction ignore{};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    ::sigaction(SIGPIPE, &ignore, nullptr);
    ::sigaction(SIGFPE, &ignore, nullptr);
    Destruct::detail::mark_standalone_program();
    std::atexit(at_exit);

    int status = ESCAPED_ERROR_STATUS;
    try {
        process(argc > 1 ? argv[1] : nullptr);
        status = main_flow();
    } catch (...) {
        std::string text = Exception::get_string(std::current_exception());
        if (text.empty() || text.back() != '\n') text += '\n';
        std::fflush(stdout);
        std::fwrite(text.data(), 1, text.size(), stderr);
        status = ESCAPED_ERROR_STATUS;
    }
    // Before any static object is destroyed; exit() then finds it done.
    detail::end_of_process();
    std::exit(status);
}

}  // namespace Velora::BinCheck
