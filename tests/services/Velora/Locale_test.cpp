/*
 * Drives locale handles from start to end: the choice of a tag, the cache of handles, phrase
 * lookup through the lexicons, output settings, dates, menus and the user's saved locale. A test
 * usually makes a scratch root, installs lexicon files, sets environment, settings or
 * configuration, and then asks for a handle, because these inputs count when a handle is made.
 * Cached handles, registered classes, environment and global defaults belong to the process, so
 * nearly every body runs in a child process. It reports by returning a string: the result to
 * compare, or an empty text for success and otherwise the reason of the failure.
 */
#include "Velora/Locale.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "Velora/Carp.h"
#include "Velora/Config/LoadVlConf.h"
#include "Velora/Exception.h"
#include "Velora/FormRequest.h"
#include "Velora/Hooks.h"
#include "Velora/Imports.h"
#include "Velora/JSON.h"
#include "Velora/LocaleString.h"
#include "Velora/Locale/Utils.h"
#include "Velora/Locale/Utils/Paths.h"
#include "Velora/Locale/Utils/User.h"
#include "Velora/Locale/internal.h"
#include "Velora/Oakvane/Locale/Phrasemaker/Utils/Layering.h"
#include "Velora/Oakvane/Locale/Phrasemaker/Utils/Output.h"
#include "Velora/VLDATA.h"
#include "support/Fixtures.h"

namespace L = Velora::Locale;
namespace U = Velora::Locale::Utils;
namespace PM = Velora::Oakvane::Locale::Phrasemaker;
using VeloraTest::CapturedLog;
using VeloraTest::in_child;
using VeloraTest::ScratchRoot;

namespace {

// An installation with the base lexicon and two installed locales.
void install_lexicons() {
    // The three tables differ so that a result shows which lexicon answered. "Hello [_1]" is in de
    // and fr but not in en, and "Only in base" is in en alone: "Hallo x" is German, "Bonjour x" is
    // French, and "Hello x" is the phrase itself.
    const std::string d = U::Paths::get_locale_database_root();
    std::filesystem::create_directories(d);
    // __VERSION is stored like a phrase, and the class made for the lexicon reports it as its
    // version, "2" for de. The fr table has none.
    PM::MapLexicon en({{"__VERSION", "1"}, {"Only in base", "Base text"}});
    PM::MapLexicon de({{"__VERSION", "2"}, {"Hello [_1]", "Hallo [_1]"}});
    PM::MapLexicon fr({{"Hello [_1]", "Bonjour [_1]"}});
    U::create_cdb(d + "/en.cdb", en);
    U::create_cdb(d + "/de.cdb", de);
    U::create_cdb(d + "/fr.cdb", fr);
}

std::string tag_of(const std::shared_ptr<L::Handle>& h) { return h ? h->language_tag() : "(none)"; }

// The settings file of `user`, read by the handle for the interface's own application.
void as_user_with_settings(const ScratchRoot& root, const std::string& user, const std::string& settings) {
    // Call this before the first handle is made, since the settings take part in choosing its tag.
    std::filesystem::create_directories(root.under("/var/velora/users"));
    VeloraTest::write_file(root.under("/var/velora/users/" + user + ".json"), settings);
    // The source hands out a reference, so the string must outlive this function; being static, it
    // can also be used by the lambda without a capture.
    static std::string app = "corvinex";
    L::set_appname_source([]() -> std::string& { return app; });
    ::setenv("REMOTE_USER", user.c_str(), 1);
}

}  // namespace

