/*
 * Keeps the in-memory lexicon table in one hash map, with reads handing out copies and writes
 * replacing whole values.
 */
#include "Velora/Oakvane/Locale/Phrasemaker/Lexicon.h"

#include "Velora/Exception.h"

namespace Velora::Oakvane::Locale::Phrasemaker {

MapLexicon::MapLexicon(std::initializer_list<std::pair<const std::string, std::string>> texts) {
    for (const auto& [k, v] : texts) entries_[k] = LexValue::of_text(v);
}

bool MapLexicon::find(std::string_view key, LexValue& out) const {
    auto it = entries_.find(key);
    // `out` keeps its old content when the key is absent.
    if (it == entries_.end()) return false;
    out = it->second;
    return true;
}

void MapLexicon::store(std::string_view key, LexValue value) {
    // Looking the key up as a view first means a key string is built only for a new entry.
    auto it = entries_.find(key);
    if (it != entries_.end())
        it->second = std::move(value);
    else
        entries_.emplace(std::string(key), std::move(value));
}

bool MapLexicon::erase(std::string_view key) {
    auto it = entries_.find(key);
    if (it == entries_.end()) return false;
    entries_.erase(it);
    return true;
}

}  // namespace Velora::Oakvane::Locale::Phrasemaker
