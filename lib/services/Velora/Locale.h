// Velora::Locale: the localization handle.
//
// Every text shown to a user goes through one handle: `lh()` gives the
// process's, `get_handle(tags)` the cached handle for a tag list. The locale
// comes, first rule that applies, from the explicit tags, the request's
// `session_locale` cookie, the user's LOCALE setting, the user's LANG setting
// (old-style names mapped) and the server's locale; only default tags and
// installed locales pass, and the base tag serves when none does.
//
// Language classes: `Velora::Locale` is the base class (the base lexicon,
// BASE_TAG); each installed `<tag>.cdb` of the lexicon database directory
// gives one class `Velora::Locale::<tag>`, registered when a handle is chosen
// for its tag (or the installed classes are listed by name), its table bound
// to that file when its first handle is made. Every class's texts are UTF-8.
// The default tags are alias classes of the base. The base tag is always a
// loadable class, so a handle can always be made: lh() never lacks one.
//
// `Velora::Locale` is both the namespace of the functions and the handle's
// class in the product; the class is `Velora::Locale::Handle` here.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Velora/Oakvane/Locale/Phrasemaker/Utils.h"
#include "Velora/Value.h"

namespace Velora::Locale {

namespace PM = Oakvane::Locale::Phrasemaker;

inline constexpr std::string_view CLASS_NAME = PM::Utils::PRODUCT_CLASS_NAME;
// The tag of the base lexicon, and the two further default tags (replaced by
// the base tag before a handle is made). All three are valid whatever is installed.
inline constexpr std::string_view BASE_TAG = PM::Utils::BASE_TAG;
inline constexpr std::string_view DEFAULT_TAG_US = "en_us";
inline constexpr std::string_view DEFAULT_TAG_I = "i_default";
// Tags of private locales begin with this.
inline constexpr std::string_view PRIVATE_TAG_PREFIX = "i_";

inline constexpr std::string_view SESSION_LOCALE_COOKIE = "session_locale";
inline constexpr std::string_view SERVER_LOCALE_ENV = "VELORA_SERVER_LOCALE";
inline constexpr std::string_view SERVER_LOCALE_KEY = "server_locale";
inline constexpr std::string_view VELORA_LOCALE_KEY = "velora_locale";
// Read at most this much of the server locale file.
inline constexpr std::size_t SERVER_LOCALE_READ_LIMIT = 8192;
// A private locale's configuration file is read only up to this size.
inline constexpr std::size_t PRIVATE_LOCALE_READ_LIMIT = std::size_t(1) << 20;
// Whose settings file is never read for the handle.
inline constexpr std::string_view EXCLUDED_USER = "root";

inline constexpr std::string_view GUARD_MESSAGE =
    "A localization handle was requested while one is being prepared (re-entry).";
// Warnings of the server locale file ([_1] the path, [_2] the error).
inline constexpr std::string_view OPEN_WARNING = "open [_1]: [_2]";
inline constexpr std::string_view READ_WARNING = "read [_1]: [_2]";

// Text orientation.
inline constexpr std::string_view RIGHT_TO_LEFT = "right-to-left";
inline constexpr std::string_view LEFT_TO_RIGHT = "left-to-right";
// 1 left-to-right, 2 right-to-left; nullopt for a tag outside the table.
std::optional<int> known_orientation(std::string_view tag) noexcept;

// A program may set this before handles are made: the output context
// ("plain", "html", "ansi") every new handle starts in.
inline std::optional<std::string> DEFAULT_OUTPUT_CONTEXT;
inline constexpr std::string_view CONTEXT_METHOD_PREFIX = "set_context_";
inline constexpr std::string_view NO_CONTEXT_ERROR =
    "The default output context names no context that a handle can be set to: “[_1]”.";

// The missing-phrase record: [_1] the language tag, [_2] the key's excerpt,
// [_3] the lexicons asked, one CHAIN_ENTRY each ([_1] class, [_2] file).
inline constexpr std::string_view PHANTOM_RECORD = "Phrase missing for locale [_1], lexicons say no: [_2] ([_3])";
inline constexpr std::string_view CHAIN_ENTRY = " ~[class: [_1], file: [_2]~]";

// output_velora_error positions and markers.
inline constexpr std::string_view ERROR_START = "start";
inline constexpr std::string_view ERROR_END = "end";
inline constexpr std::string_view ANSI_ERROR_START = "\x1b[1;31m";
inline constexpr std::string_view ANSI_ERROR_END = "\x1b[0m";
inline constexpr std::string_view HTML_ERROR_START = "<b class=\"velora_errtxt\">";
inline constexpr std::string_view HTML_ERROR_END = "</b>";

inline constexpr std::string_view SET_LOCALE_FAILED_PHRASE =
    "The locale could not be saved for your account; try again.";

// API wrappers' result keys, and get_locales' record keys and directions.
inline constexpr std::string_view TAG_KEY = "locale";
inline constexpr std::string_view NAME_KEY = "name";
inline constexpr std::string_view ENCODING_KEY = "encoding";
inline constexpr std::string_view NUMF_KEY = "numf";
inline constexpr std::string_view DIR_KEY = "dir";
inline constexpr std::string_view LOCAL_NAME_KEY = "local_name";
inline constexpr std::string_view DIRECTION_KEY = "direction";
inline constexpr std::string_view DIRECTION_LTR_TEXT = "ltr";
inline constexpr std::string_view DIRECTION_RTL_TEXT = "rtl";
// Private locales' configuration files: <dir>/<tag>.yaml, a JSON object
// (flow-style YAML) with `display_name`.
inline constexpr std::string_view DISPLAY_NAME_KEY = "display_name";
// `datetime`: a time of only these characters is an epoch; others are ISO times.
inline constexpr std::string_view EPOCH_CHARACTERS = "0123456789.";

// The API functions the class offers (each allowed in demo mode).
inline constexpr std::string_view API_FUNCTIONS[] = {"get_locale_name", "get_user_locale", "get_encoding",
                                                     "get_html_dir_attr", "get_user_locale_name", "numf"};
// A copy of a function's record ({allow_demo: 1}), or nothing.
std::optional<Value> api2(std::string_view function);

// The older API's functions: `makephrase` -> {function: the handle method's
// name, internal: 1, legacy_function: 2, modify: API1_MODIFY}.
inline constexpr std::string_view API1_FUNCTION = "_api1_makephrase";
inline constexpr std::string_view API1_MODIFY = "none_ro";
// A copy of the whole table.
Map api1();

// Localized script paths: a script path ends in LEX_SCRIPT_SUFFIX; its
// localized files are its base file for LEX_VARIANT (the tag at LEX_TAG_SLOT);
// an answer is a path (holds LEX_PATH_SEPARATOR).
inline constexpr std::string_view LEX_SCRIPT_SUFFIX = ".js";
inline constexpr std::string_view LEX_VARIANT = "-%s.js";
inline constexpr std::string_view LEX_TAG_SLOT = "%s";
inline constexpr char LEX_PATH_SEPARATOR = '/';

// The process-wide named-character table (the output methods'), made on first use.
Map& Grapheme();

class Handle : public PM::Utils::Handle {
public:
    void init() override;
    // Nothing is kept in the read-only lexicons to remove.
    void remove_key_from_lexicons(std::string_view) override {}

