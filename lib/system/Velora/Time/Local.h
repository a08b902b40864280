// Velora::Time::Local: the local time stamps of log lines, with the server's
// offset from UTC ("2026-12-30 03:42:42 +0545").
//
// The offset for now and the last stamp are cached; the caches are dropped
// when the system's zone file (its link target, else its change time) differs
// from what was seen before. The file is only examined on calls for now.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace Velora::Time::Local {

// The system's local-time zone file (a path under the installation root).
inline constexpr std::string_view ETC_LOCALTIME = "/etc/localtime";
inline constexpr std::string_view DEFAULT_DELIMITER = " ";

// The stamp of a time (default now): date, delimiter, time and offset.
std::string localtime2timestamp(std::optional<std::int64_t> time = std::nullopt,
                                std::string_view delimiter = DEFAULT_DELIMITER);
// The offset text ("+0545", "-0330", "-0030") for a time, or (cached) for now.
std::string get_server_offset_as_offset_string(std::optional<std::int64_t> time = std::nullopt);
// The offset for now in seconds, negative west of UTC; cached.
std::int64_t get_server_offset_in_seconds();
// Grows each time the caches are dropped: a stamp kept by a caller is still
// the stamp of its time while this is unchanged.
std::uint64_t cache_generation() noexcept;

}  // namespace Velora::Time::Local
