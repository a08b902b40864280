#include "Velora/Oakvane/Locale/Phrasemaker/Utils.h"

#include <algorithm>
#include <cstdint>

#include "Velora/Exception.h"

namespace Velora::Oakvane::Locale::Phrasemaker::Utils {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_word(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || is_digit(c) || c == '_'; }

bool all_of(std::string_view s, bool (*ok)(char)) {
    for (char c : s)
        if (!ok(c)) return false;
    return true;
}
bool class_character(char c) { return is_word(c) || c == ':'; }

// Restores an entry of a cache or table when the scope ends, absence included.
template <typename Restore>
class OnExit {
public:
    explicit OnExit(Restore r) : r_(std::move(r)) {}
    ~OnExit() { r_(); }
    OnExit(const OnExit&) = delete;
    OnExit& operator=(const OnExit&) = delete;

private:
    Restore r_;
};

// The bytes the protected form is made of.
constexpr char PROTECTED_BYTES[] = {EMBEDDED_REFERENCE_LEAD, PROTECT_MARKER, '\0'};

// Whether the code point ending just before `i` is a word character: ASCII
// letters, digits and `_`, and any other character except the spaces,
// punctuation and symbols of the common blocks (so a reference after a
// guillemet and a no-break space, or in parentheses, counts; one glued to an
// accented or a CJK word does not). Invalid UTF-8 counts as a word
// character: nothing is taken as a reference after it.
bool word_before(std::string_view text, std::size_t i) noexcept {
    if (i == 0) return false;
    const auto last = static_cast<unsigned char>(text[i - 1]);
    if (last < 0x80) return is_word(static_cast<char>(last));
    std::size_t start = i - 1;
    for (int k = 0; k < 3 && start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80; ++k) --start;
    const auto lead = static_cast<unsigned char>(text[start]);
    const std::size_t n = i - start;
    const std::size_t want = lead >= 0xF0 && lead <= 0xF4 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC2 && lead < 0xE0 ? 2 : 0;
    if (want == 0 || n != want) return true;
    std::uint32_t cp = lead & (0x7F >> want);
    for (std::size_t k = start + 1; k < i; ++k) cp = (cp << 6) | (static_cast<unsigned char>(text[k]) & 0x3F);
    static constexpr struct {
        std::uint32_t from, to;
    } NOT_WORD[] = {
        {0x80, 0xA9},     {0xAB, 0xB4},     {0xB6, 0xB9},     {0xBB, 0xBF},     {0xD7, 0xD7},
        {0xF7, 0xF7},     {0x2000, 0x203E}, {0x2041, 0x206F}, {0x20A0, 0x20CF}, {0x2190, 0x2BFF},
        {0x3000, 0x3004}, {0x3008, 0x3020}, {0x3030, 0x3030}, {0xFE10, 0xFE1F}, {0xFE30, 0xFE4F},
        {0xFE50, 0xFE6F}, {0xFF00, 0xFF0F}, {0xFF1A, 0xFF20}, {0xFF3B, 0xFF3E}, {0xFF40, 0xFF40},
        {0xFF5B, 0xFF65}, {0xFFF0, 0xFFFF}, {0x1F000, 0x1FAFF}};
    for (const auto& r : NOT_WORD)
        if (cp >= r.from && cp <= r.to) return false;
    return true;
}

// Whether a caller's text holds a reference or the marker byte.
bool needs_protection(const Value& a) {
    if (!a.is_string()) return false;
    const std::string& s = a.as_string();
    // One pass over the text (caller texts are short; the pass is linear).
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == PROTECT_MARKER) return true;
        if (s[i] == EMBEDDED_REFERENCE_LEAD && embedded_reference_at(s, i)) return true;
    }
    return false;
}

