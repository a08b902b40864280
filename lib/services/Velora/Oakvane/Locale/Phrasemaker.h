// Velora::Oakvane::Locale::Phrasemaker: the message engine, root of the
// localization class tree.
//
// `Phrasemaker` is both the namespace of the engine and, in the product, the
// engine's class; the class is `Phrasemaker::Engine` here. The formatting
// methods class (`Phrasemaker::Utils::Handle`) derives from it, and the
// product's handle class from that.
//
// Three tables drive the engine, all process-wide:
// - language classes: records by class name (lexicon slot, one-sided flag,
//   parents, encoding, a factory for the C++ type of its handles). Per-language
//   classes are records too (`<base>::<tag>`); aliases share the slots.
// - bracket methods: rows (class name, method name, function). A phrase calls a
//   method by name; the row is found through the handle's class and its
//   parents, so a derived class overrides a row by adding its own. Rows are
//   added only by explicit registration functions (see add_methods).
// - the engine's caches (isa_scan, isa_ones, tried).
//
// A handle is a LocalizationHandle record: every field the engine, the
// formatting methods and the product handle keep, declared here once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <variant>
#include <vector>

#include "Velora/Oakvane/Locale/Phrasemaker/Compiler.h"
#include "Velora/Oakvane/Locale/Phrasemaker/Lexicon.h"
#include "Velora/Value.h"

namespace Velora::Oakvane::Locales {
// Locale-data and date-locale objects of the formatting methods.
class LocaleData;
class DateLocale;
}  // namespace Velora::Oakvane::Locales

namespace Velora::Oakvane::Locale::Phrasemaker {

inline constexpr std::string_view CLASS_NAME = "Velora::Oakvane::Locale::Phrasemaker";
// Between a base class name and a tag in a language class name.
inline constexpr std::string_view CLASS_SEPARATOR = "::";

// Engine settings.
inline constexpr bool USE_LITERALS = true;
inline constexpr bool USING_LANGUAGE_TAGS = true;
inline constexpr bool MATCH_SUPERS = true;
inline constexpr bool MATCH_SUPERS_TIGHTLY = true;

// Default encoding of a handle whose `encoding` is unset.
inline constexpr std::string_view DEFAULT_ENCODING = "iso-8859-1";
// The three fallback tags of the engine, in order (the middle one is the base tag).
inline constexpr std::string_view FALLBACK_TAG_FIRST = "i-default";
inline constexpr std::string_view FALLBACK_TAG_BASE = "en";
inline constexpr std::string_view FALLBACK_TAG_LAST = "en-us";

// How deeply phrases may render phrases (a bracket method that renders a
// phrase calling it again ends with an error, not a stack overflow).
inline constexpr std::size_t MAX_PHRASE_NESTING = 32;
// A phrase key shown in an error text is cut to this many bytes.
inline constexpr std::size_t KEY_EXCERPT = 200;

// Error texts.
inline constexpr std::string_view NOT_FOUND_LEAD = "Not found in any lexicon: phrase \"";
inline constexpr std::string_view NOT_FOUND_TAIL = "\" (no key)";
inline constexpr std::string_view UNKNOWN_METHOD_TEXT = "No bracket method of that name: ";
inline constexpr std::string_view DENIED_METHOD_TEXT = "This handle does not allow the bracket method ";
inline constexpr std::string_view TOO_DEEP_TEXT = "Phrases nest too deeply while rendering";

class Engine;
using HandlePtr = std::shared_ptr<Engine>;

// ---------------------------------------------------------------------------
// Bracket methods

// The parameters a bracket method receives, and which of them came from the
// caller's arguments (rather than from the phrase's own text).
class MethodArgs {
public:
    MethodArgs() = default;
    // All literal (from the phrase or the program).
    explicit MethodArgs(List values) : values_(std::move(values)) {}

