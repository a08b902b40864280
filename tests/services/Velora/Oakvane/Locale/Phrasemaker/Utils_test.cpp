/*
 * Exercises the handle that adds a failure handler, argument protection, caches and class aliases
 * to the phrase engine. When a key is in no lexicon, the handler consults the lookup and logging
 * hooks, then either returns the key verbatim, if it starts with an underscore, or compiles it as
 * its own phrase, and keeps the outcome for the next call. To compile it, auto mode is switched on
 * for a moment, so several tests check that _AUTO, the cache flag and the depth counter are back
 * afterwards, also after an error. Classes are found by name, so the tests use class names of
 * their own.
 */
#include "Velora/Oakvane/Locale/Phrasemaker/Utils.h"

#include <gtest/gtest.h>

#include "Velora/Oakvane/Locale/Phrasemaker/Utils/Output.h"

#include "support/PhrasemakerFixture.h"

using namespace VeloraTest;
using Velora::List;
using Velora::Value;
namespace U = PM::Utils;

namespace {

// The leading underscore marks a key that is returned as it is: "[_1]" stays in the result
// although an argument was passed.
TEST(UtilsFailureHandler, LeadKeyComesBackVerbatimAndIsRemembered) {
    define_class("Test::Fail::ext", {});
    auto h = handle_of("Test::Fail::ext");
    h->use_external_lex_cache = true;
    int looked = 0, logged = 0;
    // An empty Value means that the hook has nothing for this key, so the handler goes on to its
    // own answer.
    h->_get_key_from_lookup = [&](PM::Engine&, std::string_view, const List&) {
        ++looked;
        return Value();
    };
    h->_log_phantom_key = [&](PM::Engine&, std::string_view, const List&) { ++logged; };
    EXPECT_EQ(h->makephrase("_raw [_1]", {"x"}).to_string(), "_raw [_1]");
    EXPECT_EQ(h->makephrase("_raw [_1]", {"x"}).to_string(), "_raw [_1]");
    // Two calls but one lookup: the second call was answered from what the handler had stored.
    EXPECT_EQ(looked, 1);
    EXPECT_EQ(logged, 1);
    // A key without the lead is compiled as its own phrase.
    EXPECT_EQ(h->makephrase("Saved [_1].", {"f"}).to_string(), "Saved f.");
    EXPECT_EQ(h->makephrase("Saved [_1].", {"g"}).to_string(), "Saved g.");
    // Two different keys have failed so far, so two lookups for four calls.
    EXPECT_EQ(looked, 2);
    EXPECT_FALSE(h->_external_lex_cache.count("_AUTO"));  // absent stays absent
}

// Here the base class's table takes the results instead of the external cache, and it already has
// an _AUTO of its own. The handler must put that "0" back, not merely remove its temporary value.
TEST(UtilsFailureHandler, BaseTableAutoIsRestored) {
    auto& base = define_class("Test::FailBase", {{"_AUTO", "0"}});
    define_class("Test::FailBase::de", {}, {"Test::FailBase"});
    auto h = handle_of("Test::FailBase::de");
    // With the external cache off, results are stored in the base table, which is read directly
    // below.
    h->use_external_lex_cache = false;
    EXPECT_EQ(h->makephrase("_lead").to_string(), "_lead");
    PM::LexValue v;
    ASSERT_TRUE(base.table().find("_lead", v));
    ASSERT_EQ(v.kind, PM::LexValue::Kind::Compiled);  // stored as its own plain text
    EXPECT_TRUE(v.phrase->is_plain());
    EXPECT_EQ(v.phrase->text(), "_lead");
    EXPECT_EQ(h->makephrase("Hi [_1]", {"you"}).to_string(), "Hi you");
    ASSERT_TRUE(base.table().find("_AUTO", v));
    EXPECT_EQ(v.text, "0");
    // Also when the phrase raises.
    EXPECT_FALSE(error_of([&] { h->makephrase("x [boom]"); }).empty());
    ASSERT_TRUE(base.table().find("_AUTO", v));
    EXPECT_EQ(v.text, "0");
}

TEST(UtilsFailureHandler, LeadKeyIsNeverCompiledLater) {
    // No external cache, a writable base table that is an ancestor.
    define_class("Test::Verbatim", {});
    define_class("Test::Verbatim::de", {}, {"Test::Verbatim"});
    auto h = handle_of("Test::Verbatim::de");
    h->use_external_lex_cache = false;
    // Compiling any of these would show: the first would become "_Total: 42", and the other two
    // have unbalanced brackets and would raise.
    for (const char* key : {"_Total: [_1]", "_Bad [x", "_stray ] bracket"}) {
        // The first look goes through the failure handler; the later ones find what it stored,
        // which is where a key kept as uncompiled text would go wrong.
        for (int look = 0; look < 3; ++look) {
            // The inner check compares the text and the outer one catches a raised error, so the
            // two kinds of failure are reported apart.
            EXPECT_EQ(error_of([&] { EXPECT_EQ(h->makephrase(key, {42}).to_string(), key) << look; }), "") << key;
        }
    }
}

TEST(UtilsFailureHandler, BaseClassThatIsNoAncestor) {
    // The base class has a writable table but the handle's class does not
    // derive from it: auto mode there would never be seen by the walk.
    define_class("Test::Orphan", {});
    define_class("Test::Orphan::xx", {});
    auto h = handle_of("Test::Orphan::xx");
    h->use_external_lex_cache = false;
    int looked = 0, logged = 0;
    h->_get_key_from_lookup = [&](PM::Engine&, std::string_view, const List&) {
        ++looked;
        return Value();
    };
    h->_log_phantom_key = [&](PM::Engine&, std::string_view, const List&) { ++logged; };
    EXPECT_EQ(h->makephrase("Hello [_1]", {"x"}).to_string(), "Hello x");
    EXPECT_EQ(h->makephrase("Hello [_1]", {"y"}).to_string(), "Hello y");
    EXPECT_EQ(h->makephrase("_verbatim [_1]").to_string(), "_verbatim [_1]");
    EXPECT_EQ(h->makephrase("_verbatim [_1]").to_string(), "_verbatim [_1]");
    // Four calls with two different keys give two lookups, so the results were kept even though
    // the base table is out of the walk and the external cache is off.
    EXPECT_EQ(looked, 2);
    EXPECT_EQ(logged, 2);
    // The handler leaves no trace: the depth is back to zero, the cache flag is off again, and
    // _AUTO is in neither the external cache nor the base table.
    EXPECT_EQ(h->failure_handler_depth, 0u);
    EXPECT_FALSE(h->use_external_lex_cache);
    EXPECT_FALSE(h->_external_lex_cache.count("_AUTO"));
    PM::LexValue v;
    EXPECT_FALSE(PM::language_class("Test::Orphan").table().find("_AUTO", v));
}

TEST(UtilsFailureHandler, ExternalAutoRestoredOnErrorsToo) {
    define_class("Test::Fail::err", {});
    auto h = handle_of("Test::Fail::err");
    h->use_external_lex_cache = true;
    // A value set beforehand shows the difference between restoring _AUTO and erasing it.
    h->_external_lex_cache["_AUTO"] = PM::LexValue::of_text("0");
    EXPECT_NE(error_of([&] { h->makephrase("x [boom]"); }).find("boom"), std::string::npos);
    ASSERT_TRUE(h->_external_lex_cache.count("_AUTO"));
    EXPECT_EQ(h->_external_lex_cache["_AUTO"].text, "0");
    // A depth left above zero would be carried into the next failed lookup on this handle.
    EXPECT_EQ(h->failure_handler_depth, 0u);
}

// A string from the lookup hook is an answer even when it has no characters; an absent Value is
// not, and then the key "other [_1]" is compiled as its own phrase.
TEST(UtilsFailureHandler, LookupHookResults) {
    define_class("Test::Fail::hook", {});
    auto h = handle_of("Test::Fail::hook");
    h->use_external_lex_cache = true;
    h->_get_key_from_lookup = [](PM::Engine&, std::string_view key, const List&) {
        return key == "empty" ? Value(std::string()) : Value();
    };
    EXPECT_EQ(h->makephrase("empty").to_string(), "");
    EXPECT_EQ(h->makephrase("other [_1]", {1}).to_string(), "other 1");
}

// With its table removed the class offers no place to find or store phrases, so the external cache
// has to end the search. If the handler's retry missed again, it would call itself without end.
TEST(UtilsFailureHandler, HandleWithoutTablesDoesNotLoop) {
    auto& rec = PM::language_class("Test::Bare::xx");
    rec.parents = {TEST_ROOT};
    rec.lexicon->table.reset();
    // The parents were assigned directly on the record, so ancestry remembered from before has to
    // be forgotten.
    PM::clear_isa_scan();
    auto h = handle_of("Test::Bare::xx");
    h->use_external_lex_cache = true;
    EXPECT_EQ(h->makephrase("Only [_1]", {"me"}).to_string(), "Only me");
}

// Caller text may contain something that looks like a reference. It is rewritten before the
// compiled phrase runs and changed back in the result, so a method called in between receives the
// rewritten form.
TEST(UtilsCompileWrapper, ProtectsCallerArgumentsAndRestoresTheResult) {
    define_class("Test::Wrap::w", {{"r", "[record,_1,_2] [_1]"}, {"nbsp", "a[_NBSP]b [_1]"}});
    auto h = handle_of("Test::Wrap::w");
    List args{"see _12 and _x", 5};
    EXPECT_EQ(h->makephrase("r", args).to_string(), "ok see _12 and _x");
    ASSERT_EQ(last_received.size(), 2u);
    // The method saw the protected text, in which "_12" no longer appears, while the final result
    // above has the original characters.
    EXPECT_EQ(last_received[0].as_string(), U::protect_references("see _12 and _x"));
    EXPECT_EQ(last_received[0].as_string().find("_12"), std::string::npos);
    EXPECT_EQ(args[0].as_string(), "see _12 and _x");  // the caller's value is unchanged
    // The literal is split because b is a hexadecimal digit and would otherwise be read as part of
    // the \xA0 escape.
    EXPECT_EQ(h->makephrase("nbsp", {1}).to_string(), "a\xC2\xA0" "b 1");
    EXPECT_EQ(U::unprotect_references(U::protect_references("_1_22 x_3 _")), "_1_22 x_3 _");
}

// Protection uses the byte 1A as its marker, so the hard inputs are caller texts that already hold
// that byte or look like protected text. They must come back byte for byte.
TEST(UtilsCompileWrapper, CallerTextComesBackExactly) {
    define_class("Test::Wrap::exact", {});
    auto h = handle_of("Test::Wrap::exact");
    U::set_context(*h, "plain");
    // Texts shaped like the protected form, the marker byte alone and mixed
    // with references, through each way a phrase hands a caller text on.
    const std::string texts[] = {"_\x1A(2)\x1A\x1A",      "\x1A",      "a\x1A)\x1A b",   "_1\x1A",
                                 "_\x1A(_1)\x1A\x1A_2", "\x1A_3\x1A", "report_2024.csv", "_",
                                 "_\x1A(",                 ")\x1A\x1A",  std::string(100000, '\x1A')};
    for (const std::string& t : texts) {
        // The second argument is 1, so boolean takes its true branch and returns the caller's
        // text; join uses the text twice, which means that both copies must be restored.
        for (const char* phrase : {"[_1]", "<[_1]>", "[boolean,_2,_1,no]", "[output,strong,_1]", "[join,-,_1,_1]"}) {
            std::string expected = std::string(phrase) == "<[_1]>" ? "<" + t + ">" : t;
            if (std::string(phrase) == "[join,-,_1,_1]") expected = t + "-" + t;
            // The message shows 20 bytes at most, because one of the texts is 100000 bytes long.
            EXPECT_EQ(h->makethis(phrase, {t, 1}).to_string(), expected) << phrase << " " << t.substr(0, 20);
        }
    }
}

TEST(UtilsCompileWrapper, ReferenceRuleOfProtection) {
    // Only what the embedded-reference rule would expand is protected.
    const struct {
        // An underscore with digits counts as a reference unless a word character comes before it.
        // Letters outside ASCII count as well, so the reference after é or a Chinese character is
        // left alone, while after a no-break space or a curly quote it is protected. A stray byte
        // such as 80 also blocks it.
        std::string text;
        bool changed;
    } cases[] = {
        {"_1", true},           {"see _12.", true},      {"(_3)", true},
        {"report_2024.csv", false}, {"step_2", false},   {"__2", false},
        {"x9_2", false},        {"caf\xC3\xA9_2", false}, {"\xE6\x96\x87\xE4\xBB\xB6_2", false},
        {"\xC2\xAB\xC2\xA0_2\xC2\xA0\xC2\xBB", true}, {"\xE2\x80\x9C_2\xE2\x80\x9D", true},
        {"\x80_2", false},      {"_x", false},           {"_", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(U::protect_references(c.text) != c.text, c.changed) << c.text;
        EXPECT_EQ(U::unprotect_references(U::protect_references(c.text)), c.text);
    }
}

TEST(UtilsHandleCache, OneHandlePerClassAndSignature) {
    define_class("Test::Cache::fr", {{"x", "fr"}});
    define_class("Test::Cache::de", {{"x", "de"}});
    auto a = U::Handle::get_handle("Test::Cache", {"fr", "de"});
    auto b = U::Handle::get_handle("Test::Cache", {"fr", "de"});
    ASSERT_TRUE(a);
    EXPECT_EQ(a, b);
    // Counts how often the cached handle was handed out again, so it is 1 after the second
    // request.
    EXPECT_EQ(a->_singleton_reused, 1);
    // The order of the tags is part of the signature: the same two tags reversed select another
    // handle.
    auto c = U::Handle::get_handle("Test::Cache", {"de", "fr"});
    EXPECT_NE(a, c);
    // Asked twice, so that a failed search is also shown to give null the second time.
    EXPECT_EQ(U::Handle::get_handle("Test::Cache::none", {}), nullptr);
    EXPECT_EQ(U::Handle::get_handle("Test::Cache::none", {}), nullptr);
}

// A single "0" counts as no tags at all, so both requests end at the same cached handle.
TEST(UtilsHandleCache, NoTagsAndZeroShareTheDefaultSignature) {
    define_class("Test::Sig::en", {{"x", "en"}});
    define_class("Test::Sig::i_default", {{"x", "i"}});
    auto a = U::Handle::get_handle("Test::Sig", {"0"});
    ASSERT_TRUE(a);
    auto b = U::Handle::get_handle("Test::Sig", {});
    EXPECT_EQ(a, b);
}

// A new handle is asked for after each change, because the encoding is settled when a handle is
// set up. The language class's own iso-8859-15 wins over the base's utf-8.
TEST(UtilsInit, EncodingFromBaseThenLanguageClass) {
    auto& base = define_class("Test::Enc", {});
    auto& lang = define_class("Test::Enc::de", {}, {"Test::Enc"});
    *base.encoding = "utf-8";
    *lang.encoding = "";
    EXPECT_EQ(handle_of("Test::Enc::de")->get_encoding(), "utf-8");
    *lang.encoding = "iso-8859-15";
    EXPECT_EQ(handle_of("Test::Enc::de")->get_encoding(), "iso-8859-15");
    base.encoding->reset();
    lang.encoding->reset();
    auto h = handle_of("Test::Enc::de");
    // With no class giving an encoding the field stays unset; get_encoding supplies the default
    // without storing it.
    EXPECT_FALSE(h->encoding);
    EXPECT_EQ(h->get_encoding(), PM::DEFAULT_ENCODING);
}

TEST(UtilsMakethis, CompilesOnceAndDeleteCacheForgets) {
    define_class("Test::This::t", {});
    auto h = handle_of("Test::This::t");
    // The counter runs on across tests, so only differences from this point mean anything.
    int before = compile_count;
    EXPECT_EQ(h->makethis("Direct [_1]", {"x"}).to_string(), "Direct x");
    EXPECT_EQ(h->makethis("Direct [_1]", {"y"}).to_string(), "Direct y");
    EXPECT_EQ(h->makethis("no groups").to_string(), "no groups");
    // Three calls but two different texts. Unlike makephrase, makethis sends a text without
    // brackets to the compiler too.
    EXPECT_EQ(compile_count - before, 2);
    EXPECT_EQ(error_of([&] { h->makethis("[boom]"); }), "boom");  // not re-wrapped

    // Fills a second cache slot, to show that deleting "makethis" by name leaves the others in
    // place.
    h->cache->get_asset_file.emplace();
    auto removed = h->delete_cache("makethis");
    ASSERT_TRUE(removed && removed->makethis);
    EXPECT_TRUE(h->cache->get_asset_file);
    EXPECT_FALSE(h->cache->makethis);
    // Without a name the whole cache is handed over and the handle has none until something is
    // stored again, so the next makethis compiles anew.
    auto all = h->delete_cache();
    ASSERT_TRUE(all);
    EXPECT_TRUE(all->get_asset_file);
    EXPECT_FALSE(h->cache);
    before = compile_count;
    h->makethis("Direct [_1]", {"z"});
    EXPECT_EQ(compile_count - before, 1);
}

// The phrase runs on a handle found under the base class, not on the caller's own. That handle is
// kept in the caller's cache.
TEST(UtilsMakethis, BaseUsesTheBaseClassHandle) {
    define_class("Test::MBase", {});
    define_class("Test::MBase::en", {});
    define_class("Test::MBase::de", {}, {"Test::MBase"});
    auto h = handle_of("Test::MBase::de");
    EXPECT_EQ(h->makethis_base("Base [_1]", {1}).to_string(), "Base 1");
    ASSERT_TRUE(h->cache->makethis_base);
    EXPECT_EQ(h->cache->makethis_base->class_name(), "Test::MBase::en");

    define_class("Test::NoBase::de", {});
    auto lone = handle_of("Test::NoBase::de");
    // The fallback locale has no class under this base, so no base handle can be made and the call
    // raises.
    lone->fallback_locale = "zz";
    EXPECT_NE(error_of([&] { lone->makethis_base("x"); }).find(U::NO_BASE_HANDLE_TEXT), std::string::npos);
}

// A name of two parts is its own base, although its last part is still returned as the tag; with a
// third part, that part is the tag and is cut off to get the base.
TEST(UtilsNames, BaseClassAndTag) {
    EXPECT_EQ(U::get_language_tag("Velora::Locale"), "Locale");
    EXPECT_EQ(U::get_base_class("Velora::Locale"), "Velora::Locale");
    EXPECT_EQ(U::get_base_class("Velora::Locale::de_AT"), "Velora::Locale");
    EXPECT_EQ(U::get_language_tag("Velora::Locale::de_AT"), "de_AT");
}

// The one-sided flag, under which the key serves as the phrase, must hold through both names. "Hi
// [_1]" is first used through the alias and "Bye" first through the real class, so both orders are
// covered.
TEST(UtilsAlias, OneSidedFlagStaysWithTheLexicon) {
    define_class("Test::OneSided::fr", {{"Hi [_1]", ""}, {"Bye", ""}}, {}, true);
    U::make_alias("Test::OneSided::fr", {"fr_ca"}, false);
    // The alias is looked up first, then the class it stands for.
    EXPECT_EQ(handle_of("Test::OneSided::fr_ca")->makephrase("Hi [_1]", {"Ana"}).to_string(), "Hi Ana");
    EXPECT_EQ(handle_of("Test::OneSided::fr")->makephrase("Bye").to_string(), "Bye");
    EXPECT_EQ(handle_of("Test::OneSided::fr")->makephrase("Hi [_1]", {"Bo"}).to_string(), "Hi Bo");
    EXPECT_EQ(handle_of("Test::OneSided::fr_ca")->makephrase("Bye").to_string(), "Bye");
}

TEST(UtilsAlias, SharesStorageAndSkipsBadTags) {
    auto& ns = define_class("Test::Alias::real", {{"k", "real text"}});
    *ns.encoding = "utf-8";
    // The alias takes the place of the last part of the class name. Tags with a slash or a dot are
    // skipped without stopping the usable one.
    U::make_alias("Test::Alias::real", {"al", "b/d", "x.y"}, false);
    EXPECT_TRUE(PM::find_class("Test::Alias::al"));
    EXPECT_FALSE(PM::find_class("Test::Alias::b/d"));
    EXPECT_FALSE(PM::find_class("Test::Alias::x.y"));
    auto h = handle_of("Test::Alias::al");
    EXPECT_EQ(h->makephrase("k").to_string(), "real text");
    EXPECT_EQ(h->get_encoding(), "utf-8");
    // Later changes through either name show through the other.
    *PM::language_class("Test::Alias::al").encoding = "koi8-r";
    EXPECT_EQ(*ns.encoding, "koi8-r");
    // Replaces the table object itself. The alias still follows, because both names share the slot
    // that holds the table and not just the table that was in it.
    ns.lexicon->table = std::make_shared<PM::MapLexicon>(PM::MapLexicon{{"k", "rebound"}});
    EXPECT_EQ(handle_of("Test::Alias::al")->makephrase("k").to_string(), "rebound");
    // A class name with a character outside its set: nothing happens.
    U::make_alias("Test::Alias::re al", {"zz"}, true);
    EXPECT_FALSE(PM::find_class("Test::Alias::re al::zz"));
}

}  // namespace