TEST(LocaleChoice, FirstRuleThatAppliesChoosesTheTag) {
    // One row holds the inputs for a single choice of tag. An unset `server_file` means that no
    // file is written, which differs from a file with empty text.
    struct Case {
        const char* name;
        std::map<std::string, std::string> env;
        std::map<std::string, std::string> vldata;
        std::map<std::string, std::string> vlconf;
        std::optional<std::string> server_file;
        const char* expected;
    };
    const std::string long_cookie = "session_locale=" + std::string(4096, 'd');
    // The rows rank the rules in pairs. The cookie beats LOCALE, LOCALE beats LANG, the
    // environment beats the configuration, and the configuration beats the server file. A rule
    // that applies ends the search even if its value is unusable: with the cookie "ja" and LOCALE
    // "de" the result is the base tag en, not de. In the same way an empty VELORA_SERVER_LOCALE
    // hides the configured de.
    const Case cases[] = {
        {"nothing at all", {}, {}, {}, {}, "en"},
        {"cookie over LOCALE", {{"HTTP_COOKIE", "a=1; session_locale=de"}}, {{"LOCALE", "fr"}}, {}, {}, "de"},
        {"LOCALE as it is", {}, {{"LOCALE", "fr"}, {"LANG", "german"}}, {}, {}, "fr"},
        {"LOCALE is not mapped", {}, {{"LOCALE", "german"}}, {}, {}, "en"},
        {"LANG is mapped", {}, {{"LANG", "german"}}, {}, {}, "de"},
        {"environment server locale", {{"VELORA_SERVER_LOCALE", "fr"}}, {}, {{"server_locale", "de"}}, {}, "fr"},
        {"environment with a space", {{"VELORA_SERVER_LOCALE", "d e"}}, {}, {{"server_locale", "de"}}, {}, "en"},
        {"empty environment decides", {{"VELORA_SERVER_LOCALE", ""}}, {}, {{"server_locale", "de"}}, {}, "en"},
        {"configuration", {}, {}, {{"server_locale", "de"}}, std::string("fr"), "de"},
        {"server file as written", {}, {}, {}, std::string("fr"), "fr"},
        // The file's text is the tag as read: a line end makes it no tag.
        {"server file with a line end", {}, {}, {}, std::string("fr\n"), "en"},
        {"server file of CR LF", {}, {}, {}, std::string("de\r\n"), "en"},
        {"server file zero", {}, {}, {}, std::string("0"), "en"},
        {"cookie climbing out", {{"HTTP_COOKIE", "session_locale=../de"}}, {}, {}, {}, "en"},
        {"cookie of 4 KiB", {{"HTTP_COOKIE", long_cookie}}, {}, {}, {}, "en"},
        {"cookie not installed", {{"HTTP_COOKIE", "session_locale=ja"}}, {{"LOCALE", "de"}}, {}, {}, "en"},
        {"cookie of a default tag", {{"HTTP_COOKIE", "session_locale=en_us"}}, {}, {}, {}, "en"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each row needs a fresh process, because the first handle and the variables set here
        // would otherwise carry over into the next row.
        EXPECT_EQ(in_child([&]() -> std::string {
                      ScratchRoot root;
                      install_lexicons();
                      for (const auto& [k, v] : c.env) ::setenv(k.c_str(), v.c_str(), 1);
                      for (const auto& [k, v] : c.vldata) Velora::VLDATA.set(k, Velora::Value(v));
                      for (const auto& [k, v] : c.vlconf) Velora::CONF.set(k, Velora::Value(v));
                      if (c.server_file) {
                          std::filesystem::create_directories(root.under("/var/velora"));
                          VeloraTest::write_file(U::Paths::get_server_locale_file(), *c.server_file);
                      }
                      CapturedLog log;
                      return tag_of(L::get_handle());
                  }),
                  c.expected);
    }
}

TEST(LocaleChoice, HandlesAreCachedPerSignature) {
    EXPECT_EQ(in_child([]() -> std::string {
                  ScratchRoot root;
                  install_lexicons();
                  auto base = L::get_handle();
                  if (&L::lh() != base.get()) return "lh is not the first handle";
                  auto us = L::get_handle({"en_us"});
                  auto idef = L::get_handle({"i_default"});
                  if (us != base || idef != base) return "default tags not the base handle";
                  // The count is of repeat requests: making the handle adds nothing, then lh(),
                  // en_us and i_default add one each, which gives 3. Another request for the base
                  // handle placed above this line changes the number.
                  if (base->_singleton_reused != 3) return "reuse count " + std::to_string(base->_singleton_reused);
                  // The order of the tags is part of the cache key, and the first one sets the
                  // class here: {"de", "fr"} is German and {"fr", "de"} is French.
                  auto de_fr = L::get_handle({"de", "fr"});
                  auto fr_de = L::get_handle({"fr", "de"});
                  if (de_fr == fr_de) return "tag order ignored";
                  if (de_fr != L::get_handle({"de", "fr"})) return "same tags, another object";
                  if (tag_of(de_fr) != "de" || tag_of(fr_de) != "fr") return "wrong classes";
                  // A non-singleton handle is an object of its own and must not be taken from the
                  // cache or put into it, even for a tag that is cached.
                  if (L::get_non_singleton_handle({"de"}) == L::get_handle({"de"})) return "non-singleton cached";
                  // Explicit tags of another style go through the legacy mapper as a whole.
                  if (tag_of(L::get_handle({"German"})) != "de") return "legacy name not mapped";
                  return "";
              }),
              "");
}

// A log sink that asks for a handle while handle preparation writes a warning
// about the server locale file (as a sink that localized what it records
// would), up to `limit` times; what it saw and what the nested requests raised.
struct ReenteringSink {
    // The sink is installed as a plain function, so its state has to be static. The tests set
    // `limit` and `through_error` in their own child process, before they install the sink.
    static inline std::vector<std::string> seen;
    static inline int reentries = 0;
    static inline int limit = 1;
    // Through the localized text of an error (the factory's localizer asks
    // for the process handle), else by asking for a handle directly.
    static inline bool through_error = true;
    // A message is recorded first, even if it triggers nothing. Only one that starts with "open "
    // and the server locale path raises `reentries`, since for others the condition stops at its
    // first half. Past `limit` the sink returns, which ends the recursion.
    static void sink(std::string_view level, std::string_view message) {
        seen.push_back(std::string(level) + ": " + std::string(message));
        if (message.rfind("open " + U::Paths::get_server_locale_file(), 0) != 0 ||
            ++reentries > limit)
            return;
        // A PlainError of the nested request stays inside the sink and is recorded with "raised:
        // ", so the outer preparation goes on and the test can count it afterwards.
        try {
            if (through_error)
                seen.push_back("localized: " +
                               Velora::Exception::create("Velora::Exception", "Lost [_1]", {"it"}).to_locale_string_no_id());
            else
                L::get_handle();
        } catch (const Velora::PlainError& e) {
            seen.push_back(std::string("raised: ") + e.what());
        }
    }
    // Counts recorded lines that begin with `lead` and also contain the guard message, so other
    // warnings, such as the one about the server locale file, are left out.
    static std::size_t count(std::string_view lead) {
        std::size_t n = 0;
        for (const auto& line : seen)
            if (line.rfind(lead, 0) == 0 && line.find(L::GUARD_MESSAGE) != std::string::npos) ++n;
        return n;
    }
};

TEST(LocaleChoice, ReentryWarnsAtDepthOneAndFailsAtDepthTwo) {
    // Depth one: an error's text is localized while the handle is prepared.
    EXPECT_EQ(in_child([]() -> std::string {
                  ScratchRoot root;
                  std::filesystem::create_directories(U::Paths::get_server_locale_file());  // a directory: a warning
                  // Has to come before the request: the sink localizes an error, and the error's
                  // text leads back to the process handle through this localizer.
                  L::install_as_localizer();
                  Velora::Hooks::set_log_sink(&ReenteringSink::sink);
                  // The request warns about the server locale file, the sink then localizes an
                  // error, and that asks for a handle while the first is still being prepared. The
                  // guard answers with one warning and raises nothing.
                  auto h = L::get_handle();
                  if (!h || ReenteringSink::reentries < 1) return "no handle, or not re-entered";
                  if (ReenteringSink::count("warn: ") != 1 || ReenteringSink::count("raised: ") != 0)
                      return "not one guard warning";
                  // Re-entry from within an error's text switches the localization of errors off,
                  // which keeps the same loop from starting again. The counter must also be back
                  // at 0, or later requests would look nested.
                  if (Velora::Exception::LOCALIZE_STRINGS) return "strings still localized";
                  return L::detail::in_real_get_handle() == 0 ? "" : "counter not restored";
              }),
              "");
    // Depth two raises the guard error; the first nesting still gets its handle.
    EXPECT_EQ(in_child([]() -> std::string {
                  ScratchRoot root;
                  std::filesystem::create_directories(U::Paths::get_server_locale_file());
                  // The sink may now nest twice. The first nested request gets the guard warning
                  // and continues, meets the file warning itself and so causes the second, which
                  // raises the guard error. Hence the counts below are one warning and one error.
                  ReenteringSink::limit = 2;
                  // The sink asks for a handle directly in this case, so no error text is involved
                  // and localization must stay switched on.
                  ReenteringSink::through_error = false;
                  Velora::Hooks::set_log_sink(&ReenteringSink::sink);
                  auto h = L::get_handle();
                  if (!h || ReenteringSink::reentries < 2) return "no handle, or not re-entered twice";
                  if (ReenteringSink::count("warn: ") != 1 || ReenteringSink::count("raised: ") != 1)
                      return "not one guard warning and one guard error";
                  if (!Velora::Exception::LOCALIZE_STRINGS) return "localization switched off outside an error";
                  return L::detail::in_real_get_handle() == 0 ? "" : "counter left raised";
              }),
              "");
}

TEST(LocaleHandle, PhrasesComeFromTheLexiconsAndFallBack) {
    EXPECT_EQ(in_child([]() -> std::string {
                  ScratchRoot root;
                  install_lexicons();
                  auto de = L::get_handle({"de"});
                  // The three phrases take the three ways of lookup: found in de, found in en
                  // after de has no entry, and found nowhere, where the phrase itself is used with
                  // its argument filled in.
                  std::string out = de->makephrase("Hello [_1]", {"Welt"}).to_string() + "|" +
                                    de->makephrase("Only in base").to_string() + "|" +
                                    de->makephrase("Nowhere [_1]", {"x"}).to_string();
                  if (out != "Hallo Welt|Base text|Nowhere x") return out;
                  if (de->makevar(Velora::List{"Hello [_1]", "Welt"}) != de->makevar("Hello [_1]", {"Welt"}))
                      return "makevar forms differ";
                  if (de->get_cdb_file_path() != U::Paths::get_locale_database_root() + "/de.cdb") return "path";
                  if (de->get_cdb_file_path(true) != U::Paths::get_locale_database_root() + "/en.cdb")
                      return "base path";
                  if (PM::find_class("Velora::Locale::de")->version != "2") return "version";
                  // Detached and attached again, the class binds its own file.
                  de->velora_detach_lexicon();
                  if (!de->velora_attach_lexicon()) return "not attached again";
                  if (de->get_cdb_file_path() != U::Paths::get_locale_database_root() + "/de.cdb") return "re-path";
                  // Drops the phrases read so far, as "Hello [_1]" was looked up above. The last
                  // phrase then has to come from the lexicon that was attached again and not from
                  // the handle's memory.
                  de->_external_lex_cache.clear();
                  return de->makephrase("Hello [_1]", {"du"}).to_string();
              }),
              "Hallo du");
}

TEST(LocaleHandle, MissingPhrasesAreRecordedWithTheLexiconChain) {
    EXPECT_EQ(in_child([]() -> std::string {
                  ScratchRoot root;
                  install_lexicons();
                  // The switch is set before the handle is made, so that the handle is prepared
                  // with the hook for missing phrases.
                  Velora::VLDATA.set("LOCALE_LOG_MISSING", Velora::Value(1));
                  CapturedLog log;
                  auto de = L::get_handle({"de"});
                  de->makephrase("Not there");
                  auto infos = log.messages("info");
                  // One record is expected, although two lexicons, de and then en, were searched
                  // without success.
                  if (infos.size() != 1) return "records: " + std::to_string(infos.size());
                  const std::string& m = infos[0];
                  const std::string head = "Phrase missing for locale de, lexicons say no: Not there ( [class: ";
                  // The ending ".cdb])" has 6 characters. The size is tested before substr,
                  // because for a shorter message size() - 6 would wrap round and substr would
                  // throw.
                  if (m.rfind(head, 0) != 0 || m.size() < 6 || m.substr(m.size() - 6) != ".cdb])") return "shape: " + m;
                  for (std::string part : {std::string("de"), std::string("Not there"), std::string("Velora::Locale::de"),
                                           U::Paths::get_locale_database_root() + "/de.cdb",
                                           U::Paths::get_locale_database_root() + "/en.cdb"})
                      if (m.find(part) == std::string::npos) return "missing " + part + " in " + m;
                  return "";
              }),
              "");
    // Without the setting: no hook.
    EXPECT_EQ(in_child([]() -> std::string {
                  ScratchRoot root;
                  CapturedLog log;
                  L::get_handle()->makephrase("Not there");
                  return log.messages("info").empty() ? "" : "recorded";
              }),
              "");
}

TEST(LocaleHandle, InitSetsContextExternalCacheAndAllowList) {
    EXPECT_EQ(in_child([]() -> std::string {
                  ScratchRoot root;
                  // In the file written next, the explicit length 39 keeps the NUL inside
                  // "sp\0rintf"; without it the string would end at that byte. "numerate" comes
                  // last with no line end, so the final line must be read as well. Of the names
                  // only numf, quant and numerate belong to the method table.
                  std::filesystem::create_directories(root.under("/var/velora"));
                  // CR LF lines, blank lines, a NUL, a 1 MiB line and names outside the method table.
                  VeloraTest::write_file(U::Paths::get_custom_whitelist_path(),
                                         std::string("numf\r\n\r\n\nquant\nno_such_method\nsp\0rintf\n", 39) +
                                             std::string(1 << 20, 'a') + "\nnumerate");
                  auto h = L::get_handle();
                  if (!h->use_external_lex_cache) return "external cache off";
                  if (!h->output_context.is_int() || h->output_context.as_int() != 0) return "not the HTML context";
                  if (!h->whitelist) return "no allow list";
                  std::set<std::string> got(h->whitelist->begin(), h->whitelist->end());
                  if (got != std::set<std::string>{"numf", "quant", "numerate"}) {
                      std::string s;
                      // Names are cut to 20 characters, since the 1 MiB line would flood the
                      // failure text if it got into the list.
                      for (const auto& n : got) s += n.substr(0, 20) + ",";
                      return "allow list: " + s;
                  }
                  return "";
              }),
              "");
    EXPECT_EQ(in_child([]() -> std::string {
                  ScratchRoot root;
                  // Set before the handle is made, because the output format helps to choose its
                  // context; "xml" leads to the plain one.
                  Velora::Carp::OUTPUT_FORMAT = "xml";
                  auto h = L::get_handle();
                  if (h->whitelist) return "allow list without a file";
                  return PM::Utils::context_is_plain(*h) ? "" : "not plain";
              }),
              "");
    EXPECT_EQ(in_child([]() -> std::string {
                  ScratchRoot root;
                  L::DEFAULT_OUTPUT_CONTEXT = "ansi";
                  auto h = L::get_handle();
                  if (h->output_velora_error(L::ERROR_START) != L::ANSI_ERROR_START) return "ansi marker";
                  if (h->output_velora_error("middle") != "") return "other position";
                  install_lexicons();
                  // An unknown context makes the request for a new handle fail, and the error
                  // names it. The tag is fr because the base handle exists already and would come
                  // from the cache without being prepared again.
                  L::DEFAULT_OUTPUT_CONTEXT = "sepia";
                  try {
                      L::get_handle({"fr"});
                      return "no error";
                  } catch (const Velora::PlainError& e) {
                      if (std::string(e.what()).find("sepia") == std::string::npos) return "error text";
                  }
                  // The failed handle is not cached: the next request makes one.
                  L::DEFAULT_OUTPUT_CONTEXT = "html";
                  auto fr = L::get_handle({"fr"});
                  if (!fr || !fr->output_context.is_int() || fr->output_context.as_int() != 0) return "no new handle";
                  // Neither the failed request nor the changed default may replace the base
                  // handle: i_default still leads to the same object.
                  return L::get_handle({"i_default"}) == h ? "" : "base handle changed";
              }),
              "");
}

TEST(LocaleHandle, OrientationAndDefaultTags) {
    EXPECT_EQ(in_child([]() -> std::string {
                  ScratchRoot root;
                  auto h = L::get_handle();
                  std::string out;
                  for (const char* t : {"he", "de", "ar", "xx"})
                      out += h->get_language_tag_character_orientation(std::string_view(t)) + ",";
                  out += std::to_string(h->is_rtl());
                  // A fallback locale set on the handle decides its direction, so is_rtl() goes
                  // from 0 to 1 with ar. The handle's own tag does not change, which is why it
                  // still counts as the default locale.
                  h->fallback_locale = "ar";
                  out += "," + std::to_string(h->is_rtl());
                  out += h->tag_is_default_locale() ? ",default" : ",not";
                  out += h->tag_is_default_locale("de") ? ",default" : ",not";
                  return out;
              }),
              "right-to-left,left-to-right,right-to-left,left-to-right,0,1,default,not");
}

TEST(LocaleHandle, RawTextAndLayeringOnReadOnlyTables) {
    EXPECT_EQ(in_child([]() -> std::string {
                  ScratchRoot root;
                  install_lexicons();
                  auto h = L::get_handle({"de"});
                  CapturedLog log;
                  // A marker value: the calls below must leave errno as they found it, even though
                  // they give no answer and one of them logs a warning.
                  errno = 4321;
                  if (PM::Utils::text(*h, "Hello [_1]").is_defined()) return "text on an external-cache handle";
                  if (log.messages("warn").size() != 1) return "no warning";
                  auto table = std::make_shared<PM::MapLexicon>();
                  // Layers cannot be added or removed while the handle uses the external cache,
                  // whether for its own tag (nullopt) or for en; each call answers with an
                  // undefined value.
                  if (PM::Utils::add_lexicon_override_hash(*h, std::nullopt, "extra", table).is_defined() ||
                      PM::Utils::add_lexicon_fallback_hash(*h, "en", "extra", table).is_defined() ||
                      PM::Utils::del_lexicon_hash(*h, std::nullopt, "extra").is_defined())
                      return "layering answered";
                  if (errno != 4321) return "errno changed";
                  if (PM::Utils::del_lexicon_hash(*h, std::nullopt, PM::Utils::NO_LAYER_NAME).is_defined())
                      return "lone name";
                  // The raw text of a table that keeps its phrases in itself.
                  h->use_external_lex_cache = false;
                  // text() gives the stored text with [_1] left in place and falls back to the
                  // key, whereas get() below fills in the arguments and adds a line end.
                  if (PM::Utils::text(*h, "Hello [_1]").to_string() != "Hallo [_1]") return "raw text";
                  if (PM::Utils::text(*h, "Nowhere").to_string() != "Nowhere") return "key itself";
                  // get() treats the key "0" as no key at all and gives an undefined value, not
                  // the text "0".
                  if (PM::Utils::get(*h, "0").is_defined()) return "get of 0";
                  if (PM::Utils::get(*h, "Hello [_1]", {"x"}).to_string() != "Hallo x\n") return "get";
                  return "";
              }),
              "");
}

TEST(LocaleHandle, BecomesTheExceptionFactorysLocalizerAndTheSharedHandle) {
    EXPECT_EQ(in_child([]() -> std::string {
                  ScratchRoot root;
                  L::install_as_localizer();
                  auto err = Velora::Exception::create("Velora::Exception", "Lost [_1]", {"it"});
                  if (err.to_locale_string_no_id().find("Lost it") == std::string::npos) return "not localized";
                  // Compares addresses: the handle given out by Imports must be the process handle
                  // itself, not a second one with the same tag.
                  if (Velora::Imports::locale().get() != &L::lh()) return "not the shared handle";
                  return "";
              }),
              "");
}

// The compared times are shown in UTC, so the results do not depend on the machine's zone. The
// epoch 1803816000 is 2027-02-28 12:00:00: 1798761600 for the start of 2027, plus 58 days of 86400
// seconds, plus 43200 seconds.
TEST(LocaleHandle, DatesNamesAndApiWrappers) {
    EXPECT_EQ(in_child([]() -> std::string {
                  ScratchRoot root;
                  install_lexicons();
                  auto h = L::get_handle();
                  // An ISO time is converted before formatting; the same instant as its epoch.
                  if (h->datetime("2027-02-28T12:00:00Z", "yyyy-MM-dd HH:mm", "UTC") !=
                      h->datetime(Velora::Value(std::int64_t{1803816000}), "yyyy-MM-dd HH:mm", "UTC"))
                      return "ISO and epoch differ";
                  if (h->datetime("2027-02-28T12:00:00+02:00", "HH:mm", "UTC") != "10:00") return "offset";
                  // A leap second is the next minute's first second.
                  if (h->datetime("9999-12-31T23:59:60Z", "yyyy-MM-dd HH:mm:ss", "UTC") != "10000-01-01 00:00:00")
                      return "leap second: " + h->datetime("9999-12-31T23:59:60Z", "yyyy-MM-dd HH:mm:ss", "UTC");
                  // 30 February has the right form but is no date, month 13 is out of range, and
                  // "yesterday" has no date form at all. Each must raise InvalidParameter and not
                  // be rolled over to a nearby day.
                  for (const char* bad : {"2027-02-30T00:00:00Z", "2027-13-01", "yesterday"}) {
                      try {
                          h->datetime(bad, {}, "UTC");
                          return std::string("accepted ") + bad;
                      } catch (const Velora::Exception::Error& e) {
                          if (!e.isa("InvalidParameter")) return std::string("wrong error for ") + bad;
                      }
                  }
                  // An unknown zone has to raise an error; showing the time in some other zone
                  // instead would give a wrong time without notice.
                  try {
                      h->datetime(Velora::Value(0), {}, "Mars/Olympus_Mons");
                      return "unknown zone shown";
                  } catch (const Velora::PlainError&) {
                  }
                  if (L::Handle::current_year().size() != 4) return "year";

                  // Private locales are named by their configuration file; other tags by the locale data.
                  std::filesystem::create_directories(U::Paths::get_i_locales_config_path());
                  // The content is JSON, which a YAML reader accepts too. The name in it serves
                  // i_lab, while "i_../x" gives an empty name, because a tag with path characters
                  // must not lead out of this directory.
                  VeloraTest::write_file(U::Paths::get_i_locales_config_path() + "/i_lab.yaml",
                                         "{\"display_name\": \"Lab English\"}");
                  if (h->get_locale_name_or_nothing("i_lab") != "Lab English") return "private name";
                  if (h->get_locale_name_or_nothing("i_../x")) return "private name of a path";
                  if (h->get_locale_name("i_none") != "i_none") return "tag for no name";
                  if (h->get_locale_name("de") == "de" || h->get_locale_name("de").empty()) return "no name of de";
                  // A refused tag names nothing (not the handle's own language); no tag is the handle's.
                  for (const char* refused : {"../de", "de/x", "d e"})
                      if (!h->api2_get_locale_name(Velora::Value(refused)).has("name") ||
                          h->api2_get_locale_name(Velora::Value(refused)).get("name").is_defined())
                          return std::string("api2 name of ") + refused;
                  if (h->api2_get_locale_name(Velora::Value()).get("name").to_string() != "English") return "api2 own";
                  if (h->api2_get_locale_name(Velora::Value("de")).get("name").to_string() == "de") return "api2 de";
                  if (h->api2_get_encoding().get("encoding").to_string().empty()) return "encoding";
                  if (!L::api2("numf") || L::api2("makephrase")) return "api table";
                  for (const auto& rec : h->get_locales()) {
                      std::string tag = rec.get("locale").to_string();
                      std::string dir = rec.get("direction").to_string();
                      // Arabic and Hebrew are the right-to-left tags expected in this list; a
                      // further right-to-left locale would have to be named here too.
                      if (dir != (tag == "ar" || tag == "he" ? "rtl" : "ltr")) return "direction of " + tag;
                  }
                  return "";
              }),
              "");
}

TEST(LocaleHandle, LocalizedScriptPaths) {
    EXPECT_EQ(in_child([]() -> std::string {
                  ScratchRoot root;
                  install_lexicons();
                  const std::string d = root.under("/scripts");
                  std::filesystem::create_directories(d);
                  for (const char* f : {"/app.js", "/app-de.js", "/only-en.js", "/only-en-en.js"})
                      VeloraTest::write_file(d + f, "x");
                  // With the scripts directory as working directory, the relative "app.js" does
                  // name an existing file. Its row therefore gets nothing for want of a directory
                  // in the path and not because the file is absent.
                  if (::chdir(d.c_str()) != 0) return "chdir";
                  auto de = L::get_handle({"de"});
                  using Opt = std::optional<std::string>;
                  // `want` is the answer for de. Without a variant the tag goes before the
                  // extension, so app.js gives app-de.js, and only-en.js, which has no de file,
                  // gives only-en-en.js. With a variant the answer is built from that text, by
                  // adding the tag or by replacing its one %s, though no file is made under /out.
                  // Paths with "..", a control character, a NUL or another percent sign get
                  // nothing.
                  struct Case {
                      std::optional<std::string> path, variant;
                      Opt want;
                  } cases[] = {
                      {d + "/app.js", std::nullopt, d + "/app-de.js"},
                      {d + "/only-en.js", std::nullopt, d + "/only-en-en.js"},  // the fallback tag's file
                      {d + "/app.js", std::string("/out/app.js"), std::string("/out/app-de.js")},
                      {d + "/app.js", std::string("/out/app-%s.min.js"), std::string("/out/app-de.min.js")},
                      {d + "/none.js", std::nullopt, std::nullopt},
                      {d + "/app.css", std::nullopt, std::nullopt},
                      {std::nullopt, std::nullopt, std::nullopt},
                      {std::string("app.js"), std::nullopt, std::nullopt},  // an answer without a directory
                      {d + "/../scripts/app.js", std::nullopt, std::nullopt},
                      {d + "/app.js", std::string("/out/../app.js"), std::nullopt},
                      {d + "/a\npp.js", std::nullopt, std::nullopt},
                      {d + std::string("/a\0pp.js", 8), std::nullopt, std::nullopt},
                      {d + "/a%dpp.js", std::nullopt, std::nullopt},
                      {d + "/app.js", std::string("/out/%s%s.js"), std::nullopt},
                  };
                  for (const auto& c : cases) {
                      // The optionals are compared whole, so an empty text in place of nothing
                      // also counts as a difference.
                      Opt got = de->velora_get_lex_path(c.path, c.variant);
                      if (got != c.want)
                          return c.path.value_or("(unset)") + " " + c.variant.value_or("") + " -> " +
                                 got.value_or("(nothing)");
                  }
                  return "";
              }),
              "");
}

TEST(LocaleHandle, OlderApiPhraseFunction) {
    EXPECT_EQ(in_child([]() -> std::string {
                  ScratchRoot root;
                  install_lexicons();
                  Velora::Map t = L::api1();
                  Velora::Value rec = t.get("makephrase");
                  if (t.size() != 1 || rec.get("function").to_string() != "_api1_makephrase" ||
                      rec.get("internal").to_string() != "1" || rec.get("legacy_function").to_string() != "2" ||
                      rec.get("modify").to_string().size() != 7)
                      return "table";
                  auto de = L::get_handle({"de"});
                  // The keys cover a phrase of de, one of the base lexicon and one found nowhere,
                  // so the older function has to agree with makephrase() in all three ways of
                  // lookup.
                  for (const char* key : {"Hello [_1]", "Only in base", "Nowhere [_1]"})
                      if (de->_api1_makephrase(key, {"Welt"}) != de->makephrase(key, {"Welt"}))
                          return std::string("differs for ") + key;
                  return de->_api1_makephrase("Hello [_1]", {"Welt"}).to_string();
              }),
              "Hallo Welt");
}

TEST(LocaleHandle, DeferredStringsRenderInTheUsersAndTheBaseLanguage) {
    EXPECT_EQ(in_child([]() -> std::string {
                  ScratchRoot root;
                  install_lexicons();
                  ::setenv("HTTP_COOKIE", "session_locale=de", 1);
                  // The string is made without a language. to_string() uses the handle chosen by
                  // the cookie, de, and to_en_string() the base one, where the phrase has no entry
                  // and is shown as itself.
                  auto s = Velora::LocaleString::create("Hello [_1]", Velora::List{Velora::Value("x")});
                  return s->to_string() + "|" + s->to_en_string();
              }),
              "Hallo x|Hello x");
}

TEST(LocaleHandle, UserLocaleIsSavedOnlyForKnownTags) {
    EXPECT_EQ(in_child([]() -> std::string {
                  ScratchRoot root;
                  install_lexicons();
                  ::setenv("REMOTE_USER", "alice", 1);
                  auto h = L::get_handle();
                  for (const char* bad : {"", "xx", "../de"}) {
                      try {
                          h->set_user_locale(std::string_view(bad));
                          return std::string("saved ") + bad;
                      } catch (const Velora::Exception::Error& e) {
                          if (!e.isa("Input")) return "wrong error type";
                      }
                  }
                  // Success is reported as 1, and two settings are written from the one tag:
                  // LOCALE holds de and LANG the older name german.
                  if (h->set_user_locale("de") != 1) return "not saved";
                  auto saved = U::User::load("alice");
                  if (saved.get("LOCALE").to_string() != "de" || saved.get("LANG").to_string() != "german")
                      return "stored " + saved.get("LOCALE").to_string();
                  if (U::User::get_user_locale("alice") != "de") return "user locale";
                  // The output function form of the error marker.
                  Velora::Value v = h->makethis("[output,velora_error,start]x[output,velora_error,end]");
                  return v.to_string() == std::string(L::HTML_ERROR_START) + "x" + std::string(L::HTML_ERROR_END)
                             ? ""
                             : "marker: " + v.to_string();
              }),
              "");
}

TEST(LocaleHandle, MenusAreBuiltOnceAndKept) {
    EXPECT_EQ(in_child([]() -> std::string {
                  ScratchRoot root;
                  install_lexicons();
                  auto h = L::get_handle();
                  Velora::List first = h->get_locale_menu_arrayref();
                  std::string tags;
                  for (const auto& r : first) tags += r.get("locale").to_string() + ",";
                  if (tags != "en,de,fr,") return "menu: " + tags;
                  Velora::List missing = h->get_non_existent_locale_menu_arrayref();
                  for (const auto& r : missing)
                      if (r.get("locale").to_string() == "de") return "installed tag offered as missing";
                  // A locale installed later does not change the menu of this process.
                  PM::MapLexicon it({{"k", "v"}});
                  // The file for the tag it is written after the menu was first asked for. The
                  // menu must keep its size, so a new lexicon shows up there only in a new
                  // process.
                  U::create_cdb(U::Paths::get_locale_database_root() + "/it.cdb", it);
                  if (h->get_locale_menu_arrayref().size() != first.size()) return "menu rebuilt";
                  return "";
              }),
              "");
}

TEST(LocaleChoice, UserSettingsAreReadOnlyForAPlainUserOfTheInterface) {
    struct Case {
        const char* app;
        const char* user;
        const char* expected;
    };
    // Settings count for corvinex and cvx but not for webmail. root is refused although its file
    // names de, and "../users/alice" is refused although it would lead to alice's real file.
    for (const Case& c : {Case{"corvinex", "alice", "de"}, Case{"cvx", "alice", "de"}, Case{"webmail", "alice", "en"},
                          Case{"corvinex", "root", "en"}, Case{"corvinex", "../users/alice", "en"}}) {
        SCOPED_TRACE(std::string(c.app) + " " + c.user);
        EXPECT_EQ(in_child([&]() -> std::string {
                      ScratchRoot root;
                      install_lexicons();
                      std::filesystem::create_directories(root.under("/var/velora/users"));
                      VeloraTest::write_file(root.under("/var/velora/users/alice.json"), "{\"LOCALE\":\"de\"}");
                      VeloraTest::write_file(root.under("/var/velora/users/root.json"), "{\"LOCALE\":\"de\"}");
                      // Assigned apart from its declaration, because the initializer of a static
                      // runs once while the value differs from row to row.
                      static std::string app;
                      app = c.app;
                      L::set_appname_source([]() -> std::string& { return app; });
                      ::setenv("REMOTE_USER", c.user, 1);
                      return tag_of(L::get_handle());
                  }),
                  c.expected);
    }
}

TEST(LocaleChoice, SettingsThatAreNotTextsCountAsUnset) {
    struct Case {
        const char* name;
        const char* settings;
        const char* expected;  // tag | the user's locale | a base phrase | records of missing phrases
    };
    // A list or map in place of a text does not block the next rule: with LOCALE ["fr"] and LANG
    // "german" the tag is de, while the user's locale stays empty because LOCALE holds no text. A
    // list as RS leaves LOCALE fr in force.
    const Case cases[] = {
        {"LOCALE list", R"({"LOCALE":["de"]})", "en||Base text|0"},
        {"LOCALE map", R"({"LOCALE":{"de":1}})", "en||Base text|0"},
        {"LANG list", R"({"LANG":["german"]})", "en||Base text|0"},
        {"LANG map", R"({"LANG":{"german":"de"}})", "en||Base text|0"},
        {"LOCALE list, LANG text", R"({"LOCALE":["fr"],"LANG":"german"})", "de||Base text|0"},
        {"theme list", R"({"RS":["dusk"],"LOCALE":"fr"})", "fr|fr|Base text|0"},
        {"theme map", R"({"RS":{"dusk":1}})", "en||Base text|0"},
        {"logging switch list", R"({"LOCALE_LOG_MISSING":[1]})", "en||Base text|0"},
        {"logging switch text", R"({"LOCALE_LOG_MISSING":"1"})", "en||Base text|1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(in_child([&]() -> std::string {
                      ScratchRoot root;
                      install_lexicons();
                      as_user_with_settings(root, "alice", c.settings);
                      CapturedLog log;
                      auto h = L::get_handle();
                      h->makephrase("Nowhere at all");
                      // The phrase found in the base lexicon adds no record, so the number at the
                      // end is that of the one missing phrase above: 1 with logging on and 0
                      // otherwise.
                      return tag_of(h) + "|" + h->get_user_locale() + "|" + h->makephrase("Only in base").to_string() +
                             "|" + std::to_string(log.messages("info").size());
                  }),
                  c.expected);
    }
}