    std::size_t size() const noexcept { return values_.size(); }
    // Absent beyond the end.
    const Value& operator[](std::size_t i) const noexcept;
    bool from_caller(std::size_t i) const noexcept {
        if (i < 64) return (mask_ >> i) & 1U;
        return i - 64 < extra_.size() && extra_[i - 64];
    }
    const List& values() const noexcept { return values_; }
    void reserve(std::size_t n) { values_.reserve(n); }
    void push(Value v, bool from_caller = false) {
        std::size_t i = values_.size();
        values_.push_back(std::move(v));
        if (i < 64) {
            if (from_caller) mask_ |= std::uint64_t{1} << i;
        } else {
            extra_.push_back(from_caller);
        }
    }

private:
    List values_;
    std::uint64_t mask_ = 0;  // from_caller of the first 64
    std::vector<bool> extra_;
};

// Method (Compiler.h): a bracket method, the handle first, then its
// parameters; raises PlainError.

struct MethodRow {
    std::string_view name;
    Method fn;
};

// Adds (or replaces) rows of a class. This is how every module brings its
// bracket methods: one registration function per module, named at program
// start by the localization layer (through add_methods_on_first_use), e.g.
//
//   void Numbers::register_methods() {
//       Phrasemaker::add_methods(Utils::CLASS_NAME, {{"numf", &numf}, ...});
//   }
//
// The table holds formatting methods only: a name that is never callable
// from a phrase (NEVER_CALLABLE, or one beginning with `_`) raises here.
void add_methods(std::string_view class_name, std::initializer_list<MethodRow> rows);
// Runs `registrar` (a module's function of add_methods calls) just before the
// rows are first looked up or changed, in the order given: a process that
// compiles no phrase with a bracket method never builds the table.
void add_methods_on_first_use(void (*registrar)());
// The row for a method name, looked up through the class and its parents
// (depth first, in parent order); nullptr when none.
Method find_method(std::string_view class_name, std::string_view method);
// Changes whenever a lookup of find_method may give another answer.
std::uint64_t method_rows_generation() noexcept;

// Operations of the handle that a phrase can never call, whatever the lists say.
inline constexpr std::string_view NEVER_CALLABLE[] = {
    "makephrase", "makevar", "makethis", "makethis_base", "set_context", "set_context_html",
    "set_context_ansi", "set_context_plain", "makephrase_html_context", "makephrase_ansi_context",
    "makephrase_plain_context", "get_asset", "get_asset_file", "get_asset_dir", "list_available_locales",
    "lang_names_hashref", "lang_names_hashref_native_only", "loadable_lang_names_hashref",
    "langtag_is_loadable", "set_user_locale", "print", "say", "fetch", "get", "text", "lextext",
    "append_to_lexicons", "delete_cache", "fail_with", "blacklist", "whitelist", "failure_handler_auto",
    "add_lexicon_override_hash", "add_lexicon_fallback_hash", "del_lexicon_hash", "velora_attach_lexicon",
    "velora_detach_lexicon", "velora_reinit_lexicon", "clear_isa_scan", "get_handle", "new", "init",
    "make_alias", "remove_key_from_lexicons"};
bool is_never_callable(std::string_view name) noexcept;

// The engine's own rows (quant, numerate, numf, sprintf) and class record.
// Idempotent; the engine also calls it before making its first handle.
void register_methods();

// ---------------------------------------------------------------------------
// Language classes

// Makes the C++ object of a handle (its fields are filled by Engine::create).
using Factory = std::function<HandlePtr()>;
// The class method `get_handle` of a class that has its own (the product's
// handle class); called with the class name the call was made on.
using ClassGetHandle = std::function<HandlePtr(std::string_view class_name, const std::vector<std::string>& tags)>;

struct LanguageClass {
    std::string name;
    // Shared with alias classes, one-sided flag included (Lexicon.h).
    std::shared_ptr<LexiconSlot> lexicon = std::make_shared<LexiconSlot>();
    std::vector<std::string> parents;
    std::shared_ptr<std::optional<std::string>> encoding = std::make_shared<std::optional<std::string>>();
    // Empty: the first parent's (depth first) serves; the same for get_handle.
    Factory factory;
    ClassGetHandle get_handle;
    // Of the compiled lexicon bound to the table: its file and its version.
    std::optional<std::string> lexicon_path;
    std::optional<std::string> version;