// Runs a wrapped phrase: caller arguments holding embedded references (or
// the marker byte) are passed protected (copies; the caller's values stay as
// they are).
Value run_protected(Engine& h, const CompiledPhrase& inner, const List& args) {
    bool any = false;
    for (const auto& a : args) {
        if (needs_protection(a)) {
            any = true;
            break;
        }
    }
    if (!any) return run(h, inner, args);
    List copies;
    copies.reserve(args.size());
    for (const auto& a : args) {
        if (needs_protection(a))
            copies.emplace_back(protect_references(a.as_string()));
        else
            copies.push_back(a);
    }
    Value r = run(h, inner, copies);
    if (r.is_string()) return Value(unprotect_references(r.as_string()));
    return r;
}

using Stash = std::map<std::string, std::map<std::string, HandlePtr, std::less<>>, std::less<>>;
Stash& singleton_stash() {
    static Stash* s = new Stash();
    return *s;
}

}  // namespace

std::size_t embedded_reference_at(std::string_view text, std::size_t i) noexcept {
    if (i + 1 >= text.size() || text[i] != EMBEDDED_REFERENCE_LEAD || !is_digit(text[i + 1]) || word_before(text, i))
        return 0;
    std::size_t j = i + 1;
    while (j < text.size() && is_digit(text[j])) ++j;
    return j - i - 1;
}

std::string protect_references(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 16);
    for (std::size_t i = 0; i < text.size();) {
        if (std::size_t digits = embedded_reference_at(text, i)) {
            out += PROTECT_OPEN;
            out.append(text.substr(i + 1, digits));
            out += PROTECT_CLOSE;
            i += 1 + digits;
        } else if (text[i] == PROTECT_MARKER) {
            out += PROTECT_MARKER_ESCAPE;
            ++i;
        } else {
            out += text[i++];
        }
    }
    return out;
}

// The inverse of protect_references. PROTECT_OPEN is never made from caller
// text (its marker byte would have been escaped), so the scan is exact.
std::string unprotect_references(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        const std::size_t at = text.find_first_of(PROTECTED_BYTES, i);
        if (at == std::string_view::npos) break;
        out.append(text.substr(i, at - i));
        i = at;
        if (text.substr(i, PROTECT_OPEN.size()) == PROTECT_OPEN) {
            const std::size_t j = i + PROTECT_OPEN.size();
            std::size_t k = j;
            while (k < text.size() && is_digit(text[k])) ++k;
            if (k > j && text.substr(k, PROTECT_CLOSE.size()) == PROTECT_CLOSE) {
                out += EMBEDDED_REFERENCE_LEAD;
                out.append(text.substr(j, k - j));
                i = k + PROTECT_CLOSE.size();
                continue;
            }
        } else if (text.substr(i, PROTECT_MARKER_ESCAPE.size()) == PROTECT_MARKER_ESCAPE) {
            out += PROTECT_MARKER;
            i += PROTECT_MARKER_ESCAPE.size();
            continue;
        }
        out += text[i++];
    }
    out.append(text.substr(std::min(i, text.size())));
    return out;
}

void register_methods() {
    Phrasemaker::register_methods();
    // Once a process (a function-local static: no lock call when single-threaded).
    static const bool done = [] {
        auto& rec = language_class(CLASS_NAME);
        rec.parents = {std::string(Phrasemaker::CLASS_NAME)};
        rec.factory = &make_blank<Handle>;
        clear_isa_scan();
        return true;
    }();
    (void)done;
}

void Handle::init() {
    Engine::init();
    remove_key_from_lexicons(REMOVED_KEY);
    for (const std::string& cls : {get_base_class(class_name()), class_name()}) {
        LanguageClass* rec = find_class(cls);
        if (rec && rec->encoding && *rec->encoding && !(*rec->encoding)->empty()) encoding = **rec->encoding;
    }
    fail_with(FailHandler(&Handle::failure_handler));
}

