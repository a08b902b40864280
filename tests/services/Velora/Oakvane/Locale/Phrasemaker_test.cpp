/*
 * Tests the engine beneath the formatting layer: finding a phrase, compiling it, running it, and
 * choosing a handle for a list of language tags. A lookup walks the lexicons of the handle's class
 * and its ancestors in order, compiles the text it finds, stores the compiled form back, and turns
 * to the failure setting when the walk finds nothing. Classes, their parents and their method rows
 * sit in a registry shared by name, so tests that change parents directly also clear the
 * remembered ancestry. Two kinds of handle appear: plain engines from engine_of, and handles built
 * by the test root's factory.
 */
#include "Velora/Oakvane/Locale/Phrasemaker.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "support/PhrasemakerFixture.h"
#include "support/TestSupport.h"
#include "Velora/LoadModule.h"

using namespace VeloraTest;
using Velora::List;
using Velora::Value;

namespace {

// A bare engine handle (no failure handler of the formatting methods).
PM::HandlePtr engine_of(const std::string& name) {
    register_test_root();
    auto& rec = PM::language_class(name);
    // The factory is set on the class record itself, so the handle is a plain engine even when the
    // parents would supply another type.
    rec.factory = &PM::make_blank<PM::Engine>;
    return PM::Engine::create(name);
}

// A parent's text is used just for keys that the child's own lexicon lacks.
TEST(PhrasemakerLookup, OwnLexiconBeforeParents) {
    define_class("Test::Lookup::parent", {{"k", "parent"}, {"only parent", "from parent"}});
    define_class("Test::Lookup::child", {{"k", "child"}}, {"Test::Lookup::parent"});
    auto h = engine_of("Test::Lookup::child");
    EXPECT_EQ(h->makephrase("k").to_string(), "child");
    EXPECT_EQ(h->makephrase("only parent").to_string(), "from parent");
}

// The last argument of define_class marks the lexicon as one-sided, which makes the key stand for
// its own phrase: "Hi [_1]" with Bob gives "Hi Bob". Without the mark the stored value is taken
// literally.
TEST(PhrasemakerLookup, OneSidedEmptyValueIsTheKeyItself) {
    define_class("Test::Lookup::onesided", {{"Hi [_1]", ""}}, {}, true);
    define_class("Test::Lookup::twosided", {{"Hi [_1]", ""}});
    EXPECT_EQ(engine_of("Test::Lookup::onesided")->makephrase("Hi [_1]", {"Bob"}).to_string(), "Hi Bob");
    EXPECT_EQ(engine_of("Test::Lookup::twosided")->makephrase("Hi [_1]", {"Bob"}).to_string(), "");
}

// A lexicon with _AUTO set answers for every key without the underscore lead, so the parent's
// "translated" is not reached.
TEST(PhrasemakerLookup, AutoLexiconEndsTheWalk) {
    define_class("Test::Lookup::later", {{"Bye [_1]", "translated"}});
    define_class("Test::Lookup::auto", {{"_AUTO", "1"}}, {"Test::Lookup::later"});
    auto h = engine_of("Test::Lookup::auto");
    EXPECT_EQ(h->makephrase("Bye [_1]", {"x"}).to_string(), "Bye x");
    // A key with the argument-reference lead is never auto-compiled.
    EXPECT_EQ(error_of([&] { h->makephrase("_secret"); }),
              std::string(PM::NOT_FOUND_LEAD) + "_secret" + std::string(PM::NOT_FOUND_TAIL));
}

TEST(PhrasemakerLookup, ExternalAutoOverridesTheTables) {
    define_class("Test::Lookup::extauto", {{"_AUTO", "1"}});
    auto h = engine_of("Test::Lookup::extauto");
    h->use_external_lex_cache = true;
    // "0" in the external cache turns auto mode off although the class's table says "1", so an
    // unknown key fails.
    h->_external_lex_cache["_AUTO"] = PM::LexValue::of_text("0");
    EXPECT_NE(error_of([&] { h->makephrase("Nope"); }).find(PM::NOT_FOUND_LEAD), std::string::npos);
    h->_external_lex_cache["_AUTO"] = PM::LexValue::of_text("1");
    EXPECT_EQ(h->makephrase("Yes [_1]", {"!"}).to_string(), "Yes !");
    // Compiled phrases went to the external cache, not into the table.
    EXPECT_TRUE(h->_external_lex_cache.count("Yes [_1]"));
    PM::LexValue v;
    EXPECT_FALSE(PM::language_class("Test::Lookup::extauto").table().find("Yes [_1]", v));
}

TEST(PhrasemakerLookup, CompilesOnceAndWritesBackOrToTheCache) {
    define_class("Test::Lookup::once", {{"n", "[_1] new"}});
    auto h = handle_of("Test::Lookup::once");
    h->use_external_lex_cache = false;
    int before = compile_count;
    EXPECT_EQ(h->makephrase("n", {1}).to_string(), "1 new");
    EXPECT_EQ(h->makephrase("n", {2}).to_string(), "2 new");
    EXPECT_EQ(compile_count - before, 1);
    PM::LexValue v;
    ASSERT_TRUE(PM::language_class("Test::Lookup::once").table().find("n", v));
    // The compiled phrase has replaced the text in the table, which is why the second call above
    // did not compile again.
    EXPECT_EQ(v.kind, PM::LexValue::Kind::Compiled);

    // A text without special characters never reaches the compiler.
    define_class("Test::Lookup::plain", {{"p", "just text"}});
    auto p = handle_of("Test::Lookup::plain");
    before = compile_count;
    EXPECT_EQ(p->makephrase("p").to_string(), "just text");
    EXPECT_EQ(compile_count - before, 0);
}

// A phrase that does not compile must not leave a half-made entry behind that a later call would
// take for a result.
TEST(PhrasemakerLookup, CompileErrorsCacheNothing) {
    define_class("Test::Lookup::bad", {{"b", "broken [_1"}});
    auto h = handle_of("Test::Lookup::bad");
    h->use_external_lex_cache = true;
    EXPECT_NE(error_of([&] { h->makephrase("b"); }).find(PM::UNTERMINATED_TEXT), std::string::npos);
    EXPECT_FALSE(h->_external_lex_cache.count("b"));
}

// The engine adds the key to an error raised by a method, so that the failing phrase can be found.
TEST(PhrasemakerLookup, MethodErrorsNameTheKey) {
    define_class("Test::Lookup::boom", {{"k", "x [boom]"}});
    auto h = engine_of("Test::Lookup::boom");
    EXPECT_EQ(error_of([&] { h->makephrase("k"); }), "Failed to run phrase \"k\": boom; ended.");
}

// The failure setting takes three forms: the name of the built-in automatic handler, a callable,
// and the name of another method.
TEST(PhrasemakerLookup, FailureHandlers) {
    define_class("Test::Lookup::fail", {});
    auto h = engine_of("Test::Lookup::fail");
    h->_external_lex_cache["missing"] = PM::LexValue::of_text("stale");
    h->fail_with(std::string("failure_handler_auto"));
    EXPECT_EQ(h->makephrase("[_1] is missing", {"it"}).to_string(), "it is missing");
    EXPECT_EQ(h->makephrase("plain missing").to_string(), "plain missing");
    int calls = 0;
    h->fail_with(PM::FailHandler([&](PM::Engine&, std::string_view key, const List& args) {
        ++calls;
        // Returns the key and the number of arguments, so "missing" with two arguments gives
        // "missing/2".
        return Value(std::string(key) + "/" + std::to_string(args.size()));
    }));
    // Removes the stale entry, so that it cannot answer for "missing" in place of the handler.
    h->_external_lex_cache.clear();
    EXPECT_EQ(h->makephrase("missing", {1, 2}).to_string(), "missing/2");
    EXPECT_EQ(calls, 1);
    h->fail_with(std::string("echo"));  // a method name: called with the key and the arguments
    EXPECT_EQ(h->makephrase("missing", {"a"}).to_string(), "missing|a");
}

// The deny list exists from the start, while the allow list is absent until a name is added;
// absent means that names not denied may be called.
TEST(PhrasemakerLists, DefaultDenyListAndAllowList) {
    define_class("Test::Lists::a", {});
    auto h = engine_of("Test::Lists::a");
    ASSERT_TRUE(h->blacklist);
    for (auto name : PM::DEFAULT_DENIED) EXPECT_FALSE(h->method_allowed(name)) << name;
    EXPECT_FALSE(h->method_allowed("_lex_refs"));
    EXPECT_TRUE(h->method_allowed("numf"));
    EXPECT_FALSE(h->whitelist);
    // A marker entry, to see the cache emptied. Methods are checked when a phrase is compiled, so
    // phrases compiled under the old lists must not outlive a change.
    h->_external_lex_cache["x"] = PM::LexValue::of_text("y");
    h->add_whitelist({});
    EXPECT_FALSE(h->whitelist);  // absent stays absent
    EXPECT_TRUE(h->_external_lex_cache.empty());
    h->add_whitelist({"numf"});
    EXPECT_TRUE(h->method_allowed("numf"));
    // Once an allow list exists, a name missing from it is refused even though nobody denied it.
    EXPECT_FALSE(h->method_allowed("quant"));
}

TEST(PhrasemakerLists, FixedDenyListHoldsWithoutTheField) {
    define_class("Test::Lists::reset", {});
    auto h = engine_of("Test::Lists::reset");
    h->add_blacklist({"echo"});
    // Drops the handle's own deny list. The fixed names are refused from the constant lists, so
    // phrases still cannot reach the engine's internals.
    h->blacklist.reset();
    for (auto name : PM::DEFAULT_DENIED) EXPECT_FALSE(h->method_allowed(name)) << name;
    for (auto name : PM::ENGINE_INTERNALS) EXPECT_FALSE(h->method_allowed(name)) << name;
    EXPECT_TRUE(h->method_allowed("echo"));  // the handle's own names went with the field
    // The refusal comes while compiling, before anything in the phrase has run.
    EXPECT_NE(error_of([&] { h->_compile("[makephrase,x]"); }).find("Bad method makephrase"), std::string::npos);
    EXPECT_NE(error_of([&] { h->_compile("[_compile,x]"); }).find("Bad method _compile"), std::string::npos);
}

// The check is made when rows are added: a reserved name, or one with a leading underscore, throws
// and so cannot become callable from a phrase.
TEST(PhrasemakerMethods, TableRefusesWhatPhrasesMayNeverCall) {
    for (std::string_view name : {"makephrase", "makevar", "set_context_html", "delete_cache", "_private", ""})
        EXPECT_THROW(PM::add_methods("Test::Rows", {{name, &method_echo}}), Velora::PlainError) << name;
    PM::add_methods("Test::Rows", {{"ok_row", &method_echo}});
    EXPECT_EQ(PM::find_method("Test::Rows", "ok_row"), &method_echo);
}

TEST(PhrasemakerMethods, RowsAreFoundThroughParents) {
    register_test_root();
    PM::language_class("Test::Rows::child").parents = {TEST_ROOT};
    // Parents were set directly on the record, so the remembered ancestry has to be cleared before
    // methods are looked up through it.
    PM::clear_isa_scan();
    EXPECT_EQ(PM::find_method("Test::Rows::child", "echo"), &method_echo);
    EXPECT_EQ(PM::find_method("Test::Rows::child", "numf"), PM::find_method(PM::Utils::CLASS_NAME, "numf"));
    // An override in the child's own rows wins.
    PM::add_methods("Test::Rows::child", {{"numf", &method_seven}});
    // The inherited numf was found just before, so a new row must take effect even after an
    // earlier lookup of the same name.
    EXPECT_EQ(PM::find_method("Test::Rows::child", "numf"), &method_seven);
    EXPECT_EQ(PM::find_method("Test::Rows::child", "nosuch"), nullptr);
}

TEST(PhrasemakerNumbers, EngineMethods) {
    // A class of the engine alone (the formatting methods' rows replace these).
    define_class("Test::Numbers::n", {}, {std::string(PM::CLASS_NAME)});
    auto h = engine_of("Test::Numbers::n");
    // Calls methods by name with ready-made arguments, so numbers arrive as numbers and no phrase
    // is parsed.
    auto call = [&](const char* m, List args) { return h->call_method(m, PM::MethodArgs(std::move(args))).to_string(); };
    EXPECT_EQ(call("numerate", {2, "file"}), "files");
    EXPECT_EQ(call("numerate", {1, "file"}), "file");
    // The count is compared as a number: the text "1.0" is one and takes the singular.
    EXPECT_EQ(call("numerate", {"1.0", "file", "filez"}), "file");
    EXPECT_EQ(call("numerate", {2, "child", "children", "none"}), "children");
    EXPECT_EQ(call("numerate", {2}), "");
    EXPECT_EQ(call("quant", {0, "file", "files", "no files"}), "no files");
    // Without a third form, zero uses the plural with the number in front.
    EXPECT_EQ(call("quant", {0, "file", "files"}), "0 files");
    EXPECT_EQ(call("quant", {1234, "file"}), "1,234 files");
    EXPECT_EQ(call("quant", {"1234.0"}), "1234.0");  // no forms: unchanged
    EXPECT_EQ(call("numf", {1234567}), "1,234,567");
    EXPECT_EQ(call("numf", {1.0}), "1");
    EXPECT_EQ(call("numf", {-1234.5}), "-1,234.5");
    EXPECT_EQ(call("numf", {999}), "999");
    // Ten thousand million is where numf changes to exponent form; one less, on the next line, is
    // still written out and grouped.
    EXPECT_EQ(call("numf", {10000000000.0}), "1e+10");
    EXPECT_EQ(call("numf", {9999999999.0}), "9,999,999,999");
    EXPECT_EQ(call("numf", {std::nan("")}), "NaN");
    EXPECT_EQ(call("numf", {-std::numeric_limits<double>::infinity()}), "-Inf");
    // %2$s takes the second value first. 2.25 is exactly halfway at one decimal and rounds to the
    // even digit, 2.2, which is then padded with zeros to a width of five.
    EXPECT_EQ(call("sprintf", {"%2$s/%1$05.1f", 2.25, "x"}), "x/002.2");
    // Swaps the two separators: the point now groups the digits and the comma marks the decimals.
    h->numf_comma = true;
    EXPECT_EQ(call("numf", {-1234.5}), "-1.234,5");
}

TEST(PhrasemakerHandles, CreateRunsInitOnTheClassType) {
    define_class("Test::Handles::en", {{"hello", "Hello"}});
    auto h = PM::Engine::create("Test::Handles::en");
    EXPECT_NE(dynamic_cast<CountingHandle*>(h.get()), nullptr);  // the root's factory
    EXPECT_EQ(h->class_name(), "Test::Handles::en");
    EXPECT_EQ(h->language_tag(), "en");
    // The tag is the last part of the class name in lower case with underscores turned into
    // hyphens. A part that already holds a hyphen is no valid class name and gives no tag.
    EXPECT_EQ(PM::Engine::language_tag_of("Test::Handles::en_US"), "en-us");
    EXPECT_EQ(PM::Engine::language_tag_of("Test::Handles::bad-tag"), "");
    EXPECT_EQ(h->get_encoding(), PM::DEFAULT_ENCODING);
    EXPECT_THROW(PM::Engine::create("Test::Handles::nosuch"), Velora::PlainError);
}

// Candidates are tried in stages: the tags as given, then their shorter forms, then related
// languages. A full match later in the list, such as de after fr, is therefore found in the first
// stage.
TEST(PhrasemakerHandles, GetHandleFirstAndSecondPass) {
    define_class("Test::Tags::de", {{"x", "de"}});
    define_class("Test::Tags::pt", {{"x", "pt"}});
    auto first = PM::Engine::get_handle("Test::Tags", {"fr", "de"});
    ASSERT_TRUE(first);
    EXPECT_EQ(first->class_name(), "Test::Tags::de");
    // Only the super-tag of de-AT exists: found in the second pass.
    auto second = PM::Engine::get_handle("Test::Tags", {"de-AT"});
    ASSERT_TRUE(second);
    EXPECT_EQ(second->class_name(), "Test::Tags::de");
    // Panic languages: a reader of Spanish gets Portuguese.
    auto panic = PM::Engine::get_handle("Test::Tags", {"es"});
    ASSERT_TRUE(panic);
    EXPECT_EQ(panic->class_name(), "Test::Tags::pt");
    // Unusable tags are skipped, nothing else loadable: nothing.
    EXPECT_EQ(PM::Engine::get_handle("Test::Tags", {"../de", "d/e", std::string("de\0x", 4), ".."}), nullptr);
    EXPECT_EQ(PM::Engine::get_handle("Test::NoClasses", {"fr"}), nullptr);
}

// A language class defined when its module is loaded by name.
const Velora::LoadModule::Registration loaded_class("Test::Loaded::nl", [](const List&) {
    define_class("Test::Loaded::nl", {{"x", "nl"}});
});

TEST(PhrasemakerHandles, ClassesLoadByNameOnce) {
    // Confirms that the class is not there yet, so finding it below must be the work of the
    // loader.
    EXPECT_FALSE(PM::find_class("Test::Loaded::nl"));
    auto h = PM::Engine::get_handle("Test::Loaded", {"nl"});
    ASSERT_TRUE(h);
    EXPECT_EQ(h->makephrase("x").to_string(), "nl");
    EXPECT_TRUE(PM::_try_use("Test::Loaded::nl"));
    // Neither defined nor registered, so the attempt reports false.
    EXPECT_FALSE(PM::_try_use("Test::Loaded::fy"));
}

// No class matches zz, yet a handle is found, because the fallback tags are tried after the
// caller's.
TEST(PhrasemakerHandles, FallbackTagsReachTheBaseTag) {
    define_class("Test::Fallback::en", {{"x", "en"}});
    auto h = PM::Engine::get_handle("Test::Fallback", {"zz"});
    ASSERT_TRUE(h);
    EXPECT_EQ(h->class_name(), "Test::Fallback::en");
}

TEST(PhrasemakerHandles, AmbientPreferencesWithoutTags) {
    define_class("Test::Ambient::sv", {{"x", "sv"}});
    // The environment is changed in a child process, so the settings do not leak into other tests;
    // the class name comes back as a string.
    std::string got = in_child([] {
        setenv("LANGUAGE", "", 1);
        // The region and the character set are not needed for a match: sv_SE.UTF-8 leads to the
        // class for sv.
        setenv("LC_ALL", "sv_SE.UTF-8", 1);
        auto h = PM::Engine::get_handle("Test::Ambient");
        return h ? h->class_name() : std::string("none");
    });
    EXPECT_EQ(got, "Test::Ambient::sv");
}

// Class c reaches a both directly and through b. Listing a twice would search the same lexicon
// again on each miss.
TEST(PhrasemakerHandles, LexRefsListEachClassOnce) {
    define_class("Test::Refs::a", {{"k", "a"}});
    define_class("Test::Refs::b", {{"k", "b"}}, {"Test::Refs::a"});
    define_class("Test::Refs::c", {{"k", "c"}}, {"Test::Refs::a", "Test::Refs::b"});
    const auto& refs = PM::_lex_refs("Test::Refs::c");
    // Depth first: c, a, a's ancestors, then b (whose parent a is not listed again).
    std::vector<std::shared_ptr<PM::LexiconSlot>> expected{
        PM::language_class("Test::Refs::c").lexicon, PM::language_class("Test::Refs::a").lexicon,
        PM::language_class(TEST_ROOT).lexicon, PM::language_class(PM::Utils::CLASS_NAME).lexicon,
        PM::language_class(PM::CLASS_NAME).lexicon, PM::language_class("Test::Refs::b").lexicon};
    // Compares shared pointers, so the list must hold the classes' own slots in this order; copies
    // with equal content would fail.
    EXPECT_EQ(refs, expected);
}

}  // namespace
