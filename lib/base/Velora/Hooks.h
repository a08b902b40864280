// Velora::Hooks: where lower layers reach the logger without including it.
//
// Scope guards, signal deferral and module loading write warnings and fatal
// records through `log`. The logger installs its sink at start-up; until it
// has, records go to standard error in the logger's line shape:
//   [2026-12-30 03:42:42 +0000] warn [index.cgi] message
#pragma once

#include <string>
#include <string_view>

namespace Velora::Hooks {

// Levels used through the hook: "warn", "info", "die" (a fatal record; the hook
// only writes it, raising is the caller's business).
using LogSink = void (*)(std::string_view level, std::string_view message);

void log(std::string_view level, std::string_view message) noexcept;
inline void warn(std::string_view message) noexcept { log("warn", message); }

void set_log_sink(LogSink sink) noexcept;
LogSink log_sink() noexcept;

// The program's name as shown in log lines (the base name of the executable).
const std::string& program_name();
void set_program_name(std::string name);

// The line the fallback sink writes.
std::string fallback_line(std::string_view level, std::string_view message);

}  // namespace Velora::Hooks
