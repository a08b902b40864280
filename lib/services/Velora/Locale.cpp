/*
 * Chooses the locale of a request and hands out localization handles for it. A request passes
 * through choose, which takes candidate tags from _setup_for_real_get_handle and keeps the valid
 * ones; class_get_handle joins these into a signature and looks it up in the stash of the
 * process-wide State before it asks the engine for a new handle. Handles of one class share that
 * class's lexicon record, so detaching or attaching a lexicon through one handle affects the
 * others. register_module has to run before a handle is made, and the public getters call it
 * first. The remaining methods answer for names, menus, dates and API calls on top of a handle.
 */
#include "Velora/Locale.h"

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <memory>

#include "Locale/internal.h"
#include "Velora/Carp.h"
#include "Velora/CarpReporter.h"
#include "Velora/Config/LoadVlConf.h"
#include "Velora/Cookies.h"
#include "Velora/Errno.h"
#include "Velora/Errors/Services.h"
#include "Velora/Exception.h"
#include "Velora/Hooks.h"
#include "Velora/Imports.h"
#include "Velora/LoadModule.h"
#include "Velora/Locale/Utils.h"
#include "Velora/JS/Variations.h"
#include "Velora/Locale/Utils/Api1.h"
#include "Velora/Locale/Utils/Legacy.h"
#include "Velora/Locale/Utils/Paths.h"
#include "Velora/Locale/Utils/User.h"
#include "Velora/JSON.h"
#include "Velora/Oakvane/Locale/Phrasemaker/Utils/Dates.h"
#include "Velora/Oakvane/Locale/Phrasemaker/Utils/LocaleData.h"
#include "Velora/Oakvane/Locale/Phrasemaker/Utils/Numbers.h"
#include "Velora/Oakvane/Locale/Phrasemaker/Utils/Output.h"
#include "Velora/Sys/Io.h"
#include "Velora/Time/ISO.h"
#include "Velora/VLDATA.h"
#include "Velora/Validate/Time.h"

