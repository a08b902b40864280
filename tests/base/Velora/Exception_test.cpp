/*
 * Exercises how errors are built from types and templates and how they turn into text. Registering
 * a type gives it a parent and, if wanted, a template, an order for its parameters and extra
 * secret names; creating an error then fills the template or lists the parameters, and rendering
 * masks the secrets. Registrations, the localizer and the flag that turns localizing on are shared
 * by the whole process. A test that changes the localizer or that flag therefore sets it back
 * before it ends.
 */
#include "Velora/Exception.h"

#include <gtest/gtest.h>

#include "Velora/Exception/internal.h"

namespace X = Velora::Exception;
using Velora::List;
using Velora::Map;
using Velora::Value;

namespace {
// The plain types these tests make.
const bool test_types = [] {
    // Runs while statics are initialized, before any test, because several tests share these names
    // and debug builds refuse an undeclared one.
    for (const char* t : {"Tmpl", "Raw", "Traced"}) X::register_type(t, "");
    return true;
}();
}  // namespace

TEST(ExceptionFactory, TypesFormAHierarchy) {
    X::register_type("TestIO", "");
    X::register_type("TestIO::FileOpen", "TestIO", "Cannot open “[_1]”: [_2]", {"path", "error"});
    // The parameters are passed by name; the order given at registration makes path [_1] and error
    // [_2].
    auto e = X::create("TestIO::FileOpen", {{"path", "/x"}, {"error", "No such file"}});
    EXPECT_EQ(e.type(), "Velora::Exception::TestIO::FileOpen");
    EXPECT_TRUE(e.isa("TestIO::FileOpen"));
    EXPECT_TRUE(e.isa("Velora::Exception::TestIO"));
    EXPECT_TRUE(e.isa("Velora::Exception"));
    EXPECT_FALSE(e.isa("Other"));
    EXPECT_EQ(e.to_string_no_id(), "Cannot open “/x”: No such file");
    EXPECT_EQ(e.get("path").to_string(), "/x");
    // An unregistered type takes its nearest registered ancestor by name.
    X::detail::UndeclaredTypesAllowed allowed;
    // Nothing registers this name, so its ancestry has to come from the name itself: without its
    // last part it is TestIO::FileOpen, which is registered. The object above lifts the debug
    // refusal of undeclared names.
    auto child = X::create("TestIO::FileOpen::Deeper", {{"a", 1}});
    EXPECT_TRUE(child.isa("TestIO::FileOpen"));
}

TEST(ExceptionFactory, DeclaredConstantsRegisterAndUndeclaredNamesAreRefusedInDebugBuilds) {
    static constexpr X::Type parent{"TestDeclared", X::BASE_TYPE};
    static constexpr X::Type child{"TestDeclared::Child", parent.name};
    X::register_type(parent);
    X::register_type(child, "child of [_1]", {"what"});
    auto e = X::create(child, {{"what", "x"}});
    EXPECT_TRUE(e.isa(parent));
    EXPECT_EQ(e.to_string_no_id(), "child of x");
#ifndef NDEBUG
    EXPECT_THROW(X::create("TestDeclared::Misspelt", {}), Velora::PlainError);
    EXPECT_THROW(X::create_raw("TestNeverDeclared", "text"), Velora::PlainError);
#endif
}

TEST(ExceptionFactory, TemplateFormAndListArgument) {
    // [_*] stands for all arguments joined with a comma and a space, and a tilde makes the bracket
    // after it literal. With "a" and 2 the end of the text becomes "all: a, 2 [_1]".
    auto e = X::create("Tmpl", "Value [_1] and [_2]; all: [_*] ~[_1~]", {"a", 2});
    EXPECT_EQ(e.to_string_no_id(), "Value a and 2; all: a, 2 [_1]");
    // A single list argument is spread over the placeholders: x becomes [_1] and y [_2], giving
    // "y-x".
    auto l = X::create("Tmpl", "[_2]-[_1]", {Value::list({"x", "y"})});
    EXPECT_EQ(l.to_string_no_id(), "y-x");
    auto base = X::create(X::BASE_TYPE, "base [_1]", {"t"});
    EXPECT_EQ(base.type(), "Velora::Exception");
    EXPECT_EQ(base.to_string_no_id(), "base t");
}

