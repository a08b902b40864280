// Velora::Debug: the functional logging front.
//
// Interim layer over the process's logger: each function writes one record
// and leaves the caller's errno as it was. Records carry no stack traces yet,
// so log_warn and log_warn_no_backtrace write the same line.
#pragma once

#include <string_view>

namespace Velora::Debug {

bool log_warn(std::string_view message);
bool log_warn_no_backtrace(std::string_view message);
bool log_info(std::string_view message);

}  // namespace Velora::Debug