    // makephrase with the key and arguments given flat, or as one list
    // holding the key first.
    Value makevar(std::string_view key, const List& args = {}) { return makephrase(key, args); }
    Value makevar(const List& key_and_args);

    // The tag, else the handle's: 1 for a default tag, else nothing.
    std::optional<int> tag_is_default_locale(std::optional<std::string_view> tag = std::nullopt) const;
    // The tag, else fallback_locale, else the handle's (the locale data's
    // answer for a tag outside the table, made on first need).
    std::string get_language_tag_character_orientation(std::optional<std::string_view> tag = std::nullopt);
    int is_rtl() { return get_language_tag_character_orientation() == RIGHT_TO_LEFT ? 1 : 0; }

    // The lexicon path of the handle's language class (of its base class with `base`).
    std::optional<std::string> get_cdb_file_path(bool base = false) const;
    // Attaching binds the language class to the path this handle detached it
    // from (each handle remembers its own), else to the base lexicon.
    std::shared_ptr<PM::LexiconTable> velora_attach_lexicon();
    void velora_detach_lexicon();
    std::shared_ptr<PM::LexiconTable> velora_reinit_lexicon();

    // The marker text of a position ("start", "end") in the handle's output
    // context (set on first need): ANSI and HTML have markers, any other
    // context the empty text.
    std::string output_velora_error(std::string_view position);

    std::string get_user_locale() const;
    // Saves a tag of the language-name map as the current user's locale (the
    // stored setting; this handle stays as it is). Raises an Input error
    // (SET_LOCALE_FAILED_PHRASE) for no tag, another tag or a refused save.
    int set_user_locale(std::optional<std::string_view> tag);
    // The display name of a user's locale (the current user's without one).
    std::string get_user_locale_name(std::optional<std::string_view> user = std::nullopt);