    // The table, made empty on first need.
    LexiconTable& table();
};

// The record of a class, made empty when absent.
LanguageClass& language_class(std::string_view name);
// The record of a class, or nullptr.
LanguageClass* find_class(std::string_view name) noexcept;
// The names of the registered classes `<prefix>...`, in name order.
std::vector<std::string> class_names_with_prefix(std::string_view prefix);
// The class-level get_handle of a class or its nearest ancestor, or nullptr.
const ClassGetHandle* find_get_handle(std::string_view class_name);
// Call after changing a record's parents or lexicon binding (forgets the
// class's lexicon list and resolved methods).
void clear_isa_scan();

// The ordered lexicon slots of a class and its ancestors (each class once).
const std::vector<std::shared_ptr<LexiconSlot>>& _lex_refs(std::string_view class_name);
// isa_ones: whether the lexicon of a slot is one-sided (the flag lives in the
// slot, so an alias class sharing it cannot change it).
bool is_one_sided(const LexiconSlot* slot) noexcept;
// Whether a class can be used (remembered per class name for the process).
bool _try_use(std::string_view class_name);

// ---------------------------------------------------------------------------
// The handle record

// Phrase-level hooks of the handle.
using FailHandler = std::function<Value(Engine& handle, std::string_view key, const List& args)>;
using KeyLookupHook = std::function<Value(Engine& handle, std::string_view key, const List& args)>;
using PhantomKeyHook = std::function<void(Engine& handle, std::string_view key, const List& args)>;
using FallbackLookup = std::function<Value(Engine& handle, std::string_view tag)>;

// Derived values kept per handle (`cache`), each absent until made.
struct HandleCache {
    std::optional<std::unordered_map<std::string, PhrasePtr>> makethis;
    HandlePtr makethis_base;
    // Keyed by the templates asked for; nothing found is cached as nullopt.
    std::optional<std::unordered_map<std::string, std::optional<std::string>>> get_asset_file;
    std::optional<std::unordered_map<std::string, std::optional<std::string>>> get_asset_dir;
};

// A set of method names, searched by view.
using NameSet = std::unordered_set<std::string, KeyHash, std::equal_to<>>;

struct LocalizationHandle {
    // Engine fields.
    std::variant<std::monostate, FailHandler, std::string> fail;  // callable or method name
    // Names denied besides DEFAULT_DENIED and ENGINE_INTERNALS, which are
    // always denied (not copied in: every handle shares them).
    std::optional<NameSet> blacklist;
    std::optional<NameSet> whitelist;  // absent: no allow list
    std::optional<std::string> encoding;
    bool numf_comma = false;
    LexCache failure_lex;
    bool use_external_lex_cache = false;
    LexCache _external_lex_cache;  // may hold _AUTO

    // Formatting-methods fields.
    std::optional<HandleCache> cache;
    std::int64_t _singleton_reused = 0;
    KeyLookupHook _get_key_from_lookup;
    PhantomKeyHook _log_phantom_key;
    std::string fallback_locale;  // empty: not set
    // `Locales.pm`: tag -> locale-data object (nullptr: looked for, none), and
    // `_main_`, the object the bracket methods use.
    std::map<std::string, std::shared_ptr<Locales::LocaleData>> locales_pm;
    std::shared_ptr<Locales::LocaleData> locales_pm_main;
    FallbackLookup get_fallback_list_special_lookup_coderef;  // nothing sets it here
    std::shared_ptr<Locales::DateLocale> locale;  // of the last datetime call
    std::unordered_map<std::string, std::string> _format_bytes_cache;
    // Output function name -> its method; nullptr: looked for, none.
    std::unordered_map<std::string, Method> _output_function_cache;
    // `-t-STDIN`, the output context: absent plain, 0 html, 1 ansi.
    Value output_context;
    std::optional<std::vector<std::string>> _lang_pm_search_paths;
    bool add_lex_hash_silent_if_already_added = false;
    std::unordered_map<std::string, int> _has_fallback_list;
    // The `Velora::Oakvane::Locale::Phrasemaker::Utils` map's `_base_clase_dir`:
    // outer nullopt until computed, inner nullopt when there is none.
    std::optional<std::optional<std::string>> _base_clase_dir;

    // The running phrases' arguments, innermost last (pushed and popped by
    // the evaluator on every way out), so bracket methods can read them.
    std::vector<const List*> phrase_arguments;
    // Failure handlers running on this handle (bounded like phrase nesting).
    std::size_t failure_handler_depth = 0;
};

// ---------------------------------------------------------------------------
// The engine

class Engine : public LocalizationHandle {
public:
    virtual ~Engine() = default;
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;