namespace Velora::Locale {

namespace {

namespace U = PM::Utils;

// A setting is "set" when present, non-empty and not "0".
bool set(const Value& v) { return v.truthy(); }
// A value read from a file or a caller as a text: anything but a text or a
// number counts as unset.
bool set_text(const Value& v) { return set(Value(v.text_or_empty())); }

// What the process keeps between requests for a handle. The stash maps a class name to its handles
// by signature, the joined list of chosen tags.
struct State {
    std::shared_ptr<Handle> global_lh;
    std::map<std::string, std::map<std::string, std::shared_ptr<Handle>, std::less<>>, std::less<>> singleton_stash;
    // The depth of running _setup_for_real_get_handle calls; GuardLevel changes it and puts it
    // back.
    int IN_REAL_GET_HANDLE = 0;
    // The default tags already aliased to the base class, so that no alias is made twice.
    std::vector<std::string> made_aliases;
    // Nothing until the server locale file has been looked for; an empty text afterwards means
    // that it gave no locale.
    std::optional<std::string> server_locale_file_contents;
    bool prepared = false;
    AppNameSource appname = nullptr;
};
// The object is never deleted, so code that runs during static destruction can still use it.
State& state() {
    static State* s = new State();
    return *s;
}

bool is_default_tag(std::string_view tag) {
    return tag == BASE_TAG || tag == DEFAULT_TAG_US || tag == DEFAULT_TAG_I;
}

std::string language_class_name(std::string_view tag) {
    return std::string(CLASS_NAME) + std::string(PM::CLASS_SEPARATOR) + std::string(tag);
}

// The class of an installed locale, a child of the base class (made once).
void register_language_class(std::string_view tag) {
    // Empty parents mark a record that is not set up yet. The scan is cleared only when the
    // parents change, so repeated calls for the same tag cost little.
    PM::LanguageClass& rec = PM::language_class(language_class_name(tag));
    if (rec.parents.empty()) {
        rec.parents = {std::string(CLASS_NAME)};
        PM::clear_isa_scan();
    }
}

// The installed locales, each with its class registered (for the callers
// that list the classes, as the language-name map does).
std::vector<std::string> register_installed_locales() {
    std::vector<std::string> tags = installed_locales();
    for (const auto& tag : tags) register_language_class(tag);
    return tags;
}

// Goes through the shared handle, so the first phrase localized may itself cause that handle to be
// made.
std::string localize(std::string_view phrase, const List& args) { return lh().makephrase(phrase, args).to_string(); }

// The classes whose lexicon is the base lexicon (the base tag's and the default tags' aliases).
bool is_base_alias(std::string_view class_name) {
    const std::string prefix = std::string(CLASS_NAME) + std::string(PM::CLASS_SEPARATOR);
    // The bare base class name lacks the separator and does not match here, which is why callers
    // test for CLASS_NAME as well.
    if (class_name.substr(0, std::min(class_name.size(), prefix.size())) != prefix) return false;
    return is_default_tag(class_name.substr(prefix.size()));
}

// Reads the server locale file: warnings for an open error other than a
// missing file (a FIFO or directory is refused, never waited on) and for a
// read that yields nothing; never raises.
std::optional<std::string> _slurp_small_file_if_exists_no_exception(const std::string& path) {
    ErrnoGuard keep;
    int fd = Sys::Io::open_regular_for_read(path);
    if (fd < 0) {
        int e = errno;
        if (e != ENOENT)
            Hooks::warn(Exception::interpolate(OPEN_WARNING, {Value(path), Value(Sys::Io::error_text(e))}));
        return std::nullopt;
    }
    // One read of at most this many bytes is made; what lies beyond it in a longer file is
    // ignored.
    std::string buf(SERVER_LOCALE_READ_LIMIT, '\0');
    ssize_t n = Sys::Io::read(fd, buf.data(), buf.size());
    // Saved before close, which may set errno itself and so change the cause given in the warning.
    int e = errno;
    ::close(fd);
    if (n <= 0) {
        Hooks::warn(Exception::interpolate(READ_WARNING,
                                           {Value(path), Value(n == 0 ? std::string("empty") : Sys::Io::error_text(e))}));
        // An empty file and a failed read both give an empty text, while a file that could not be
        // opened gives nothing; get_server_locale treats the two alike.
        return std::string();
    }
    buf.resize(static_cast<std::size_t>(n));
    return buf;
}

// The handle's context setters by name (CONTEXT_METHOD_PREFIX and the context).
bool set_output_context(Handle& h, std::string_view name) {
    using Setter = std::optional<std::string> (*)(PM::Engine&);
    static constexpr std::pair<std::string_view, Setter> SETTERS[] = {
        {"set_context_html", &U::set_context_html},
        {"set_context_ansi", &U::set_context_ansi},
        {"set_context_plain", &U::set_context_plain}};
    // The whole method name has to match. An unknown context runs no setter and returns false,
    // which Handle::init turns into an error for a configured context.
    const std::string method = std::string(CONTEXT_METHOD_PREFIX) + std::string(name);
    for (const auto& [n, fn] : SETTERS) {
        if (n == method) {
            fn(h);
            return true;
        }
    }
    return false;
}

// Makes the aliases of the base class that the tags call for. The base tag is put first, so its
// alias is made on the first call whatever the tags are; tags that are not default ones are passed
// over.
void _make_alias_if_needed(const std::vector<std::string>& tags) {
    auto& st = state();
    std::vector<std::string> todo;
    std::vector<std::string> all{std::string(BASE_TAG)};
    all.insert(all.end(), tags.begin(), tags.end());
    for (const auto& t : all) {
        if (!is_default_tag(t)) continue;
        // Two tests against duplicates: this one for aliases of earlier calls, the next for a tag
        // given twice in this call.
        if (std::find(st.made_aliases.begin(), st.made_aliases.end(), t) != st.made_aliases.end()) continue;
        if (std::find(todo.begin(), todo.end(), t) != todo.end()) continue;
        todo.push_back(t);
    }
    for (const auto& t : todo) {
        U::make_alias(CLASS_NAME, {t}, true);
        // Recorded only after make_alias has returned, so an alias whose making raised is tried
        // again next time.
        st.made_aliases.push_back(t);
    }
}

void preinit() {
    // The product's central user module is never loaded here: no settings keys to initialise.
    const char* cookie = std::getenv("HTTP_COOKIE");
    // The header is parsed only while the cookie map is empty, so cookies that were put there
    // earlier are kept.
    if (cookie && *cookie && Cookies::cookies().empty()) Cookies::cookies() = Cookies::get_cookie_hashref();
}

// Counts one level of nesting for its lifetime. The destructor restores the saved value, also when
// an exception leaves the scope, so a failed set-up does not make later requests look nested.
class GuardLevel {
public:
    GuardLevel() : saved_(state().IN_REAL_GET_HANDLE) { ++state().IN_REAL_GET_HANDLE; }
    ~GuardLevel() { state().IN_REAL_GET_HANDLE = saved_; }
    GuardLevel(const GuardLevel&) = delete;
    GuardLevel& operator=(const GuardLevel&) = delete;

private:
    int saved_;
};

// Replaces VLDATA with the settings of REMOTE_USER. It does nothing without an application name
// source, for an application other than the ones listed, for the excluded user, or when the user
// has no readable file.
void load_user_settings() {
    auto& st = state();
    if (!st.appname) return;
    const char* user = std::getenv("REMOTE_USER");
    if (!user) return;
    const std::string& app = st.appname();
    if (app != "corvinexd" && app != "corvinex" && app != "cvx") return;
    if (std::string_view(user) == EXCLUDED_USER) return;
    if (!Utils::User::has_readable_vluser_file(user)) return;
    Map loaded = Utils::User::load(user);
    // An empty result leaves the present VLDATA as it was.
    if (!loaded.empty()) VLDATA = std::move(loaded);
}

// Finds the candidate tags, in the order: tags given, session cookie, the user's locale setting,
// the user's language setting, server locale. The first source that has a value decides. If choose
// then finds its tags invalid, the outcome is the base tag and not the next source.
std::vector<std::string> _setup_for_real_get_handle(const std::vector<std::string>& tags) {
    auto& st = state();
    // At depth 0 the call goes on silently. At depth 1, a request made from within another one's
    // set-up, it warns and goes on; at depth 2 it raises, which ends a recursion that would
    // otherwise not stop.
    if (st.IN_REAL_GET_HANDLE >= 1) {
        std::string text = Carp::safe_longmess(GUARD_MESSAGE);
        if (st.IN_REAL_GET_HANDLE > 1) throw PlainError(text);
        Hooks::warn(text);
        // With localization switched off, the exception being created no longer needs a handle for
        // its text, which would lead back here.
        if (Exception::IN_EXCEPTION_CREATION) Exception::LOCALIZE_STRINGS = false;
    }
    // Taken only after the depth test, so that the test sees the depth of the callers and not its
    // own. The settings load and the lexicon set-up below run under it.
    GuardLevel level;
    load_user_settings();

    // The user's settings come from a file: a setting that is not a text is unset.
    std::vector<std::string> candidates;
    // A list whose first tag is empty counts as no list, and the later sources are asked.
    if (!tags.empty() && !tags.front().empty()) {
        candidates = _map_any_old_style_to_new_style(tags);
    } else if (const Value& c = Cookies::cookies().get(SESSION_LOCALE_COOKIE);
               set_text(c) && Utils::User::is_plain_name(c.text_or_empty())) {
        candidates = _map_any_old_style_to_new_style({c.text_or_empty()});
    } else if (auto l = vldata_text(Utils::User::LOCALE_KEY)) {
        // Unlike the cookie and the language setting, this value is used as it stands, with no
        // mapping from the old style; the same holds for the server locale.
        candidates = {*l};
    } else if (auto g = vldata_text(Utils::User::LANG_KEY)) {
        candidates = _map_any_old_style_to_new_style({*g});
    } else if (auto s = get_server_locale()) {
        candidates = {*s};
    }

    PM::LanguageClass& base = PM::language_class(CLASS_NAME);
    // Bound only while the base class has no path. velora_detach_lexicon and the test reset clear
    // the path, so the next request for a handle binds the lexicon again.
    if (!base.lexicon_path)
        base.lexicon_path = Utils::init_lexicon(BASE_TAG, *base.lexicon, &base.version, base.encoding.get());
    _make_alias_if_needed(candidates.empty() ? std::vector<std::string>{std::string(DEFAULT_TAG_US)} : candidates);
    return candidates;
}

// Reduces the candidates to usable tags and never returns an empty list. The order is kept, since
// it is the order of preference handed to the engine.
std::vector<std::string> choose(const std::vector<std::string>& given) {
    auto& st = state();
    if (!st.prepared) {
        preinit();
        st.prepared = true;
    }
    std::vector<std::string> out;
    for (auto& t : _setup_for_real_get_handle(given)) {
        // Stale or misspelt tags from cookies and settings end here: a tag with no compiled
        // lexicon is dropped without a message.
        if (velora_is_valid_locale(t) != 1) continue;
        if (!is_default_tag(t)) register_language_class(t);
        // The default tags share the base lexicon. Under one name they give the same signature, so
        // a request for DEFAULT_TAG_US and one for BASE_TAG share a handle.
        out.push_back(t == DEFAULT_TAG_US || t == DEFAULT_TAG_I ? std::string(BASE_TAG) : t);
    }
    if (out.empty()) out.emplace_back(BASE_TAG);
    return out;
}

// Gives null when the engine returned nothing or a handle of another type.
std::shared_ptr<Handle> as_handle(const PM::HandlePtr& h) { return std::dynamic_pointer_cast<Handle>(h); }

// Looks for the handle under the class and the joined tags, and makes it when it is missing. Two
// requests that come to the same tags get the same object, so a change to its output context is
// seen by both.
std::shared_ptr<Handle> class_get_handle(std::string_view class_name, const std::vector<std::string>& given) {
    std::vector<std::string> tags = choose(given);
    std::string sig;
    for (std::size_t i = 0; i < tags.size(); ++i) {
        if (i) sig += U::TAG_SEPARATOR;
        sig += tags[i];
    }
    if (sig.empty()) sig = U::DEFAULT_SIGNATURE;
    auto& st = state();
    auto& by_class = st.singleton_stash[std::string(class_name)];
    // A null entry counts as missing, so a handle that could not be made earlier is tried again.
    if (auto it = by_class.find(sig); it != by_class.end() && it->second) {
        ++it->second->_singleton_reused;
        return it->second;
    }
    // by_class refers into the stash, which _reset_singleton_stash may clear while the engine
    // runs. It must not be used after this call, so the store below looks the class up anew.
    auto h = as_handle(PM::Engine::get_handle(class_name, tags));
    // The cache may have been changed by a nested request meanwhile.
    st.singleton_stash[std::string(class_name)][sig] = h;
    return h;
}

}  // namespace

// ---------------------------------------------------------------------------
// Obtaining the handle

namespace detail {
int in_real_get_handle() noexcept { return state().IN_REAL_GET_HANDLE; }
// Drops the handles and lexicon bindings so that the next request starts afresh. The application
// name source, the list of aliases made and the two locale menus, which are function statics, are
// kept.
void reset_for_tests() {
    auto& st = state();
    st.global_lh.reset();
    st.singleton_stash.clear();
    st.prepared = false;
    st.server_locale_file_contents.reset();
    PM::LanguageClass& base = PM::language_class(CLASS_NAME);
    base.lexicon_path.reset();
    base.lexicon->table.reset();
    base.version.reset();
    for (const auto& tag : installed_locales()) {
        // find_class is used so that a locale whose class has not been registered is simply
        // skipped.
        if (PM::LanguageClass* rec = PM::find_class(language_class_name(tag))) {
            rec->lexicon_path.reset();
            rec->lexicon->table.reset();
        }
    }
    PM::clear_isa_scan();
}
}  // namespace detail

// A null source switches the loading of user settings off.
void set_appname_source(AppNameSource source) noexcept { state().appname = source; }

Map& Grapheme() {
    // Filled on first use: the status road never reads it.
    static Map* m = new Map(U::get_grapheme_helper_hashref());
    return *m;
}

// The reference stays valid for as long as global_lh holds the handle. _reset_singleton_stash does
// not release it, though it detaches the lexicon of the handle when the stash holds it too.
Handle& lh() {
    auto& st = state();
    if (!st.global_lh) {
        auto h = get_handle();
        // The base class always loads; an empty answer would be a broken build.
        if (!h) throw PlainError("No localization handle could be made for the base language.");
        // Tested again because making the handle may itself have called lh(). The handle stored
        // first is kept, so references already given out stay valid.
        if (!st.global_lh) st.global_lh = std::move(h);
    }
    return *st.global_lh;
}

std::shared_ptr<Handle> get_handle(const std::vector<std::string>& tags) {
    register_module();
    return class_get_handle(CLASS_NAME, tags);
}

// Picks the tags as get_handle does, but neither looks in the stash nor stores the result there,
// so the caller can change the handle's context without touching the shared one.
std::shared_ptr<Handle> get_non_singleton_handle(const std::vector<std::string>& tags) {
    register_module();
    return as_handle(PM::Engine::get_handle(CLASS_NAME, choose(tags)));
}

// Returns the list unchanged when each tag is in the table of known locales or has the private
// prefix. One other tag is enough to send the whole list through the mapping. An empty list comes
// back empty.
std::vector<std::string> _map_any_old_style_to_new_style(const std::vector<std::string>& tags) {
    bool all_new = std::all_of(tags.begin(), tags.end(), [](const std::string& t) {
        return known_orientation(t) || t.compare(0, PRIVATE_TAG_PREFIX.size(), PRIVATE_TAG_PREFIX) == 0;
    });
    if (all_new) return tags;
    return Utils::Legacy::map_any_old_style_to_new_style(tags);
}

// Asks the environment, then the loaded configuration, then the server locale file. The first one
// present decides: an environment value that is not a plain name gives nothing, and the
// configuration is not asked instead.
std::optional<std::string> get_server_locale() {
    if (const char* env = std::getenv(std::string(SERVER_LOCALE_ENV).c_str())) {
        std::string_view v(env);
        if (v.empty()) return std::string();
        if (!Utils::User::is_plain_name(v)) return std::nullopt;
        return std::string(v);
    }
    const Map& conf = Velora::CONF;
    // The key's presence is enough; a value that is not a text gives an empty locale, and the file
    // is not read.
    if (!conf.empty() && conf.contains(SERVER_LOCALE_KEY)) return conf.get(SERVER_LOCALE_KEY).text_or_empty();
    auto& st = state();
    // The file is read once and its text kept until _clear_cache. A missing or unreadable file is
    // kept as an empty text, so it is not opened again for each request.
    if (!st.server_locale_file_contents) {
        std::string text = _slurp_small_file_if_exists_no_exception(Utils::Paths::get_server_locale_file()).value_or("");
        // Used as read: a line end is part of the text (and fails the tag test).
        if (text == "0") text.clear();
        st.server_locale_file_contents = std::move(text);
    }
    return *st.server_locale_file_contents;
}

// A loaded configuration settles the matter, even when it has neither key. Only with an empty one
// is the file asked, and there a value of "" or "0" counts as unset and the next key is tried,
// whereas in the loaded configuration the key alone is enough.
std::optional<std::string> get_locale_for_user_velora() {
    const Map& conf = Velora::CONF;
    if (!conf.empty()) {
        if (conf.contains(VELORA_LOCALE_KEY)) return conf.get(VELORA_LOCALE_KEY).text_or_empty();
        if (conf.contains(SERVER_LOCALE_KEY)) return conf.get(SERVER_LOCALE_KEY).text_or_empty();
        return std::nullopt;
    }
    const Map& file = Config::LoadVlConf::loadvlconf_not_copy();
    if (set_text(file.get(VELORA_LOCALE_KEY))) return file.get(VELORA_LOCALE_KEY).text_or_empty();
    if (set_text(file.get(SERVER_LOCALE_KEY))) return file.get(SERVER_LOCALE_KEY).text_or_empty();
    return std::nullopt;
}

void _clear_cache() { state().server_locale_file_contents.reset(); }

// Detaches the lexicons before the stash lets go of its handles, since it may be their last owner.
// Handles that callers still hold live on with their lexicon detached. The result is 1 in every
// case.
int _reset_singleton_stash() {
    auto& st = state();
    for (auto& [cls, by_sig] : st.singleton_stash)
        for (auto& [sig, h] : by_sig)
            if (h) h->velora_detach_lexicon();
    st.singleton_stash.clear();
    return 1;
}

// ---------------------------------------------------------------------------
// Installed locales

std::vector<std::string> installed_locales() {
    ErrnoGuard keep;
    std::vector<std::string> out;
    const std::string dir = Utils::Paths::get_locale_database_root();
    DIR* d = ::opendir(dir.c_str());
    // Without a readable directory no locale counts as installed, and requests fall back to the
    // base tag.
    if (!d) return out;
    while (struct dirent* e = ::readdir(d)) {
        std::string_view name(e->d_name);
        // A name that is no longer than the suffix has no room for a tag; this also keeps the
        // subtraction in the next line from wrapping round.
        if (name.size() <= Utils::COMPILED_SUFFIX.size()) continue;
        if (name.substr(name.size() - Utils::COMPILED_SUFFIX.size()) != Utils::COMPILED_SUFFIX) continue;
        std::string_view tag = name.substr(0, name.size() - Utils::COMPILED_SUFFIX.size());
        // A default tag is valid without a file of its own, so a compiled file under such a name
        // is not listed.
        if (!Utils::User::is_plain_name(tag) || is_default_tag(tag)) continue;
        out.emplace_back(tag);
    }
    ::closedir(d);
    // readdir gives no fixed order; sorting makes the result repeatable.
    std::sort(out.begin(), out.end());
    return out;
}

// Reads the directory on each call for a tag that is not a default one, so a newly installed
// locale is seen at once. The plain-name test comes first and spares that work.
int velora_is_valid_locale(std::string_view tag) {
    if (is_default_tag(tag)) return 1;
    if (!Utils::User::is_plain_name(tag)) return 0;
    auto all = installed_locales();
    return std::find(all.begin(), all.end(), tag) != all.end() ? 1 : 0;
}

// ---------------------------------------------------------------------------
// Orientation

namespace {

// The locales the product knows, in tag order: the orientation of each (1
// left-to-right, 2 right-to-left) and whether a menu offers it as a language
// of its own (not a variant of the base language, not a private locale, not a
// second name of another: es_es is es, no is nb).
struct KnownLocale {
    std::string_view tag;
    int orientation;
    bool offered;
};
constexpr KnownLocale KNOWN_LOCALES[] = {
    {"ar", 2, true},     {"bg", 1, true},        {"bn", 1, true},     {"cs", 1, true},
    {"da", 1, true},     {"de", 1, true},        {"el", 1, true},     {"en", 1, false},
    {"en_GB", 1, false}, {"en_US", 1, false},    {"es", 1, true},     {"es_419", 1, true},
    {"es_es", 1, false}, {"fi", 1, true},        {"fil", 1, true},    {"fr", 1, true},
    {"he", 2, true},     {"hi", 1, true},        {"hu", 1, true},     {"i_vl_qa", 1, false},
    {"i_velora_snowmen", 1, false},              {"id", 1, true},     {"it", 1, true},
    {"ja", 1, true},     {"ko", 1, true},        {"ms", 1, true},     {"nb", 1, true},
    {"nl", 1, true},     {"no", 1, false},       {"pl", 1, true},     {"pt", 1, true},
    {"pt_br", 1, true},  {"ro", 1, true},        {"ru", 1, true},     {"sl", 1, true},
    {"sv", 1, true},     {"th", 1, true},        {"tr", 1, true},     {"uk", 1, true},
    {"vi", 1, true},     {"zh", 1, true},        {"zh_cn", 1, true},  {"zh_tw", 1, true},
};

}  // namespace

// The comparison is exact: "en_GB" is found, "en_gb" is not. Nothing is returned for a tag outside
// the table, which get_locales shows as left-to-right.
std::optional<int> known_orientation(std::string_view tag) noexcept {
    for (const auto& l : KNOWN_LOCALES)
        if (l.tag == tag) return l.orientation;
    return std::nullopt;
}

// ---------------------------------------------------------------------------
// The handle

namespace {

// Writes a log record for a key that no lexicon had, with the chain of lexicon files searched: the
// handle's own class, then its base class. The cast holds because Handle::init is where this
// function is installed.
void log_phantom_key(PM::Engine& h, std::string_view key, const List&) {
    std::string chain;
    auto& lh = static_cast<Handle&>(h);
    for (const std::string& cls : {h.class_name(), U::get_base_class(h.class_name())}) {
        const bool is_base = cls != h.class_name();
        auto path = lh.get_cdb_file_path(is_base);
        if (path) chain += Exception::interpolate(CHAIN_ENTRY, {Value(cls), Value(*path)});
        // This class already uses the base lexicon, so a further step would only name the same
        // file again.
        if (is_base_alias(cls) || cls == CLASS_NAME) break;
    }
    Hooks::log("info", Exception::interpolate(PHANTOM_RECORD, {Value(std::string(h.language_tag())),
                                                              Value(PM::key_excerpt(key)), Value(chain)}));
}

// The allow list of the allow-list file: its lines, CR and blanks dropped,
// only names of the method table. A missing file gives no list (every method
// passes); a file that exists always gives a list, even an empty one that
// allows nothing (a file naming only unknown methods, or one that cannot be
// read, never opens every method).
std::optional<std::vector<std::string>> read_allow_list(const Handle& h) {
    ErrnoGuard keep;
    // Far beyond any real list; a larger file allows nothing.
    constexpr std::size_t LIMIT = 4 << 20;
    std::string text;
    if (!Sys::Io::read_regular_file(Utils::Paths::get_custom_whitelist_path(), text, LIMIT)) {
        if (errno == ENOENT || errno == ENOTDIR) return std::nullopt;
        return std::vector<std::string>{};
    }
    std::vector<std::string> out;
    std::string_view rest(text);
    while (!rest.empty()) {
        auto nl = rest.find('\n');
        // Without a line feed nl is npos, and substr then takes all that is left. "a\r\nb" gives
        // "a", once its CR is dropped, and then "b".
        std::string_view line = rest.substr(0, nl);
        rest = nl == std::string_view::npos ? std::string_view{} : rest.substr(nl + 1);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.empty() || line.size() > 128) continue;
        if (!PM::find_method(h.class_name(), line)) continue;
        out.emplace_back(line);
    }
    return out;
}

}  // namespace

