/*
 * Answers a handle's questions about locales: language names, text direction, display patterns,
 * the languages its class offers and which localized file or directory exists. get_locales_obj
 * finds locale objects and keeps them on the handle, as are asset results and the fallback-list
 * test, so repeated calls reuse them. An asset search runs from asset_of_kind into get_asset,
 * which tries the tag and then its fallbacks through a finder that fills the templates. The
 * native-only variants set a flag in the handle's main locale object for the length of one call.
 * Direction and pattern lookups read their own tables instead, with the tag chosen by
 * database_tag.
 */
#include "Velora/Oakvane/Locale/Phrasemaker/Utils/LocaleData.h"

#include <sys/stat.h>

#include <algorithm>
#include <unordered_set>

#include "Velora/ConfigFiles.h"
#include "Velora/Errno.h"
#include "Velora/Exception.h"
#include "Velora/Locale/SafeFormat.h"
#include "Velora/Oakvane/Locale/Phrasemaker/Utils.h"

namespace Velora::Oakvane::Locale::Phrasemaker::Utils {

namespace {

// A tag shown in an error text is cut to this many bytes.
constexpr std::size_t kTagExcerpt = 64;
// The part of a tag before `_` that is no language of its own (`i_default`).
constexpr std::string_view kNoSuperTag = "i";
// Separates the two templates in the asset caches' keys.
constexpr char kTemplateSeparator = '\0';

std::string first_two(std::string_view t) { return std::string(t.substr(0, 2)); }

// A list, a map or another non-scalar becomes the empty text, which the functions called with it
// take as no tag given.
std::string arg_text(const MethodArgs& args, std::size_t i) {
    const Value& v = args[i];
    return v.is_scalar() ? v.to_string() : std::string();
}

// Shared by all the lang_names functions. The native-only setting is read from the main locale
// object, not passed in, so names_native_only has to set it before the call.
LangNames names_core(Engine& h, const std::vector<std::string>& given, bool full) {
    std::vector<std::string> tags = given.empty() ? list_available_locales(h) : given;
    Locales::LocaleData& main = main_locales(h);
    const bool native_only = main.misc.get(NATIVE_ONLY_KEY).truthy();
    LangNames out;
    // Native names are also collected when only native_only asks for them, because the main names
    // are then copied from that map; the reset below drops them again unless full is set.
    if ((full || native_only) && Locales::VERSION > 0.06) out.native.emplace();
    if (full && Locales::VERSION > 0.09) out.orientation.emplace();
    // The default locale is in the result even if it was not asked for. A tag that appears twice
    // just sets the same key again.
    tags.insert(tags.begin(), std::string(DEFAULT_LOCALE_TAG));
    for (const auto& t : tags) {
        if (out.native) out.native->set(t, Value(main.get_native_language_from_code(t, true)));
        if (native_only)
            out.names.set(t, out.native->get(t));
        else
            out.names.set(t, Value(main.get_language_from_code(t, true)));
        if (out.orientation) out.orientation->set(t, Value(main.get_character_orientation_from_code_fast(t)));
    }
    if (!full) {
        out.native.reset();
        out.orientation.reset();
    }
    return out;
}

LangNames names_native_only(Engine& h, const std::vector<std::string>& tags, bool full) {
    // The object changed here is the one names_core reads, since main_locales keeps it on the
    // handle. The old setting returns when this goes out of scope, also if names_core throws.
    MiscOverride mode(main_locales(h), NATIVE_ONLY_KEY, Value(1));
    return names_core(h, tags, full);
}

// stat follows symbolic links, so a link counts as what it points to. A failed probe leaves errno
// unchanged.
bool is_kind(const std::string& path, bool directory) {
    ErrnoGuard keep;
    struct ::stat st {};
    if (::stat(path.c_str(), &st) != 0) return false;
    return directory ? S_ISDIR(st.st_mode) : S_ISREG(st.st_mode);
}

std::string fill(std::string_view tmpl, const std::string& tag) {
    Value arg(tag);
    return Velora::Locale::SafeFormat::format(tmpl, &arg, 1);
}

std::optional<std::string> asset_of_kind(Engine& h, std::string_view find_template,
                                         std::optional<std::string_view> return_template, bool directory) {
    const std::string_view ret = return_template ? *return_template : find_template;
    std::string key(find_template);
    // Both templates are part of the key, since the same search can be asked to return different
    // texts. The zero byte keeps pairs apart that would join alike: `a` + `bc` and `ab` + `c`.
    key += kTemplateSeparator;
    key.append(ret);
    if (!h.cache) h.cache.emplace();
    auto& slot = directory ? h.cache->get_asset_dir : h.cache->get_asset_file;
    if (slot) {
        auto it = slot->find(key);
        // A stored empty result counts as well: an asset that was missing once is not looked for
        // again while this cache lives.
        if (it != slot->end()) return it->second;
    }
    const std::string find_t(find_template), ret_t(ret);
    std::optional<std::string> found = get_asset(
        h,
        [&](const std::string& tag) -> std::optional<std::string> {
            // One template is tested on disk and the other is returned, both filled with the same
            // tag; the returned path itself is not checked.
            if (is_kind(fill(find_t, tag), directory)) return fill(ret_t, tag);
            return std::nullopt;
        });
    // The finder may have dropped the cache.
    if (!h.cache) h.cache.emplace();
    auto& again = directory ? h.cache->get_asset_dir : h.cache->get_asset_file;
    if (!again) again.emplace();
    (*again)[key] = found;
    return found;
}

// Bracket methods.
Value m_language_tag_name(Engine& h, const MethodArgs& args) {
    return Value(get_language_tag_name(h, arg_text(args, 0), args[1].truthy()));
}
Value m_html_dir_attr(Engine& h, const MethodArgs& args) {
    std::optional<std::string> v;
    // An undefined argument stays absent and means the handle's own direction, while a defined
    // empty text is taken as a direction and gives nothing unless the second argument is true.
    if (args[0].is_defined()) v = arg_text(args, 0);
    auto r = get_html_dir_attr(h, v, args[1].truthy());
    return r ? Value(*r) : Value();
}
Value m_display_pattern(Engine& h, const MethodArgs& args) {
    return Value(get_locale_display_pattern(h, arg_text(args, 0)));
}
Value m_orientation(Engine& h, const MethodArgs& args) {
    return Value(get_language_tag_character_orientation(h, arg_text(args, 0)));
}

}  // namespace

// Holds a reference into the object's map, so the object must outlive this guard. Nested guards on
// one key must end in reverse order, as scopes do, to bring the first value back.
MiscOverride::MiscOverride(Locales::LocaleData& obj, std::string_view key, Value v)
    : map_(obj.misc.as_map()), key_(key) {
    if (const Value* old = map_.find(key_)) saved_ = *old;
    map_.set(key_, std::move(v));
}

MiscOverride::~MiscOverride() {
    if (saved_)
        map_.set(key_, *saved_);
    else
        map_.erase(key_);
}

std::string handle_tag(const Engine& h) { return Locales::normalize_tag(h.language_tag()); }

// Tries ever more general tags until one gives an object. For `de_ch` with the fallback locale
// `fr_ca` the order is `de_ch`, `de`, `fr_ca`, `fr`, then the default tag. The object may
// therefore belong to another locale than the tag asked for.
std::shared_ptr<Locales::LocaleData> get_locales_obj(Engine& h, std::string_view tag) {
    const std::string t = tag.empty() ? handle_tag(h) : std::string(tag);
    auto it = h.locales_pm.find(t);
    if (it != h.locales_pm.end()) return it->second;
    std::vector<std::string> candidates{t};
    if (first_two(t) != t) candidates.push_back(first_two(t));
    if (!h.fallback_locale.empty()) {
        candidates.push_back(h.fallback_locale);
        if (first_two(h.fallback_locale) != h.fallback_locale) candidates.push_back(first_two(h.fallback_locale));
    }
    candidates.emplace_back(DEFAULT_LOCALE_TAG);
    std::shared_ptr<Locales::LocaleData> obj;
    for (const auto& c : candidates)
        if ((obj = Locales::LocaleData::create(c))) break;
    // Kept under the tag asked for, not the one that matched. A null result is kept too, so a
    // failed search is not repeated.
    h.locales_pm[t] = obj;
    return obj;
}

Locales::LocaleData& main_locales(Engine& h) {
    if (!h.locales_pm_main) h.locales_pm_main = get_locales_obj(h);
    // Callers get a reference, so the case where not even the default locale gives an object has
    // to end in an exception.
    if (!h.locales_pm_main) throw PlainError(std::string(INVALID_TAG_TEXT) + std::string(DEFAULT_LOCALE_TAG));
    return *h.locales_pm_main;
}

// The name is in the handle's language when in_locale_tongue is true, and otherwise comes from the
// object of the tag itself. The empty text means no locale object was found.
std::string get_language_tag_name(Engine& h, std::string_view tag, bool in_locale_tongue) {
    const std::string own = handle_tag(h);
    const std::string t = tag.empty() ? own : Locales::normalize_tag(tag);
    auto obj = in_locale_tongue ? get_locales_obj(h) : get_locales_obj(h, t);
    if (!obj) return {};
    // Native data is used just for the handle's own tag; other tags go through the ordinary name
    // lookup.
    if (obj->native_data && t == own) return obj->get_native_language_from_code(t);
    return obj->get_language_from_code(t);
}

// With is_tag the value is a language tag whose direction is looked up; without it the value is
// the direction itself, and an absent one means the handle's. A direction that is neither of the
// two known ones gives nothing.
std::optional<std::string> get_html_dir_attr(Engine& h, std::optional<std::string> value, bool is_tag) {
    if (is_tag)
        value = get_language_tag_character_orientation(h, value ? *value : std::string());
    else if (!value)
        value = get_language_tag_character_orientation(h);
    if (*value == Locales::LEFT_TO_RIGHT) return std::string(DIRECTION_LTR);
    if (*value == Locales::RIGHT_TO_LEFT) return std::string(DIRECTION_RTL);
    return std::nullopt;
}

namespace {
std::string database_tag(Engine& h, std::string_view tag) {
    if (!tag.empty()) return std::string(tag);
    // The fallback locale goes before the handle's own tag here, unlike in get_locales_obj, which
    // starts from the handle's tag.
    if (!h.fallback_locale.empty()) return h.fallback_locale;
    return handle_tag(h);
}
}  // namespace

std::string get_locale_display_pattern(Engine& h, std::string_view tag) {
    return Locales::DB::LocaleDisplayPattern::Tiny::get_locale_display_pattern(database_tag(h, tag));
}

std::string get_language_tag_character_orientation(Engine& h, std::string_view tag) {
    return Locales::DB::CharacterOrientation::Tiny::get_orientation(database_tag(h, tag));
}

Map lang_names_hashref(Engine& h, const std::vector<std::string>& tags) {
    return names_core(h, tags, false).names;
}
LangNames lang_names_hashref_full(Engine& h, const std::vector<std::string>& tags) {
    return names_core(h, tags, true);
}
Map lang_names_hashref_native_only(Engine& h, const std::vector<std::string>& tags) {
    return names_native_only(h, tags, false).names;
}
LangNames lang_names_hashref_native_only_full(Engine& h, const std::vector<std::string>& tags) {
    return names_native_only(h, tags, true);
}

Map loadable_lang_names_hashref(Engine& h, const std::vector<std::string>& tags) {
    Map names = lang_names_hashref(h, tags);
    // The default tag that names_core adds is also dropped if no handle opens for it.
    for (const auto& t : names.keys())
        if (!langtag_is_loadable(h, t)) names.erase(t);
    return names;
}

// Opens a handle to find out and returns it, so the caller can use it as a truth value or go on
// working with it. A base class with its own get_handle is asked through that one.
HandlePtr langtag_is_loadable(Engine& h, std::string_view tag) {
    const std::string norm = Engine::language_tag_of(tag);
    if (norm.empty()) return nullptr;
    const std::string base = get_base_class(h.class_name());
    const ClassGetHandle* own = find_get_handle(base);
    HandlePtr lh = own ? (*own)(base, {norm}) : Engine::get_handle(base, {norm});
    // A handle that came back for another language does not make this tag loadable.
    if (!lh || lh->language_tag() != norm) return nullptr;
    return lh;
}

std::optional<std::string> get_base_class_dir(Engine& h) {
    if (!h._base_clase_dir) h._base_clase_dir.emplace(std::nullopt);
    return *h._base_clase_dir;
}

std::vector<std::string> list_available_locales(Engine& h) {
    const std::string prefix = get_base_class(h.class_name()) + std::string(CLASS_SEPARATOR);
    std::vector<std::string> out;
    for (const auto& name : class_names_with_prefix(prefix)) {
        std::string_view rest = std::string_view(name).substr(prefix.size());
        // Keeps direct children of the base class: with the base prefix cut off, a name that still
        // has a separator lies deeper.
        if (rest.empty() || rest.find(CLASS_SEPARATOR) != std::string_view::npos) continue;
        if (std::find(std::begin(NOT_LANGUAGE_NAMES), std::end(NOT_LANGUAGE_NAMES), rest) !=
            std::end(NOT_LANGUAGE_NAMES))
            continue;
        if (Engine::language_tag_of(name).empty()) continue;
        const LanguageClass* rec = find_class(name);
        if (!rec) continue;
        bool alias = false;
        for (const auto& p : rec->parents) {
            const LanguageClass* parent = find_class(p);
            // A class that shares its lexicon object with a parent has no phrases of its own and
            // is not listed as a language.
            if (parent && parent->lexicon == rec->lexicon) alias = true;
        }
        if (!alias) out.emplace_back(rest);
    }
    return out;
}

// Returns 0 when the cache directory holds an empty file for the tag, which records that it has no
// fallback list. A missing file or one with content gives 1. The answer is kept on the handle, so
// later changes to the file are not noticed by it.
int _has_fallback_list(Engine& h, std::string_view tag) {
    const std::string t(tag);
    auto it = h._has_fallback_list.find(t);
    if (it != h._has_fallback_list.end()) return it->second;
    int answer = 1;
    // The tag becomes part of a path below, so anything but a plain tag skips the file test and
    // keeps the answer 1.
    if (Locales::is_plain_tag(t)) {
        ErrnoGuard keep;
        struct ::stat st {};
        const std::string path = ConfigFiles::under_root(LOCALE_FALLBACK_CACHE_DIR) + "/" + t;
        if (::stat(path.c_str(), &st) == 0 && st.st_size == 0) answer = 0;
    }
    h._has_fallback_list[t] = answer;
    return answer;
}

// Calls the finder with the root tag first and then with each fallback until one gives a result.
// The finder is run again on every call; results are kept by asset_of_kind, not here.
std::optional<std::string> get_asset(Engine& h, const AssetFinder& finder, std::string_view tag) {
    const std::string root = tag.empty() ? handle_tag(h) : std::string(tag);
    // Checked before the finder runs, because finders may put the tag into a path. The error shows
    // at most kTagExcerpt bytes of it.
    if (!Locales::is_plain_tag(root))
        throw PlainError(std::string(INVALID_TAG_TEXT) + root.substr(0, kTagExcerpt));
    if (auto r = finder(root)) return r;
    std::vector<std::string> fallbacks;
    if (_has_fallback_list(h, root) == 1) {
        auto obj = tag.empty() ? get_locales_obj(h) : get_locales_obj(h, tag);
        if (obj) fallbacks = obj->get_fallback_list();
    } else if (root != DEFAULT_LOCALE_TAG) {
        // Without a list, `de_ch` falls back to `de` and then the default tag. A tag without `_`
        // equals its super tag and adds just the default, and `i_default` does not try `i`.
        const std::string super = root.substr(0, root.find('_'));
        if (super != root && super != kNoSuperTag) fallbacks.push_back(super);
        fallbacks.emplace_back(DEFAULT_LOCALE_TAG);
    }
    // The root is entered at the start, so a fallback list that repeats it or another tag does not
    // run the finder twice for one tag.
    std::unordered_set<std::string> tried{root};
    for (const auto& f : fallbacks) {
        if (!tried.insert(f).second) continue;
        if (auto r = finder(f)) return r;
    }
    return std::nullopt;
}

std::optional<std::string> get_asset_file(Engine& h, std::string_view find_template,
                                          std::optional<std::string_view> return_template) {
    return asset_of_kind(h, find_template, return_template, false);
}

std::optional<std::string> get_asset_dir(Engine& h, std::string_view find_template,
                                         std::optional<std::string_view> return_template) {
    return asset_of_kind(h, find_template, return_template, true);
}

void register_locale_data_methods() {
    // Once a process (a function-local static: no lock call when single-threaded).
    static const bool done = [] {
        add_methods(CLASS_NAME, {{"get_language_tag_name", &m_language_tag_name},
                                 {"get_html_dir_attr", &m_html_dir_attr},
                                 {"get_locale_display_pattern", &m_display_pattern},
                                 {"get_language_tag_character_orientation", &m_orientation}});
        return true;
    }();
    (void)done;
}

}  // namespace Velora::Oakvane::Locale::Phrasemaker::Utils
