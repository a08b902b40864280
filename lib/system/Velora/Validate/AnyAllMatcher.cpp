/*
 * Checks a nested rule and then evaluates it with the caller's test. check_rule() covers the whole
 * rule before holds() starts, so evaluation can rely on its shape, and a malformed part is refused
 * even where an earlier item would have settled the answer. Both passes recurse into items that
 * are rules themselves.
 */
#include "Velora/Validate/AnyAllMatcher.h"

#include "Velora/Exception.h"
#include "Velora/JSON.h"

namespace Velora::Validate::AnyAllMatcher {

namespace {

[[noreturn]] void refuse(std::string_view text, const Value& part) {
    throw PlainError(std::string(text) + excerpt(part));
}

void check_rule(const Value& rule, std::size_t depth);

void check_list(const Value& items, std::size_t depth) {
    for (const Value& item : items.as_list()) {
        if (item.is_string()) continue;
        if (item.is_map()) {
            // Depth grows only where an item is itself a rule; the lists under one rule share its
            // depth, and match() starts at 1.
            check_rule(item, depth + 1);
            continue;
        }
        refuse(BAD_ITEM_TEXT, item);
    }
}

void check_rule(const Value& rule, std::size_t depth) {
    // Tested before going deeper, which bounds the recursion here and, since holds() runs only on
    // a checked rule, there too.
    if (depth > MAX_DEPTH) refuse(TOO_DEEP_TEXT, rule);
    if (!rule.is_map()) refuse(NOT_A_RULE_TEXT, rule);
    const Value& items = rule.get(ITEMS_KEY);
    if (items.is_list()) return check_list(items, depth);
    if (!items.is_map()) refuse(BAD_ITEMS_TEXT, rule);
    if (items.size() == 0) refuse(EMPTY_MAP_TEXT, rule);
    for (const auto& [key, list] : items.as_map()) {
        if (key != ANY_KEY && key != ALL_KEY) refuse(BAD_KEY_TEXT, rule);
        if (!list.is_list()) refuse(NOT_A_LIST_TEXT, rule);
        check_list(list, depth);
    }
}

bool holds(const Value& rule, const ItemTest& test);

bool item_holds(const Value& item, const ItemTest& test) {
    return item.is_string() ? test(item.as_string()) : holds(item, test);
}

bool any_holds(const Value& list, const ItemTest& test) {
    for (const Value& item : list.as_list())
        if (item_holds(item, test)) return true;
    return false;
}

bool all_hold(const Value& list, const ItemTest& test) {
    for (const Value& item : list.as_list())
        if (!item_holds(item, test)) return false;
    return true;
}

bool holds(const Value& rule, const ItemTest& test) {
    const Value& items = rule.get(ITEMS_KEY);
    // In a plain list one item that holds is enough; an empty list does not hold.
    if (items.is_list()) return any_holds(items, test);
    const Value& any = items.get(ANY_KEY);
    const Value& all = items.get(ALL_KEY);
    // When both keys are present both must be met: a and b under ANY_KEY with c under ALL_KEY
    // needs c and at least one of a and b. An empty list fails under ANY_KEY but passes under
    // ALL_KEY.
    if (any.is_defined() && !any_holds(any, test)) return false;
    return all.is_absent() || all_hold(all, test);
}

// Cuts at a character boundary of UTF-8 text.
std::size_t boundary(const std::string& text, std::size_t limit) {
    while (limit > 0 && (static_cast<unsigned char>(text[limit]) & 0xC0) == 0x80) --limit;
    return limit;
}

}  // namespace

bool match(const Value& rule, const ItemTest& test) {
    check_rule(rule, 1);
    return holds(rule, test);
}

std::string excerpt(const Value& value) {
    std::string text;
    try {
        text = JSON::canonical_dump(value);
    } catch (...) {
        // A value that cannot be dumped still yields a text, so refuse() raises its own error and
        // not the dump's.
        return std::string(UNSHOWABLE);
    }
    if (text.size() <= MAX_EXCERPT_BYTES) return text;
    // The text is longer than the limit here, so boundary() can read the byte at the limit. A
    // character straddling it is dropped whole, and the cut mark comes on top of the limit.
    text.resize(boundary(text, MAX_EXCERPT_BYTES));
    return text + std::string(EXCERPT_CUT);
}

}  // namespace Velora::Validate::AnyAllMatcher