PhrasePtr Handle::_compile(std::string_view text) {
    std::string t;
    std::string_view source = text;
    if (text.find(LEGACY_MARKER) != std::string_view::npos) {
        // One pass is enough: the replacement holds no character of the marker,
        // so no new marker can form.
        std::size_t i = 0;
        while (true) {
            std::size_t at = text.find(LEGACY_MARKER, i);
            if (at == std::string_view::npos) break;
            t.append(text.substr(i, at - i));
            t += LEGACY_MARKER_REPLACEMENT;
            i = at + LEGACY_MARKER.size();
        }
        t.append(text.substr(i));
        source = t;
    }
    PhrasePtr p = Engine::_compile(source);
    if (p->is_plain()) return p;
    return CompiledPhrase::wrapped(std::move(p), &run_protected);
}

Value Handle::failure_handler(Engine& h, std::string_view key, const List& args) {
    if (h.failure_handler_depth >= MAX_PHRASE_NESTING) throw PlainError(std::string(TOO_DEEP_TEXT));
    ++h.failure_handler_depth;
    OnExit depth([&h] { --h.failure_handler_depth; });

    if (h._get_key_from_lookup) {
        Value r = h._get_key_from_lookup(h, key, args);
        if (r.is_defined()) return r;
    }
    if (h._log_phantom_key) h._log_phantom_key(h, key, args);

    const bool verbatim = !key.empty() && key[0] == VERBATIM_KEY_LEAD;
    // A key with the lead is its own text: stored compiled (as plain text),
    // so no later look-up compiles it.
    const auto verbatim_value = [key] { return LexValue::of_phrase(CompiledPhrase::plain(std::string(key))); };
    LanguageClass* base = find_class(get_base_class(h.class_name()));
    LexiconTable* base_table = base ? &base->table() : nullptr;
    // The base table in auto mode ends the second look-up only when the walk
    // reaches it, that is when the base class is an ancestor.
    const auto base_is_walked = [&] {
        const auto& slots = _lex_refs(h.class_name());
        return std::find(slots.begin(), slots.end(), base->lexicon) != slots.end();
    };
    if (h.use_external_lex_cache || !base_table || !base_table->writable() || !base_is_walked()) {
        // Auto mode in the external cache for the rest of this call. A handle
        // whose base table is read-only, or not among its lexicons, uses the
        // external cache for the call too.
        std::optional<LexValue> saved;
        if (auto it = h._external_lex_cache.find(AUTO_KEY); it != h._external_lex_cache.end()) saved = it->second;
        const bool saved_flag = h.use_external_lex_cache;
        h._external_lex_cache[std::string(AUTO_KEY)] = LexValue::of_text("1");
        h.use_external_lex_cache = true;
        OnExit restore([&h, &saved, saved_flag] {
            h.use_external_lex_cache = saved_flag;
            if (saved)
                h._external_lex_cache[std::string(AUTO_KEY)] = *saved;
            else
                h._external_lex_cache.erase(std::string(AUTO_KEY));
        });
        if (verbatim) {
            h._external_lex_cache[std::string(key)] = verbatim_value();
            return Value(key);
        }
        return h.makephrase(key, args);
    }
    LexValue saved_value;
    const bool had = base_table->find(AUTO_KEY, saved_value);
    base_table->store(AUTO_KEY, LexValue::of_text("1"));
    OnExit restore([base_table, had, &saved_value] {
        if (had)
            base_table->store(AUTO_KEY, saved_value);
        else
            base_table->erase(AUTO_KEY);
    });
    if (verbatim) {
        base_table->store(key, verbatim_value());
        return Value(key);
    }
    return h.makephrase(key, args);
}

HandlePtr Handle::get_handle(std::string_view class_name, const std::vector<std::string>& tags) {
    register_methods();
    std::string sig;
    for (std::size_t i = 0; i < tags.size(); ++i) {
        if (i) sig += TAG_SEPARATOR;
        sig += tags[i];
    }
    if (sig.empty() || sig == "0") sig = DEFAULT_SIGNATURE;
    auto& by_class = singleton_stash()[std::string(class_name)];
    if (auto it = by_class.find(sig); it != by_class.end() && it->second) {
        ++it->second->_singleton_reused;
        return it->second;
    }
    HandlePtr h = Engine::get_handle(class_name, tags);
    by_class[sig] = h;
    return h;
}

