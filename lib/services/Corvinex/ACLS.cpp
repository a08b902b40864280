/*
 * Builds the privilege set of the user named in the environment, answers questions about it, and
 * keeps named privilege templates as text files. init_acls refills the defaults, lays the
 * superuser's grant or the reseller's stored privileges over them and lets an API token narrow the
 * result; checkacl and hasroot then read that set from process-wide statics until clear_acls.
 * Plugin privileges come from a cache or from hooks and are split into enabled and disabled, and
 * the enabled ones are registered in the catalogue and the defaults. Template files take their
 * privilege names from the same defaults, so prepare_defaults has to run before one is written.
 */
#include "Corvinex/ACLS.h"
#include "ACLS/internal.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>

#include "Corvinex/ACLS/Cache.h"
#include "Corvinex/ACLS/Data.h"
#include "Velora/Component.h"
#include "Velora/Config/ConfigObj.h"
#include "Velora/ConfigFiles.h"
#include "Velora/Encoder/Excerpt.h"
#include "Velora/Errno.h"
#include "Velora/Exception.h"
#include "Velora/FHUtils/FileHandle.h"
#include "Velora/Hooks.h"
#include "Velora/LoadModule.h"
#include "Velora/Reseller.h"
#include "Velora/SafeFile.h"
#include "Velora/Security/Authn/APITokens/corvinex.h"
#include "Velora/Sys/Io.h"