void Handle::init() {
    // A language class of an installed locale binds its lexicon (and so sets
    // its encoding) when its first handle is made: before the parent's
    // set-up copies the class encodings into the handle.
    if (class_name() != CLASS_NAME && !is_base_alias(class_name())) Utils::init_package(class_name());
    U::Handle::init();
    // A configured context goes before the one derived from the error output format, and an
    // unknown name stops the set-up with an error. When neither applies, the context set by the
    // parent's init stays.
    if (DEFAULT_OUTPUT_CONTEXT) {
        if (!set_output_context(*this, *DEFAULT_OUTPUT_CONTEXT))
            throw PlainError(Exception::interpolate(NO_CONTEXT_ERROR, {Value(PM::key_excerpt(*DEFAULT_OUTPUT_CONTEXT))}));
    } else if (Carp::OUTPUT_FORMAT == Carp::XML_FORMAT) {
        set_output_context(*this, "plain");
    } else if (Carp::OUTPUT_FORMAT == Carp::HTML_FORMAT) {
        set_output_context(*this, "html");
    }
    use_external_lex_cache = true;
    if (vldata_text(Utils::User::LOG_MISSING_KEY)) _log_phantom_key = &log_phantom_key;
    if (auto allow = read_allow_list(*this)) {
        // An engaged but empty list means that no method is allowed, while no list at all lets
        // every method pass. It therefore has to be created even when there is nothing to add.
        whitelist.emplace();
        add_whitelist(*allow);
    }
}

