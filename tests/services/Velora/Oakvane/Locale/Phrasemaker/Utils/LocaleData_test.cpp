#include "Velora/Oakvane/Locale/Phrasemaker/Utils/LocaleData.h"

#include <gtest/gtest.h>
#include <unicode/locdspnm.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "support/Fixtures.h"
#include "support/PhrasemakerFixture.h"

using namespace VeloraTest;
using Velora::List;
using Velora::Value;
namespace U = PM::Utils;
namespace fs = std::filesystem;

namespace {

std::shared_ptr<U::Handle> handle(const std::string& cls) {
    define_class(cls, {});
    return handle_of(cls);
}

void touch(const std::string& path, const std::string& text = "x") {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path) << text;
}

std::string icu_name(const char* display, const char* id) {
    UDisplayContext ctx[] = {UDISPCTX_STANDARD_NAMES, UDISPCTX_NO_SUBSTITUTE};
    std::unique_ptr<icu::LocaleDisplayNames> n(icu::LocaleDisplayNames::createInstance(icu::Locale(display), ctx, 2));
    icu::UnicodeString out;
    n->localeDisplayName(id, out);
    std::string s;
    out.toUTF8String(s);
    return s;
}

TEST(LocaleDataObjects, FallbacksOfGetLocalesObj) {
    auto h = handle("Test::LD::fr_zz");
    // No data for fr_zz: its first two characters.
    EXPECT_EQ(U::get_locales_obj(*h)->tag(), "fr");
    EXPECT_EQ(U::get_locales_obj(*h, "zz")->tag(), "en");
    h->fallback_locale = "de_ch";
    EXPECT_EQ(U::get_locales_obj(*h, "qq_zz")->tag(), "de_ch");
    EXPECT_EQ(U::get_locales_obj(*h, "zz")->tag(), "en");  // cached before fallback_locale was set
    // Objects are kept per tag.
    EXPECT_EQ(U::get_locales_obj(*h, "pt_br").get(), U::get_locales_obj(*h, "pt_br").get());
    EXPECT_EQ(&U::main_locales(*h), U::get_locales_obj(*h).get());
}

TEST(LocaleDataNames, LanguageNamesAndDirections) {
    auto he = handle("Test::LD::he");
    auto en = handle("Test::LD::en");
    // The handle's own tag in its own tongue; another tag by that tag's object.
    EXPECT_EQ(U::get_language_tag_name(*he), icu_name("he", "he"));
    EXPECT_EQ(U::get_language_tag_name(*en, "de"), icu_name("de", "de"));
    EXPECT_EQ(U::get_language_tag_name(*en, "de", true), "German");
    EXPECT_EQ(U::get_language_tag_name(*en, "zh_tw", true), icu_name("en", "zh_TW"));
    EXPECT_EQ(U::get_html_dir_attr(*he), "rtl");
    EXPECT_EQ(U::get_html_dir_attr(*en), "ltr");
    EXPECT_EQ(U::get_html_dir_attr(*en, "he", true), "rtl");
    EXPECT_EQ(U::get_html_dir_attr(*en, std::string("top-to-bottom")), std::nullopt);
    EXPECT_EQ(U::get_html_dir_attr(*en, std::string("sideways")), std::nullopt);
    // The database tag: given, then fallback_locale, then the handle's.
    EXPECT_EQ(U::get_language_tag_character_orientation(*he), "right-to-left");
    he->fallback_locale = "en";
    EXPECT_EQ(U::get_language_tag_character_orientation(*he), "left-to-right");
    EXPECT_EQ(U::get_locale_display_pattern(*en, "zh"), "{0}\uFF08{1}\uFF09");
    // Bracket rows.
    EXPECT_EQ(en->makethis("[get_html_dir_attr,ar,1]").to_string(), "rtl");
    EXPECT_EQ(en->makethis("[get_language_tag_name,fr,1]").to_string(), "French");
}

TEST(LocaleDataInstalled, RegistryListsLanguageClassesOnly) {
    for (const char* c : {"Test::Avail::de", "Test::Avail::fr_ca", "Test::Avail::Utils", "Test::Avail::Context",
                          "Test::Avail::de::Sub", "Test::Avail::x1"})
        define_class(c, {});
    define_class("Test::Avail", {});
    U::make_alias("Test::Avail::de", {"i_default", "en_us"}, false);  // aliases: left out
    auto h = handle_of("Test::Avail::de");
    EXPECT_EQ(U::list_available_locales(*h), (std::vector<std::string>{"de", "fr_ca", "x1"}));
    EXPECT_EQ(U::get_base_class_dir(*h), std::nullopt);
    EXPECT_TRUE(h->_base_clase_dir.has_value());

    // The names map: `en` first, then the installed tags.
    Velora::Map names = U::lang_names_hashref(*h);
    EXPECT_EQ(names.keys(), (std::vector<std::string>{"en", "de", "fr_ca", "x1"}));
    EXPECT_EQ(names.get("en").to_string(), "Englisch");
    EXPECT_EQ(names.get("fr_ca").to_string(), icu_name("de", "fr_CA"));
    EXPECT_EQ(names.get("x1").to_string(), "x1");  // no name: the tag

    U::LangNames full = U::lang_names_hashref_full(*h, {"he"});
    ASSERT_TRUE(full.native && full.orientation);
    EXPECT_EQ(full.names.get("he").to_string(), "Hebr\u00E4isch");
    EXPECT_EQ(full.native->get("he").to_string(), icu_name("he", "he"));
    EXPECT_EQ(full.orientation->get("he").to_string(), "right-to-left");

    Velora::Map native = U::lang_names_hashref_native_only(*h, {"fr"});
    EXPECT_EQ(native.get("fr").to_string(), "fran\u00E7ais");
    EXPECT_EQ(native.get("en").to_string(), "English");
    EXPECT_FALSE(U::main_locales(*h).misc.as_map().contains(U::NATIVE_ONLY_KEY));  // mode ends with the call
}

