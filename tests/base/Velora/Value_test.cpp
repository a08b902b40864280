#include "Velora/Value.h"

#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <stdexcept>
#include <vector>
#include <type_traits>

#include "Velora/Errors/Base.h"
#include "Velora/Exception.h"

using Velora::List;
using Velora::Map;
using Velora::Value;

TEST(Value, LiteralsBecomeTheKindTheyLookLike) {
    EXPECT_TRUE(Value("text").is_string());   // a const char* is never a boolean
    EXPECT_TRUE(Value(true).is_bool());
    EXPECT_TRUE(Value(3).is_int());
    EXPECT_TRUE(Value(3u).is_int());
    EXPECT_TRUE(Value(2.5).is_double());
    EXPECT_TRUE(Value().is_absent());
    EXPECT_TRUE(Value(nullptr).is_absent());
    EXPECT_TRUE(Value(std::string("x")).is_string());
    EXPECT_TRUE(Value::list({1, "a"}).is_list());
    EXPECT_TRUE(Value::map({{"a", 1}}).is_map());
}

TEST(Value, TruthRule) {
    struct Case { Value v; bool truth; } cases[] = {
        {Value(), false}, {Value(""), false}, {Value("0"), false}, {Value(0), false},
        {Value(0.0), false}, {Value(false), false}, {Value("00"), true}, {Value("0.0"), true},
        {Value(" "), true}, {Value(1), true}, {Value(-1), true}, {Value(true), true},
        {Value::list(), true}, {Value::map(), true},
    };
    for (const auto& c : cases) EXPECT_EQ(c.v.truthy(), c.truth) << c.v.kind_name() << " " << (c.v.is_scalar() ? c.v.to_string() : "");
}

TEST(Value, TextAndNumberViews) {
    EXPECT_EQ(Value(true).to_string(), "1");
    EXPECT_EQ(Value(false).to_string(), "");
    EXPECT_EQ(Value(42).to_string(), "42");
    EXPECT_EQ(Value(0.1).to_string(), "0.1");
    EXPECT_EQ(Value(1e21).to_string(), "1e+21");
    EXPECT_EQ(Value("  12abc").to_int(), 12);
    EXPECT_EQ(Value("-3.75x").to_double(), -3.75);
    EXPECT_EQ(Value("2.9").to_int(), 2);
    EXPECT_EQ(Value("abc").to_int(), 0);
    EXPECT_EQ(Value("1e3").to_int(), 1000);
    EXPECT_EQ(Value(true).to_int(), 1);
}

TEST(Value, WrongKindRaisesTypedError) {
    try {
        (void)Value("x").as_list();
        FAIL();
    } catch (const Velora::Exception::Error& e) {
        EXPECT_TRUE(e.isa("Value::WrongKind"));
        EXPECT_EQ(e.get("found").to_string(), "string");
    }
    EXPECT_THROW((void)Value(1).as_string(), Velora::Exception::Error);
    EXPECT_THROW((void)Value::list().to_string(), Velora::Exception::Error);
}

TEST(Value, ListsAndMapsAreSharedAndCloneIsDeep) {
    Value a = Value::map({{"list", Value::list({1, 2})}});
    Value shared = a;
    Value deep = a.clone();
    a.as_map()["list"].as_list().push_back(3);
    EXPECT_EQ(shared.get("list").size(), 3u);
    EXPECT_EQ(deep.get("list").size(), 2u);
    EXPECT_FALSE(a == deep);
    EXPECT_TRUE(a == shared);
}

// A const value lends its list or map read-only; a copy (which shares them)
// or the value itself, not const, changes them.
static_assert(std::is_same_v<decltype(std::declval<const Value&>().as_list()), const List&>);
static_assert(std::is_same_v<decltype(std::declval<const Value&>().as_map()), const Map&>);
static_assert(std::is_same_v<decltype(std::declval<const Value&>().list_ptr()), const List*>);
static_assert(std::is_same_v<decltype(std::declval<const Value&>().map_ptr()), const Map*>);
static_assert(std::is_same_v<decltype(std::declval<Value&>().as_list()), List&>);
static_assert(std::is_same_v<decltype(std::declval<Value&>().as_map()), Map&>);

