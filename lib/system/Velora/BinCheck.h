// Velora::BinCheck: the start-up switches and the program's start and end.
//
// `run` is the whole life of the stand-alone program, implemented once:
//   1. SIGPIPE and SIGFPE are ignored for the whole run;
//   2. `process` looks at the first argument (a switch word may end the run);
//   3. the main flow runs;
//   4. the end-of-process phase: the steps registered with
//      Velora::Destruct::at_process_end run (capture files go), the
//      destruction flag is set, guards still armed are reported, streams are
//      flushed, and the process exits with the main flow's status.
// The phase runs from the exit path, so exit() called anywhere takes it too.
// An error that escapes the main flow is written to standard error and the
// status is 255.
#pragma once

#include <cstdio>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace Velora::BinCheck {

inline constexpr std::string_view SELF_TEST_SWITCH = "--bincheck";
inline constexpr std::string_view MEMORY_REPORT_SWITCH = "--basemem";
// The runtime version this program is built for; the build states which one
// it was linked against (VELORA_RUNTIME_VERSION).
inline constexpr std::string_view EXPECTED_RUNTIME_VERSION = "5.042";

inline constexpr std::string_view SELF_TEST_OK_TEXT = "BinCheck ok\n";
inline constexpr std::string_view WRONG_RUNTIME_TEXT = "Wrong runtime ";
inline constexpr std::string_view WRONG_RUNTIME_END = "\n";
inline constexpr std::string_view SELF_TEST_FAILED_TEXT = "Failed.";
inline constexpr std::string_view MODULE_MISSING_TEXT = "Module not registered: ";
inline constexpr std::string_view MODULE_MISSING_END = "\n";

inline constexpr std::string_view STATUS_FILE_LEAD = "/proc/";
inline constexpr std::string_view STATUS_FILE_END = "/status";
inline constexpr std::string_view MEMORY_KEYWORD = "VmRSS:";
inline constexpr std::string_view MEMORY_LINE_TEXT = "Resident set (kB): ";
inline constexpr std::string_view MEMORY_LINE_END = "\n";

inline constexpr int ESCAPED_ERROR_STATUS = 255;

// The runtime version the program was built against.
std::string_view runtime_version() noexcept;

// The switch: `arg` is the first argument, or null when there is none.
void process(const char* arg);
// The self-test: prints its confirmation and exits 0, or raises on a wrong
// runtime or on a module the program loads by name that was never registered.
[[noreturn]] void bincheck();
// The memory report of this process; exits 0.
[[noreturn]] void basemem();

// The stand-alone program's entry; `main` calls it and nothing else.
[[noreturn]] void run(int argc, char** argv, const std::function<int()>& main_flow);

}  // namespace Velora::BinCheck