TEST(ExceptionFactory, RawTextIsLiteralAndBaseFormKeepsMetadata) {
    auto e = X::create_raw("Raw", "literal [_1] text");
    EXPECT_EQ(e.to_string_no_id(), "literal [_1] text");
    // With a map as the second argument the first one is the text, not a type name, and the error
    // gets the base type.
    auto b = X::create_raw("failed", Map{{"extra", Value::list({2})}});
    EXPECT_EQ(b.type(), "Velora::Exception");
    EXPECT_EQ(b.to_string_no_id(), "failed");
    EXPECT_EQ(b.get("extra").at(0).to_int(), 2);
}

TEST(ExceptionFactory, GenericRenderingShowsParametersButNoSecret) {
    // The last argument names api_blob as a secret of this type; password is masked without being
    // listed.
    X::register_type("TestSecret", "", "", {}, {"api_blob"});
    auto e = X::create("TestSecret", {{"user", "root"}, {"password", "hunter2"}, {"api_blob", "k3y"}});
    std::string text = e.to_string_no_id();
    EXPECT_NE(text.find("user: root"), std::string::npos);
    EXPECT_EQ(text.find("hunter2"), std::string::npos);
    EXPECT_EQ(text.find("k3y"), std::string::npos);
    // The parameter names tie positions to keys, which is how the value filled in for [_1] is
    // known to be a token.
    X::register_type("TestSecretTmpl", "", "token [_1] for [_2]", {"token", "user"});
    EXPECT_EQ(X::create("TestSecretTmpl", {{"token", "abc"}, {"user", "u"}}).to_string_no_id(),
              std::string("token ") + std::string(X::SECRET_MASK) + " for u");
}

// Without a template (a type registered bare, or none registered) each
// parameter shows as a short excerpt, whatever its size, depth or shape; an
// error's own template whose type gives no order takes them in their order.
TEST(ExceptionFactory, RenderingWithoutATemplateIsBounded) {
    X::register_type("TestBare", "");
    Value holds_itself = Value::list({"start"});
    // The pushed element is the list itself, so a rendering that followed it without a limit would
    // not end.
    holds_itself.push(holds_itself);
    Value deep = Value::list({"bottom"});
    // Each turn wraps the value in one more list. At 100000 levels, one stack frame per level
    // could use up the stack.
    for (int i = 0; i < 100000; ++i) deep = Value::list({deep});
    Value wide = Value::list();
    for (int i = 0; i < 100000; ++i) wide.push(i);
    Value wide_map = Value::map();
    for (int i = 0; i < 100000; ++i) wide_map.set("k" + std::to_string(i), i);
    const std::string big(8 << 20, 'x');
    // The expected texts pin the limits. Text is cut at 256 bytes; in the second row the two-byte
    // letter takes bytes 256 and 257, so the cut moves back to 255 rather than split it. Nested
    // lists show four levels, and the fifth is shown as [...].
    struct Case {
        const char* name;
        Value param;
        std::string shown;  // what the text holds of it
    } cases[] = {
        {"big text", Value(big), std::string(256, 'x') + "..."},
        {"multibyte text cut", Value(std::string(255, 'a') + "\xC3\xA9" + "tail"), std::string(255, 'a') + "..."},
        {"list holding itself", holds_itself, "[start, [start, [start, [start, [...]]]]]"},
        {"deep list", deep, "[[[[[...]]]]]"},
        {"wide list", wide, "[0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, "},
        {"wide map", wide_map, "{k0: 0, k1: 1, k2: 2, "},
        {"small map", Value::map({{"a", 1}, {"password", "hunter2"}}),
         "{a: 1, password: " + std::string(X::SECRET_MASK) + "}"},
    };
    for (const auto& c : cases) {
        for (bool registered : {true, false}) {
            X::detail::UndeclaredTypesAllowed allowed;
            auto e = X::create(registered ? "TestBare" : "TestNeverRegistered::Bare", {{"p", c.param}});
            std::string text = e.to_string_no_id();
            // The longest expected excerpt is 256 bytes and three dots, 259 in all, which leaves
            // the rest for the wording around it.
            EXPECT_LT(text.size(), 400u) << c.name;
            EXPECT_NE(text.find("(p: " + c.shown), std::string::npos) << c.name << ": " << text;
            EXPECT_EQ(text.find("hunter2"), std::string::npos) << text;
            // The error's own template, filled in the parameters' order.
            Map params{{"first", c.param}, {"second", "two"}};
            auto own = X::create(registered ? "TestBare" : "TestNeverRegistered::Bare", std::move(params),
                                 "own: [_2]; [_1]");
            EXPECT_EQ(own.to_string_no_id().rfind("own: two; " + c.shown, 0), 0u)
                << c.name << ": " << own.to_string_no_id().substr(0, 400);
        }
    }
    holds_itself.as_list().pop_back();  // break the cycle so the list is freed
}