TEST(Map, KeepsInsertionOrderAcrossIndexThreshold) {
    Map m;
    for (int i = 40; i > 0; --i) m.set("k" + std::to_string(i), i);
    m.set("k20", "again");  // keeps its place
    ASSERT_EQ(m.size(), 40u);
    EXPECT_EQ(m.entries()[0].first, "k40");
    EXPECT_EQ(m.entries()[20].first, "k20");
    EXPECT_EQ(m.get("k20").to_string(), "again");
    EXPECT_TRUE(m.erase("k40"));
    EXPECT_FALSE(m.contains("k40"));
    EXPECT_EQ(m.get("k1").to_int(), 1);
    EXPECT_EQ(m.entries()[0].first, "k39");
    EXPECT_TRUE(m.get("missing").is_absent());
}

TEST(Value, EqualityIsDeepAndNumeric) {
    EXPECT_TRUE(Value(1) == Value(1.0));
    EXPECT_FALSE(Value(1) == Value("1"));
    EXPECT_TRUE(Value::map({{"a", 1}, {"b", 2}}) == Value::map({{"b", 2}, {"a", 1}}));
    EXPECT_TRUE(Value::list({1, "x"}) == Value::list({1, "x"}));
}

// Assignment must survive a source that lives inside the target, and a moved
// value must be left harmless.
TEST(Value, AssignmentFromInsideItselfAndMovedFromValues) {
    Value v = Value::list({Value::list({1, "two"}), "x"});
    v = v.as_list()[0];
    ASSERT_TRUE(v.is_list());
    EXPECT_EQ(v, Value::list({1, "two"}));

    Value w = Value::map({{"inner", Value::map({{"k", std::string(40, 'a')}})}});
    w = std::move(w.as_map()["inner"]);
    EXPECT_EQ(w.get("k").as_string(), std::string(40, 'a'));

    Value self = Value::list({1, 2});
    Value& alias = self;
    self = alias;
    self = std::move(alias);
    EXPECT_EQ(self, Value::list({1, 2}));

    for (Value from : {Value(std::string(30, 'z')), Value::list({1}), Value::map({{"a", 1}}), Value(2.5)}) {
        Value to(std::move(from));
        EXPECT_TRUE(from.is_absent() || from.is_double())
            << from.kind_name();
        from = Value("reused");
        EXPECT_EQ(from.as_string(), "reused");
        EXPECT_FALSE(to.is_absent());
    }
}

namespace {

// A list or map `depth` levels deep, built in code; each level holds the next
// and its own number (maps under "k" and "n"); `leaf` is the innermost value.
Value nested(int depth, bool maps, Value leaf = Value()) {
    Value v = std::move(leaf);
    for (int i = 0; i < depth; ++i) {
        if (maps) {
            Map m;
            m.append_new("k", std::move(v));
            m.append_new("n", i);
            v = Value(std::move(m));
        } else {
            v = Value(List{std::move(v), Value(i)});
        }
    }
    return v;
}

}  // namespace

// Destroying takes no stack per level: a value nested a million deep, made in
// code (the readers bound nesting, code does not), goes like a flat one.
TEST(Value, DeeplyNestedValuesAreDestroyedWithoutRecursion) {
    constexpr int depth = 1000000;
    for (bool maps : {false, true}) {
        Value shared_inner = nested(depth / 2, maps, maps ? Value::map() : Value::list());
        Value v = nested(depth - depth / 2, maps, shared_inner);  // a second owner part-way down
        v = Value();
        // The part another value still held is whole.
        const Value* p = &shared_inner;
        int levels = 0;
        while (p->size() > 0) {
            p = maps ? &p->get("k") : &p->at(0);
            ++levels;
        }
        EXPECT_EQ(levels, depth / 2) << maps;
        shared_inner = Value();
    }
}

namespace {

// The value `levels` steps down the "k" / first-element chain.
Value& down(Value& v, int levels) {
    Value* p = &v;
    for (int i = 0; i < levels; ++i) p = p->is_map() ? &p->as_map()["k"] : &p->as_list()[0];
    return *p;
}

bool raises_cycle(const std::function<void()>& f) {
    try {
        f();
    } catch (const Velora::Exception::Error& e) {
        return e.isa(Velora::Errors::VALUE_CYCLE);
    }
    return false;
}

}  // namespace

// Copying and comparing take no C stack per level: values far deeper than the
// readers allow (code builds them) copy and compare like flat ones.
TEST(Value, DeepValuesCloneAndCompareWithoutRecursion) {
    constexpr int depth = 300000;
    for (bool maps : {false, true}) {
        Value v = nested(depth, maps, Value("bottom"));
        Value copy = v.clone();
        EXPECT_TRUE(copy == v) << maps;
        // The copy is its own, down to the last level.
        down(copy, depth) = Value("changed");
        EXPECT_EQ(down(v, depth).as_string(), "bottom");
        EXPECT_FALSE(copy == v) << maps;
        EXPECT_FALSE(v == copy) << maps;
        // Two values alike but for one number at the bottom, or one level fewer.
        Value other = nested(depth, maps, Value("bottom"));
        EXPECT_TRUE(other == v);
        down(other, depth - 1) = maps ? Value::map({{"k", "bottom"}, {"n", 1}}) : Value::list({"bottom", 1});
        EXPECT_FALSE(other == v) << maps;
        EXPECT_FALSE(nested(depth - 1, maps, Value("bottom")) == v) << maps;
    }
}