Value Handle::makevar(const List& key_and_args) {
    // An empty list has no front, and begin() + 1 would step past its end.
    if (key_and_args.empty()) return makephrase(std::string_view{});
    List rest(key_and_args.begin() + 1, key_and_args.end());
    return makephrase(key_and_args.front().to_string(), rest);
}

// Answers 1 or nothing, never 0, so testing whether the result has a value is enough.
std::optional<int> Handle::tag_is_default_locale(std::optional<std::string_view> tag) const {
    std::string t = tag ? std::string(*tag) : U::get_language_tag(class_name());
    if (is_default_tag(t)) return 1;
    return std::nullopt;
}

// Without a tag, the handle's fallback locale goes before the tag of its class.
std::string Handle::get_language_tag_character_orientation(std::optional<std::string_view> tag) {
    std::string t = tag ? std::string(*tag)
                        : (!fallback_locale.empty() ? fallback_locale : U::get_language_tag(class_name()));
    if (auto o = known_orientation(t)) return std::string(*o == 2 ? RIGHT_TO_LEFT : LEFT_TO_RIGHT);
    // Outside the table: the locale data's answer.
    return U::get_language_tag_character_orientation(*this, t);
}

// Classes that use the base lexicon have their path in the base class's record, so it is read from
// there. A class that was never registered has no path.
std::optional<std::string> Handle::get_cdb_file_path(bool base) const {
    std::string cls = base ? U::get_base_class(class_name()) : class_name();
    if (is_base_alias(cls) || cls == CLASS_NAME) return PM::language_class(CLASS_NAME).lexicon_path;
    const PM::LanguageClass* rec = PM::find_class(cls);
    return rec ? rec->lexicon_path : std::nullopt;
}

