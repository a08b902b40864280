// Corvinex::ACLS: the privileges of the administrator the process works for.
//
// The administration web server names the administrator in REMOTE_USER and,
// for a request authenticated by an API token, the token in
// CVX_API_TOKEN_NAME. The set is built once per process (until clear_acls):
// the superuser holds `all`, a reseller its stored privileges (Velora::Reseller),
// and a token narrows either to what it allows. All state is process-wide.
//
// Dynamic privileges: plugins declare items (DynamicAclItem) through the
// plugin configuration hook DYNAMIC_ACL_HOOK; items of optional components
// that are not configured are disabled. The enabled items are registered once
// per process in the catalogue (Corvinex::ACLS::Data, additional privileges)
// and in the defaults map.
//
// ACL list files: named privilege templates, one `name=value` line per
// privilege, in Velora::ConfigFiles::ACL_LISTS_DIR.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Velora/Value.h"

namespace Corvinex::ACLS {

// The superuser account.
inline constexpr std::string_view SUPERUSER = "root";
// The full privilege.
inline constexpr std::string_view ALL = "all";
// A retired privilege name and the one that replaced it.
inline constexpr std::string_view RETIRED_ONLYSELF = "onlyselfandglobalpkgs";
inline constexpr std::string_view REPLACEMENT_OF_ONLYSELF = "viewglobalpackages";
// The plugin configuration hook that answers dynamic privilege items.
inline constexpr std::string_view DYNAMIC_ACL_HOOK = "acl_list";
// Privileges of optional software: SOFTWARE_PREFIX followed by its name.
inline constexpr std::string_view SOFTWARE_PREFIX = "software-";

// The privilege set (privilege name to 0 or 1); empty until initialised.
// Only this module changes it.
const Velora::Map& ACL();
// Every known privilege at its default (the module's `default` map): every
// catalogue name at 0, enabled dynamic privileges at their own default.
const Velora::Map& defaults();

// Builds the set from REMOTE_USER (and CVX_API_TOKEN_NAME) unless it is already
// non-empty. Returns 1 when it found or built a set for a user; absent when
// there is no user. An error leaves the set empty and not initialised.
Velora::Value init_acls();
bool acls_are_initialized();
// The variable that names the API token a caller authenticated with.
inline constexpr const char* TOKEN_NAME_VARIABLE = "CVX_API_TOKEN_NAME";
// Whether it names one: building the set then reads the user's token file.
bool authenticates_by_token();
// Whether the set was narrowed by the API token of CVX_API_TOKEN_NAME: a token
// limited to a list of privileges, or one the user's store does not know.
// What such a caller may give away is only what ACL() grants it.
bool is_narrowed_by_token();
// Whether the set grants `all`. Does not initialise the set.
bool hasroot();
// Empties the set and clears the initialised flag; returns 1. The defaults,
// the dynamic lists and the registration stay.
int clear_acls();

// 1 when the set grants the privilege, else 0. With `all`, a `software-<name>`
// privilege of a disabled component is still 0.
int checkacl(std::string_view name);
inline int xml_checkacl(std::string_view name) { return checkacl(name); }
// The name that replaced a retired privilege, or the name itself.
std::string acl_compat(std::string_view name);
// Whether `user` holds the full privilege; the current set and REMOTE_USER are
// restored on every way out.
bool user_has_root(std::string_view user);

// The stored privileges of REMOTE_USER: only `all` when they grant it, else
// with privileges of disabled components set to 0 and the retired name's
// value copied to its replacement. A new map (empty without REMOTE_USER).
Velora::Map get_filtered_reseller_privs();

// One dynamic privilege offered by a plugin.
struct DynamicAclItem {
    std::string acl;         // the privilege name
    std::string name;        // its display title
    std::string acl_subcat;  // the subcategory title it is shown under
    int default_value = 0;   // 0 or 1
};
// Software (plugin or component) name to its items.
using DynamicAclMap = std::map<std::string, std::vector<DynamicAclItem>>;
struct DynamicAclLists {
    const DynamicAclMap& enabled;
    const DynamicAclMap& disabled;
};
// Registers the enabled dynamic privileges once per process, then returns the
// module's own lists, read-only. They are computed again on the next call
// unless both are non-empty and the set is initialised, so copy what must
// outlive that call.
// Items whose `acl` is a catalogue name or no plain name, whose title or
// subcategory is empty, whose default is not 0 or 1, or that repeat an earlier
// item's `acl`, are dropped with a warning.
DynamicAclLists get_dynamic_acl_lists();

// ---- ACL list files ---------------------------------------------------------

inline constexpr std::string_view LIST_NAME_OPTION = "acllist";
inline constexpr std::string_view PRIV_OPTION_PREFIX = "acl-";
inline constexpr std::string_view GRANTED_MARKER = "1";
inline constexpr std::string_view GRANTED_ENDING = "=1\n";
inline constexpr std::string_view NOT_GRANTED_ENDING = "=0\n";
inline constexpr std::string_view SAVED_LEAD = "ACL list ";
inline constexpr std::string_view SAVED_TAIL = " saved.";
inline constexpr std::string_view SAVE_FAILED = "The ACL list could not be saved.";
// Longer list names are refused (their lock file would take a hashed name).
inline constexpr std::size_t MAX_LIST_NAME = 128;
inline constexpr std::string_view LOCK_SUFFIX = ".lock";

// Whether a list name is valid: non-empty, at most MAX_LIST_NAME bytes, no
// `(`, `..`, `/`, NUL or control characters, no leading `.`, and not the name
// of a lock file or replacement file of the list directory.
bool is_valid_list_name(std::string_view name);

// Writes a list: option `acllist` names it; `acl-<privilege>` equal to "1"
// grants a privilege. One line per defaults name, ascending. (1, confirmation)
// or (0, SAVE_FAILED). The new file replaces the old one under its lock.
std::pair<int, std::string> save_acl_list(const Velora::Map& options);
// List name to privilege name to value text; only `name` when one is given.
Velora::Map list_acls(std::string_view name = {});
// Rewrites every list without the given privileges: absent when none are
// given or no list exists, else 1 when every rewrite succeeded, else 0.
Velora::Value remove_acls_from_lists(const std::vector<std::string>& names);

}  // namespace Corvinex::ACLS