TEST(ExceptionFactory, SecretsNestedInMapsAndListsAreMaskedInEveryForm) {
    for (const char* t : {"TestNestedSecret", "TestNestedSecretArgs"}) X::register_type(t, "");
    X::register_type("TestNestedSecretTmpl", "", "request [_1]", {"request"});
    const Value nested = Value::map(
        {{"user", "root"},
         {"auth", Value::map({{"password", "hunter2"}})},
         {"entries", Value::list({Value::map({{"token", "tok-abc"}, {"name", "dash"}})})}});
    // Three ways into the text: the plain parameter listing, a registered template and a
    // positional argument. The last has no parameter name at all, so masking has to go by the keys
    // inside the value.
    const X::Error cases[] = {
        X::create("TestNestedSecret", {{"request", nested}}),
        X::create("TestNestedSecretTmpl", {{"request", nested}}),
        X::create("TestNestedSecretArgs", "request [_1]", List{nested}),
    };
    for (const auto& e : cases) {
        for (const std::string& text : {e.to_string_no_id(), e.to_en_string_no_id(), std::string(e.what())}) {
            EXPECT_EQ(text.find("hunter2"), std::string::npos) << text;
            EXPECT_EQ(text.find("tok-abc"), std::string::npos) << text;
            // The harmless neighbours must still show, so masking the whole parameter would fail
            // here.
            EXPECT_NE(text.find("root"), std::string::npos) << text;
            EXPECT_NE(text.find("dash"), std::string::npos) << text;
        }
    }
    // The error's own parameter is untouched.
    EXPECT_EQ(cases[0].get("request").get("auth").get("password").to_string(), "hunter2");
}

TEST(ExceptionFactory, SecretsUnderCommonNamesAreMaskedAtEveryDepth) {
    X::register_type("TestCommonSecret", "");
    X::register_type("TestCommonSecretTmpl", "", "request [_1]", {"request"});
    for (const char* name : {"Password", "PASSWORD", "db_password", "new_password", "root_pass", "passphrase",
                             "api_secret", "client_secret", "auth_token", "access_token", "x-api-key", "credentials"}) {
        const Value nested = Value::map({{"user", "bob"},
                                         {"inner", Value::list({Value::map({{name, "s3cr3t-value"}})})}});
        // The first error holds the secret as a parameter of its own; the others hold it in a map,
        // inside a list, inside a map.
        const X::Error cases[] = {
            X::create("TestCommonSecret", {{name, "s3cr3t-value"}, {"user", "bob"}}),
            X::create("TestCommonSecret", {{"request", nested}}),
            X::create("TestCommonSecretTmpl", {{"request", nested}}),
            X::create("TestCommonSecret", "request [_1]", List{nested}),
        };
        for (const auto& e : cases) {
            std::string text = e.to_string_no_id();
            EXPECT_EQ(text.find("s3cr3t"), std::string::npos) << name << ": " << text;
            EXPECT_NE(text.find("bob"), std::string::npos) << name << ": " << text;
        }
    }
}

TEST(ExceptionFactory, ValueHoldingItselfIsShownBounded) {
    X::register_type("TestSelfHolding", "");
    Value loop = Value::list({Value::map({{"password", "hunter2"}, {"user", "bob"}})});
    // From here the list contains itself, after a map with one secret and one harmless entry; the
    // output must show the harmless one, hide the secret and stop at some depth.
    loop.as_list().push_back(loop);
    auto named = X::create("TestSelfHolding", {{"request", loop}});
    // A single list argument stands for the arguments: [_2] is the list itself.
    auto tmpl = X::create("TestSelfHolding", "request [_1] [_2]", List{loop});
    for (const std::string& text : {named.to_string_no_id(), tmpl.to_string_no_id()}) {
        EXPECT_NE(text.find("user: bob"), std::string::npos) << text.substr(0, 200);
        EXPECT_NE(text.find("..."), std::string::npos) << text.substr(0, 200);
        EXPECT_EQ(text.find("hunter2"), std::string::npos);
    }
    loop.as_list().clear();  // the cycle, broken again
}

