// Lexicon tables of the message engine: phrase key to text or compiled phrase.
//
// A table is an interface so that its storage can differ: MapLexicon keeps
// entries in memory (and takes compiled phrases back); a read-only table bound
// to a compiled lexicon database implements the same interface, and the
// engine then keeps compiled phrases in the handle's external cache instead.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

namespace Velora::Oakvane::Locale::Phrasemaker {

class CompiledPhrase;
using PhrasePtr = std::shared_ptr<const CompiledPhrase>;

// The key that puts a table (or the external cache) in auto mode.
inline constexpr std::string_view AUTO_KEY = "_AUTO";

// One lexicon value: undefined, a text not yet compiled, or a compiled phrase.
struct LexValue {
    enum class Kind : unsigned char { Undefined, Text, Compiled };
    Kind kind = Kind::Undefined;
    std::string text;
    PhrasePtr phrase;

    static LexValue undefined() { return {}; }
    static LexValue of_text(std::string t) { return {Kind::Text, std::move(t), nullptr}; }
    static LexValue of_phrase(PhrasePtr p) { return {Kind::Compiled, {}, std::move(p)}; }
    bool is_defined() const noexcept { return kind != Kind::Undefined; }
    // The system's truth rule (a compiled phrase is true).
    bool truthy() const noexcept {
        if (kind == Kind::Compiled) return true;
        if (kind == Kind::Undefined) return false;
        return !text.empty() && text != "0";
    }
};

// Layers stacked on a table (override and fallback tables) belong to the
// layering object of a layered table; plain tables have none.
class Layering;

class LexiconTable {
public:
    virtual ~LexiconTable() = default;
    // The value of a key into `out`; false when the key is absent (an
    // undefined value is present).
    virtual bool find(std::string_view key, LexValue& out) const = 0;
    // Whether store() and erase() change the table.
    virtual bool writable() const noexcept = 0;
    // A read-only table raises a PlainError.
    virtual void store(std::string_view key, LexValue value) = 0;
    virtual bool erase(std::string_view key) = 0;
    virtual std::size_t size() const = 0;
    bool empty() const { return size() == 0; }
    virtual Layering* layering() noexcept { return nullptr; }
    // Every entry, in no particular order.
    using Visitor = std::function<void(std::string_view key, const LexValue& value)>;
    virtual void for_each(const Visitor& visit) const = 0;
};

inline constexpr std::string_view READ_ONLY_TEXT = "This lexicon table is read-only";

// An in-memory table.
// Keys hashed as views, so lookups by string_view do not copy.
struct KeyHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
};
// A handle's own cache of values by phrase key.
using LexCache = std::unordered_map<std::string, LexValue, KeyHash, std::equal_to<>>;

class MapLexicon final : public LexiconTable {
public:
    MapLexicon() = default;
    // Texts by key, for tests and tables filled by the program.
    MapLexicon(std::initializer_list<std::pair<const std::string, std::string>> texts);

    bool find(std::string_view key, LexValue& out) const override;
    bool writable() const noexcept override { return true; }
    void store(std::string_view key, LexValue value) override;
    bool erase(std::string_view key) override;
    std::size_t size() const override { return entries_.size(); }
    void for_each(const Visitor& visit) const override {
        for (const auto& [k, v] : entries_) visit(k, v);
    }

private:
    LexCache entries_;
};

// Where a class keeps its table. Alias classes share the slot itself, so a
// table bound later (or rebound) through one name shows through the other.
// The one-sided flag describes the table and is shared with it.
struct LexiconSlot {
    std::shared_ptr<LexiconTable> table;
    bool one_sided = false;
};

}  // namespace Velora::Oakvane::Locale::Phrasemaker