// Unbinds the lexicon of this handle's class and that of the base class. Both records are shared,
// so this reaches other handles of the class too. velora_attach_lexicon binds them again.
void Handle::velora_detach_lexicon() {
    std::string tag = U::get_language_tag(class_name());
    PM::LanguageClass& base = PM::language_class(CLASS_NAME);
    base.lexicon_path.reset();
    PM::LanguageClass& own = PM::language_class(class_name());
    if (!is_default_tag(tag)) {
        // The reset below clears the path from the class record, so the handle keeps a copy for
        // velora_attach_lexicon to put back. A default tag needs none, as it takes the base path.
        detached_lexicon_path = own.lexicon_path;
        own.lexicon_path.reset();
    }
    own.lexicon->table.reset();
    base.lexicon->table.reset();
    PM::clear_isa_scan();
}

// Binds the base lexicon first, because a class without a saved path of its own takes the base
// class's path. Returns null when there is no path to open, and otherwise the table opened for
// this class.
std::shared_ptr<PM::LexiconTable> Handle::velora_attach_lexicon() {
    std::string tag = U::get_language_tag(class_name());
    PM::LanguageClass& base = PM::language_class(CLASS_NAME);
    base.lexicon_path = Utils::init_lexicon(BASE_TAG, *base.lexicon, &base.version, base.encoding.get());
    if (is_default_tag(tag)) _make_alias_if_needed({tag});
    PM::LanguageClass& own = PM::language_class(class_name());
    // When the handle is of the base class itself, the path was set just above and must not be
    // replaced.
    if (&own != &base) own.lexicon_path = detached_lexicon_path ? detached_lexicon_path : base.lexicon_path;
    auto path = get_cdb_file_path();
    if (!path) return nullptr;
    return Utils::get_readonly_tie(path, *own.lexicon);
}

