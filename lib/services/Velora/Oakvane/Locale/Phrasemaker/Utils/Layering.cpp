/*
 * Adds entries and named layers to the lexicon tables of a handle's class and its base class, and
 * reads or prints phrases. The layer operations pick a class from the tag, ask its table for a
 * Layering object and fall through to one process-wide reporter when there is none or it lacks the
 * operation. text walks the tables itself in the order of _lex_refs, whereas print, fetch, say and
 * get leave the lookup to makephrase and differ in what they do with its answer.
 */
#include "Velora/Oakvane/Locale/Phrasemaker/Utils/Layering.h"

#include <cstdio>

#include "Velora/Errno.h"
#include "Velora/Hooks.h"
#include "Velora/Oakvane/Locale/Phrasemaker/Utils.h"

namespace Velora::Oakvane::Locale::Phrasemaker::Utils {

namespace {

NotImplementedReporter& reporter() {
    // Allocated once and not freed, so it can still be called while other static objects are being
    // destroyed at exit.
    static NotImplementedReporter* r = new NotImplementedReporter(&report_not_implemented);
    return *r;
}

Value not_implemented(std::string_view operation, const List& args) {
    // Whatever the reporter does, the caller finds errno as it was.
    ErrnoGuard keep;
    const NotImplementedReporter& r = reporter();
    if (!r) return {};
    return r(operation, args);
}

// The class whose table a layer goes on: the handle's own for its own tag, else the base class.
LanguageClass* layer_class(Engine& h, std::string_view tag) {
    // Any tag but the handle's own leads to the base class: on a handle for `de`, the tag `fr`
    // does not reach the class for `fr`.
    std::string cls = tag == get_language_tag(h.class_name()) ? h.class_name() : get_base_class(h.class_name());
    return find_class(cls);
}

// Null for an unknown class, a lexicon without a table and a table without layers alike, so
// callers need one test.
Layering* layering_of(LanguageClass* rec) {
    if (!rec || !rec->lexicon->table) return nullptr;
    return rec->lexicon->table->layering();
}

Value add_layer(Engine& h, std::optional<std::string_view> tag, std::string_view name,
                std::shared_ptr<LexiconTable> table, bool override_layer) {
    std::string t = tag ? std::string(*tag) : get_language_tag(h.class_name());
    if (Layering* l = layering_of(layer_class(h, t))) {
        // With this flag set, a repeated name counts as success and the table already stacked
        // stays in place; the new one is not used.
        if (h.add_lex_hash_silent_if_already_added && l->has_layer(name)) return Value(1);
        // The same capability name is tested for override and fallback layers.
        if (l->can(ADD_CAPABILITY))
            return override_layer ? l->add_lookup_override_hash(name, std::move(table))
                                  : l->add_lookup_fallback_hash(name, std::move(table));
    }
    return not_implemented(override_layer ? "add_lexicon_override_hash" : "add_lexicon_fallback_hash",
                           {Value(t), Value(name)});
}

void write_out(std::string_view text) {
    // The length is passed on, so a text with zero bytes is written whole.
    std::fwrite(text.data(), 1, text.size(), stdout);
}

}  // namespace

void set_not_implemented_reporter(NotImplementedReporter r) { reporter() = std::move(r); }

Value report_not_implemented(std::string_view operation, const List&) {
    Hooks::warn(std::string(operation) + std::string(NOT_IMPLEMENTED_TAIL));
    return {};
}

void append_to_lexicons(Engine& h, const Value& lexicons) {
    if (!lexicons.is_map()) return;
    const std::string base = get_base_class(h.class_name());
    for (const auto& [lang, entries] : lexicons.as_map()) {
        if (!entries.is_map()) continue;
        // The key is appended to the base class name as it stands; `de` names the class `de`
        // directly below the base.
        std::string cls = lang == BASE_LEXICON_KEY ? base : base + std::string(CLASS_SEPARATOR) + lang;
        LexiconTable& table = language_class(cls).table();
        if (!table.writable()) {
            Hooks::warn(std::string(READ_ONLY_APPEND_LEAD) + key_excerpt(cls));
            // One read-only table does not stop the entries of the other languages.
            continue;
        }
        for (const auto& [k, v] : entries.as_map()) table.store(k, LexValue::of_text(v.to_string()));
    }
    clear_isa_scan();
}

Value add_lexicon_override_hash(Engine& h, std::optional<std::string_view> tag, std::string_view name,
                                std::shared_ptr<LexiconTable> table) {
    return add_layer(h, tag, name, std::move(table), true);
}

Value add_lexicon_fallback_hash(Engine& h, std::optional<std::string_view> tag, std::string_view name,
                                std::shared_ptr<LexiconTable> table) {
    return add_layer(h, tag, name, std::move(table), false);
}

Value del_lexicon_hash(Engine& h, std::optional<std::string_view> tag, std::string_view name) {
    std::string t;
    if (!tag) {
        // Without a tag, a real layer name is removed from both classes, but the lone `*` does
        // nothing.
        if (name == NO_LAYER_NAME) return {};
        t = std::string(ALL_CLASSES_TAG);
    } else {
        t = std::string(*tag);
    }
    if (t.empty() || t == "0") return {};
    if (t == ALL_CLASSES_TAG) {
        int called = 0;
        // The answer is 1 if at least one of the two classes could delete; the results of the
        // single deletions are not passed on. The reporter is asked only when neither could.
        for (const std::string& cls : {get_base_class(h.class_name()), h.class_name()}) {
            Layering* l = layering_of(find_class(cls));
            if (l && l->can(DEL_CAPABILITY)) {
                l->del_lookup_hash(name);
                ++called;
            }
        }
        if (called) return Value(1);
    } else if (Layering* l = layering_of(layer_class(h, t)); l && l->can(DEL_CAPABILITY)) {
        return l->del_lookup_hash(name);
    }
    return not_implemented("del_lexicon_hash", {Value(t), Value(name)});
}

Value text(Engine& h, std::string_view key) {
    ErrnoGuard keep;
    if (h.use_external_lex_cache) {
        Hooks::warn(TEXT_EXTERNAL_CACHE_WARNING);
        return {};
    }
    // A key that begins with the argument reference character is not answered by an automatic
    // lexicon, and the search goes on to the next table.
    const bool may_auto = key.empty() || key[0] != ARGUMENT_REFERENCE;
    for (const auto& slot : _lex_refs(h.class_name())) {
        LexiconTable* table = slot->table.get();
        if (!table) continue;
        LexValue v;
        // The first table with a defined value decides, even when its text is empty; the key is
        // then returned and later tables are not read.
        if (table->find(key, v) && v.is_defined()) {
            if (v.kind == LexValue::Kind::Compiled) {
                Hooks::warn(TEXT_COMPILED_WARNING);
                return v.phrase->is_plain() ? Value(v.phrase->text()) : Value(key);
            }
            return v.text.empty() ? Value(key) : Value(v.text);
        }
        LexValue a;
        // A true AUTO_KEY entry ends the search here, so an entry for the key in a later table is
        // not seen.
        if (may_auto && table->find(AUTO_KEY, a) && a.truthy()) return Value(key);
    }
    return Value(key);
}

void print(Engine& h, std::string_view key, const List& args) { write_out(h.makephrase(key, args).to_string()); }

Value fetch(Engine& h, std::string_view key, const List& args) { return h.makephrase(key, args); }

void say(Engine& h, std::string_view key, const List& args) {
    Value v = h.makephrase(key, args);
    // An untrue phrase writes nothing at all, not even the line terminator.
    if (!v.truthy()) return;
    write_out(v.to_string());
    write_out(LINE_TERMINATOR);
}

Value get(Engine& h, std::string_view key, const List& args) {
    Value v = h.makephrase(key, args);
    if (!v.truthy()) return {};
    return Value(v.to_string() + std::string(LINE_TERMINATOR));
}

}  // namespace Velora::Oakvane::Locale::Phrasemaker::Utils