TEST(LocaleDataInstalled, LoadableTagsAnswerAsThemselves) {
    define_class("Test::Load", {});
    define_class("Test::Load::en", {});
    define_class("Test::Load::de", {});
    auto h = handle_of("Test::Load::en");
    EXPECT_TRUE(U::langtag_is_loadable(*h, "de"));
    EXPECT_FALSE(U::langtag_is_loadable(*h, "fr"));  // a fallback language would answer
    EXPECT_FALSE(U::langtag_is_loadable(*h, "!!"));
    Velora::Map m = U::loadable_lang_names_hashref(*h, {"de", "fr"});
    EXPECT_EQ(m.keys(), (std::vector<std::string>{"en", "de"}));
}

TEST(LocaleDataAssets, SearchOrderAndCaching) {
    ScratchRoot root("velora-assets");
    const std::string dir = root.path() + "/assets";
    const std::string tmpl = dir + "/%s/app.js";
    touch(dir + "/en/app.js");
    auto h = handle("Test::Assets::de_ch");
    // de_ch (no fallback-list file: the object's list de_ch, de, en): en's file.
    EXPECT_EQ(U::get_asset_file(*h, tmpl, std::string_view("/static/%s/app.js")), "/static/en/app.js");
    touch(dir + "/de/app.js");
    // Cached: the new file is not seen by this handle.
    EXPECT_EQ(U::get_asset_file(*h, tmpl, std::string_view("/static/%s/app.js")), "/static/en/app.js");
    h->delete_cache();
    EXPECT_EQ(U::get_asset_file(*h, tmpl), dir + "/de/app.js");
    // Nothing found is cached too.
    EXPECT_EQ(U::get_asset_file(*h, dir + "/%s/none.js"), std::nullopt);
    touch(dir + "/en/none.js");
    EXPECT_EQ(U::get_asset_file(*h, dir + "/%s/none.js"), std::nullopt);
    EXPECT_EQ(U::get_asset_dir(*h, dir + "/%s"), dir + "/de");
}

TEST(LocaleDataAssets, FallbackListFilesChooseTheOrder) {
    ScratchRoot root("velora-assets-order");
    const std::string lists = root.under(std::string(U::LOCALE_FALLBACK_CACHE_DIR));
    auto order = [](U::Handle& h, std::string_view tag) {
        std::vector<std::string> seen;
        U::get_asset(h, [&](const std::string& t) -> std::optional<std::string> {
            seen.push_back(t);
            return std::nullopt;
        }, tag);
        return seen;
    };
    auto h = handle("Test::Order::zh_hant_tw");
    EXPECT_EQ(order(*h, {}), (std::vector<std::string>{"zh_hant_tw", "zh_hant", "zh", "en"}));
    touch(lists + "/pt_br", "");  // empty: the simple rule
    EXPECT_EQ(order(*h, "pt_br"), (std::vector<std::string>{"pt_br", "pt", "en"}));
    touch(lists + "/en", "");
    EXPECT_EQ(order(*h, "en"), (std::vector<std::string>{"en"}));
    touch(lists + "/i_default", "");
    EXPECT_EQ(order(*h, "i_default"), (std::vector<std::string>{"i_default", "en"}));
    touch(lists + "/fr_ca", "fr_ca fr");  // non-empty: the object's list
    EXPECT_EQ(order(*h, "fr_ca"), (std::vector<std::string>{"fr_ca", "fr", "en"}));
    // Answers are kept per handle.
    fs::remove(lists + "/pt_br");
    EXPECT_EQ(U::_has_fallback_list(*h, "pt_br"), 0);
}

TEST(LocaleDataAssets, TagsAndTemplatesAreChecked) {
    ScratchRoot root("velora-assets-tags");
    auto h = handle("Test::Tags::en");
    int calls = 0;
    auto finder = [&](const std::string&) -> std::optional<std::string> {
        ++calls;
        return std::nullopt;
    };
    for (std::string bad : std::vector<std::string>{"../etc", "en_", "_", "en/x", "e n", std::string(300, 'a')}) {
        std::string err = error_of([&] { U::get_asset(*h, finder, bad); });
        EXPECT_EQ(err.rfind(std::string(U::INVALID_TAG_TEXT), 0), 0U) << bad;
        EXPECT_LE(err.size(), U::INVALID_TAG_TEXT.size() + 64);
    }
    EXPECT_EQ(calls, 0);
    EXPECT_NO_THROW(U::get_asset(*h, finder, "zz"));
    // A template is filled by the safe formatter: %n is refused, not written.
    EXPECT_THROW(U::get_asset_file(*h, root.path() + "/%s%n"), Velora::PlainError);
    EXPECT_EQ(U::get_asset_file(*h, root.path() + "/%s/%s"), std::nullopt);
}

}  // namespace
