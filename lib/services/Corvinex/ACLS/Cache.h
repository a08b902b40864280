// Corvinex::ACLS::Cache: the dynamic privilege lists kept between processes.
//
// One root-owned file, CACHE_FILE (0600, replaced whole), holding the enabled
// and disabled lists together with the stamp of the plugin and component
// manifests they were computed from. A copy is current while that stamp still
// matches, so a changed, added or removed manifest makes it stale.
#pragma once

#include <string>
#include <string_view>

#include "Velora/Value.h"

namespace Corvinex::ACLS::Cache {

inline constexpr std::string_view CACHE_FILE = "/var/corvinex/dynamic_acls.json";

// [enabled map, disabled map] when a current copy exists; else absent. A file
// that is not regular, not owned by root, writable by group or others, or not
// of the cache's shape is not used.
Velora::Value load_dynamic_acl_cache_if_current();
// Stores [enabled map, disabled map]; false when it could not be written
// (the old copy, if any, stays whole). Keeps errno.
bool write_dynamic_acl_cache(const Velora::Value& lists);

// The cache file under the installation root.
std::string cache_file();

}  // namespace Corvinex::ACLS::Cache