TEST(LocaleHandle, EveryHandleSpeaksUtf8) {
    // The first handle of its class in the process, whatever is installed.
    struct Case {
        const char* name;
        std::vector<std::string> installed;
        const char* tag;
    };
    // Three of the rows lack a lexicon: de is asked for without an en file, en with just a de
    // file, and en with no file at all. The encoding must not depend on that.
    const Case cases[] = {
        {"only the language", {"de"}, "de"},
        {"only the language, base handle", {"de"}, "en"},
        {"nothing installed", {}, "en"},
        {"base and language", {"en", "de"}, "de"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(in_child([&]() -> std::string {
                      ScratchRoot root;
                      std::filesystem::create_directories(U::Paths::get_locale_database_root());
                      for (const auto& tag : c.installed) {
                          PM::MapLexicon table({{"Hello [_1]", tag == "de" ? "Hallo [_1]" : "Hello [_1]"}});
                          U::create_cdb(U::Paths::get_locale_database_root() + "/" + tag + ".cdb", table);
                      }
                      auto h = L::get_handle({c.tag});
                      // chr gives the character 233, which takes the two bytes C3 A9 in UTF-8 and
                      // the single byte E9 in Latin-1. The comparison thus shows the encoding of
                      // the output itself and not just the name the handle reports.
                      return tag_of(h) + "|" + h->get_encoding() + "|" + h->makethis("caf[output,chr,233]").to_string();
                  }),
                  std::string(c.tag) + "|utf-8|caf\xc3\xa9");
    }
}

TEST(LocaleHandle, AnAllowListFileThatExistsAlwaysGivesAList) {
    enum class Kind { None, File, Fifo, Directory };
    struct Case {
        const char* name;
        Kind kind;
        std::string content;
        std::optional<std::set<std::string>> allowed;  // nullopt: no list, every method passes
    };
    // Once something exists at the path there must be a list, even an empty one that lets nothing
    // through. Treating a misspelt name, an empty file or a FIFO like a missing file would open
    // every method.
    const Case cases[] = {
        {"no file", Kind::None, "", std::nullopt},
        {"a misspelt name only", Kind::File, "numff\n", std::set<std::string>{}},
        {"unknown names only", Kind::File, "no_such\r\nsprintf_x\n", std::set<std::string>{}},
        {"empty file", Kind::File, "", std::set<std::string>{}},
        {"blank lines only", Kind::File, "\n\r\n\n", std::set<std::string>{}},
        {"one known name", Kind::File, "numff\nnumf\n", std::set<std::string>{"numf"}},
        {"a FIFO", Kind::Fifo, "", std::set<std::string>{}},
        {"a directory", Kind::Directory, "", std::set<std::string>{}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(in_child([&]() -> std::string {
                      ScratchRoot root;
                      ::alarm(20);  // a FIFO that blocked the open would end the child here
                      std::filesystem::create_directories(root.under("/var/velora"));
                      const std::string path = U::Paths::get_custom_whitelist_path();
                      if (c.kind == Kind::File) VeloraTest::write_file(path, c.content);
                      if (c.kind == Kind::Fifo) ::mkfifo(path.c_str(), 0644);
                      if (c.kind == Kind::Directory) std::filesystem::create_directories(path);
                      auto h = L::get_handle();
                      if (!c.allowed) {
                          if (h->whitelist) return "a list without a file";
                          return h->method_allowed("sprintf") ? "" : "sprintf refused without a list";
                      }
                      if (!h->whitelist) return "no list: every method allowed";
                      std::set<std::string> got(h->whitelist->begin(), h->whitelist->end());
                      if (got != *c.allowed) return "another list";
                      // No row lists sprintf, so with a list in place it is refused in each of
                      // them; numf passes just in the row that names it.
                      if (h->method_allowed("sprintf")) return "sprintf allowed";
                      return h->method_allowed("numf") == (c.allowed->count("numf") > 0) ? "" : "numf";
                  }),
                  "");
    }
}

TEST(LocaleHandle, EachHandleAttachesTheLexiconItDetached) {
    EXPECT_EQ(in_child([]() -> std::string {
                  ScratchRoot root;
                  install_lexicons();
                  const std::string dir = U::Paths::get_locale_database_root();
                  auto de = L::get_handle({"de"});
                  auto fr = L::get_handle({"fr"});
                  de->velora_detach_lexicon();
                  // Both lexicons are detached before either is attached again. If the detached
                  // one were kept in a place shared by the handles, de, the first to attach, would
                  // get the lexicon of fr, which was put there last.
                  fr->velora_detach_lexicon();
                  if (!de->velora_attach_lexicon()) return "de not attached";
                  if (de->get_cdb_file_path() != dir + "/de.cdb") return "de bound to " + de->get_cdb_file_path().value_or("-");
                  if (!fr->velora_attach_lexicon()) return "fr not attached";
                  if (fr->get_cdb_file_path() != dir + "/fr.cdb") return "fr bound to " + fr->get_cdb_file_path().value_or("-");
                  // Whatever phrases the handles still hold are dropped, so the two texts below
                  // have to come from the attached files.
                  de->_external_lex_cache.clear();
                  fr->_external_lex_cache.clear();
                  return de->makephrase("Hello [_1]", {"x"}).to_string() + "|" + fr->makephrase("Hello [_1]", {"x"}).to_string();
              }),
              "Hallo x|Bonjour x");
}

TEST(LocaleHandle, AFifoInPlaceOfAFileBlocksNothing) {
    // Each file the handle reads, replaced by a FIFO nobody writes to.
    const char* files[] = {"/var/velora/users/alice.json", "/var/velora/server_locale",
                           "/var/velora/bracket_allow_list", "/var/velora/i_locales/i_lab.yaml",
                           "/var/velora/locale/de.cdb"};
    for (const char* file : files) {
        SCOPED_TRACE(file);
        EXPECT_EQ(in_child([&]() -> std::string {
                      ScratchRoot root;
                      ::alarm(20);  // a blocked open ends the child here, and the test fails
                      install_lexicons();
                      as_user_with_settings(root, "alice", R"({"LOCALE":"de"})");
                      const std::string path = root.under(file);
                      std::filesystem::create_directories(std::filesystem::path(path).parent_path());
                      // The file may exist from the steps above, and mkfifo() fails on a path that
                      // is taken. remove() does nothing if there is no file.
                      std::filesystem::remove(path);
                      if (::mkfifo(path.c_str(), 0644) != 0) return "mkfifo";
                      CapturedLog log;
                      auto h = L::get_handle();
                      h->get_locale_name_or_nothing("i_lab");
                      // The tag can depend on which file was replaced, so it is reported but not
                      // checked; the comparison takes the first 5 characters, "done ", which are
                      // reached only if nothing blocked.
                      return "done " + tag_of(h);
                  }).substr(0, 5),
                  "done ");
    }
}

TEST(LocaleChoice, ListingTheInstalledLocalesChangesNothing) {
    EXPECT_EQ(in_child([]() -> std::string {
                  ScratchRoot root;
                  install_lexicons();
                  // The base locale en is not in the list, although its file is installed too.
                  if (L::installed_locales() != std::vector<std::string>{"de", "fr"}) return "list";
                  if (L::velora_is_valid_locale("de") != 1) return "de not valid";
                  // Asking for the list or for validity must leave the class table alone;
                  // otherwise a mere query would change what later code finds there.
                  if (PM::find_class("Velora::Locale::de") || PM::find_class("Velora::Locale::fr"))
                      return "a class registered by a query";
                  // A handle for the tag makes its class.
                  if (tag_of(L::get_handle({"de"})) != "de") return "no handle for de";
                  return PM::find_class("Velora::Locale::fr") ? "fr registered by de's handle" : "";
              }),
              "");
}

TEST(LocaleHandle, MenuOfLocalesNotInstalledIsTheKnownLanguagesLeft) {
    EXPECT_EQ(in_child([]() -> std::string {
                  ScratchRoot root;
                  install_lexicons();
                  std::string tags;
                  // The installed en, de and fr are absent from the expected text. The entries
                  // come in the order of their tags, so a newly known language has to be added
                  // there at its place.
                  for (const auto& r : L::get_handle()->get_non_existent_locale_menu_arrayref())
                      tags += r.get("locale").to_string() + ",";
                  return tags;
              }),
              "ar,bg,bn,cs,da,el,es,es_419,fi,fil,he,hi,hu,id,it,ja,ko,ms,nb,nl,pl,pt,pt_br,ro,ru,sl,sv,th,tr,uk,"
              "vi,zh,zh_cn,zh_tw,");
}

TEST(LocaleHandle, ADemoAccountsSettingsReachTheForm) {
    // The handle loads the account's settings; the form then reads DEMO from them.
    auto part = [](const std::string& disposition, const std::string& data) {
        return "--XB\r\nContent-Disposition: form-data; " + disposition + "\r\n\r\n" + data + "\r\n";
    };
    const std::string body = part("name=\"up\"; filename=\"f.txt\"", "data") + part("name=\"a\"", "1") + "--XB--\r\n";
    struct Case {
        const char* settings;
        bool upload_taken;
    };
    // DEMO switches uploads off when it is 1, as text or as number. "0", a list and a missing
    // setting leave them on.
    for (const Case& c : {Case{R"({"DEMO":"1"})", false}, Case{R"({"DEMO":1})", false}, Case{R"({"DEMO":"0"})", true},
                          Case{R"({"DEMO":["1"]})", true}, Case{"{}", true}}) {
        SCOPED_TRACE(c.settings);
        ScratchRoot root;
        VeloraTest::ScratchDir home("demo");
        VeloraTest::FormRequest r;
        r.body = body;
        r.home = home.path();
        // The settings file must be written before lh() is called, so the order of the two steps
        // matters.
        r.setup = [&] {
            as_user_with_settings(root, "demo1", c.settings);
            L::lh();
        };
        auto out = VeloraTest::parse_form_request(r);
        ASSERT_EQ(out.failure, "");
        // A refused upload must not harm the rest of the form: field a is read in each case. A
        // file that is taken appears under "file-" and its name and has a temporary file; a
        // refused one leaves none.
        EXPECT_EQ(out.get("a"), "1");
        EXPECT_EQ(out.get("file-f.txt").has_value(), c.upload_taken);
        EXPECT_EQ(out.tmp_files.empty(), !c.upload_taken);
    }
}

TEST(LocaleHandle, SavingTheLocaleKeepsTheOtherSettingsOrRefuses) {
    enum class Kind { None, File, Fifo };
    struct Case {
        const char* name;
        Kind kind;
        std::string before;
        bool saved;
        std::string after;  // the file afterwards (for a refusal: as it was)
    };
    // The two good rows show a merge: LANG and LOCALE are written, fr gives way to de, and RS
    // stays. In the others the old settings cannot be read and writing would destroy them, so
    // saving is refused.
    const Case cases[] = {
        {"no file yet", Kind::None, "", true, R"({"LANG":"german","LOCALE":"de"})"},
        {"other settings", Kind::File, R"({"RS":"dusk","LOCALE":"fr"})", true,
         R"({"LANG":"german","LOCALE":"de","RS":"dusk"})"},
        {"a broken file", Kind::File, R"({"RS":"dusk",)", false, R"({"RS":"dusk",)"},
        {"not an object", Kind::File, R"(["RS"])", false, R"(["RS"])"},
        {"a FIFO", Kind::Fifo, "", false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(in_child([&]() -> std::string {
                      ScratchRoot root;
                      ::alarm(20);
                      const std::string dir = root.under("/var/velora/users"), path = dir + "/alice.json";
                      std::filesystem::create_directories(dir);
                      if (c.kind == Kind::File) VeloraTest::write_file(path, c.before);
                      if (c.kind == Kind::Fifo) ::mkfifo(path.c_str(), 0600);
                      ::umask(0);
                      // The umask was cleared just above, so the mode 0600 tested below has to
                      // come from the saving code and not from the mask.
                      bool saved = U::User::save_user_locale("de", "german", "alice");
                      if (saved != c.saved) return saved ? "saved" : "refused";
                      // No helper file may be left in the directory, after a refusal as little as
                      // after a success.
                      if (VeloraTest::dir_entries(dir) != std::set<std::string>{"alice.json"}) return "left beside";
                      struct stat st {};
                      ::lstat(path.c_str(), &st);
                      // lstat() looks at the entry itself. The FIFO must still be there, so a
                      // refusal replaces nothing; returning here also keeps the code below from
                      // opening it to read.
                      if (c.kind == Kind::Fifo) return S_ISFIFO(st.st_mode) ? "" : "the FIFO was replaced";
                      if (c.saved && (st.st_mode & 07777) != 0600) return "mode " + std::to_string(st.st_mode & 07777);
                      // Compared as maps: the order of keys is the writer's.
                      std::string text = VeloraTest::read_file(path);
                      // After a refusal the bytes are compared, so even a rewrite with equal
                      // meaning would fail.
                      if (!c.saved) return text == c.after ? "" : "changed: " + text;
                      return Velora::JSON::Load(text) == Velora::JSON::Load(c.after) ? "" : "stored " + text;
                  }),
                  "");
    }
}
