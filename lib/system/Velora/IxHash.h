// Velora::IxHash: a string-keyed map that remembers the order keys were first stored.
//
// Every read of a value (FETCH) passes through the process-wide read modifier
// named by IxHash::Modify (HTML, XML or angle-bracket escaping); the stored
// value never changes. With VLVAR's "debug" entry equal to 1, modified reads
// are traced on standard error.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "Velora/Value.h"

namespace Velora {

// The request-wide flag table of the product ("debug" switches traces on).
extern Map VLVAR;

class IxHash {
public:
    using Pair = std::pair<Value, Value>;

    // The value of Modify that means no modification.
    static constexpr std::string_view NO_MODIFY = "none";
    // Values longer than this get the long-value trace.
    static constexpr std::size_t MAX_MANGLE_LEN = 64;
    // The read modifier: none, html_encode, safe_html_encode, safe_xml_encode or
    // angle_bracket_encode; html_decode and safe_html_decode are refused.
    static std::string Modify;

    static constexpr std::string_view REFUSED_MODIFIER = "IxHash: decoding modifiers are refused.";
    static constexpr std::string_view UNKNOWN_MODIFIER = "Velora::IxHash unknown modifier ";
    static constexpr std::string_view TRACE_READ = "[Velora::IxHash] modified read of the key: ";
    static constexpr std::string_view TRACE_READ_WITH = " using ";
    static constexpr std::string_view TRACE_LONG = "[Velora::IxHash] long value read for key : ";
    static constexpr std::string_view TRACE_LONG_LENGTH = " has a byte length ";
    static constexpr std::string_view TRACE_LONG_BYTES = " bytes (";
    static constexpr std::string_view TRACE_CHARS = " chars";
    static constexpr std::string_view TRACE_OVER = "[Velora::IxHash] over ";
    static constexpr std::string_view TRACE_OVER_USING = " bytes, using ";
    static constexpr std::string_view TRACE_STACK = "Call stack was:\n";

    // new / TIEHASH: empty, then the pairs stored in order.
    IxHash() = default;
    IxHash(std::initializer_list<Pair> pairs);

    // The value through the read modifier; absent for a key not held.
    Value FETCH(std::string_view key) const;
    // An absent key is the empty key; a held key keeps its place.
    void STORE(const Value& key, Value value);
    // Removes a key (later keys move up one place); its value, or absent.
    Value DELETE(std::string_view key);
    bool EXISTS(std::string_view key) const;
    // Iteration: the first key (absent when empty), then each next key, then absent.
    Value FIRSTKEY();
    Value NEXTKEY();
    void CLEAR();
    // Stores each pair in order; the number of keys held.
    std::size_t Push(std::initializer_list<Pair> pairs);
    std::size_t Push(const std::vector<Pair>& pairs);

    std::size_t size() const noexcept { return keys_.size(); }
    const std::vector<std::string>& keys() const noexcept { return keys_; }
    // The stored value, without the modifier.
    const Value& raw(std::string_view key) const noexcept;

private:
    struct KeyHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
    };
    std::unordered_map<std::string, std::size_t, KeyHash, std::equal_to<>> index_;
    std::vector<std::string> keys_;
    std::vector<Value> values_;
    std::size_t iter_ = 0;
};

}  // namespace Velora
