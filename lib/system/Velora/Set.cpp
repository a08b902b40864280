/*
 * Filters one list against others by giving every element a text key: the lists to compare with
 * fill a hash set first, then a single pass over the first list keeps or drops each element by
 * lookup. That pass is what preserves order and repeats.
 */
#include "Velora/Set.h"

#include <cstdint>
#include <string>
#include <unordered_set>

namespace Velora::Set {

namespace {

// Plain values compare by their text; a list or map by its identity.
std::string key_of(const Value& v) {
    if (v.is_scalar() || v.is_object()) return v.to_string();
    // Two separate lists with equal contents get different keys, since the address is the key; the
    // prefix keeps a list and a map apart.
    return v.is_list() ? "list@" + std::to_string(reinterpret_cast<std::uintptr_t>(v.list_ptr()))
                       : "map@" + std::to_string(reinterpret_cast<std::uintptr_t>(v.map_ptr()));
}

template <typename Lists>
List difference_of(const List& first, const Lists& others) {
    std::unordered_set<std::string> drop;
    for (const auto& l : others)
        for (const auto& v : l) drop.insert(key_of(v));
    List out;
    for (const auto& v : first)
        if (!drop.count(key_of(v))) out.push_back(v);
    return out;
}

}  // namespace

List difference(const List& first, std::initializer_list<List> others) { return difference_of(first, others); }
List difference(const List& first, const std::vector<List>& others) { return difference_of(first, others); }

List intersection(const List& first, const List& second) {
    std::unordered_set<std::string> keep;
    for (const auto& v : second) keep.insert(key_of(v));
    List out;
    for (const auto& v : first)
        if (keep.count(key_of(v))) out.push_back(v);
    return out;
}

}  // namespace Velora::Set
