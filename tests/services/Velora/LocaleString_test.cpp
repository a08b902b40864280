/*
 * Checks how a phrase with arguments is built, shown, turned into JSON, frozen to a list and
 * thawed back. A phrase is stored without being compiled, rendered on demand through a locale
 * handle, and written to JSON either as its text or, while a freeze guard is held, as a list of
 * class name, phrase and arguments that thaw accepts. The freeze mode and the kept handle belong
 * to the process, so a test that changes them has to clear them before it ends.
 */
#include "Velora/LocaleString.h"
#include "Velora/LocaleString/internal.h"
#include "Velora/Imports/internal.h"

#include <gtest/gtest.h>

#include <cerrno>

#include "Velora/Exception.h"
#include "Velora/Imports.h"
#include "Velora/Imports/internal.h"
#include "Velora/JSON.h"
#include "Velora/Locale.h"

using Velora::List;
using Velora::LocaleString;
using Velora::Value;

namespace {

// Gives the text of the PlainError that thaw raises. A thaw that succeeds yields "(no error)",
// which matches none of the expected texts; an exception of another type escapes and fails the
// calling test.
std::string thaw_error(const Value& v) {
    try {
        LocaleString::thaw(v);
    } catch (const Velora::PlainError& e) {
        return e.what();
    }
    return "(no error)";
}

}  // namespace

TEST(LocaleString, FixedTextsHaveTheirLengths) {
    EXPECT_EQ(LocaleString::EMPTY_PHRASE_ERROR.size(), 31u);
    // size() counts bytes, so a text with characters outside ASCII is longer here than its
    // character count: 45 bytes for 42 characters.
    EXPECT_EQ(LocaleString::THAW_ERROR_LEAD.size(), 45u);  // 42 characters
    EXPECT_EQ(LocaleString::THAW_ERROR_TAIL.size(), 7u);   // 4 characters
    EXPECT_EQ(LocaleString::LOCALE_UNAVAILABLE_WARNING.size(), 70u);
}

TEST(LocaleString, BuildsRendersAndLists) {
    EXPECT_THROW(LocaleString::create(""), Velora::PlainError);
    EXPECT_THROW(LocaleString::Raw::create(""), Velora::PlainError);

    auto s = LocaleString::create("Hello [_1] and [_2].", List{Value("a"), Value(2)});
    // The phrase comes first and the arguments follow in order, so two arguments give three
    // elements and l[2] is the second argument, still the number 2.
    List l = s->to_list();
    ASSERT_EQ(l.size(), 3u);
    EXPECT_EQ(l[0], Value("Hello [_1] and [_2]."));
    EXPECT_EQ(l[2], Value(2));
    EXPECT_EQ(s->to_string(), "Hello a and 2.");
    EXPECT_EQ(s->to_en_string(), "Hello a and 2.");

    auto c = s->clone_with_args(List{Value("x"), Value("y")});
    EXPECT_EQ(c->to_string(), "Hello x and y.");
    EXPECT_EQ(s->to_string(), "Hello a and 2.");

    // A phrase the bracket compiler would refuse is stored as given; only
    // showing it may fail.
    EXPECT_NO_THROW(LocaleString::create("Broken [_1"));
}

TEST(LocaleString, RawTextIsShownAsItStands) {
    for (std::string text : {"[output,strong,x]", "[_1] of [_2]", "~[tilde~]"}) {
        auto raw = LocaleString::Raw::create(text);
        // Compiled as bracket notation these texts would lose their brackets; raw text keeps them
        // in both languages and in JSON.
        EXPECT_EQ(raw->to_string(), text);
        EXPECT_EQ(raw->to_en_string(), text);
        EXPECT_EQ(Velora::JSON::Dump(Value(raw)), Velora::JSON::Dump(Value(text)));
    }
    auto raw = LocaleString::Raw::create("[_1]");
    // A copy with arguments stays raw.
    EXPECT_EQ(raw->clone_with_args(List{Value("z")})->to_string(), "[_1]");
}

