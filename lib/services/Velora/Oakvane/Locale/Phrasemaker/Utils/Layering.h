// Lexicon layering and raw lexicon access of Phrasemaker::Utils handles:
// entries added to lexicon tables, named override and fallback layers on a
// layered table, a phrase's raw lexicon text, and print-style shortcuts
// around makephrase.
//
// A table is layered when its layering() gives an object; none of the
// product's tables is (they are read-only databases), so the layering
// operations then answer through the not-implemented reporter.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "Velora/Oakvane/Locale/Phrasemaker.h"

namespace Velora::Oakvane::Locale::Phrasemaker {

// The layering object of a layered table.
class Layering {
public:
    virtual ~Layering() = default;
    // Whether the object offers the named operation.
    virtual bool can(std::string_view operation) const = 0;
    // Whether a layer of that name is stacked.
    virtual bool has_layer(std::string_view name) const = 0;
    virtual Value add_lookup_override_hash(std::string_view name, std::shared_ptr<LexiconTable> table) = 0;
    virtual Value add_lookup_fallback_hash(std::string_view name, std::shared_ptr<LexiconTable> table) = 0;
    virtual Value del_lookup_hash(std::string_view name) = 0;
};

}  // namespace Velora::Oakvane::Locale::Phrasemaker

namespace Velora::Oakvane::Locale::Phrasemaker::Utils {

// append_to_lexicons' key for the base class's table.
inline constexpr std::string_view BASE_LEXICON_KEY = "_";
// Capability tests of the layering object.
inline constexpr std::string_view ADD_CAPABILITY = "add_lookup_override_hash";
inline constexpr std::string_view DEL_CAPABILITY = "del_lookup_hash";
// del_lexicon_hash: a lone name that means nothing, and the all-classes tag.
inline constexpr std::string_view NO_LAYER_NAME = "*";
inline constexpr std::string_view ALL_CLASSES_TAG = "*";
inline constexpr std::string_view LINE_TERMINATOR = "\n";

inline constexpr std::string_view TEXT_EXTERNAL_CACHE_WARNING =
    "text() reads lexicon tables, but this handle keeps its phrases elsewhere.";
inline constexpr std::string_view TEXT_COMPILED_WARNING =
    "text() found a compiled phrase, not its lexicon text; the compiled value is returned as it is.";
inline constexpr std::string_view READ_ONLY_APPEND_LEAD = "Entries not added to the read-only lexicon of ";
inline constexpr std::string_view NOT_IMPLEMENTED_TAIL = " is not implemented for a lexicon table without layers.";

// Stands in for an operation that a table cannot do: the operation's name
// and arguments in, its answer out. Without one, the answer is nothing and
// errno is left as it was.
using NotImplementedReporter = std::function<Value(std::string_view operation, const List& args)>;
void set_not_implemented_reporter(NotImplementedReporter reporter);
// The built-in reporter: a warning naming the operation, and nothing.
Value report_not_implemented(std::string_view operation, const List& args);

// Language key (a tag, or BASE_LEXICON_KEY) -> map of key -> text. Anything
// but a map does nothing. A read-only table keeps its entries (a warning).
void append_to_lexicons(Engine& h, const Value& lexicons);

Value add_lexicon_override_hash(Engine& h, std::optional<std::string_view> tag, std::string_view name,
                                std::shared_ptr<LexiconTable> table);
Value add_lexicon_fallback_hash(Engine& h, std::optional<std::string_view> tag, std::string_view name,
                                std::shared_ptr<LexiconTable> table);
Value del_lexicon_hash(Engine& h, std::optional<std::string_view> tag, std::string_view name);

// The raw lexicon text of a key (the key itself when its text is empty or
// nothing holds it); nothing, with a warning, on a handle that keeps its
// phrases in the external cache.
Value text(Engine& h, std::string_view key);
inline Value lextext(Engine& h, std::string_view key) { return text(h, key); }

// makephrase, then: written to standard output (print); returned (fetch);
// with LINE_TERMINATOR when the text is true, written (say) or returned (get,
// nothing otherwise).
void print(Engine& h, std::string_view key, const List& args = {});
Value fetch(Engine& h, std::string_view key, const List& args = {});
void say(Engine& h, std::string_view key, const List& args = {});
Value get(Engine& h, std::string_view key, const List& args = {});

}  // namespace Velora::Oakvane::Locale::Phrasemaker::Utils