namespace Corvinex::ACLS {

namespace {

using Velora::List;
using Velora::Map;
using Velora::Value;

// Raised for a call without a user too. Whether init_acls builds is decided by the map being
// empty, not by this flag.
bool g_initialized = false;
bool g_narrowed_by_token = false;
// Lowered only by _reset_all, so clear_acls followed by init_acls does not register the plugin
// privileges a second time.
bool g_did_dynamic_acl_update = false;
// Tells that the catalogue names are in the defaults map. A non-empty map would not prove it,
// since the registration alone puts dynamic names there.
bool g_defaults_filled = false;

// The two maps are handed out by reference and refilled in place, so a reference to a map stays
// valid across calls while its items do not.
struct DynamicState {
    DynamicAclMap enabled;
    DynamicAclMap disabled;
    // Created by the first computation that finds no current cache, then kept for later ones.
    std::shared_ptr<Velora::Component::Registry> registry;
    // Defaults of the registered dynamic privileges, laid over every refill
    // of the defaults map.
    Map registered_defaults;
};
DynamicState& dyn() {
    static auto* s = new DynamicState();
    return *s;
}

// Unset gives nullopt, empty gives an empty string. The copy matters because a later setenv, as in
// user_has_root, may invalidate the pointer from getenv.
std::optional<std::string> env(const char* name) {
    const char* v = std::getenv(name);
    if (!v) return std::nullopt;
    return std::string(v);
}

// The value of a key by a scan: a look-up in a map of this size first builds
// a hash index over all of its keys, more than a request's one or two
// questions (root's grant, the full-privilege test) ever repay.
template <typename M>
auto* scan(M& m, std::string_view key) {
    for (auto& [k, v] : m)
        if (k == key) return &v;
    // The cast gives both returns the same pointer type, which `auto*` deduction demands.
    return static_cast<decltype(&m.begin()->second)>(nullptr);
}

// Every privilege of the map at 0.
Map all_zero(const Map& from) {
    Map out;
    out.reserve(from.size());
    for (const auto& kv : from) out.append_new(kv.first, 0);
    return out;
}

// Every catalogue name at 0, the registered dynamic privileges at their default.
void fill_defaults() {
    // Filled on the side and moved in at the end, so an exception on the way leaves the former
    // defaults in place.
    Map fresh;
    std::vector<std::string> names = Data::names();
    fresh.reserve(names.size() + dyn().registered_defaults.size());
    for (auto& name : names) fresh.append_new(std::move(name), 0);
    // Registered names are already among the catalogue names at 0, so this replaces a value: a
    // privilege registered with default 1 goes from 0 to 1.
    for (const auto& [name, value] : dyn().registered_defaults) fresh.set(name, value);
    detail::mutable_defaults() = std::move(fresh);
    g_defaults_filled = true;
}

std::string shown(std::string_view s) { return Velora::Encoder::Excerpt::shown(s); }

void drop_item(const std::string& software, const std::string& acl, const char* why) {
    Velora::Hooks::warn("The dynamic privilege “" + shown(acl) + "” of “" + shown(software) + "” is ignored: " + why +
                        ".");
}

// The computation behind get_dynamic_acl_lists.
void compute_dynamic_lists() {
    auto& s = dyn();
    // With nothing disabled, for example, each call computes again, and a current cache file then
    // spares it the hooks.
    if (!s.enabled.empty() && !s.disabled.empty() && !ACL().empty()) return;
    s.enabled.clear();
    s.disabled.clear();

    Value cached = Cache::load_dynamic_acl_cache_if_current();
    if (cached.is_list() && cached.size() >= 2 && cached.at(0).is_map() && cached.at(1).is_map()) {
        // Cached items pass the same checks as hook answers, so one that is no longer acceptable
        // is dropped by itself.
        s.enabled = detail::dynamic_map_from_value(cached.at(0));
        s.disabled = detail::dynamic_map_from_value(cached.at(1));
        return;
    }

    Value answers = Velora::Config::ConfigObj::create()->call_all(DYNAMIC_ACL_HOOK);
    DynamicAclMap gathered = answers.is_map() ? detail::dynamic_map_from_value(answers) : DynamicAclMap{};

    if (!s.registry) {
        Velora::LoadModule::load_zeno_module(Velora::Component::MODULE_NAME);
        s.registry = Velora::Component::init();
    }
    Map components = s.registry->get_components();
    if (components.empty()) {
        s.enabled = std::move(gathered);
    } else {
        List names;
        for (const auto& kv : components) names.emplace_back(kv.first);
        Map status = s.registry->get_component_configured_status(names);
        for (auto& [software, items] : gathered) {
            // Software that is no component, such as an ordinary plugin, counts as enabled; for a
            // component the configured status decides.
            bool disabled = components.contains(software) && !status.get(software).truthy();
            (disabled ? s.disabled : s.enabled)[software] = std::move(items);
        }
    }
    // A cache that cannot be written only costs the next process the hooks.
    (void)Cache::write_dynamic_acl_cache(detail::dynamic_lists_to_value(s.enabled, s.disabled));
}

// The one-time registration of the enabled dynamic privileges.
void register_dynamic_acls() {
    if (g_did_dynamic_acl_update) return;
    // Raised before the work, so that a nested call of get_dynamic_acl_lists goes to
    // compute_dynamic_lists instead of registering again.
    g_did_dynamic_acl_update = true;
    compute_dynamic_lists();
    auto& s = dyn();
    for (const auto& [software, items] : s.enabled) {
        for (const auto& item : items) {
            // One call per item: add_additional refuses a whole call for one bad entry, and this
            // way a refusal costs a single privilege.
            Map entry{{std::string(Data::ACL_KEY), Value(item.acl)}, {std::string(Data::ACL_TITLE), Value(item.name)}};
            try {
                Data::add_additional(Map{{std::string(Data::OPT_TITLE), Value(item.acl_subcat)},
                                         {std::string(Data::OPT_ACLS), Value(List{Value(std::move(entry))})}});
            } catch (const Velora::PlainError& e) {
                drop_item(software, item.acl, e.what());
                continue;
            }
            // The defaults map serves from now on; the second copy lets the value survive the next
            // fill_defaults, which replaces that map from scratch.
            detail::mutable_defaults().set(item.acl, item.default_value);
            s.registered_defaults.set(item.acl, item.default_value);
        }
    }
}

// The user's set; `narrowed` tells whether a token narrowed it.
Map build_user_set(const std::string& user, bool& narrowed) {
    narrowed = false;
    Map set = defaults();
    if (user == SUPERUSER) {
        if (Value* all = scan(set, ALL)) *all = 1;
        else set.append_new(std::string(ALL), 1);
    } else {
        // The stored privileges are read for REMOTE_USER, not for `user`, so the two must name the
        // same account; init_acls passes that variable's value.
        for (const auto& [name, value] : get_filtered_reseller_privs()) set.set(name, value);
    }
    if (!authenticates_by_token()) return set;
    // authenticates_by_token has just seen a non-empty value, so the optional is set and may be
    // dereferenced below.
    auto token_name = env(TOKEN_NAME_VARIABLE);
    auto store = Velora::Security::Authn::APITokens::corvinex::open_for_user(user);
    auto token = store->get_token_details_by_name(*token_name);
    // A token the user's store does not know grants nothing, dynamic
    // privileges of default 1 included.
    narrowed = !token || !token->has_full_access();
    // Zeros rather than an empty map: an empty set counts as not built, and init_acls would start
    // over on its next call.
    if (!token) return all_zero(defaults());
    token->filter_acls(set);
    return set;
}

}  // namespace

// Never destroyed: taking the sets apart only costs the process its exit.
Map& detail::mutable_acl() {
    static auto* acl = new Map();
    return *acl;
}

Map& detail::mutable_defaults() {
    static auto* map = new Map();
    return *map;
}

const Map& ACL() { return detail::mutable_acl(); }

const Map& defaults() { return detail::mutable_defaults(); }

Value init_acls() {
    Map& acl = detail::mutable_acl();
    // Non-empty means built: a changed REMOTE_USER has no effect until clear_acls has emptied the
    // set.
    if (!acl.empty()) return 1;
    fill_defaults();
    auto user = env("REMOTE_USER");
    if (!user || user->empty()) {
        // Without a user the names are still present, each at 0 whatever its default, so checkacl
        // grants none of them.
        acl = all_zero(defaults());
        g_narrowed_by_token = false;
        g_initialized = true;
        return {};
    }
    bool narrowed = false;
    // Built in a local and published only when finished, so an exception from the reseller or
    // token store leaves the set empty.
    Map set = build_user_set(*user, narrowed);
    acl = std::move(set);
    g_narrowed_by_token = narrowed;
    g_initialized = true;
    return 1;
}

bool acls_are_initialized() { return g_initialized; }

bool authenticates_by_token() {
    const char* name = std::getenv(TOKEN_NAME_VARIABLE);
    // A variable set to the empty string names no token and counts like an unset one.
    return name && *name;
}

bool is_narrowed_by_token() { return g_narrowed_by_token && !ACL().empty(); }

bool hasroot() {
    const Value* all = scan(std::as_const(ACL()), ALL);
    return all && all->truthy();
}

int clear_acls() {
    detail::mutable_acl().clear();
    g_narrowed_by_token = false;
    g_initialized = false;
    return 1;
}

// checkacl asks through this, and get_filtered_reseller_privs copies stored values the same way,
// so old callers and old stored data meet under the new name.
std::string acl_compat(std::string_view name) {
    if (name == RETIRED_ONLYSELF) return std::string(REPLACEMENT_OF_ONLYSELF);
    return std::string(name);
}

int checkacl(std::string_view name) {
    // An empty name is refused even to a holder of `all`.
    if (name.empty()) return 0;
    if (hasroot()) {
        // Here `all` does not suffice: for `software-foo` the rest, `foo`, is looked up among the
        // disabled software, giving 0 if found and 1 if not.
        if (name.substr(0, SOFTWARE_PREFIX.size()) == SOFTWARE_PREFIX) {
            std::string software(name.substr(SOFTWARE_PREFIX.size()));
            return get_dynamic_acl_lists().disabled.count(software) ? 0 : 1;
        }
        return 1;
    }
    // The disabled lists need no look here, because get_filtered_reseller_privs has already put
    // stored grants of disabled software to 0.
    return ACL().get(acl_compat(name)).truthy() ? 1 : 0;
}

// Answers for another user by swapping process state: the current set is moved aside, REMOTE_USER
// is changed and init_acls runs as usual. The destructor of `restore` puts set, token flag and
// variable back, after an exception too.
bool user_has_root(std::string_view user) {
    struct Restore {
        Map saved_acl;
        bool saved_narrowed;
        std::optional<std::string> saved_user;
        ~Restore() {
            detail::mutable_acl() = std::move(saved_acl);
            g_narrowed_by_token = saved_narrowed;
            if (saved_user)
                ::setenv("REMOTE_USER", saved_user->c_str(), 1);
            else
                ::unsetenv("REMOTE_USER");
        }
    } restore{std::move(detail::mutable_acl()), g_narrowed_by_token, env("REMOTE_USER")};
    // A moved-from map need not be empty, while init_acls builds only into an empty one.
    detail::mutable_acl().clear();
    ::setenv("REMOTE_USER", std::string(user).c_str(), 1);
    init_acls();
    // The result is computed before `restore` is destroyed, so it still speaks of the other user's
    // set.
    return hasroot();
}

Map get_filtered_reseller_privs() {
    std::string user = env("REMOTE_USER").value_or("");
    if (user.empty()) return {};  // nobody holds no stored privilege
    Map stored = Velora::Reseller::get_one_reseller_privs(user);
    // `all` covers the rest, so the other stored names are dropped and the dynamic lists are not
    // computed.
    if (stored.get(ALL).truthy()) return Map{{std::string(ALL), Value(1)}};
    // The loop runs over the module's own map, which outlives the temporary struct. Only names the
    // reseller has stored are changed; none are added.
    for (const auto& [software, items] : get_dynamic_acl_lists().disabled)
        for (const auto& item : items)
            if (Value* v = stored.find(item.acl)) *v = 0;
    if (const Value* old = stored.find(RETIRED_ONLYSELF)) stored.set(std::string(REPLACEMENT_OF_ONLYSELF), *old);
    return stored;
}

// The first call registers, which computes the lists on its way; later calls only refresh them.
DynamicAclLists get_dynamic_acl_lists() {
    if (!g_did_dynamic_acl_update)
        register_dynamic_acls();
    else
        compute_dynamic_lists();
    return {dyn().enabled, dyn().disabled};
}

// dynamic_map_from_value reads these member names and compute_dynamic_lists expects this order,
// enabled first, so a change here must be matched there.
Value detail::dynamic_lists_to_value(const DynamicAclMap& enabled, const DynamicAclMap& disabled) {
    auto one = [](const DynamicAclMap& m) {
        Map out;
        for (const auto& [software, items] : m) {
            List list;
            for (const auto& i : items)
                list.push_back(Value::map({{"acl", Value(i.acl)},
                                           {"name", Value(i.name)},
                                           {"acl_subcat", Value(i.acl_subcat)},
                                           {"default_value", Value(i.default_value)}}));
            out.set(software, Value(std::move(list)));
        }
        return Value(std::move(out));
    };
    return Value::list({one(enabled), one(disabled)});
}

// Turns hook answers or a cached list into typed items. A bad item is dropped with a warning and
// does not fail the rest.
DynamicAclMap detail::dynamic_map_from_value(const Value& map) {
    DynamicAclMap out;
    if (!map.is_map()) return out;
    // Shared by all software of one call, so a name is unique across plugins; the first in the
    // map's order keeps it.
    std::set<std::string> seen;
    for (const auto& [software, items] : map.as_map()) {
        auto& list = out[software];
        if (!items.is_list()) {
            drop_item(software, "", "its items are not a list");
            continue;
        }
        for (const Value& v : items.as_list()) {
            const Value& acl = v.get("acl");
            std::string name = acl.is_string() ? acl.as_string() : std::string();
            if (!v.is_map() || !acl.is_string() || !Data::is_valid_additional_name(name)) {
                drop_item(software, name, "its name is a built-in privilege or no plain name");
                continue;
            }
            const Value& title = v.get("name");
            const Value& sub = v.get("acl_subcat");
            if (!title.is_string() || title.as_string().empty() || !sub.is_string() || sub.as_string().empty()) {
                drop_item(software, name, "it has no title or no subcategory");
                continue;
            }
            const Value& def = v.get("default_value");
            // -1 means not acceptable until a form matches: true, 1 and the string "1" give 1,
            // while 2 or "yes" leave -1 and drop the item.
            int default_value = -1;
            if (def.is_bool()) default_value = def.as_bool() ? 1 : 0;
            if (def.is_int() && (def.as_int() == 0 || def.as_int() == 1)) default_value = static_cast<int>(def.as_int());
            if (def.is_string() && (def.as_string() == "0" || def.as_string() == "1"))
                default_value = def.as_string() == "1";
            if (default_value < 0) {
                drop_item(software, name, "its default is neither 0 nor 1");
                continue;
            }
            // Last of the checks, so that a dropped item does not reserve its name against a good
            // one that follows.
            if (!seen.insert(name).second) {
                drop_item(software, name, "an earlier item has the same name");
                continue;
            }
            list.push_back({name, title.as_string(), sub.as_string(), default_value});
        }
        if (list.empty()) out.erase(software);
    }
    return out;
}

// ---- ACL list files ---------------------------------------------------------

namespace {

// Joins without checking: save_acl_list validates the name first, and remove_acls_from_lists
// passes names found in the directory.
std::string list_path(std::string_view name) {
    return Velora::ConfigFiles::acl_lists_dir() + "/" + std::string(name);
}

bool all_digits(std::string_view s) {
    if (s.empty()) return false;
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

// `<list>-<15 digits>-<digits>-<digits>`: a replacement file of a list.
bool is_replacement_name(std::string_view name) {
    // Parts are cut from the end, because a list's own name may hold dashes. For
    // `gold-123456789012345-42-7` the rounds give `7`, `42` and the 15 digits, and `gold` is left,
    // so it is a replacement file.
    std::vector<std::string_view> parts;
    std::size_t end = name.size();
    for (int i = 0; i < 3; ++i) {
        std::size_t dash = name.rfind('-', end == 0 ? 0 : end - 1);
        // A dash at 0 would leave no list name in front of the numbers.
        if (dash == std::string_view::npos || dash == 0) return false;
        parts.push_back(name.substr(dash + 1, end - dash - 1));
        end = dash;
    }
    return parts[2].size() == 15 && all_digits(parts[0]) && all_digits(parts[1]) && all_digits(parts[2]);
}

// One list file's pairs. Lines without `=` are skipped.
Map parse_list(const std::string& text) {
    Map out;
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t nl = text.find('\n', pos);
        std::string_view line(text.data() + pos, (nl == std::string::npos ? text.size() : nl) - pos);
        pos = nl == std::string::npos ? text.size() : nl + 1;
        bool blank = true;
        for (char c : line)
            if (c != ' ' && c != '\t' && c != '\r' && c != '\f' && c != '\v') blank = false;
        if (blank) continue;
        // The first `=` divides, so `a=b=c` gives `a` and `b=c`. A name that occurs twice keeps
        // its last value.
        std::size_t eq = line.find('=');
        if (eq == std::string_view::npos) continue;
        out.set(std::string(line.substr(0, eq)), Value(std::string(line.substr(eq + 1))));
    }
    return out;
}

// Fills the defaults and runs the registration, so that a list written before
// init_acls still names every privilege.
void prepare_defaults() {
    // The registration goes first, so that a fill finds its names and defaults. If the map was
    // filled earlier, the registration has added to it directly.
    if (!g_did_dynamic_acl_update) register_dynamic_acls();
    if (!g_defaults_filled) fill_defaults();
}

}  // namespace

bool is_valid_list_name(std::string_view name) {
    // list_acls skips dot files, lock files and replacement files, so a list saved under such a
    // name would not be found again.
    if (name.empty() || name.size() > MAX_LIST_NAME || name[0] == '.') return false;
    if (name.find('(') != std::string_view::npos || name.find("..") != std::string_view::npos ||
        name.find('/') != std::string_view::npos)
        return false;
    // Unsigned, so that UTF-8 bytes from 0x80 up do not turn negative and fail the control
    // character test.
    for (unsigned char c : name)
        if (c < 0x20 || c == 0x7f) return false;
    return !name.ends_with(LOCK_SUFFIX) && !is_replacement_name(name);
}

namespace {

// A list's text: every known privilege in order, granted where `options`
// (PRIV_OPTION_PREFIX + privilege) holds the marker.
std::string list_content(const Map& options) {
    std::string content;
    // Names come from the defaults, not from the options: an option for an unknown privilege is
    // ignored, and a known one without an option still gets its line. With `acl-ssl` at "1" the
    // line is `ssl=1`, otherwise `ssl=0`.
    std::vector<std::string> names = defaults().keys();
    std::sort(names.begin(), names.end());
    for (const auto& priv : names) {
        const Value& v = options.get(std::string(PRIV_OPTION_PREFIX) + priv);
        bool granted = v.is_scalar() && v.is_defined() && v.to_string() == GRANTED_MARKER;
        content += priv;
        content += granted ? GRANTED_ENDING : NOT_GRANTED_ENDING;
    }
    return content;
}

// Under the list's lock file, the list is replaced by a whole, flushed new
// file; a list that did not exist comes into being only so (never empty or
// partial, even when the writer is killed). `content_under_lock` gives the
// new text once the lock is held, or nothing to leave the list alone.
bool replace_list_locked(const std::string& path, const std::function<std::optional<std::string>()>& content_under_lock) {
    try {
        auto lock = Velora::SafeFile::safelock(path);
        if (!lock) return false;
        bool saved = true;
        // Without new text `saved` stays true, so leaving the list alone counts as success.
        if (std::optional<std::string> content = content_under_lock()) {
            mode_t mode = 0644;
            struct stat st {};
            // lstat does not follow links, so only a regular list file lends its mode: st_mode
            // 0100640 gives 0640 after the mask.
            if (::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) mode = st.st_mode & 07777;  // kept
            saved = Velora::Sys::Io::write_file_atomically(path, *content, mode, Velora::Sys::Io::Durability::Durable);
        }
        // The unlock stands left of `&&` so that it also runs after a failed save.
        return Velora::SafeFile::safeunlock(lock) && saved;  // a failed save leaves the old list
    } catch (const std::exception&) {
        return false;
    }
}

}  // namespace

std::pair<int, std::string> save_acl_list(const Map& options) {
    const std::pair<int, std::string> failed{0, std::string(SAVE_FAILED)};
    const Value& name_value = options.get(LIST_NAME_OPTION);
    std::string name = name_value.is_scalar() ? name_value.to_string() : std::string();
    if (!is_valid_list_name(name)) return failed;
    prepare_defaults();

    std::string dir = Velora::ConfigFiles::acl_lists_dir();
    {
        // The directory and any missing parents, 0755 under the umask; a
        // failure shows as a failed open below.
        Velora::ErrnoGuard keep;
        // Starts at 1 to pass over a leading slash: for `/a/b/c` the loop makes `/a` and `/a/b`,
        // and the call after it the last level.
        for (std::size_t slash = dir.find('/', 1); slash != std::string::npos; slash = dir.find('/', slash + 1))
            ::mkdir(dir.substr(0, slash).c_str(), 0755);
        ::mkdir(dir.c_str(), 0755);
    }
    std::string content = list_content(options);
    // The text may be moved out because replace_list_locked calls the function at most once.
    if (!replace_list_locked(list_path(name), [&] { return std::optional<std::string>(std::move(content)); }))
        return failed;
    return {1, std::string(SAVED_LEAD) + name + std::string(SAVED_TAIL)};
}

namespace {

// One list file: only a regular file (no link, FIFO or directory) that can be
// read whole; `shown` names it.
std::optional<Map> read_list_at(int dfd, const std::string& name, const std::string& shown) {
    Velora::ErrnoGuard keep;
    int fd = Velora::Sys::Io::open_regular_for_read_at(dfd, name, O_NOFOLLOW);
    if (fd < 0) return std::nullopt;
    Velora::FHUtils::FileHandle fh(fd, shown);
    std::string text;
    if (!Velora::Sys::Io::read_all(fd, text, std::numeric_limits<std::size_t>::max())) return std::nullopt;
    return parse_list(text);
}

}  // namespace

Map list_acls(std::string_view name) {
    Velora::ErrnoGuard keep;
    Map out;
    std::string dir = Velora::ConfigFiles::acl_lists_dir();
    DIR* d = ::opendir(dir.c_str());
    if (!d) return out;
    std::vector<std::string> entries;
    while (dirent* e = ::readdir(d)) entries.emplace_back(e->d_name);
    // The descriptor belongs to `d` and ends with closedir, so the reads come before that. Opening
    // relative to it stays in the directory that was listed, even if its path is replaced
    // meanwhile.
    int dfd = ::dirfd(d);
    std::sort(entries.begin(), entries.end());
    for (const auto& entry : entries) {
        if (entry.find_first_not_of('.') == std::string::npos) continue;
        // The given name is only compared with entries here and does not become part of a path.
        if (!name.empty() && entry != name) continue;
        if (entry[0] == '.' || std::string_view(entry).ends_with(LOCK_SUFFIX) || is_replacement_name(entry)) continue;
        if (std::optional<Map> list = read_list_at(dfd, entry, dir + "/" + entry)) out.set(entry, Value(std::move(*list)));
    }
    ::closedir(d);
    return out;
}

Value remove_acls_from_lists(const std::vector<std::string>& names) {
    if (names.empty()) return {};
    prepare_defaults();
    // list_content writes one line per defaults name, so shortening the defaults is what removes
    // lines. The destructor brings the full map back, on early returns and exceptions too.
    struct RestoreDefaults {
        Map saved;
        ~RestoreDefaults() { detail::mutable_defaults() = std::move(saved); }
    } restore{defaults()};
    Map reduced = defaults();
    for (const auto& n : names) reduced.erase(n);
    detail::mutable_defaults() = std::move(reduced);

    Map lists = list_acls();
    if (lists.empty()) return {};
    bool all_ok = true;
    for (const auto& [list, ignored] : lists) {
        // Read again under the list's lock, so a save made meanwhile is kept.
        bool ok = replace_list_locked(list_path(list), [&]() -> std::optional<std::string> {
            const std::string path = list_path(list);
            std::optional<Map> now = read_list_at(AT_FDCWD, path, path);
            if (!now) return std::nullopt;  // removed meanwhile
            // The file's pairs become options for list_content. When `ssl` is removed from a list
            // with `ssl=1` and `restart=1`, the new text keeps `restart=1`, has no `ssl` line and
            // gives 0 to known privileges the file did not mention.
            Map options;
            for (const auto& [priv, value] : *now)
                options.set(std::string(PRIV_OPTION_PREFIX) + priv, value);
            return list_content(options);
        });
        // The loop goes on after a failure, so the remaining lists are still rewritten.
        if (!ok) all_ok = false;
    }
    return all_ok ? Value(1) : Value(0);
}

namespace detail {
// The catalogue's registry is emptied along with the lists and the registration flag; otherwise
// earlier plugin names would return through Data::names at the next fill.
void _reset_all() {
    clear_acls();
    detail::mutable_defaults().clear();
    dyn() = DynamicState{};
    g_did_dynamic_acl_update = false;
    g_defaults_filled = false;
    Data::_reset_additional();
}
}  // namespace detail

}  // namespace Corvinex::ACLS
