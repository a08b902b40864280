// Locale data of a handle (Velora::Oakvane::Locale::Phrasemaker::Utils):
// locale-data objects with their fallbacks, language names, direction and
// orientation, the installed language classes, and localized assets.
//
// Language classes are records of the engine's class registry, not files:
// the installed tags are the registered classes `<base>::<tag>` (see
// list_available_locales).
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Velora/Oakvane/Locale/Phrasemaker.h"
#include "Velora/Oakvane/Locales.h"
#include "Velora/Value.h"

namespace Velora::Oakvane::Locale::Phrasemaker::Utils {

// The tag whose data serves when nothing else has any; the first tag of
// lang_names_hashref; the last fallback of get_asset.
inline constexpr std::string_view DEFAULT_LOCALE_TAG = "en";
// Names under the base class that are not languages (helper modules).
inline constexpr std::string_view NOT_LANGUAGE_NAMES[] = {"Utils",    "Context",    "Base",       "Fallback",
                                                          "Initialize", "Phrasemaker", "Output"};
// get_html_dir_attr's answers, for Locales::LEFT_TO_RIGHT and RIGHT_TO_LEFT.
inline constexpr std::string_view DIRECTION_LTR = "ltr";
inline constexpr std::string_view DIRECTION_RTL = "rtl";
// get_asset refuses a tag that is not a plain tag (Locales::is_plain_tag).
inline constexpr std::string_view INVALID_TAG_TEXT = "Invalid locale: ";
// Per-locale fallback-list files (under the installation root): an empty
// file names a locale that uses the simple fallbacks of get_asset.
inline constexpr std::string_view LOCALE_FALLBACK_CACHE_DIR = "/var/velora/locale/fallback_lists";
// Key of the main object's `misc` for native-only names.
inline constexpr std::string_view NATIVE_ONLY_KEY = "native_only";

// Sets an entry of a locale-data object's `misc` for a scope (the list
// quoting mode, native-only names) and restores the previous value, or its
// absence, on every way out.
class MiscOverride {
public:
    MiscOverride(Locales::LocaleData& obj, std::string_view key, Value v);
    ~MiscOverride();
    MiscOverride(const MiscOverride&) = delete;
    MiscOverride& operator=(const MiscOverride&) = delete;

private:
    Map& map_;
    std::string key_;
    std::optional<Value> saved_;
};

// The object for a tag (empty: the handle's tag), with fallbacks: the tag,
// its first two characters, fallback_locale and its first two characters,
// DEFAULT_LOCALE_TAG. Cached per handle and tag; nullptr only when even the
// default has no data.
std::shared_ptr<Locales::LocaleData> get_locales_obj(Engine& h, std::string_view tag = {});
// `_main_`: the object of the handle's own language, made on first use.
Locales::LocaleData& main_locales(Engine& h);
// The handle's tag as the formatting methods use it (`en`, `pt_br`).
std::string handle_tag(const Engine& h);

std::string get_language_tag_name(Engine& h, std::string_view tag = {}, bool in_locale_tongue = false);
// DIRECTION_LTR, DIRECTION_RTL or nothing. With is_tag, value is a tag (or
// nothing: the handle's); otherwise an orientation name (nothing: the handle's).
std::optional<std::string> get_html_dir_attr(Engine& h, std::optional<std::string> value = std::nullopt,
                                             bool is_tag = false);
// The tag: the one given, else fallback_locale, else the handle's.
std::string get_locale_display_pattern(Engine& h, std::string_view tag = {});
std::string get_language_tag_character_orientation(Engine& h, std::string_view tag = {});

struct LangNames {
    Map names;
    std::optional<Map> native;       // made for the full result
    std::optional<Map> orientation;  // made for the full result
};
// Tag -> name in the handle's language, DEFAULT_LOCALE_TAG first; no tags:
// list_available_locales. The full form adds native names and orientations.
Map lang_names_hashref(Engine& h, const std::vector<std::string>& tags = {});
LangNames lang_names_hashref_full(Engine& h, const std::vector<std::string>& tags = {});
// Names in their own languages (native-only mode for the call; the native
// names are looked up for the single result too).
Map lang_names_hashref_native_only(Engine& h, const std::vector<std::string>& tags = {});
LangNames lang_names_hashref_native_only_full(Engine& h, const std::vector<std::string>& tags = {});
// lang_names_hashref without the tags whose class does not load as itself.
Map loadable_lang_names_hashref(Engine& h, const std::vector<std::string>& tags = {});
// A handle of the tag's own language class, or nullptr when it has none.
HandlePtr langtag_is_loadable(Engine& h, std::string_view tag);

// Language classes are not files: there is no directory (always nothing).
std::optional<std::string> get_base_class_dir(Engine& h);
// The tags of the language classes registered under the handle's base class
// (`<base>::<tag>`), in name order: a class whose last name is a tag and not
// one of NOT_LANGUAGE_NAMES, and not an alias (which shares its lexicon with
// the class it stands for, as the default-tag aliases do).
std::vector<std::string> list_available_locales(Engine& h);

// The finder gives a result for a tag, or nothing.
using AssetFinder = std::function<std::optional<std::string>(const std::string& tag)>;
// The first result of the finder over the tag (empty: the handle's) and its
// fallbacks. Raises PlainError (INVALID_TAG_TEXT and the tag) for a tag that
// is not plain.
std::optional<std::string> get_asset(Engine& h, const AssetFinder& finder, std::string_view tag = {});
// 1: the tag's fallbacks come from its locale-data object; 0: the simple rule.
int _has_fallback_list(Engine& h, std::string_view tag);
// The return template (default: the find template) filled with the first tag
// whose filled find template names a regular file (a directory); cached per
// handle, nothing found included. Templates take the tag at `%s`.
std::optional<std::string> get_asset_file(Engine& h, std::string_view find_template,
                                          std::optional<std::string_view> return_template = std::nullopt);
std::optional<std::string> get_asset_dir(Engine& h, std::string_view find_template,
                                         std::optional<std::string_view> return_template = std::nullopt);

// The bracket-method rows of this module (get_language_tag_name,
// get_html_dir_attr, get_locale_display_pattern,
// get_language_tag_character_orientation). Idempotent.
void register_locale_data_methods();

}  // namespace Velora::Oakvane::Locale::Phrasemaker::Utils
