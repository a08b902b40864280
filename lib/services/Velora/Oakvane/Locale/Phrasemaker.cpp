/*
 * Turns a key and its arguments into text in the language of a handle. get_handle picks a language
 * class from a list of tags and create builds the handle; makephrase then searches the lexicons of
 * the class and its ancestors, compiles the text it finds, keeps the compiled form and runs it.
 * Bracket methods such as quant are found by class name in process-wide tables, which also
 * remember the results of walking the parents. Code that changes a class's parents must call
 * clear_isa_scan, or the remembered walks go on answering for the old ones.
 */
#include "Velora/Oakvane/Locale/Phrasemaker.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <unordered_set>

#include "Velora/Exception.h"
#include "Velora/LoadModule.h"
#include "Velora/Locale/SafeFormat.h"
#include "Velora/Oakvane/Locale/Phrasemaker/LangTags.h"
#include "Velora/Registrars.h"

namespace Velora::Oakvane::Locale::Phrasemaker {

namespace {

constexpr std::string_view RUN_FAILED_LEAD = "Failed to run phrase \"";
constexpr std::string_view RUN_FAILED_MIDDLE = "\": ";
constexpr std::string_view RUN_FAILED_TAIL = "; ended.";
constexpr std::string_view NO_SUCH_CLASS_TEXT = "No language class of that name: ";
constexpr std::string_view NOT_CALLABLE_ROW_TEXT = "A bracket method row may not be added under this name: ";

// Together with std::equal_to<>, the is_transparent mark lets the maps be searched with a
// string_view, without building a std::string for each lookup.
struct SvHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
};
template <typename V>
using StrMap = std::unordered_map<std::string, V, SvHash, std::equal_to<>>;

// Process-wide tables; never destroyed (handles may outlive static destruction).
struct Tables {
    // Ordered, because class_names_with_prefix reads a run of neighbouring names. The records are
    // held by pointer, so a LanguageClass reference stays good while other classes are added.
    std::map<std::string, std::unique_ptr<LanguageClass>, std::less<>> classes;
    StrMap<StrMap<Method>> rows;                        // class -> method -> function
    StrMap<StrMap<Method>> resolved;                    // class -> method -> found row (or nullptr)
    // Class name to the lexicon slots of the class and its ancestors, in search order; filled by
    // _lex_refs.
    StrMap<std::vector<std::shared_ptr<LexiconSlot>>> isa_scan;
    // Class name to the first answer of _try_use, failures included.
    StrMap<bool> tried;
};
Tables& tables() {
    static Tables* t = new Tables();
    return *t;
}

// Bumped whenever a row or a class's parents may have changed, so lookups
// remembered elsewhere (in compiled phrases) know they are stale.
std::uint64_t rows_generation = 1;

bool name_character(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// A tag that can be part of a class name.
bool tag_is_forbidden(std::string_view tag) {
    // An empty tag would leave a class name ending in the separator. With colons, slashes and
    // points refused below, a tag can add just one name part to the base class, and that name may
    // go on to the module loader.
    if (tag.empty()) return true;
    for (char c : tag)
        if (!name_character(c) && c != '-') return true;
    return false;
}

// Text without a special character needs no compiling; callers wrap it as a plain phrase, which
// run_compiled returns without running anything.
bool has_special(std::string_view text) { return text.find_first_of(SPECIAL_CHARACTERS) != std::string_view::npos; }

// A class-level callable of the class or its nearest ancestor (depth first).
template <typename T>
const T* inherited(const std::string& name, T LanguageClass::*member, std::unordered_set<std::string>& seen) {
    // The seen set ends the search when parents form a loop or share an ancestor. The result
    // points into the class record itself, not to a copy.
    if (!seen.insert(name).second) return nullptr;
    LanguageClass* rec = find_class(name);
    if (!rec) return nullptr;
    if (rec->*member) return &(rec->*member);
    for (const auto& p : rec->parents)
        if (const T* f = inherited(p, member, seen)) return f;
    return nullptr;
}

// A row of the class itself wins over its ancestors, and parents are tried in order, each with its
// own ancestors before the next. Rows are looked up before the class record, so a name that has
// rows but no record still resolves.
Method resolve(const std::string& name, std::string_view method, std::unordered_set<std::string>& seen) {
    if (!seen.insert(name).second) return nullptr;
    auto& t = tables();
    if (auto it = t.rows.find(name); it != t.rows.end()) {
        if (auto m = it->second.find(method); m != it->second.end()) return m->second;
    }
    LanguageClass* rec = find_class(name);
    if (!rec) return nullptr;
    for (const auto& p : rec->parents)
        if (Method m = resolve(p, method, seen)) return m;
    return nullptr;
}

void walk(const std::string& name, std::unordered_set<std::string>& seen,
          std::vector<std::shared_ptr<LexiconSlot>>& out) {
    // Adds the class before its parents, so nearer lexicons come first and override those further
    // up. A parent name without a record is passed over.
    seen.insert(name);
    LanguageClass* rec = find_class(name);
    if (!rec) return;
    // Alias classes share their slot with the class they stand for: listed once.
    if (std::find(out.begin(), out.end(), rec->lexicon) == out.end()) out.push_back(rec->lexicon);
    for (const auto& p : rec->parents)
        if (!seen.count(p)) walk(p, seen, out);
}

// Gives the spelling used in class names: "en-US" becomes "en_US". Characters other than letters,
// digits, underscore and hyphen are dropped, so the result can be empty; get_handle then skips it.
std::string tag_class_form(std::string_view tag) {
    std::string out;
    for (char c : tag) {
        if (c == '-') c = '_';
        if (name_character(c)) out += c;
    }
    return out;
}

}  // namespace

// ---------------------------------------------------------------------------
// Method table

const Value& MethodArgs::operator[](std::size_t i) const noexcept {
    // Reading past the end gives this shared empty value, so bracket methods may index arguments
    // that the phrase did not pass.
    static const Value absent;
    return i < values_.size() ? values_[i] : absent;
}

bool is_never_callable(std::string_view name) noexcept {
    if (name.empty() || name[0] == ARGUMENT_REFERENCE) return true;
    for (auto n : NEVER_CALLABLE)
        if (n == name) return true;
    return false;
}

namespace {
// Registration functions of rows not yet run (see add_methods_on_first_use).
Registrars& pending_rows() {
    static auto* fns = new Registrars();
    return *fns;
}
}  // namespace

// Only queues the registrar; it runs at the next find_method or add_methods. The generation rises
// already here, so a lookup remembered before this call counts as stale and is made again.
void add_methods_on_first_use(void (*registrar)()) {
    pending_rows().add(registrar);
    ++rows_generation;
}

void add_methods(std::string_view class_name, std::initializer_list<MethodRow> rows) {
    // Rows queued earlier go in first, so the rows given here replace them where the names are
    // equal.
    pending_rows().run();
    auto& t = tables();
    // All rows are checked before the first is stored: one bad name or null function raises and
    // leaves the given rows out altogether.
    for (const auto& row : rows) {
        if (is_never_callable(row.name) || !row.fn)
            throw PlainError(std::string(NOT_CALLABLE_ROW_TEXT) + std::string(row.name));
    }
    auto it = t.rows.find(class_name);
    if (it == t.rows.end()) it = t.rows.emplace(std::string(class_name), StrMap<Method>{}).first;
    for (const auto& row : rows) it->second[std::string(row.name)] = row.fn;
    // A new row can change the answer for descendants too, and a remembered nullptr may now be
    // wrong, so all found rows are forgotten.
    t.resolved.clear();
    ++rows_generation;
}

Method find_method(std::string_view class_name, std::string_view method) {
    // Must come before the lookup in resolved: a queued registrar calls add_methods, which clears
    // that map and would leave cit dangling.
    pending_rows().run();
    auto& t = tables();
    auto cit = t.resolved.find(class_name);
    if (cit == t.resolved.end()) cit = t.resolved.emplace(std::string(class_name), StrMap<Method>{}).first;
    if (auto m = cit->second.find(method); m != cit->second.end()) return m->second;
    std::unordered_set<std::string> seen;
    Method found = resolve(std::string(class_name), method, seen);
    // A miss is stored as nullptr as well, so an unknown name costs one walk of the parents until
    // the tables change.
    cit->second.emplace(std::string(method), found);
    return found;
}

// ---------------------------------------------------------------------------
// Language classes

LexiconTable& LanguageClass::table() {
    // The table is made on first use. It lives in the slot, so alias classes that share the slot
    // see the same one; until then makephrase passes over the slot.
    if (!lexicon->table) lexicon->table = std::make_shared<MapLexicon>();
    return *lexicon->table;
}

// Makes the record when the name is new, whereas find_class returns nullptr. A new record has no
// parents yet; whoever sets them later has to call clear_isa_scan if the class was already looked
// up.
LanguageClass& language_class(std::string_view name) {
    auto& t = tables();
    auto it = t.classes.find(name);
    if (it != t.classes.end()) return *it->second;
    auto rec = std::make_unique<LanguageClass>();
    rec->name = std::string(name);
    auto& ref = *rec;
    t.classes.emplace(std::string(name), std::move(rec));
    return ref;
}

LanguageClass* find_class(std::string_view name) noexcept {
    auto& t = tables();
    auto it = t.classes.find(name);
    return it == t.classes.end() ? nullptr : it->second.get();
}

std::vector<std::string> class_names_with_prefix(std::string_view prefix) {
    std::vector<std::string> out;
    auto& t = tables();
    // Names with a common prefix are neighbours in the ordered map, so the scan starts at the
    // first candidate and ends at the first name that differs. An empty prefix lists every class.
    for (auto it = t.classes.lower_bound(prefix); it != t.classes.end(); ++it) {
        if (std::string_view(it->first).substr(0, prefix.size()) != prefix) break;
        out.push_back(it->first);
    }
    return out;
}

const ClassGetHandle* find_get_handle(std::string_view class_name) {
    std::unordered_set<std::string> seen;
    return inherited(std::string(class_name), &LanguageClass::get_handle, seen);
}

void clear_isa_scan() {
    // Drops both kinds of remembered walks, lexicon slots and method rows, and raises the
    // generation for lookups kept elsewhere. References returned by _lex_refs are dead after this.
    tables().isa_scan.clear();
    tables().resolved.clear();
    ++rows_generation;
}

std::uint64_t method_rows_generation() noexcept { return rows_generation; }

const std::vector<std::shared_ptr<LexiconSlot>>& _lex_refs(std::string_view class_name) {
    auto& t = tables();
    if (auto it = t.isa_scan.find(class_name); it != t.isa_scan.end()) return it->second;
    std::vector<std::shared_ptr<LexiconSlot>> out;
    std::unordered_set<std::string> seen;
    walk(std::string(class_name), seen, out);
    // The returned reference survives later insertions, since an unordered_map does not move its
    // elements, but not clear_isa_scan.
    return t.isa_scan.emplace(std::string(class_name), std::move(out)).first->second;
}

bool is_one_sided(const LexiconSlot* slot) noexcept { return slot && slot->one_sided; }

bool _try_use(std::string_view class_name) {
    auto& t = tables();
    // The first answer stands for the rest of the process, so a class has to have its entries or
    // parents before it is first tried.
    if (auto it = t.tried.find(class_name); it != t.tried.end()) return it->second;
    auto usable = [&] {
        LanguageClass* rec = find_class(class_name);
        // A bare record is not enough: it needs a non-empty lexicon of its own or at least one
        // parent to take phrases from. After a module load, below, the record's existence
        // suffices.
        return rec && ((rec->lexicon->table && !rec->lexicon->table->empty()) || !rec->parents.empty());
    };
    bool ok = usable();
    // A class that a module defines when loaded by name (the product installs
    // one per language); nothing else is ever loaded for a tag.
    if (!ok && LoadModule::is_registered(class_name)) {
        try {
            LoadModule::load_zeno_module(class_name);
            ok = find_class(class_name) != nullptr;
        } catch (...) {
            ok = false;
        }
    }
    t.tried.emplace(std::string(class_name), ok);
    return ok;
}

// ---------------------------------------------------------------------------
// The engine

void register_methods() {
    // Once a process (a function-local static: no lock call when single-threaded).
    static const bool done = [] {
        // The class record and its factory exist at once, so create can find them; the four
        // numeric methods are queued until the first method lookup.
        auto& rec = language_class(CLASS_NAME);
        rec.factory = &make_blank<Engine>;
        add_methods_on_first_use(
            [] { add_methods(CLASS_NAME, {{"quant", &quant}, {"numerate", &numerate}, {"numf", &numf}, {"sprintf", &sprintf}}); });
        return true;
    }();
    (void)done;
}

std::string key_excerpt(std::string_view key) {
    if (key.size() <= KEY_EXCERPT) return std::string(key);
    // key[cut] is the first byte left out. While it is a continuation byte (10xxxxxx) the cut
    // moves back: if it is the third byte of a three-byte character, two steps drop the whole
    // character.
    std::size_t cut = KEY_EXCERPT;
    // Never cut inside a UTF-8 sequence (at most 3 bytes back: invalid UTF-8
    // has no boundary to find).
    for (int k = 0; k < 3 && cut > 0 && (static_cast<unsigned char>(key[cut]) & 0xC0) == 0x80; ++k) --cut;
    return std::string(key.substr(0, cut)) + "...";
}

HandlePtr Engine::create(std::string_view class_name) {
    register_methods();
    LanguageClass* rec = find_class(class_name);
    if (!rec) throw PlainError(std::string(NO_SUCH_CLASS_TEXT) + key_excerpt(class_name));
    std::unordered_set<std::string> seen;
    // A language class without a factory of its own gets the handle type of its nearest ancestor
    // that has one, and a plain Engine when none has.
    const Factory* factory = inherited(rec->name, &LanguageClass::factory, seen);
    HandlePtr h = factory ? (*factory)() : make_blank<Engine>();
    h->class_name_ = rec->name;
    h->class_ = rec;
    // The call without names makes the blacklist exist, though empty. init comes last, so it can
    // rely on the class name, the record and the blacklist being set.
    h->add_blacklist();
    h->init();
    return h;
}

std::vector<std::string> Engine::fallback_languages() {
    return {std::string(FALLBACK_TAG_FIRST), std::string(FALLBACK_TAG_BASE), std::string(FALLBACK_TAG_LAST)};
}

HandlePtr Engine::get_handle(std::string_view base_class, const std::vector<std::string>& tags) {
    // Tags given by the caller are also tried in their normal and alternate forms; those taken
    // from the environment skip that step.
    const bool expand = !tags.empty() && USING_LANGUAGE_TAGS;
    std::vector<std::string> list = tags.empty() ? LangTags::ambient_langprefs() : tags;
    // Shared by both passes, so a class refused in the first is not tried again in the second.
    std::unordered_set<std::string> tried_here;
    auto attempt = [&](const std::vector<std::string>& candidates) -> HandlePtr {
        for (const auto& tag : candidates) {
            if (tag_is_forbidden(tag)) continue;
            std::string cls = std::string(base_class) + std::string(CLASS_SEPARATOR) + tag;
            if (!tried_here.insert(cls).second) continue;
            if (!_try_use(cls)) continue;
            return create(cls);
        }
        return nullptr;
    };
    // The first pass takes the tags exactly as given, so a direct match wins before any related or
    // fallback language is considered.
    if (HandlePtr h = attempt(list)) return h;

    if (expand) {
        std::vector<std::string> forms;
        for (const auto& tag : list) {
            std::string form = LangTags::language_tag(tag);
            if (form.empty()) continue;
            forms.push_back(form);
            for (auto& alt : LangTags::alternate_language_tags(form)) forms.push_back(std::move(alt));
        }
        list = std::move(forms);
    }
    // _langtag_munging
    if (USING_LANGUAGE_TAGS) {
        if (MATCH_SUPERS) list = MATCH_SUPERS_TIGHTLY ? LangTags::implicate_supers(list)
                                                      : LangTags::implicate_supers_strictly(list);
        for (auto& t : LangTags::panic_languages(list)) list.push_back(std::move(t));
    }
    // Fallbacks go last, behind the supers and panic languages. Then every tag takes its class
    // form, as the second pass looks for names like "en_US", not "en-US". When this pass finds
    // nothing either, the caller gets a null handle.
    for (auto& t : fallback_languages()) list.push_back(std::move(t));
    for (auto& t : list) t = tag_class_form(t);
    return attempt(list);
}

PhrasePtr Engine::_compile(std::string_view text) { return compile(*this, text); }

void Engine::add_blacklist(std::initializer_list<std::string_view> names) {
    if (!blacklist) blacklist.emplace();
    for (auto n : names) blacklist->emplace(n);
    // Phrases kept by this handle were compiled under the former list; clearing them makes the
    // next lookup go back to the lexicon.
    _external_lex_cache.clear();
}

void Engine::add_blacklist(const std::vector<std::string>& names) {
    add_blacklist();
    for (const auto& n : names) blacklist->insert(n);
}

void Engine::add_whitelist(const std::vector<std::string>& names) {
    // An empty list must not create the whitelist: a whitelist that exists but has no names would
    // refuse every method.
    if (!names.empty()) {
        if (!whitelist) whitelist.emplace();
        for (const auto& n : names) whitelist->insert(n);
    }
    _external_lex_cache.clear();
}

// Denials come first, so a whitelist entry cannot bring back a name that is denied by default,
// internal to the engine or blacklisted. Without a whitelist, every name that passes those tests
// is allowed.
bool Engine::method_allowed(std::string_view name) const {
    if (name.empty()) return false;
    for (char c : name)
        if (!name_character(c)) return false;
    for (auto n : DEFAULT_DENIED)
        if (n == name) return false;
    for (auto n : ENGINE_INTERNALS)
        if (n == name) return false;
    if (blacklist && blacklist->find(name) != blacklist->end()) return false;
    if (whitelist && whitelist->find(name) == whitelist->end()) return false;
    return true;
}

std::string Engine::language_tag_of(std::string_view class_name) {
    auto sep = class_name.rfind(CLASS_SEPARATOR);
    // The separator is two characters long, hence the 2. A last part "en_US" gives "en-us"; one
    // holding any character outside letters, digits and underscore gives an empty tag.
    std::string_view last = sep == std::string_view::npos ? class_name : class_name.substr(sep + 2);
    if (last.empty()) return {};
    std::string out;
    for (char c : last) {
        if (!name_character(c)) return {};
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        out += (c == '_') ? '-' : c;
    }
    return out;
}

Value Engine::call_method(std::string_view name, const MethodArgs& args) {
    // The lookup starts at the handle's own class, so a row of a language class replaces the
    // engine's row of the same name.
    Method m = find_method(class_name_, name);
    if (!m) throw PlainError(std::string(UNKNOWN_METHOD_TEXT) + key_excerpt(name));
    return m(*this, args);
}

Value Engine::run_compiled(std::string_view key, const LexValue& value, const List& args) {
    switch (value.kind) {
        case LexValue::Kind::Undefined: return {};
        case LexValue::Kind::Text: return Value(value.text);
        case LexValue::Kind::Compiled: break;
    }
    if (value.phrase->is_plain()) return Value(value.phrase->text());
    // Errors from running are raised again with an excerpt of the key, so the message tells which
    // phrase failed. Plain phrases have returned before this point.
    try {
        return run(*this, *value.phrase, args);
    } catch (const std::exception& e) {
        std::string msg(RUN_FAILED_LEAD);
        msg += key_excerpt(key);
        msg += RUN_FAILED_MIDDLE;
        msg += Exception::get_string_no_id(e);
        msg += RUN_FAILED_TAIL;
        throw PlainError(msg);
    }
}

Value Engine::makephrase(std::string_view key, const List& args) {
    if (auto it = _external_lex_cache.find(key); it != _external_lex_cache.end()) {
        // Copied, because the running phrase may call methods that add to or clear this cache and
        // so destroy the entry.
        LexValue v = it->second;
        return run_compiled(key, v, args);
    }
    auto compiled = [&](std::string_view text) {
        return has_special(text) ? _compile(text) : CompiledPhrase::plain(std::string(text));
    };
    // Keeps the compiled phrase so the next lookup need not compile it again: in this handle's
    // cache when that is asked for or the table is read-only, otherwise in the table, where other
    // handles using it find it too.
    auto keep = [&](LexiconTable& table, PhrasePtr p) {
        if (use_external_lex_cache || !table.writable())
            _external_lex_cache[std::string(key)] = LexValue::of_phrase(std::move(p));
        else
            table.store(key, LexValue::of_phrase(std::move(p)));
    };
    // A key starting with the argument reference character is never used as its own text; it must
    // have an entry or it counts as not found.
    const bool key_may_auto = key.empty() || key[0] != ARGUMENT_REFERENCE;
    // Nothing below changes the class tables before the walk ends: a phrase
    // runs only once the walk has found its text.
    const auto& slots = _lex_refs(class_name_);
    // Within one table an entry beats auto mode, but auto mode beats the ancestors: if "Hello" is
    // missing from an auto-mode child and defined in its parent, the key itself becomes the text
    // and the parent is not asked.
    for (const auto& slot : slots) {
        LexiconTable* table = slot->table.get();
        if (!table) continue;
        LexValue v;
        if (table->find(key, v) && v.is_defined()) {
            if (v.kind == LexValue::Kind::Text) {
                std::string_view text = v.text;
                // In a one-sided lexicon an empty text means that the key is its own text.
                if (text.empty() && is_one_sided(slot.get())) text = key;
                PhrasePtr p = compiled(text);
                keep(*table, p);
                v = LexValue::of_phrase(std::move(p));
            }
            return run_compiled(key, v, args);
        }
        if (key_may_auto) {
            bool auto_mode;
            auto ext = _external_lex_cache.find(AUTO_KEY);
            // An auto entry in the handle's cache overrides the table's own, but only while the
            // external cache is in use.
            if (use_external_lex_cache && ext != _external_lex_cache.end()) {
                auto_mode = ext->second.truthy();
            } else {
                LexValue a;
                auto_mode = table->find(AUTO_KEY, a) && a.truthy();
            }
            if (auto_mode) {
                PhrasePtr p = compiled(key);
                keep(*table, p);
                return run_compiled(key, LexValue::of_phrase(std::move(p)), args);
            }
        }
    }
    // With the external cache in auto mode every table is in auto mode; a
    // handle without any table is too (so the failure handler's second
    // lookup always ends here and never comes back to it).
    if (key_may_auto && use_external_lex_cache) {
        auto ext = _external_lex_cache.find(AUTO_KEY);
        if (ext != _external_lex_cache.end() && ext->second.truthy()) {
            PhrasePtr p = compiled(key);
            _external_lex_cache[std::string(key)] = LexValue::of_phrase(p);
            return run_compiled(key, LexValue::of_phrase(std::move(p)), args);
        }
    }
    return not_found(key, args);
}

Value Engine::not_found(std::string_view key, const List& args) {
    _external_lex_cache.erase(std::string(key));
    if (auto* fn = std::get_if<FailHandler>(&fail); fn && *fn) {
        FailHandler handler = *fn;  // the handler may replace itself
        return handler(*this, key, args);
    }
    // A handler given by name is called like a bracket method, with the key as argument 0 and the
    // phrase's arguments after it. The automatic one is a member of the engine and is called
    // directly, without a row in the table.
    if (auto* name = std::get_if<std::string>(&fail)) {
        if (*name == "failure_handler_auto") return failure_handler_auto(key, args);
        MethodArgs margs;
        margs.push(Value(key));
        for (const auto& a : args) margs.push(a, true);
        return call_method(*name, margs);
    }
    throw PlainError(std::string(NOT_FOUND_LEAD) + key_excerpt(key) + std::string(NOT_FOUND_TAIL));
}

Value Engine::failure_handler_auto(std::string_view key, const List& args) {
    std::string k(key);
    auto it = failure_lex.find(k);
    if (it == failure_lex.end()) {
        // The missing key serves as its own text. Its compiled form is kept in failure_lex, apart
        // from the lexicons, so they stay without the key and later lookups still reach the
        // failure handler.
        PhrasePtr p = has_special(key) ? _compile(key) : CompiledPhrase::plain(k);
        it = failure_lex.emplace(k, LexValue::of_phrase(std::move(p))).first;
    }
    LexValue v = it->second;
    return run_compiled(key, v, args);
}

// ---------------------------------------------------------------------------
// Numeric methods

namespace {
constexpr char kPluralSuffix = 's';
constexpr char kQuantSeparator = ' ';
constexpr char kGroupSeparator = ',';
constexpr double kPlainIntegerLimit = 10000000000.0;

double number_of(const Value& v) { return v.is_int() ? static_cast<double>(v.as_int()) : v.to_double(); }
}  // namespace

std::string text_of(const Value& v) { return v.is_scalar() || v.is_object() ? v.to_string() : std::string(); }

std::string engine_numf(double d) {
    if (std::isnan(d)) return "NaN";
    if (std::isinf(d)) return d < 0 ? "-Inf" : "Inf";
    char buf[64];
    std::size_t n;
    // Whole numbers below the limit are printed in full; the rest go through %g with its six
    // significant digits. So 1234567 gives "1,234,567" and 1234.5 gives "1,234.5", but 1234567.5
    // gives "1.23457e+06". The bound also keeps the cast to long long in range.
    if (d > -kPlainIntegerLimit && d < kPlainIntegerLimit && d == std::trunc(d)) {
        n = static_cast<std::size_t>(std::to_chars(buf, buf + sizeof buf, static_cast<long long>(d)).ptr - buf);
    } else {
        n = static_cast<std::size_t>(std::snprintf(buf, sizeof buf, "%g", d));
    }
    // Group the leading run of digits by threes.
    std::size_t start = (n > 0 && (buf[0] == '-' || buf[0] == '+')) ? 1 : 0;
    std::size_t end = start;
    while (end < n && buf[end] >= '0' && buf[end] <= '9') ++end;
    std::string out;
    out.reserve(n + (end - start) / 3);
    out.append(buf, start);
    for (std::size_t i = start; i < end; ++i) {
        out += buf[i];
        // Digits still to come in the run: for 1234567 it is 6 after the "1" and 3 after the "4",
        // and a separator follows each. The test for zero avoids one at the end.
        std::size_t left = end - i - 1;
        if (left > 0 && left % 3 == 0) out += kGroupSeparator;
    }
    out.append(buf + end, n - end);
    return out;
}

Value numerate(Engine&, const MethodArgs& args) {
    std::size_t forms = args.size() > 0 ? args.size() - 1 : 0;
    // Only exactly 1 is singular; 0 and -1 take the plural. With the single form "file", 3 gives
    // "files"; with two forms the second is returned as it stands.
    bool singular = number_of(args[0]) == 1.0;
    if (forms == 0) return Value(std::string());
    if (forms == 1) return singular ? args[1] : Value(text_of(args[1]) + kPluralSuffix);
    return singular ? args[1] : args[2];
}

Value quant(Engine& h, const MethodArgs& args) {
    std::size_t forms = args.size() > 0 ? args.size() - 1 : 0;
    if (forms == 0) return args[0];
    // A third form replaces the whole text for zero, number included: with "file", "files" and "no
    // files", 0 gives "no files".
    if (forms > 2 && number_of(args[0]) == 0.0) return args[3];
    // Both parts go through call_method, so a language class can replace numf or numerate and
    // quant follows. By the engine's own rows, 1500 with "file" gives "1,500 files".
    std::string out = text_of(h.call_method("numf", MethodArgs(List{args[0]})));
    out += kQuantSeparator;
    out += text_of(h.call_method("numerate", args));
    return Value(std::move(out));
}

Value numf(Engine& h, const MethodArgs& args) {
    std::string s = engine_numf(number_of(args[0]));
    if (h.numf_comma) {
        // Both marks are exchanged in one pass, turning "1,234.5" into "1.234,5"; two replacements
        // in a row would merge them into one mark.
        for (char& c : s) c = c == ',' ? '.' : (c == '.' ? ',' : c);
    }
    return Value(std::move(s));
}

Value sprintf(Engine&, const MethodArgs& args) {
    // Besides giving empty text, this return keeps the size minus one below from wrapping round to
    // a huge count.
    if (args.size() == 0) return Value(std::string());
    return Value(Velora::Locale::SafeFormat::format(text_of(args[0]), args.values().data() + 1, args.size() - 1));
}

}  // namespace Velora::Oakvane::Locale::Phrasemaker
