// Velora::Sys::Hostname: the server's host name, found once and cached.
//
// The kernel's node name serves when it is fully qualified; otherwise the
// canonical name of the node (Velora::Sys::Hostname::Fallback), then the
// product's saved host-name file under the installation root. Names are
// lower-cased. A name that cannot be found is not cached, so the next call
// tries again.
#pragma once

#include <string>
#include <string_view>

namespace Velora::Sys::Hostname {

inline constexpr std::string_view VERSION = "2.0";
inline constexpr char LABEL_SEPARATOR = '.';
// The product's record of the host name, read when the kernel and the
// resolver give nothing useful (a path under the installation root).
inline constexpr std::string_view HOSTNAME_FILE = "/var/velora/hostname.conf";
// Logged when no source gives a name.
inline constexpr std::string_view NO_HOSTNAME_WARNING = "Failed to determine the host's name.";

// The host name, or "" when none can be found. `nocache` bypasses (and
// refreshes) both the host-name cache and the identification record cache.
std::string gethostname(bool nocache = false);
// The host name up to its first label separator (the whole name when it has none).
std::string shorthostname();

// The host-name translation applied to every source (lower case).
std::string translate(std::string_view name);

}  // namespace Velora::Sys::Hostname