TEST(LocaleString, JsonIsTextOrFrozenListUnderAGuard) {
    auto s = LocaleString::create("Item [_1]", List{Value(7)});
    Value doc = Value::map({{"t", Value(s)}});
    EXPECT_EQ(Velora::JSON::Dump(doc), R"({"t":"Item 7"})");
    {
        auto guard = LocaleString::set_json_to_freeze();
        EXPECT_EQ(Velora::JSON::Dump(doc), R"({"t":["Velora::LocaleString","Item [_1]",7]})");
        // The guard is still held here, so the dump is a list and not the text "Item 7", and the
        // loaded value can be thawed.
        Value frozen = Velora::JSON::Load(std::string_view(Velora::JSON::Dump(Value(s))));
        EXPECT_EQ(LocaleString::is_frozen(frozen), 1);
        auto back = LocaleString::thaw(frozen);
        EXPECT_EQ(back->phrase(), s->phrase());
        EXPECT_EQ(Value(back->args()), Value(s->args()));
        EXPECT_EQ(back->class_name(), LocaleString::CLASS);
    }
    EXPECT_EQ(Velora::JSON::Dump(doc), R"({"t":"Item 7"})");
}

TEST(LocaleString, NestedFreezeGuardsEndInAnyOrder) {
    auto s = LocaleString::create("x");
    EXPECT_FALSE(LocaleString::json_is_frozen());
    // Heap objects let the test choose the order in which the guards end; local variables would be
    // destroyed in reverse order of their making.
    struct Held {
        LocaleString::JSON_MODE guard = LocaleString::set_json_to_freeze();
    };
    auto* a = new Held;
    auto* b = new Held;
    delete a;  // the first one made ends first: the second still freezes
    EXPECT_TRUE(LocaleString::json_is_frozen());
    EXPECT_TRUE(s->to_json().is_list());
    delete b;
    EXPECT_FALSE(LocaleString::json_is_frozen());

    // A disarmed guard still ends its share when destroyed; one never counts twice.
    {
        auto g1 = LocaleString::set_json_to_freeze();
        auto g2 = LocaleString::set_json_to_freeze();
        (void)g1.skip();
        EXPECT_TRUE(LocaleString::json_is_frozen());
    }
    EXPECT_FALSE(LocaleString::json_is_frozen());
}

TEST(LocaleString, ThawUsesTheCalledClassNeverTheStoredName) {
    Value frozen_raw = LocaleString::Raw::create("[_1] raw")->_to_list_ref();
    EXPECT_EQ(frozen_raw.at(0), Value("Velora::LocaleString::Raw"));
    EXPECT_EQ(LocaleString::Raw::thaw(frozen_raw)->to_string(), "[_1] raw");
    EXPECT_EQ(LocaleString::Raw::thaw(frozen_raw)->class_name(), LocaleString::Raw::CLASS);
    // Thawed by the base class it is an ordinary phrase.
    EXPECT_EQ(LocaleString::thaw(frozen_raw)->class_name(), LocaleString::CLASS);
    // A stored name of a class that should render raw does not make it raw.
    Value forged = Value::list({Value("Velora::LocaleString::Raw"), Value("[_1]!"), Value("x")});
    // The argument "x" fills [_1], so the text is "x!". A raw string would have shown "[_1]!".
    EXPECT_EQ(LocaleString::thaw(forged)->to_string(), "x!");
}