TEST(ExceptionFactory, GetStringWithAndWithoutId) {
    auto e = X::create_raw("Raw", "boom");
    std::string with = X::get_string(e);
    // The expected text is built from the error's own id, so the test does not depend on how ids
    // are made. A plain error has none, and both calls return just its text.
    EXPECT_EQ(with, "(XID " + e.id() + ") boom");
    EXPECT_EQ(X::get_string_no_id(e), "boom");
    EXPECT_EQ(e.get_string_no_id(), "boom");
    Velora::PlainError plain("plain text");
    EXPECT_EQ(X::get_string(plain), "plain text");
    EXPECT_EQ(X::get_string_no_id(std::make_exception_ptr(plain)), "plain text");
    try {
        // Thrown for real because current_error_string takes no argument and reads the exception
        // being handled, so it has to be called inside a catch block.
        throw e;
    } catch (...) {
        EXPECT_EQ(X::current_error_string(), "boom");
    }
}

TEST(ExceptionFactory, LocalizerHookAndFlags) {
    EXPECT_TRUE(X::LOCALIZE_STRINGS);
    EXPECT_FALSE(X::IN_EXCEPTION_CREATION);
    X::set_localizer([](std::string_view phrase, const List& args) {
        return "L:" + X::interpolate(phrase, args);
    });
    auto e = X::create("Tmpl", "hi [_1]", {"u"});
    EXPECT_EQ(e.to_locale_string_no_id(), "L:hi u");
    EXPECT_EQ(e.to_en_string_no_id(), "hi u");
    // The error already exists, yet its text changes, so the flag is consulted when the text is
    // asked for and not when the error is made.
    X::LOCALIZE_STRINGS = false;
    EXPECT_EQ(e.to_string_no_id(), "hi u");
    X::LOCALIZE_STRINGS = true;
    X::set_localizer(nullptr);
}

// Kept out of line so that it has a stack frame of its own, which the trace test looks for by
// name.
[[gnu::noinline]] X::Error exception_test_make_error() { return X::create_raw("Traced", "with trace"); }

TEST(ExceptionFactory, CreationTraceAndItsSuppressor) {
    auto e = exception_test_make_error();
    // The trace starts at the function that created the error.
    EXPECT_EQ(e.longmess().rfind("\texception_test_make_error", 0), 0u) << e.longmess();
    EXPECT_EQ(e.longmess().back(), '\n');
    {
        // Traces are off only while this object lives; the check after the block shows that they
        // come back.
        auto quiet = X::get_stack_trace_suppressor();
        EXPECT_EQ(exception_test_make_error().longmess(), "");
    }
    EXPECT_NE(exception_test_make_error().longmess(), "");
}

TEST(ExceptionFactory, LocalizerRunsAsPartOfCreationAndNeverBreaksTheMessage) {
    // Static, so that the localizer below can write to them without capturing anything.
    static bool saw_creation_flag = false;
    static std::string inner_text;
    // A localizer that itself makes and shows an error: the inner one must not
    // re-enter it (no endless recursion) and comes out plain.
    X::set_localizer([](std::string_view phrase, const List& args) {
        saw_creation_flag = X::IN_EXCEPTION_CREATION;
        inner_text = X::create("Tmpl", "inner [_1]", {"x"}).to_string_no_id();
        return "L:" + X::interpolate(phrase, args);
    });
    // The localizer runs inside this call: it sees the creation flag set, and the inner error it
    // makes comes out as "inner x", without the "L:" mark.
    auto e = X::create("Tmpl", "outer [_1]", {"y"});
    EXPECT_EQ(e.to_string_no_id(), "L:outer y");
    EXPECT_TRUE(saw_creation_flag);
    EXPECT_EQ(inner_text, "inner x");
    EXPECT_FALSE(X::IN_EXCEPTION_CREATION);
    // A localizer that raises gives way to the plain text.
    X::set_localizer([](std::string_view, const List&) -> std::string { throw Velora::PlainError("no lexicon"); });
    // The localizer's own exception must not reach the caller or replace the message; the English
    // template is filled in instead.
    EXPECT_EQ(X::create("Tmpl", "plain [_1]", {"z"}).to_string_no_id(), "plain z");
    X::set_localizer(nullptr);
}