std::shared_ptr<PM::LexiconTable> Handle::velora_reinit_lexicon() {
    velora_detach_lexicon();
    return velora_attach_lexicon();
}

// Only the ANSI and HTML contexts have markers. Another context, or a position that is neither
// start nor end, gives an empty text.
std::string Handle::output_velora_error(std::string_view position) {
    if (U::context_is_ansi(*this)) {
        if (position == ERROR_START) return std::string(ANSI_ERROR_START);
        if (position == ERROR_END) return std::string(ANSI_ERROR_END);
    } else if (U::context_is_html(*this)) {
        if (position == ERROR_START) return std::string(HTML_ERROR_START);
        if (position == ERROR_END) return std::string(HTML_ERROR_END);
    }
    return {};
}

std::string Handle::get_user_locale() const {
    if (auto l = vldata_text(Utils::User::LOCALE_KEY)) return *l;
    return Utils::User::get_user_locale();
}

// Asks the user's stored locale directly, without the look into VLDATA that get_user_locale makes
// first. A user without one gets the name of the handle's own locale.
std::string Handle::get_user_locale_name(std::optional<std::string_view> user) {
    std::string tag = Utils::User::get_user_locale(user);
    return get_locale_name_or_tag(tag.empty() ? std::nullopt : std::optional<std::string_view>(tag));
}

// A tag with the private prefix is named by the display name in its own configuration file, any
// other by the locale data. A missing file, a bad one, or a name of "" or "0" all give nothing.
std::optional<std::string> Handle::get_locale_name_or_nothing(std::optional<std::string_view> tag,
                                                              bool in_locale_tongue) {
    std::string t = tag ? std::string(*tag) : U::get_language_tag(class_name());
    if (t.compare(0, PRIVATE_TAG_PREFIX.size(), PRIVATE_TAG_PREFIX) == 0) {
        // The tag becomes part of a file path below, so anything but a plain name is refused
        // first.
        if (!Utils::User::is_plain_name(t)) return std::nullopt;
        ErrnoGuard keep;
        std::string text;
        if (!Sys::Io::read_regular_file(Utils::Paths::get_i_locales_config_path() + Utils::PATH_SEPARATOR + t +
                                            std::string(Utils::SOURCE_SUFFIX),
                                        text, PRIVATE_LOCALE_READ_LIMIT))
            return std::nullopt;
        try {
            Value conf = JSON::Load(std::string_view(text));
            if (set_text(conf.get(DISPLAY_NAME_KEY))) return conf.get(DISPLAY_NAME_KEY).text_or_empty();
        } catch (...) {
            // An unreadable configuration names nothing.
        }
        return std::nullopt;
    }
    std::string name = U::get_language_tag_name(*this, t, in_locale_tongue);
    if (!set(Value(name))) return std::nullopt;
    return name;
}

// Always has something to show: the name if there is one, else the tag as given, else the handle's
// own tag. A nameless "xx" comes back as "xx".
std::string Handle::get_locale_name_or_tag(std::optional<std::string_view> tag, bool in_locale_tongue) {
    if (auto n = get_locale_name_or_nothing(tag, in_locale_tongue)) return *n;
    if (tag && !tag->empty()) return std::string(*tag);
    return U::get_language_tag(class_name());
}