TEST(LocaleString, IsFrozen) {
    // The base class accepts its own name and that of Raw, while Raw accepts just its own. A name
    // with no phrase after it is not frozen, and neither is a map or a bare text.
    struct Case {
        Value v;
        int base, raw;
    } cases[] = {
        {Value::list({Value("Velora::LocaleString"), Value("p")}), 1, 0},
        {Value::list({Value("Velora::LocaleString::Raw"), Value("p")}), 1, 1},
        {Value::list({Value("Velora::LocaleString")}), 0, 0},
        {Value::list({Value("Other"), Value("p")}), 0, 0},
        {Value::map({{"Velora::LocaleString", Value("p")}}), 0, 0},
        {Value("Velora::LocaleString"), 0, 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(LocaleString::is_frozen(c.v), c.base) << Velora::JSON::Dump(c.v);
        EXPECT_EQ(LocaleString::Raw::is_frozen(c.v), c.raw) << Velora::JSON::Dump(c.v);
    }
}

TEST(LocaleString, ThawRefusesWhatIsNoFrozenList) {
    std::string lead(LocaleString::THAW_ERROR_LEAD), tail(LocaleString::THAW_ERROR_TAIL);
    EXPECT_EQ(thaw_error(Value::map({{"a", Value(1)}})), lead + R"({"a":1})" + tail);
    EXPECT_EQ(thaw_error(Value("plain")), lead + "plain" + tail);
    // Refused like `create`: no phrase, or an empty one.
    EXPECT_EQ(thaw_error(Value::list({Value("Velora::LocaleString")})), LocaleString::EMPTY_PHRASE_ERROR);
    EXPECT_EQ(thaw_error(Value::list({Value("Velora::LocaleString"), Value("")})), LocaleString::EMPTY_PHRASE_ERROR);
    EXPECT_EQ(thaw_error(Value::list({Value("Velora::LocaleString"), Value()})), LocaleString::EMPTY_PHRASE_ERROR);
    // Nested lists are no phrase and no argument.
    EXPECT_EQ(thaw_error(Value::list({Value("c"), Value::list({Value("p")})})).rfind(lead, 0), 0u);
    EXPECT_EQ(thaw_error(Value::list({Value("c"), Value("p"), Value::list({Value(1)})})).rfind(lead, 0), 0u);

    // The value shown is bounded and its control characters escaped.
    std::string hostile = "a\nb\x1b[31m" + std::string(500, 'x');
    // The input has over 500 bytes, and the limit of 200 covers the whole message, lead and tail
    // included.
    std::string text = thaw_error(Value(hostile));
    EXPECT_LT(text.size(), 200u);
    EXPECT_EQ(text.find('\n'), std::string::npos);
    EXPECT_EQ(text.find('\x1b'), std::string::npos);
    // Each control character appears as four plain characters, so the newline becomes a backslash
    // followed by x0a.
    EXPECT_NE(text.find("a\\x0ab\\x1b[31m"), std::string::npos);
}

TEST(LocaleString, FallbackWhenNoHandleCanBeHad) {
    Velora::Imports::set_locale_factory([]() -> std::shared_ptr<Velora::Locale::Handle> {
        throw Velora::PlainError("no lexicons here");
    });
    // Both caches are emptied after the factory is replaced; a handle kept from an earlier test
    // would otherwise serve the request, and the failing factory would not be reached.
    Velora::Imports::detail::_reset_lazy_facade();
    Velora::LocaleStringDetail::_reset_locale();

    auto s = LocaleString::create("[_1] of [_2]", List{Value("one"), Value("two")});
    // EDOM is a marker value: showing a phrase must leave errno alone even when getting a handle
    // fails on the way.
    errno = EDOM;
    EXPECT_EQ(s->to_string(), "one of two");
    EXPECT_EQ(s->to_en_string(), "one of two");
    EXPECT_EQ(errno, EDOM);

    // The next call tries again and keeps the handle it gets.
    auto handle = Velora::Locale::get_non_singleton_handle({"en"});
    Velora::Imports::set_locale_factory([handle] { return handle; });
    EXPECT_EQ(s->to_string(), "one of two");
    Velora::Imports::set_locale_factory([]() -> std::shared_ptr<Velora::Locale::Handle> {
        throw Velora::PlainError("not asked again");
    });
    Velora::Imports::detail::_reset_lazy_facade();
    EXPECT_EQ(s->to_string(), "one of two");
    // Forgets the handle kept above, so that a later test in the same process does not render
    // through it.
    Velora::LocaleStringDetail::_reset_locale();
}
