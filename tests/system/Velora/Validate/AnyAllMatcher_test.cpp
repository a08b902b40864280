// The any/all rule matcher: its shape, its bound and its error texts.
#include "Velora/Validate/AnyAllMatcher.h"

#include <gtest/gtest.h>

#include <set>

#include "Velora/Exception.h"

namespace M = Velora::Validate::AnyAllMatcher;
using Velora::Value;

namespace {
Value rule(Value items) { return Value::map({{"items", std::move(items)}}); }
// An undefined argument leaves its key out, which differs from an empty list: parts(Value(),
// Value::list()) has an "all" key and no "any".
Value parts(Value any, Value all) {
    Value m = Value::map();
    if (any.is_defined()) m.as_map().set("any", any);
    if (all.is_defined()) m.as_map().set("all", all);
    return m;
}
// Depth counts the rules, the innermost included: nested(1) is a single rule holding "a", and
// nested(3) wraps that one twice.
Value nested(std::size_t depth) {
    Value r = rule(Value::list({"a"}));
    for (std::size_t i = 1; i < depth; ++i) r = rule(Value::list({r}));
    return r;
}
}  // namespace

TEST(AnyAllMatcher, ListsAreAnyAndMapsCombineAnyWithAll) {
    std::set<std::string> yes{"a", "b"};
    int tested = 0;
    // The comma operator counts the call first and then yields the answer.
    M::ItemTest test = [&](std::string_view item) { return ++tested, yes.count(std::string(item)) > 0; };
    struct Row {
        Value rule;
        bool expected;
    };
    // An empty "any" list matches nothing, while an empty "all" list matches. With both keys both
    // parts must hold: any of x, b succeeds through b and all of a succeeds, giving true; with
    // only x under "any" the result is false although "all" holds.
    std::vector<Row> rows{
        {rule(Value::list({"x", "a"})), true},
        {rule(Value::list({"x", "y"})), false},
        {rule(Value::list()), false},
        {rule(parts(Value(), Value::list({"a", "b"}))), true},
        {rule(parts(Value(), Value::list({"a", "x"}))), false},
        {rule(parts(Value(), Value::list())), true},
        {rule(parts(Value::list({"x", "b"}), Value::list({"a"}))), true},
        {rule(parts(Value::list({"x"}), Value::list({"a"}))), false},
        {rule(Value::list({"x", rule(parts(Value(), Value::list({"a", "b"})))})), true},
        {nested(M::MAX_DEPTH), true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(M::excerpt(row.rule));
        EXPECT_EQ(M::match(row.rule, test), row.expected);
    }
    EXPECT_GT(tested, 0);
}

TEST(AnyAllMatcher, MalformedRulesAreRefusedBeforeAnythingIsTested) {
    int tested = 0;
    // Says yes to every item, so a matcher that stopped at the first match would accept a rule
    // with a bad item further on.
    M::ItemTest test = [&](std::string_view) { return ++tested, true; };
    struct Row {
        Value rule;
        std::string_view prefix;
    };
    // A map among the items is taken as a nested rule, so an empty one fails for its missing
    // items, whereas a number, a list or an undefined value is a bad item. MAX_DEPTH itself is
    // accepted in the test above; one level more is refused.
    std::vector<Row> rows{
        {Value("a"), M::NOT_A_RULE_TEXT},
        {Value::map(), M::BAD_ITEMS_TEXT},
        {rule("a"), M::BAD_ITEMS_TEXT},
        {rule(Value::map()), M::EMPTY_MAP_TEXT},
        {rule(Value::map({{"some", Value::list({"a"})}})), M::BAD_KEY_TEXT},
        {rule(parts(Value("a"), Value())), M::NOT_A_LIST_TEXT},
        // The first item would match; the bad one after it is still refused.
        {rule(Value::list({"a", 1})), M::BAD_ITEM_TEXT},
        {rule(Value::list({"a", Value::list({"b"})})), M::BAD_ITEM_TEXT},
        {rule(Value::list({"a", Value()})), M::BAD_ITEM_TEXT},
        {rule(Value::list({"a", Value::map()})), M::BAD_ITEMS_TEXT},
        {nested(M::MAX_DEPTH + 1), M::TOO_DEEP_TEXT},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.prefix);
        try {
            M::match(row.rule, test);
            ADD_FAILURE() << "accepted " << M::excerpt(row.rule);
        } catch (const Velora::PlainError& e) {
            // rfind with position 0 looks only at the start, so this is a starts-with check.
            EXPECT_EQ(std::string(e.what()).rfind(std::string(row.prefix), 0), 0u) << e.what();
        }
    }
    // Still 0 after all the rows: the whole rule is checked before the first item is tested.
    EXPECT_EQ(tested, 0);
}

TEST(AnyAllMatcher, ExcerptsAreShortSingleLinesCutAtACharacter) {
    EXPECT_EQ(M::excerpt(rule(Value::list({"a"}))), R"({"items":["a"]})");
    // Two control characters and 200 two-byte characters make 402 bytes, enough to force the cut.
    std::string text = "\x01\n";
    for (int i = 0; i < 200; ++i) text += "\xC3\xA9";  // é
    std::string shown = M::excerpt(Value(text));
    // Neither control character may appear raw, or an excerpt could break a log line.
    EXPECT_EQ(shown.find_first_of("\x01\n"), std::string::npos);
    EXPECT_LE(shown.size(), M::MAX_EXCERPT_BYTES + M::EXCERPT_CUT.size());
    EXPECT_EQ(shown.substr(shown.size() - M::EXCERPT_CUT.size()), M::EXCERPT_CUT);
    std::string body = shown.substr(0, shown.size() - M::EXCERPT_CUT.size());
    // The letter is the bytes C3 A9, so a cut in its middle would leave C3 at the end.
    EXPECT_EQ(body.back(), '\xA9');  // whole characters only
    // A list that holds itself cannot be shown, and says so.
    Value loop = Value::list();
    loop.as_list().push_back(loop);
    EXPECT_EQ(M::excerpt(loop), M::UNSHOWABLE);
    // Emptied so that the list no longer holds itself when it goes out of scope.
    loop.as_list().clear();
}
