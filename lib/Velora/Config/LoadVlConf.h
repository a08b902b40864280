// Velora::Config::LoadVlConf: the server's configuration.
//
// A small layer of our own for a facility of the surrounding product: the
// process-wide configuration map (VLCONF, empty until someone fills it) and
// the reader of the configuration file, `key=value` lines.
#pragma once

#include <string_view>

#include "Velora/Value.h"

namespace Velora::Config::LoadVlConf {

inline constexpr std::string_view CONFIG_FILE = "/etc/velora/velora.conf";

// The process-wide map.
Map& VLCONF();
// The configuration file's map, read once per process (empty when missing).
const Map& loadvlconf_not_copy();

}  // namespace Velora::Config::LoadVlConf
