// Velora::Config::LoadVlConf: the server configuration, a key=value file under
// the installation root.
//
// One setting a line, the key before the first "=", the value after it as it
// stands (a trailing CR is dropped); blank lines and lines starting with "#"
// are skipped, and a line without "=" is ignored. A missing or unreadable file
// is an empty configuration.
#pragma once

#include <string>
#include <string_view>

#include "Velora/Value.h"

namespace Velora {
// The server configuration already loaded by the program, if any (empty
// until someone fills it); readers fall back to `Config::LoadVlConf::loadvlconf`.
extern Map CONF;
}  // namespace Velora

namespace Velora::Config::LoadVlConf {

inline constexpr std::string_view CONF_FILE = "/etc/corvinex/velora.conf";

// The settings of the text.
Map parse(std::string_view text);
// The settings of CONF_FILE under the installation root.
Map loadvlconf();
// CONF when it holds settings, else what `loadvlconf` reads.
Map current();
// What `loadvlconf` reads, read once per process and kept.
const Map& loadvlconf_not_copy();

}  // namespace Velora::Config::LoadVlConf
