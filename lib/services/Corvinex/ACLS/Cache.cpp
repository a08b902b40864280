/*
 * Keeps the computed privilege lists in one JSON file together with a stamp of the plugin and
 * component directories. Loading takes a fresh stamp and returns the lists only if it equals the
 * stored one, so an outdated copy is ignored until the next write replaces it.
 */
#include "Corvinex/ACLS/Cache.h"

#include <sys/stat.h>

#include "Velora/Component.h"
#include "Velora/Config/ConfigObj.h"
#include "Velora/Config/RootOwned.h"
#include "Velora/ConfigFiles.h"
#include "Velora/Errno.h"
#include "Velora/JSON.h"
#include "Velora/Sys/Io.h"

namespace Corvinex::ACLS::Cache {

namespace {
using Velora::Value;

// Stored and fresh stamps are compared as whole lists, so the order of the two directories
// matters.
Value current_stamp() {
    return Value::list({Velora::Config::RootOwned::dir_stamp(Velora::Config::ConfigObj::plugins_dir()),
                        Velora::Config::RootOwned::dir_stamp(Velora::Component::components_dir())});
}
}  // namespace

std::string cache_file() { return Velora::ConfigFiles::under_root(CACHE_FILE); }

Value load_dynamic_acl_cache_if_current() {
    auto file = Velora::Config::RootOwned::read_json(cache_file());
    if (file.status != Velora::Config::RootOwned::Status::Ok) return {};
    const Value& lists = file.value.get("lists");
    if (!lists.is_list() || lists.size() != 2 || !lists.at(0).is_map() || !lists.at(1).is_map()) return {};
    if (!(file.value.get("stamp") == current_stamp())) return {};
    return lists;
}

bool write_dynamic_acl_cache(const Value& lists) {
    Velora::ErrnoGuard keep;
    std::string text;
    try {
        text = Velora::JSON::Dump(Value::map({{"stamp", current_stamp()}, {"lists", lists}}));
    } catch (...) {
        // A failure to take the stamp or to write JSON means no cache, not an exception for the
        // caller.
        return false;
    }
    std::string path = cache_file();
    ::mkdir(Velora::Sys::Io::directory_of(path).c_str(), 0755);
    // Replaced whole; a copy lost in a crash only costs the next process the hooks.
    return Velora::Sys::Io::write_file_atomically(path, text, 0600, Velora::Sys::Io::Durability::None);
}

}  // namespace Corvinex::ACLS::Cache