Value Handle::makethis(std::string_view phrase, const List& args) {
    if (!cache) cache.emplace();
    if (!cache->makethis) cache->makethis.emplace();
    auto& table = *cache->makethis;
    auto it = table.find(std::string(phrase));
    if (it == table.end()) {
        PhrasePtr p = _compile(phrase);
        // The cache may have been dropped while compiling.
        if (!cache) cache.emplace();
        if (!cache->makethis) cache->makethis.emplace();
        it = cache->makethis->emplace(std::string(phrase), std::move(p)).first;
    }
    PhrasePtr p = it->second;
    if (p->is_plain()) return Value(p->text());
    return run(*this, *p, args);
}

Value Handle::makethis_base(std::string_view phrase, const List& args) {
    if (!cache) cache.emplace();
    if (!cache->makethis_base) {
        std::string base = get_base_class(class_name());
        std::string tag = fallback_locale.empty() ? std::string(BASE_TAG) : fallback_locale;
        const ClassGetHandle* own = find_get_handle(base);
        HandlePtr h = own ? (*own)(base, {tag}) : Handle::get_handle(base, {tag});
        auto* u = dynamic_cast<Handle*>(h.get());
        if (!u) throw PlainError(std::string(NO_BASE_HANDLE_TEXT) + key_excerpt(base));
        cache->makethis_base = std::move(h);
    }
    HandlePtr keep = cache->makethis_base;
    return static_cast<Handle&>(*keep).makethis(phrase, args);
}

std::optional<HandleCache> Handle::delete_cache(std::optional<std::string_view> which) {
    if (!which) {
        std::optional<HandleCache> out = std::move(cache);
        cache.reset();
        return out;
    }
    if (!cache) return std::nullopt;
    HandleCache out;
    if (*which == "makethis") {
        out.makethis = std::move(cache->makethis);
        cache->makethis.reset();
    } else if (*which == "makethis_base") {
        out.makethis_base = std::move(cache->makethis_base);
        cache->makethis_base.reset();
    } else if (*which == "get_asset_file") {
        out.get_asset_file = std::move(cache->get_asset_file);
        cache->get_asset_file.reset();
    } else if (*which == "get_asset_dir") {
        out.get_asset_dir = std::move(cache->get_asset_dir);
        cache->get_asset_dir.reset();
    } else {
        return std::nullopt;
    }
    return out;
}

std::string get_base_class(std::string_view class_name) {
    if (class_name == PRODUCT_CLASS_NAME) return std::string(class_name);
    auto sep = class_name.rfind(CLASS_SEPARATOR);
    if (sep == std::string_view::npos) return std::string(class_name);
    return std::string(class_name.substr(0, sep));
}

std::string get_language_tag(std::string_view class_name) {
    auto sep = class_name.rfind(CLASS_SEPARATOR);
    return std::string(sep == std::string_view::npos ? class_name : class_name.substr(sep + 2));
}

void make_alias(std::string_view class_name, const std::vector<std::string>& tags, bool is_base_class) {
    if (class_name.empty() || !all_of(class_name, &class_character)) return;
    const std::string ns(class_name);
    const std::string base = is_base_class ? ns : get_base_class(ns);
    LanguageClass& source = language_class(ns);
    for (const auto& tag : tags) {
        if (tag.empty() || !all_of(tag, &is_word)) continue;
        std::string alias = base + std::string(CLASS_SEPARATOR) + tag;
        if (alias == ns) continue;  // a class is not its own alias
        LanguageClass& a = language_class(alias);
        a.encoding = source.encoding;
        a.lexicon = source.lexicon;
        a.parents = {ns};
    }
    clear_isa_scan();
}

}  // namespace Velora::Oakvane::Locale::Phrasemaker::Utils
