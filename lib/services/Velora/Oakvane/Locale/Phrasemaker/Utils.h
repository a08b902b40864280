// Velora::Oakvane::Locale::Phrasemaker::Utils: the class of localization
// handles that adds the handle utilities to the engine (initialisation and
// the failure handler, the compile wrapper, the handle cache, direct phrases,
// class-name utilities, alias classes and the per-handle cache). The product's
// handle class derives from it. The class is `Utils::Handle` (the namespace
// keeps the name).
//
// Its bracket methods (numbers, plurals, lists, dates, output, locale data)
// live in modules of their own beside this one; each adds its rows to
// CLASS_NAME through its own registration function (Phrasemaker::add_methods).
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Velora/Oakvane/Locale/Phrasemaker.h"

namespace Velora::Oakvane::Locale::Phrasemaker::Utils {

inline constexpr std::string_view CLASS_NAME = "Velora::Oakvane::Locale::Phrasemaker::Utils";
// The product's handle class: its own base class.
inline constexpr std::string_view PRODUCT_CLASS_NAME = "Velora::Locale";

// Compile wrapper: a legacy placeholder of lexicon texts and what it stands for
// (a no-break space).
inline constexpr std::string_view LEGACY_MARKER = "[_NBSP]";
inline constexpr std::string_view LEGACY_MARKER_REPLACEMENT = "\xC2\xA0";
// Embedded argument references: texts given to bracket methods may name the
// running phrase's arguments as `_N` (EMBEDDED_REFERENCE_LEAD and digits)
// where no word character stands before it (`report_2024.csv` holds none).
// Caller arguments holding one are passed to the phrase protected, so a
// method never expands a reference that came from outside, and the result
// shows them as they were. The marker byte of the protected form is itself
// protected in caller text (PROTECT_MARKER_ESCAPE), so caller text that
// looks protected comes back exactly as it was.
inline constexpr char EMBEDDED_REFERENCE_LEAD = '_';
inline constexpr char PROTECT_MARKER = '\x1A';
inline constexpr std::string_view PROTECT_OPEN = "_\x1A(";
inline constexpr std::string_view PROTECT_CLOSE = ")\x1A\x1A";
inline constexpr std::string_view PROTECT_MARKER_ESCAPE = "\x1A)\x1A";
// The number of digits of the reference at `i` of `text`, or 0 when none
// starts there.
std::size_t embedded_reference_at(std::string_view text, std::size_t i) noexcept;
// Every reference of a text and every marker byte in protected form; and back.
std::string protect_references(std::string_view text);
std::string unprotect_references(std::string_view text);

// get_handle cache: tags joined by TAG_SEPARATOR, DEFAULT_SIGNATURE when the
// join is empty or "0".
inline constexpr char TAG_SEPARATOR = '|';
inline constexpr std::string_view DEFAULT_SIGNATURE = "_notags";
// Passed to remove_key_from_lexicons by init.
inline constexpr std::string_view REMOVED_KEY = "_AUTO";
// The failure handler stores keys with this lead as their own text.
inline constexpr char VERBATIM_KEY_LEAD = '_';
// makethis_base's tag when the handle has no fallback_locale.
inline constexpr std::string_view BASE_TAG = "en";
inline constexpr std::string_view NO_BASE_HANDLE_TEXT = "No handle of the base class can be made for ";

// The class record (parent: the engine) with its factory. Idempotent.
void register_methods();

class Handle : public Engine {
public:
    void init() override;
    PhrasePtr _compile(std::string_view text) override;

    // One handle per class and tag list for the life of the process.
    static HandlePtr get_handle(std::string_view class_name, const std::vector<std::string>& tags = {});

    // The phrase itself compiled (no lexicon lookup) and run.
    Value makethis(std::string_view phrase, const List& args = {});
    // makethis on a handle of the base class in the fallback language.
    Value makethis_base(std::string_view phrase, const List& args = {});
    Value makevar(std::string_view key, const List& args = {}) { return makephrase(key, args); }

    // Removes and returns one entry of `cache` (by its name: makethis,
    // makethis_base, get_asset_file, get_asset_dir) or, without a name, all.
    std::optional<HandleCache> delete_cache(std::optional<std::string_view> which = std::nullopt);
    // A no-op here; the product handle supplies the body.
    virtual void remove_key_from_lexicons(std::string_view key) { (void)key; }

    // The failure handler init installs.
    static Value failure_handler(Engine& h, std::string_view key, const List& args);

protected:
    Handle() = default;
    template <typename T>
    friend HandlePtr Phrasemaker::make_blank();
};

// Class-name utilities (a handle's class_name() or a class name).
std::string get_base_class(std::string_view class_name);
std::string get_language_tag(std::string_view class_name);
inline std::string get_language_class(const Engine& h) { return h.class_name(); }

// Alias classes: for each tag, `<base>::<tag>` answers as `class_name` does
// (same encoding and lexicon storage, parent `class_name`). The base is the
// class itself when is_base_class is true, else its base class.
void make_alias(std::string_view class_name, const std::vector<std::string>& tags, bool is_base_class);

}  // namespace Velora::Oakvane::Locale::Phrasemaker::Utils
