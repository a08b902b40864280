/*
 * Implements an insertion-ordered map with three structures kept in step: index_ maps a key to its
 * position, and keys_ and values_ hold the key and value at that position. STORE appends or
 * overwrites, DELETE closes the gap, and iteration walks positions. FETCH applies the process-wide
 * modifier to what it returns, while raw() bypasses it.
 */
#include "Velora/IxHash.h"

#include <cstdio>

#include "Velora/Carp.h"
#include "Velora/Encoder/Tiny.h"
#include "Velora/Exception.h"
#include "Velora/Hooks.h"

namespace Velora {

Map VLVAR;
std::string IxHash::Modify = std::string(IxHash::NO_MODIFY);

namespace {

enum class Mod { None, Html, Xml, Angle, Refused };

Mod modifier(std::string_view name) {
    if (name == "html_encode" || name == "safe_html_encode") return Mod::Html;
    if (name == "safe_xml_encode") return Mod::Xml;
    if (name == "angle_bracket_encode") return Mod::Angle;
    if (name == "html_decode" || name == "safe_html_decode") return Mod::Refused;
    return Mod::None;
}

std::size_t utf8_chars(std::string_view s) {
    std::size_t n = 0;
    // Continuation bytes (10xxxxxx) are skipped, so the two bytes C3 A9 count as one character.
    for (unsigned char c : s)
        if ((c & 0xC0) != 0x80) ++n;
    return n;
}

void trace(std::string_view key, const Value& v) {
    std::string out = std::string(IxHash::TRACE_READ) + std::string(key) + std::string(IxHash::TRACE_READ_WITH) +
                      IxHash::Modify + "\n";
    // A list or map is traced as empty text, so it does not reach the long-value part.
    std::string text = v.is_scalar() ? v.to_string() : std::string();
    bool long_value = text.size() > IxHash::MAX_MANGLE_LEN;
    if (long_value) {
        out += std::string(IxHash::TRACE_LONG) + std::string(key) + std::string(IxHash::TRACE_LONG_LENGTH) +
               std::to_string(text.size()) + std::string(IxHash::TRACE_LONG_BYTES) +
               std::to_string(utf8_chars(text)) + std::string(IxHash::TRACE_CHARS) + ")\n";
        out += std::string(IxHash::TRACE_OVER) + std::to_string(IxHash::MAX_MANGLE_LEN) +
               std::string(IxHash::TRACE_OVER_USING) + IxHash::Modify + "\n";
        out += Carp::safe_longmess(IxHash::TRACE_STACK.substr(0, IxHash::TRACE_STACK.size() - 1));
    }
    std::fputs(out.c_str(), stderr);
}

}  // namespace

IxHash::IxHash(std::initializer_list<Pair> pairs) { Push(pairs); }

Value IxHash::FETCH(std::string_view key) const {
    auto it = index_.find(key);
    if (it == index_.end()) return Value();
    const Value& v = values_[it->second];
    Mod m = modifier(Modify);
    if (m == Mod::None) {
        // An unrecognised name warns and leaves the value unescaped; it does not fail.
        if (Modify != NO_MODIFY) Hooks::warn(std::string(UNKNOWN_MODIFIER) + Modify);
        return v;
    }
    if (VLVAR.get("debug") == Value(1)) trace(key, v);
    // An absent value stays absent instead of becoming text, but a refused modifier still raises
    // for it. A key not held has already returned above.
    if (v.is_absent() && m != Mod::Refused) return v;
    switch (m) {
        case Mod::Html: return Encoder::Tiny::safe_html_encode_str(v);
        case Mod::Xml: return Value(Encoder::Tiny::safe_xml_encode_str(v.to_string()));
        case Mod::Angle: return Value(Encoder::Tiny::angle_bracket_encode(v.to_string()));
        default: throw PlainError(Carp::safe_longmess(REFUSED_MODIFIER));
    }
}

void IxHash::STORE(const Value& key, Value value) {
    std::string k = key.is_absent() ? std::string() : key.to_string();
    auto it = index_.find(k);
    if (it != index_.end()) {
        values_[it->second] = std::move(value);
        return;
    }
    // The size before the append is the new key's position. This must precede the move of k below.
    index_.emplace(k, keys_.size());
    keys_.push_back(std::move(k));
    values_.push_back(std::move(value));
}

Value IxHash::DELETE(std::string_view key) {
    auto it = index_.find(key);
    if (it == index_.end()) return Value();
    std::size_t pos = it->second;
    index_.erase(it);
    // Later positions drop by one: deleting a from a, b, c turns b from 1 to 0 and c from 2 to 1.
    // It runs before keys_ is erased because it finds the entries through the old positions.
    for (std::size_t i = pos + 1; i < keys_.size(); ++i) --index_.find(keys_[i])->second;
    Value removed = std::move(values_[pos]);
    keys_.erase(keys_.begin() + static_cast<std::ptrdiff_t>(pos));
    values_.erase(values_.begin() + static_cast<std::ptrdiff_t>(pos));
    return removed;
}

// True also for a key stored with an absent value.
bool IxHash::EXISTS(std::string_view key) const { return index_.count(key) > 0; }

Value IxHash::FIRSTKEY() {
    iter_ = 0;
    return NEXTKEY();
}

Value IxHash::NEXTKEY() {
    if (iter_ >= keys_.size()) return Value();
    // The cursor is a position, so a key appended during a walk is still reached. An empty key
    // comes back as empty text, distinct from the absent end mark.
    return Value(keys_[iter_++]);
}

void IxHash::CLEAR() {
    index_.clear();
    keys_.clear();
    values_.clear();
    iter_ = 0;
}

std::size_t IxHash::Push(std::initializer_list<Pair> pairs) {
    for (const auto& [k, v] : pairs) STORE(k, v);
    // The total held, not the number pushed: pushing a twice into an empty map returns 1.
    return keys_.size();
}

std::size_t IxHash::Push(const std::vector<Pair>& pairs) {
    for (const auto& [k, v] : pairs) STORE(k, v);
    return keys_.size();
}

const Value& IxHash::raw(std::string_view key) const noexcept {
    static const Value absent;
    auto it = index_.find(key);
    // The reference points into values_, so storing a new key, deleting or clearing can invalidate
    // it.
    return it == index_.end() ? absent : values_[it->second];
}

}  // namespace Velora