List Handle::get_locales() {
    register_installed_locales();  // the classes the name map lists
    U::LangNames names = U::lang_names_hashref_full(*this);
    List out;
    for (const auto& [tag, name] : names.names) {
        // A locale outside the table has no known direction and is listed as left-to-right.
        auto o = known_orientation(tag);
        Value native = names.native ? names.native->get(tag) : Value();
        out.push_back(Value::map({{std::string(TAG_KEY), Value(tag)},
                                  {std::string(NAME_KEY), name},
                                  {std::string(LOCAL_NAME_KEY), native},
                                  {std::string(DIRECTION_KEY),
                                   Value(!o || *o == 1 ? DIRECTION_LTR_TEXT : DIRECTION_RTL_TEXT)}}));
    }
    return out;
}

// Returns 1 or raises. A missing tag, one that is not plain or not in the name map, no REMOTE_USER
// and a failed save all end in the same localized error.
int Handle::set_user_locale(std::optional<std::string_view> tag) {
    if (tag && !tag->empty() && Utils::User::is_plain_name(*tag)) {
        register_installed_locales();  // the classes the name map lists
        Map names = U::lang_names_hashref(*this);
        const char* user = std::getenv("REMOTE_USER");
        if (names.contains(*tag) && user &&
            Utils::User::save_user_locale(*tag, Utils::Legacy::get_best_guess_of_legacy_from_locale(*tag), user))
            return 1;
    }
    throw Exception::create_raw(Errors::INPUT.name, makephrase(SET_LOCALE_FAILED_PHRASE).to_string());
}

Value Handle::api2_get_user_locale() const { return Value::map({{std::string(TAG_KEY), Value(get_user_locale())}}); }

Value Handle::api2_get_user_locale_name() {
    return Value::map({{std::string(NAME_KEY), Value(get_user_locale_name())}});
}

Value Handle::api2_get_locale_name(const Value& locale_arg) {
    std::string tag = locale_arg.text_or_empty();
    // Only a plain tag reaches the lookups (and, for a private locale, a
    // path); a refused tag names nothing. No tag is the handle's own.
    if (!tag.empty() && !Utils::User::is_plain_name(tag)) return Value::map({{std::string(NAME_KEY), Value()}});
    return Value::map({{std::string(NAME_KEY),
                        Value(get_locale_name_or_tag(tag.empty() ? std::nullopt : std::optional<std::string_view>(tag)))}});
}

Value Handle::api2_numf(const Value& number, const Value& max_decimal_places) {
    PM::MethodArgs args;
    args.push(number, true);
    // Pushed only when given, so numf can tell a missing limit from one that was passed.
    if (max_decimal_places.is_defined()) args.push(max_decimal_places, true);
    return Value::map({{std::string(NUMF_KEY), U::numf(*this, args)}});
}

Value Handle::api2_get_html_dir_attr() {
    auto dir = U::get_html_dir_attr(*this);
    return Value::map({{std::string(DIR_KEY), dir ? Value(*dir) : Value()}});
}

namespace {
List menu_of(const Map& names) {
    List out;
    for (const auto& [tag, name] : names)
        out.push_back(Value::map({{std::string(TAG_KEY), Value(tag)}, {std::string(NAME_KEY), name}}));
    return out;
}
}  // namespace

// Built once for the process, with the names as the first handle that asks gives them. Later calls
// return that same list, whichever handle they come from and whatever is installed meanwhile.
List Handle::get_locale_menu_arrayref() {
    static List* menu = nullptr;
    if (!menu) {
        register_installed_locales();  // the classes the name map lists
        menu = new List(menu_of(U::lang_names_hashref(*this)));
    }
    return *menu;
}

// Lists the offered locales of the table that have no compiled lexicon. Like the other menu it is
// built once and then kept.
List Handle::get_non_existent_locale_menu_arrayref() {
    static List* menu = nullptr;
    if (!menu) {
        std::vector<std::string> have = installed_locales();
        Map names;
        for (const auto& l : KNOWN_LOCALES)
            if (l.offered && std::find(have.begin(), have.end(), l.tag) == have.end())
                names.set(std::string(l.tag), Value(get_locale_name_or_tag(l.tag)));
        menu = new List(menu_of(names));
    }
    return *menu;
}

std::string Handle::current_year() {
    std::time_t now = std::time(nullptr);
    struct tm t;
    ::localtime_r(&now, &t);
    // tm_year counts from 1900: 125 stands for 2025. The year is that of the process's local time
    // zone.
    return std::to_string(t.tm_year + 1900);
}

// Accepts an epoch or an ISO time. A time with any character outside EPOCH_CHARACTERS is converted
// from ISO. A missing time means now, but "0" is a time: it skips the conversion, is not empty,
// and so is formatted as the start of the epoch.
std::string Handle::datetime(const Value& time, const Value& format, const std::string& time_zone) {
    std::string epoch = time.text_or_empty();
    if (set(time) && epoch.find_first_not_of(EPOCH_CHARACTERS) != std::string::npos)
        epoch = std::to_string(Time::ISO::iso2unix(epoch));  // raises for a bad ISO time
    if (epoch.empty()) epoch = std::to_string(std::time(nullptr));
    U::DateFormat f;
    if (format.is_defined()) f = format.to_string();
    // The zone is checked against the zone database (an unknown one raises).
    return U::format_datetime(*this, Value(epoch + ":" + time_zone), f);
}

std::string Handle::local_datetime(const Value& time, const Value& format) {
    const char* tz = std::getenv("TZ");
    // An empty TZ is treated like a missing one, since an empty zone name would otherwise go to
    // datetime.
    return datetime(time, format, tz && *tz ? std::string(tz) : std::string(U::DEFAULT_TIME_ZONE));
}

Map Handle::get_lookup_hash_of_multi_epoch_datetime(const List& times, const Value& format,
                                                    const std::string& time_zone) {
    Map out;
    // The key is the time as the caller wrote it, so a time given twice has one entry. One bad ISO
    // time raises and the whole call yields nothing.
    for (const auto& t : times) out.set(t.to_string(), Value(datetime(t, format, time_zone)));
    return out;
}

