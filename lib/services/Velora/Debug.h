// Velora::Debug: the functional logging front.
//
// One shared logger for the process and one function per level; each keeps
// the caller's errno, also when it raises (log_die and log_panic always do,
// log_deprecated on sandbox machines). The global debug level
// `Velora::Debug::level` is declared in Velora/Logger.h.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "Velora/Logger.h"

namespace Velora::Debug {

// Where debug_hooks_value reads its size (under the installation root).
inline constexpr std::string_view HOOKS_DEBUG_FILE = "/var/corvinex/hooks_debug";

// Sets the level when one is given; returns the current level.
int debug_level(std::optional<int> new_level = std::nullopt);

// The shared logger, made on first need with Logger::create() (errno kept).
std::shared_ptr<Logger> logger();
// Injects the shared logger; a null pointer leaves none, so a new one is made.
std::shared_ptr<Logger> logger(std::shared_ptr<Logger> injected);

bool log_error(std::string_view message);
bool log_warn(std::string_view message);
bool log_warn_no_backtrace(std::string_view message);
bool log_invalid(std::string_view message);
void log_deprecated(std::string_view message);
[[noreturn]] void log_panic(std::string_view message);
[[noreturn]] void log_die(std::string_view message);
bool log_info(std::string_view message);
std::optional<Logger::Record> log_debug(std::string_view message);
// A dump of the value (sorted keys, sensitive keys masked) through log_info.
bool log_dump(const Value& value);

// The size of the hooks-debug file, or 0; decided on the first call.
std::int64_t debug_hooks_value();

}  // namespace Velora::Debug