    // The display name of the tag (the handle's without one): a private
    // locale's from its configuration file, else the locale data's; nothing
    // when there is none.
    std::optional<std::string> get_locale_name_or_nothing(std::optional<std::string_view> tag = std::nullopt,
                                                          bool in_locale_tongue = false);
    // The name, else the given tag, else the handle's tag.
    std::string get_locale_name_or_tag(std::optional<std::string_view> tag = std::nullopt,
                                       bool in_locale_tongue = false);
    std::string get_locale_name(std::optional<std::string_view> tag = std::nullopt, bool in_locale_tongue = false) {
        return get_locale_name_or_tag(tag, in_locale_tongue);
    }
    // One record per locale of the language-name map: tag, name, own-language name, direction.
    List get_locales();

    Value api2_get_user_locale() const;
    Value api2_get_user_locale_name();
    // The name of the tag (the handle's without one); an absent name for a
    // tag that is refused (not a plain name).
    Value api2_get_locale_name(const Value& locale_arg);
    Value api2_get_encoding() const;
    Value api2_numf(const Value& number, const Value& max_decimal_places = {});
    Value api2_get_html_dir_attr();

    // The local calendar year.
    static std::string current_year();
    // A time (epoch seconds, or an ISO 8601 text, validated) in the format
    // and zone; raises for a bad time or an unknown zone.
    std::string datetime(const Value& time, const Value& format = {}, const std::string& time_zone = "UTC");
    // datetime in TZ (UTC when unset).
    std::string local_datetime(const Value& time, const Value& format = {});
    // time -> datetime of each.
    Map get_lookup_hash_of_multi_epoch_datetime(const List& times, const Value& format = {},
                                                const std::string& time_zone = "UTC");
    Map get_lookup_hash_of_mutli_epoch_datetime(const List& times, const Value& format = {},
                                                const std::string& time_zone = "UTC") {
        return get_lookup_hash_of_multi_epoch_datetime(times, format, time_zone);
    }

    // Menus of locales, {locale, name} records: the installed ones (with the
    // base tag), and those of the orientation table that are not installed.
    // Built on the first call and returned unchanged by every later one.
    List get_locale_menu_arrayref();
    List get_non_existent_locale_menu_arrayref();
    // Outside applications with language settings of their own (none here).
    List velora_get_3rdparty_list() const { return {}; }

    // The first set language of an outside application, else the handle's
    // tag, else the base tag.
    std::string velora_get_3rdparty_lang(std::string_view application) const;

    // The localized file of a script path (the variant, when given, is the
    // return path: a script path, or a template with LEX_TAG_SLOT), or
    // nothing. Paths with `..`, NUL, control characters or `%` (beyond the
    // variant's one tag slot) give nothing.
    std::optional<std::string> velora_get_lex_path(std::optional<std::string_view> path,
                                                   std::optional<std::string_view> variant = std::nullopt);

    // The older API's phrase function.
    Value _api1_makephrase(std::string_view key, const List& args = {});

protected:
    Handle() = default;
    template <typename T>
    friend PM::HandlePtr PM::make_blank();

private:
    // The language class's lexicon path when this handle detached it.
    std::optional<std::string> detached_lexicon_path;
};

// The process-wide handle, made on first call. Raises only when handle
// preparation is re-entered two levels deep.
Handle& lh();
// The cached handle for the chosen tags (one per class and tag signature).
std::shared_ptr<Handle> get_handle(const std::vector<std::string>& tags = {});
// The same choice, a new handle on every call.
std::shared_ptr<Handle> get_non_singleton_handle(const std::vector<std::string>& tags = {});

// 1 for a default tag or an installed locale, else 0.
int velora_is_valid_locale(std::string_view tag);
// The installed locales: one `<tag>.cdb` each in the lexicon database
// directory (read on every call; default tags left out). A query: it changes
// nothing.
std::vector<std::string> installed_locales();

// The server's locale tag: VELORA_SERVER_LOCALE when set (nothing when it is
// not a plain tag), else the configuration's, else the server locale file's
// (read once per process, one trailing line end dropped).
std::optional<std::string> get_server_locale();
// The locale for new users: the configuration's, or nothing.
std::optional<std::string> get_locale_for_user_velora();
// Forgets the server locale file's text.
void _clear_cache();
// Detaches the lexicons of every cached handle and empties the cache.
int _reset_singleton_stash();
// Tags passed through the legacy mapper unless every one is new-style.
std::vector<std::string> _map_any_old_style_to_new_style(const std::vector<std::string>& tags);

// Where the application name comes from (installed by the connection layer's
// start-up, which owns it); without a source no user settings file is read.
using AppNameSource = std::string& (*)();
void set_appname_source(AppNameSource source) noexcept;

// Makes the handle the exception factory's localizer.
void install_as_localizer() noexcept;
// The class records (the base class and its parent) and the module's name
// with Velora::LoadModule (from the layer's start-up).
void register_module();

}  // namespace Velora::Locale