    // `new`: a blank handle of the class (its factory's C++ type), the default
    // deny list, then init(). Raises for an unknown class.
    static HandlePtr create(std::string_view class_name);
    // The handle of the first loadable language class for the tags (ambient
    // preferences when none are given), or nullptr.
    static HandlePtr get_handle(std::string_view base_class, const std::vector<std::string>& tags = {});

    const std::string& class_name() const noexcept { return class_name_; }
    // The record of the handle's class.
    const LanguageClass* language_class_record() const noexcept { return class_; }

    virtual void init() {}
    // The compiler behind makephrase; derived classes wrap it.
    virtual PhrasePtr _compile(std::string_view text);

    // The phrase's text (or a single method's result) in the handle's language.
    Value makephrase(std::string_view key, const List& args = {});
    // The key compiled as its own phrase (a ready-made `fail` handler).
    Value failure_handler_auto(std::string_view key, const List& args = {});

    // The current handler; with one given, it is stored first.
    const std::variant<std::monostate, FailHandler, std::string>& fail_with() const noexcept { return fail; }
    void fail_with(FailHandler handler) { fail = std::move(handler); }
    void fail_with(std::string method_name) { fail = std::move(method_name); }

    // Deny and allow lists (both empty the external cache).
    void add_blacklist(std::initializer_list<std::string_view> names = {});
    void add_blacklist(const std::vector<std::string>& names);
    void add_whitelist(const std::vector<std::string>& names);
    // Whether a phrase may call the method (name characters and both lists).
    bool method_allowed(std::string_view name) const;

    // The tag of a class name's last component, lower-cased, `_` made `-`;
    // empty when it is not a tag.
    static std::string language_tag_of(std::string_view class_name);
    virtual std::string language_tag() const { return language_tag_of(class_name_); }
    std::string get_encoding() const { return encoding ? *encoding : std::string(DEFAULT_ENCODING); }
    static std::vector<std::string> fallback_languages();
    static std::vector<std::string> fallback_language_classes() { return {}; }

    // Calls a bracket method through the table (the handle's class first), as
    // methods that call other methods through the handle do; the deny and
    // allow lists bind phrases, not the methods they call. Raises for an
    // unknown name.
    Value call_method(std::string_view name, const MethodArgs& args);

    // Phrases running at the moment on this handle.
    std::size_t nesting() const noexcept { return phrase_arguments.size(); }

protected:
    Engine() = default;
    template <typename T>
    friend HandlePtr make_blank();

private:
    Value run_compiled(std::string_view key, const LexValue& value, const List& args);
    Value not_found(std::string_view key, const List& args);
    std::string class_name_;
    LanguageClass* class_ = nullptr;
};

// A blank object of a handle type, for class factories:
//   cls.factory = &Phrasemaker::make_blank<MyHandle>;
template <typename T>
HandlePtr make_blank() {
    return HandlePtr(new T());
}

// The engine's fixed deny list (besides every engine operation beginning with `_`).
inline constexpr std::string_view DEFAULT_DENIED[] = {
    "blacklist", "makethis", "whitelist", "failure_handler_auto", "add_lexicon_override_hash",
    "fallback_languages", "makephrase", "init", "language_tag", "encoding", "new", "fail_with"};
// The engine's operations beginning with `_` (all denied).
inline constexpr std::string_view ENGINE_INTERNALS[] = {
    "_compile", "_die_pointing", "_langtag_munging", "_ambient_langprefs", "_add_supers",
    "_try_use", "_lex_refs", "_external_lex_cache", "_get_key_from_lookup", "_log_phantom_key"};

// Engine numeric methods (rows of CLASS_NAME).
Value quant(Engine& h, const MethodArgs& args);
Value numerate(Engine& h, const MethodArgs& args);
Value numf(Engine& h, const MethodArgs& args);
Value sprintf(Engine& h, const MethodArgs& args);
// The engine's number text (numf without the handle's numf_comma).
std::string engine_numf(double number);

// `text` cut to KEY_EXCERPT bytes for an error message.
std::string key_excerpt(std::string_view key);

// The text of a value a bracket method received: scalars and objects as
// text; a list or a map has none (the empty text, never an address).
std::string text_of(const Value& v);

}  // namespace Velora::Oakvane::Locale::Phrasemaker