// A list or map that holds itself (at once or further down) would make a copy
// or a comparison walk forever: both refuse it with a typed error. A value
// that only holds one part twice is no cycle, however deep.
TEST(Value, ValuesThatHoldThemselvesAreRefused) {
    struct Case {
        const char* name;
        std::function<Value()> make;  // a value that holds itself
    };
    const Case cases[] = {
        {"list in itself", [] {
             Value l = Value::list({1});
             l.push(l);
             return l;
         }},
        {"map in itself", [] {
             Value m = Value::map({{"a", 1}});
             m.set("self", m);
             return m;
         }},
        {"map in a list in the map", [] {
             Value m = Value::map();
             m.set("l", Value::list({m}));
             return m;
         }},
        {"cycle below a deep prefix", [] {
             Value inner = Value::list();
             inner.push(inner);
             return nested(5000, true, inner);
         }},
    };
    for (const auto& c : cases) {
        Value v = c.make();
        Value w = c.make();
        EXPECT_TRUE(raises_cycle([&] { (void)v.clone(); })) << c.name;
        EXPECT_TRUE(raises_cycle([&] { (void)(v == w); })) << c.name;
        EXPECT_TRUE(v == v) << c.name;  // the same value: equal without a walk
        // Against a finite value the walk ends at the first difference.
        EXPECT_FALSE(v == nested(3, v.is_map())) << c.name;
        // Break the cycles so that the values are freed.
        for (Value* p : {&v, &w}) {
            Value* q = p;
            while (q->is_map() && q->get("k").is_defined()) q = &q->as_map()["k"];
            if (q->is_list()) q->as_list().clear();
            else q->as_map().clear();
        }
    }
    // One part held twice, on paths deeper than the watch starts at.
    Value shared = Value::list({1, 2});
    Value twice = Value::list({shared, shared});
    for (int i = 0; i < 3000; ++i) twice = Value::list({shared, twice, shared});
    Value copy = twice.clone();
    EXPECT_TRUE(copy == twice);
    EXPECT_EQ(copy.size(), 3u);
    copy.as_list()[0].as_list().push_back(3);
    EXPECT_EQ(shared.size(), 2u);
    EXPECT_EQ(copy.as_list()[2].size(), 2u);  // each place got a copy of its own
}

// The list against std::vector as the model: random edits from every size
// (the first two elements live inside the list, later ones in a block of
// their own) give the same elements in the same order.
TEST(List, BehavesAsAVectorAcrossItsInlineAndBlockForms) {
    std::mt19937 rng(7);
    for (int round = 0; round < 300; ++round) {
        List l;
        std::vector<std::int64_t> model;
        for (int step = 0; step < 60; ++step) {
            std::int64_t x = static_cast<std::int64_t>(rng() % 1000);
            std::size_t at = model.empty() ? 0 : rng() % (model.size() + 1);
            switch (rng() % 12) {
                case 0:
                case 1: l.push_back(Value(x)); model.push_back(x); break;
                case 2: l.insert(l.begin() + at, Value(x)); model.insert(model.begin() + at, x); break;
                case 3:
                    if (at < model.size()) {
                        l.erase(l.begin() + at);
                        model.erase(model.begin() + at);
                    }
                    break;
                case 4:
                    if (!model.empty()) {
                        l.pop_back();
                        model.pop_back();
                    }
                    break;
                case 5: {
                    std::size_t n = rng() % 6;
                    l.resize(n, Value(x));
                    model.resize(n, x);
                    break;
                }
                case 6:
                    // An element of the list itself, as the list grows.
                    if (!model.empty()) {
                        l.push_back(l[at % model.size()]);
                        model.push_back(model[at % model.size()]);
                    }
                    break;
                case 7: {
                    List moved(std::move(l));
                    EXPECT_TRUE(l.empty());
                    l = std::move(moved);
                    break;
                }
                case 8: {
                    List copy(l);
                    copy.push_back(Value(-1));  // the copy is its own
                    l = copy;
                    l.pop_back();
                    break;
                }
                case 9: {
                    List other{Value(x), Value(x + 1), Value(x + 2)};
                    other.resize(rng() % 4);
                    std::vector<std::int64_t> other_model{x, x + 1, x + 2};
                    other_model.resize(other.size());
                    l.swap(other);
                    model.swap(other_model);
                    EXPECT_EQ(other.size(), other_model.size());
                    break;
                }
                case 10: {
                    std::size_t last = at + rng() % 3;
                    if (last <= model.size()) {
                        l.erase(l.begin() + at, l.begin() + last);
                        model.erase(model.begin() + at, model.begin() + last);
                    }
                    break;
                }
                case 11:
                    l.shrink_to_fit();
                    l.reserve(rng() % 8);
                    break;
            }
            ASSERT_EQ(l.size(), model.size()) << round << " " << step;
            ASSERT_GE(l.capacity(), l.size());
            for (std::size_t i = 0; i < model.size(); ++i) ASSERT_EQ(l[i].as_int(), model[i]) << round << " " << step;
        }
        l.insert(l.begin(), {Value(1), Value(2)});
        model.insert(model.begin(), {1, 2});
        l.insert(l.end(), l.begin(), l.end());  // a range out of the list itself
        std::vector<std::int64_t> again = model;
        model.insert(model.end(), again.begin(), again.end());
        ASSERT_EQ(l.size(), model.size());
        for (std::size_t i = 0; i < model.size(); ++i) ASSERT_EQ(l.at(i).as_int(), model[i]);
        EXPECT_THROW((void)l.at(model.size()), std::out_of_range);
    }
}

