// Corvinex::API::V1::Tokens internals, for the module and its tests.
#pragma once

#include <sys/types.h>
#include <ctime>
#include <string>
#include <string_view>

#include "Corvinex/API/V1/Tokens.h"

namespace Corvinex::API::V1::Tokens {

namespace detail {

// The accounting log's mode.
inline constexpr mode_t ACCOUNTING_LOG_PERMISSIONS = 0600;
// Logged when the accounting log cannot be opened (45 bytes).
inline constexpr std::string_view ACCOUNTING_LOG_WARNING = "The system could not open the accounting log.";
inline constexpr char ACCOUNTING_SEPARATOR = ':';
// Between the caller and the token name in an accounting line (16 bytes).
inline constexpr std::string_view ACCOUNTING_NAME_PIECE = ":api_token_name:";

// One accounting line (with its line end) for `when`, in local time.
std::string accounting_line(std::string_view action, std::string_view token_name, std::time_t when);
// Appends the line for `action` on `token_name`; an unopenable log is a warning only.
bool _update_accounting_log(std::string_view action, std::string_view token_name);

}  // namespace detail

}  // namespace Corvinex::API::V1::Tokens
