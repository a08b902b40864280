// Velora::Validate::AnyAllMatcher: tests a rule of texts combined by "any" and "all".
//
// A rule is a map whose ITEMS_KEY member holds either
//   - a list of items, which holds when any one of them holds, or
//   - a map with ANY_KEY and/or ALL_KEY (at least one, nothing else), each a
//     list of items: the ANY_KEY list holds when one of its items does, the
//     ALL_KEY list when every one does, and the map when each given list does.
// An item is a text, handed to the caller's test, or a rule again (nested at
// most MAX_DEPTH rules deep). Any other member of a rule is ignored. The whole
// rule is checked before anything is tested, so a malformed rule is refused
// whatever the test would answer.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "Velora/Value.h"

namespace Velora::Validate::AnyAllMatcher {

inline constexpr std::string_view ITEMS_KEY = "items";
inline constexpr std::string_view ANY_KEY = "any";
inline constexpr std::string_view ALL_KEY = "all";
inline constexpr std::size_t MAX_DEPTH = 16;

using ItemTest = std::function<bool(std::string_view item)>;

// Whether the rule holds; raises a PlainError (with an excerpt of the
// offending part) for a malformed rule.
bool match(const Value& rule, const ItemTest& test);

// A short, single-line picture of a value for error texts: JSON with control
// characters escaped, cut to MAX_EXCERPT_BYTES.
inline constexpr std::size_t MAX_EXCERPT_BYTES = 200;
inline constexpr std::string_view EXCERPT_CUT = "\xE2\x80\xA6";  // …
inline constexpr std::string_view UNSHOWABLE = "(a value that cannot be shown)";
std::string excerpt(const Value& value);

// Texts of the errors (an excerpt follows each).
inline constexpr std::string_view NOT_A_RULE_TEXT = "An any/all rule must be a map with \xE2\x80\x9Citems\xE2\x80\x9D: ";
inline constexpr std::string_view BAD_ITEMS_TEXT = "The \xE2\x80\x9Citems\xE2\x80\x9D of an any/all rule must be a list or a map: ";
inline constexpr std::string_view BAD_KEY_TEXT = "An any/all \xE2\x80\x9Citems\xE2\x80\x9D map takes only \xE2\x80\x9C" "any\xE2\x80\x9D and \xE2\x80\x9C" "all\xE2\x80\x9D: ";
inline constexpr std::string_view EMPTY_MAP_TEXT = "An any/all \xE2\x80\x9Citems\xE2\x80\x9D map needs \xE2\x80\x9C" "any\xE2\x80\x9D or \xE2\x80\x9C" "all\xE2\x80\x9D: ";
inline constexpr std::string_view NOT_A_LIST_TEXT = "\xE2\x80\x9C" "any\xE2\x80\x9D and \xE2\x80\x9C" "all\xE2\x80\x9D hold lists of items: ";
inline constexpr std::string_view BAD_ITEM_TEXT = "An any/all item must be a text or a rule: ";
inline constexpr std::string_view TOO_DEEP_TEXT = "An any/all rule nests too deeply: ";

}  // namespace Velora::Validate::AnyAllMatcher