// Lists made by the readers' way (from a range of values moved in) are sized
// once; a list shared by values is one whatever they do to it.
TEST(List, RangesAreSizedOnceAndNodesShareTheList) {
    std::vector<Value> items;
    for (int i = 0; i < 1000; ++i) items.emplace_back(std::string(20, static_cast<char>('a' + i % 26)));
    List moved(std::make_move_iterator(items.begin()), std::make_move_iterator(items.end()));
    EXPECT_EQ(moved.size(), 1000u);
    EXPECT_EQ(moved.capacity(), 1000u);
    EXPECT_TRUE(items[0].is_absent());
    for (std::size_t n : {0u, 1u, 2u, 3u}) {
        Value v = Value(List(moved.begin(), moved.begin() + static_cast<std::ptrdiff_t>(n)));
        Value shared = v;
        shared.push(Value("more"));
        EXPECT_EQ(v.size(), n + 1);
        EXPECT_EQ(v.at(n).as_string(), "more");
        EXPECT_EQ(v.as_list().capacity() >= n + 1, true);
    }
}

// Destroying a document frees what only it held and leaves whole what other
// values still share: flat lists and maps (freed at once when they are the
// document's alone), nested ones, and texts, at every level.
TEST(Value, DestroyingADocumentLeavesItsSharedPartsWhole) {
    const std::string long_text(40, 't');  // a text with a heap buffer of its own
    std::vector<Value> kept;
    Value doc = Value::list();
    for (int i = 0; i < 2000; ++i) {
        Value pair = Value::list({i, long_text + std::to_string(i)});
        Value record = Value::map({{"name", long_text}, {"n", i}});
        Value nested = Value::map({{"pair", pair}, {"inner", Value::list({record, Value::list()})}});
        doc.push(pair);
        doc.push(record);
        doc.push(nested);
        doc.push(Value::map());
        if (i % 3 == 0) kept.push_back(pair);
        if (i % 5 == 0) kept.push_back(record);
        if (i % 7 == 0) kept.push_back(nested);
    }
    doc = Value();
    std::size_t pairs = 0, records = 0, nests = 0;
    for (const Value& v : kept) {
        if (v.is_list()) {
            ++pairs;
            EXPECT_EQ(v.size(), 2u);
            EXPECT_EQ(v.at(1).as_string(), long_text + std::to_string(v.at(0).as_int()));
        } else if (v.has("name")) {
            ++records;
            EXPECT_EQ(v.get("name").as_string(), long_text);
        } else {
            ++nests;
            const Value& inner = v.get("inner");
            ASSERT_EQ(inner.size(), 2u);
            EXPECT_EQ(inner.at(0).get("name").as_string(), long_text);
            EXPECT_EQ(v.get("pair").at(1).as_string().substr(0, 40), long_text);
        }
    }
    EXPECT_EQ(pairs, 667u);
    EXPECT_EQ(records, 400u);
    EXPECT_EQ(nests, 286u);
}