std::optional<Value> api2(std::string_view function) {
    for (auto f : API_FUNCTIONS)
        if (f == function) return Value::map({{"allow_demo", Value(1)}});
    return std::nullopt;
}

Value Handle::api2_get_encoding() const { return Value::map({{std::string(ENCODING_KEY), Value(get_encoding())}}); }

Map api1() {
    Map table;
    table.set("makephrase", Value::map({{"function", Value(std::string(API1_FUNCTION))},
                                        {"internal", Value(1)},
                                        {"legacy_function", Value(2)},
                                        {"modify", Value(std::string(API1_MODIFY))}}));
    return table;
}

Value Handle::_api1_makephrase(std::string_view key, const List& args) {
    return Utils::Api1::_api1_makephrase(*this, key, args);
}

namespace {
// A relative or absolute file path with no `..` part, no control character,
// and no `%` but, where allowed, one tag slot.
bool is_plain_path(std::string_view p, bool slot_allowed) {
    if (p.empty() || p.size() > 4096) return false;
    for (unsigned char c : p)
        if (c < 0x20 || c == 0x7f) return false;
    std::size_t pct = p.find('%');
    // The first percent sign has to begin the tag slot, and a second one anywhere after it refuses
    // the path.
    if (pct != std::string_view::npos) {
        if (!slot_allowed || p.substr(pct, LEX_TAG_SLOT.size()) != LEX_TAG_SLOT ||
            p.find('%', pct + 1) != std::string_view::npos)
            return false;
    }
    std::size_t start = 0;
    // The limit includes p.size(), so the empty part after a closing slash is looked at too; start
    // then passes the end and the loop stops. "a/../b" is refused at its second part, while "a..b"
    // is one part and passes.
    while (start <= p.size()) {
        std::size_t end = p.find('/', start);
        if (end == std::string_view::npos) end = p.size();
        if (p.substr(start, end - start) == "..") return false;
        start = end + 1;
    }
    return true;
}
}  // namespace

// Finds the lexicon file that belongs to a script. The query is the script path with its suffix
// replaced by LEX_VARIANT, and a given variant is brought to the same form before the asset
// lookup.
std::optional<std::string> Handle::velora_get_lex_path(std::optional<std::string_view> path,
                                                       std::optional<std::string_view> variant) {
    if (!path || !path->ends_with(LEX_SCRIPT_SUFFIX)) return std::nullopt;
    if (!is_plain_path(*path, false) || (variant && !is_plain_path(*variant, true))) return std::nullopt;
    const std::string query = JS::Variations::get_base_file(*path, LEX_VARIANT);
    std::optional<std::string> ret;
    if (variant) {
        ret = std::string(*variant);
        if (ret->find(LEX_TAG_SLOT) == std::string::npos) {
            if (ret->size() < 3) return std::nullopt;
            // A variant without a tag slot loses its last three characters, the length of ".js",
            // whatever they are, and gets LEX_VARIANT in their place; a shorter one was turned
            // away above.
            ret->replace(ret->size() - 3, 3, LEX_VARIANT);
        }
    }
    auto found = U::get_asset_file(*this, query, ret ? std::optional<std::string_view>(*ret) : std::nullopt);
    // The lookup's answer counts only if it is a script with the lexicon separator in its path;
    // any other file found is treated as no lexicon.
    if (found && found->ends_with(LEX_SCRIPT_SUFFIX) && found->find(LEX_PATH_SEPARATOR) != std::string::npos)
        return found;
    return std::nullopt;
}

std::string Handle::velora_get_3rdparty_lang(std::string_view) const {
    // No outside application keeps a language setting of its own here.
    std::string tag = language_tag();
    return tag.empty() ? std::string(BASE_TAG) : tag;
}

// ---------------------------------------------------------------------------
// Registration

namespace {
// output_velora_error as the output function `velora_error`: the position takes the text's place.
Value output_velora_error_row(PM::Engine& h, const PM::MethodArgs& args) {
    // For an engine handle of another type the cast gives null, and the output is empty.
    auto* lh = dynamic_cast<Handle*>(&h);
    return Value(lh ? lh->output_velora_error(args[0].text_or_empty()) : std::string());
}
}  // namespace

// The static's initializer does the work once, and concurrent first callers wait for it. Nothing
// run directly inside it may call register_module again, as get_handle and lh do, because
// re-entering the initialization of a static is undefined.
void register_module() {
    static const bool done = [] {
        U::register_methods();
        PM::add_methods_on_first_use([] { PM::add_methods(CLASS_NAME, {{"output_velora_error", &output_velora_error_row}}); });
        PM::LanguageClass& rec = PM::language_class(CLASS_NAME);
        rec.parents = {std::string(U::CLASS_NAME)};
        rec.factory = &PM::make_blank<Handle>;
        // The product's texts are UTF-8 whether or not a lexicon is installed
        // (the engine's own default is a single-byte encoding).
        if (!*rec.encoding) *rec.encoding = std::string(Utils::DEFAULT_LEXICON_ENCODING);
        // Requests that reach the class through its record take the same cached way as get_handle.
        rec.get_handle = [](std::string_view cls, const std::vector<std::string>& tags) -> PM::HandlePtr {
            return class_get_handle(cls, tags);
        };
        PM::clear_isa_scan();
        // Loading the module by name makes its handle the process's shared one.
        LoadModule::register_module(Imports::LOCALE_MODULE, [](const List&) {
            Imports::set_locale_factory([]() -> std::shared_ptr<Handle> {
                // Called for its effect: it fills global_lh, which the next line hands out as a
                // shared pointer.
                lh();
                return state().global_lh;
            });
        });
        return true;
    }();
    (void)done;
}

void install_as_localizer() noexcept { Exception::set_localizer(&localize); }

}  // namespace Velora::Locale
