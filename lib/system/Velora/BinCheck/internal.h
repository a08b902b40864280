// Velora::BinCheck internals, for the module and its tests.
#pragma once

#include <cstdio>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "Velora/BinCheck.h"

namespace Velora::BinCheck {

namespace detail {
// The self-test's check: prints the mismatch and raises, or prints the confirmation.
void check_runtime(std::string_view found);
// Prints one line per missing module and raises, or does nothing.
void check_modules(const std::vector<std::string>& missing);
// Prints one line per line of the status file holding the keyword and digits.
void report_memory(const std::string& status_path);
// The end-of-process phase (runs once).
void end_of_process() noexcept;
}  // namespace detail

}  // namespace Velora::BinCheck
