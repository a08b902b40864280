// The checking mode and the member selection of the JSON reader, each held
// against the full decode.
#include <dirent.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "Velora/Exception.h"
#include "Velora/JSON.h"
#include "support/TestSupport.h"

namespace J = Velora::JSON;
using Velora::Map;
using Velora::Value;

namespace {

using Selected = std::vector<std::pair<std::string, Value>>;

// "accepted", or the text of what was raised.
template <class F>
std::string outcome(F f) {
    // The prefix keeps the kind of exception in the compared text, so a parse error and a plain
    // exception with the same message still count as different outcomes.
    try {
        f();
        return "accepted";
    } catch (const Velora::Exception::Error& e) {
        // The form without an id is used because the two outcomes compared come from two separate
        // raises.
        return "error: " + e.to_string_no_id();
    } catch (const std::exception& e) {
        return "plain: " + std::string(e.what());
    }
}

// The path goes into the error text, so a call compared with this one must pass the same "p.json"
// or equal errors would look different.
std::string load_outcome(const std::string& text) {
    return outcome([&] { J::Load(std::string_view(text), "p.json"); });
}

// What the full decode followed by a walk of the records gives: the first
// record of each wanted name under "tokens", listed once, in document order;
// nothing for a document whose shape the selection leaves to the full road.
std::optional<Selected> walked(const Value& doc, std::span<const std::string_view> wanted) {
    if (!doc.is_map()) return std::nullopt;
    const Value* tokens = doc.as_map().find("tokens");
    if (!tokens || !tokens->is_map()) return std::nullopt;
    Selected out;
    // One flag for each position in wanted, not for each distinct name, because wanted may hold
    // the same name twice.
    std::vector<bool> taken(wanted.size(), false);
    for (const auto& [key, record] : tokens->as_map()) {
        // A record that is no object, or whose name is missing or not a string, is passed over. It
        // does not make the whole document undecided.
        if (!record.is_map()) continue;
        const Value* name = record.as_map().find("name");
        if (!name || !name->is_string()) continue;
        bool first = false;
        // The loop must not stop at the first match. With deploy, ci, deploy, the first deploy
        // record takes positions 0 and 2; if position 2 stayed free, a second deploy record would
        // be listed as well.
        for (std::size_t i = 0; i < wanted.size(); ++i)
            if (!taken[i] && wanted[i] == name->as_string()) taken[i] = first = true;
        // Added once per record, however many positions it has just taken.
        if (first) out.emplace_back(key, record);
    }
    return out;
}

// The name deploy is repeated on purpose, to check that a duplicate in the wanted list neither
// lists a record twice nor lets a later one in.
constexpr std::string_view kWanted[] = {"deploy", "ci", "deploy"};

// select_members against Load and the walk: the same error, or the same
// records (when it decides); returns whether it decided.
bool selects_as_full_road(const std::string& text, const std::string& label) {
    // Stays empty both when the selection raises and when it leaves the text undecided; sel tells
    // the two apart.
    std::optional<Selected> got;
    std::string sel = outcome([&] { got = J::select_members(text, "p.json", "tokens", "name", kWanted); });
    std::string full = load_outcome(text);
    // A refusal by either side ends the comparison here, and both must then have given the same
    // text. False is returned for refused and undecided texts alike; a disagreement shows up as a
    // failed expectation, not in the return value.
    if (full != "accepted" || sel != "accepted") {
        // A text with \u escapes is left undecided before any check.
        if (sel == "accepted" && !got && text.find("\\u") != std::string::npos) return false;
        EXPECT_EQ(sel, full) << label;
        return false;
    }
    // Leaving an accepted text undecided is no failure here. The tests that need a decision check
    // the returned value themselves.
    if (!got) return false;
    auto expected = walked(J::Load(std::string_view(text)), kWanted);
    EXPECT_TRUE(expected.has_value()) << label << ": decided a shape the walk does not have";
    if (!expected) return true;
    EXPECT_EQ(got->size(), expected->size()) << label;
    // The size check above does not stop the function, so the loop is bounded by the shorter list
    // to stay within both.
    for (std::size_t i = 0; i < std::min(got->size(), expected->size()); ++i) {
        EXPECT_EQ((*got)[i].first, (*expected)[i].first) << label;
        EXPECT_TRUE((*got)[i].second == (*expected)[i].second) << label << ": " << J::Dump((*got)[i].second);
    }
    return true;
}

// Compares the whole error text, position and path included, and not just whether both sides
// refuse.
void check_as_load(const std::string& text, const std::string& label) {
    EXPECT_EQ(outcome([&] { J::Check(text, "p.json"); }), load_outcome(text)) << label;
}

// Gives full paths without descending into subdirectories. A directory that cannot be opened gives
// an empty list, so a caller has to check that it got enough files.
std::vector<std::string> files(const std::string& dir) {
    std::vector<std::string> out;
    DIR* d = ::opendir(dir.c_str());
    if (!d) return out;
    while (auto* e = ::readdir(d))
        if (e->d_name[0] != '.') out.push_back(dir + "/" + e->d_name);
    ::closedir(d);
    // readdir promises no order; sorting makes the files run in the same order each time.
    std::sort(out.begin(), out.end());
    return out;
}

std::vector<std::string> corpus_files() {
    const std::string base = VeloraTest::corpora_dir() + "/json";
    std::vector<std::string> all;
    for (const char* dir : {"/JSONTestSuite/test_parsing", "/JSONTestSuite/test_transform",
                            "/nativejson-benchmark/jsonchecker", "/nativejson-benchmark/roundtrip"})
        for (auto& f : files(base + dir)) all.push_back(f);
    for (const char* f : {"canada.json", "citm_catalog.json", "twitter.json"})
        all.push_back(base + "/nativejson-benchmark/" + f);
    return all;
}

// The levels count the lists alone: nested(2) is [[1]], and containers in inner add their own
// depth. So MAX_DEPTH - 1 lists around {"a":{}} reach MAX_DEPTH + 1 levels.
std::string nested(std::size_t levels, std::string_view inner = "1") {
    return std::string(levels, '[') + std::string(inner) + std::string(levels, ']');
}

const std::string kDigestA(128, 'a');
const std::string kDigestB(128, 'b');
const std::string kDigestC(128, 'c');

// The digest is pasted in as raw JSON text, not escaped, so a caller can pass a key that already
// holds an escape.
std::string member(const std::string& digest, const std::string& record) { return "\"" + digest + "\":" + record; }

// Joins the members as text, so a digest given twice really appears twice in the result, which a
// map built and dumped could not give.
std::string token_file(std::initializer_list<std::string> members) {
    std::string t = "{\"tokens\":{";
    bool first = true;
    for (const auto& m : members) {
        if (!first) t += ',';
        t += m;
        first = false;
    }
    return t + "}}";
}

const std::string kRecord =
    R"({"name":"deploy","create_time":1700000000,"expires_at":null,"whitelist_ips":null,"acls":["list-accts"]})";

// Texts the decoder must treat alike in both modes: its limits and edges.
std::vector<std::string> hostile_texts() {
    std::vector<std::string> t = {
        nested(J::MAX_DEPTH), nested(J::MAX_DEPTH + 1), nested(J::MAX_DEPTH - 1, "{\"a\":{}}"),
        nested(J::MAX_DEPTH - 1, "{\"a\":[]}"),
        "1e400", "-1e400", "1e-400", "[123456789012345678901234567890]", "[-9223372036854775809]",
        "[0.1e99999999999999999999]", "[1.7976931348623157e309]", "[01]", "[1.]", "[-]", "[.5]", "[1e+]",
        "\"\xff\xfe\"", "\"\xc3\"", "{\"\xed\xa0\x80\":\"\xf8\x88\x80\x80\x80\"}",
        "\"a\\q\"", "\"\\ud800\"", "\"\\u00e9\\ud83d\\ude00\"", "\"tab\there\"", "\"ctl\x01\"",
        "[1,]", "{\"a\":1,}", "# comment\n1", "{\"a\" 1}", "{1:2}", "[1 2]", "  ", "", "nul", "truex",
        "{\"a\":1}x", "\xef\xbb\xbf{}",
    };
    // The same edges inside a record the selection would pick.
    const std::string deep_record =
        "{\"name\":\"deploy\",\"x\":" + nested(J::MAX_DEPTH - 3) + "}";
    // The top object, the tokens object and the record already take three levels. MAX_DEPTH - 3
    // lists inside the record therefore end exactly at the limit, and MAX_DEPTH - 2 go one past
    // it.
    const std::string too_deep_record =
        "{\"name\":\"deploy\",\"x\":" + nested(J::MAX_DEPTH - 2) + "}";
    t.push_back(token_file({member(kDigestA, deep_record)}));
    t.push_back(token_file({member(kDigestA, too_deep_record)}));
    t.push_back(token_file({member(kDigestA, "{\"name\":\"deploy\",\"n\":1e400}")}));
    // The counterpart of the number above: 1e400 is out of range and refused, while 1e-400 is
    // accepted and reads as zero.
    t.push_back(token_file({member(kDigestA, "{\"name\":\"deploy\",\"n\":1e-400}")}));
    // The fault sits in a record nobody asked for, ahead of a wanted one. It must still be raised,
    // so the selection cannot skip unwanted records unchecked.
    t.push_back(token_file({member(kDigestB, "{\"name\":\"x\",\"n\":-1e400}"), member(kDigestA, kRecord)}));
    t.push_back(token_file({member(kDigestA, "{\"name\":\"deploy\xff\",\"s\":\"\xc3\"}")}));
    t.push_back(token_file({member(kDigestA, "{\"name\":\"ci\",\"s\":\"a\\x\"}")}));
    return t;
}

TEST(JSONCheck, AcceptsAndRefusesAsLoadOverTheCorpora) {
    auto all = corpus_files();
    // Without the corpora the loop would have next to nothing to compare and the test would prove
    // little.
    ASSERT_GT(all.size(), 300u);
    for (const auto& f : all) {
        std::string text = VeloraTest::read_file(f);
        check_as_load(text, f);
        // The result is dropped because corpus files may have any shape; disagreements are
        // reported inside the call.
        selects_as_full_road(text, f);
    }
}

TEST(JSONCheck, HostileShapesAsLoad) {
    for (const auto& text : hostile_texts()) {
        // The label is cut to 80 bytes since the nested texts run to twice MAX_DEPTH and more.
        check_as_load(text, text.substr(0, 80));
        selects_as_full_road(text, text.substr(0, 80));
    }
    // The limit itself is where the two part.
    EXPECT_EQ(outcome([] { J::Check(nested(J::MAX_DEPTH)); }), "accepted");
    // Fixed outcomes are needed besides the comparisons with Load, which would also hold if both
    // modes were wrong in the same way.
    EXPECT_NE(outcome([] { J::Check(nested(J::MAX_DEPTH + 1)); }), "accepted");
    EXPECT_NE(outcome([] { J::Check("1e400"); }), "accepted");
    EXPECT_NE(outcome([] { J::Check("[1,]"); }), "accepted");
}

TEST(JSONCheck, EveryTruncationOfATokenFileFailsAsLoad) {
    const std::string text = token_file({member(kDigestB, R"({"name":"ci","create_time":-1.5e3,"expires_at":false})"),
                                         member(kDigestA, kRecord),
                                         member(kDigestC, R"({"name":"d\"e\\p","acls":[true,{"k":[]}]})")});
    // The uncut text must be accepted and decided; otherwise the refusals below could come from a
    // fault in the text and not from the cut.
    ASSERT_TRUE(selects_as_full_road(text, "whole"));
    // Runs from the empty text to the one lacking just its last brace. The cuts fall inside keys,
    // numbers, literals, escapes and nested containers.
    for (std::size_t n = 0; n < text.size(); ++n) {
        const std::string cut = text.substr(0, n);
        check_as_load(cut, "cut at " + std::to_string(n));
        selects_as_full_road(cut, "cut at " + std::to_string(n));
        // A cut that is still a document (none here) would be decided; every one is refused.
        EXPECT_NE(load_outcome(cut), "accepted") << n;
    }
}

// Which token files it decides, and what it gives when it does.
TEST(JSONSelect, DecidesThePlainShapeAndLeavesTheRestToTheFullRoad) {
    struct Case {
        const char* label;
        std::string text;
        bool decides;
    };
    const std::string rec_ci = R"({"name":"ci","create_time":2})";
    const Case cases[] = {
        {"plain", token_file({member(kDigestB, rec_ci), member(kDigestA, kRecord), member(kDigestC, kRecord)}), true},
        {"no match", token_file({member(kDigestA, R"({"name":"other"})")}), true},
        {"empty tokens", "{\"tokens\":{}}", true},
        {"other top-level members", "{\"v\":[1,{\"tokens\":3}],\"tokens\":{" + member(kDigestA, kRecord) + "}}", true},
        {"record that is a list", token_file({member(kDigestB, "[\"name\",\"deploy\"]"), member(kDigestA, kRecord)}),
         true},
        {"non-text names", token_file({member(kDigestB, R"({"name":["deploy"]})"), member(kDigestC, R"({"name":null})"),
                                       member(kDigestA, kRecord)}),
         true},
        {"empty name", token_file({member(kDigestB, R"({"name":""})"), member(kDigestA, kRecord)}), true},
        {"escaped name", token_file({member(kDigestB, R"({"name":"d\u0065ploy"})"), member(kDigestA, kRecord)}), false},
        {"escaped name, short escape", token_file({member(kDigestB, R"({"name":"c\/i"})"),
                                                   member(kDigestC, R"({"name":"\u0063i"})")}),
         false},
        {"name with a short escape", token_file({member(kDigestB, R"({"x":"\n","name":"de\"ploy"})"), member(kDigestA, kRecord)}),
         true},
        {"escaped digest", token_file({member("a\\\"b", kRecord)}), true},
        {"name not first", token_file({member(kDigestA, R"({"acls":[],"name":"deploy"})")}), true},
        {"repeated digest", token_file({member(kDigestA, kRecord), member(kDigestA, rec_ci)}), false},
        {"repeated digest among many", [] {
             std::string t = "{\"tokens\":{";
             // Writes keys 0 to 39, each with a trailing comma, so that the second "7" below
             // follows as the 41st member, far from the first.
             for (int i = 0; i < 40; ++i) t += "\"" + std::to_string(i) + "\":{\"name\":\"n\"},";
             return t + "\"7\":" + kRecord + "}}";
         }(),
         false},
        {"repeated name member", token_file({member(kDigestA, R"({"name":"deploy","name":"ci"})")}), false},
        {"repeated tokens", "{\"tokens\":{},\"tokens\":{" + member(kDigestA, kRecord) + "}}", false},
        {"no tokens", "{\"other\":{}}", false},
        {"tokens not an object", "{\"tokens\":[]}", false},
        {"tokens null", "{\"tokens\":null}", false},
        {"top level a list", "[{\"tokens\":{}}]", false},
        {"top level a text", "\"tokens\"", false},
        {"top level null", "null", false},
        {"white space around", " \n{ \"tokens\" : { \"" + kDigestA + "\" : " + kRecord + " } }\n", true},
    };
    for (const auto& c : cases) {
        // The call also compares the records with the walk, so a case marked true checks the
        // content as well as the decision.
        EXPECT_EQ(selects_as_full_road(c.text, c.label), c.decides) << c.label;
    }
}

TEST(JSONSelect, GivesTheFirstRecordOfEachNameInDocumentOrder) {
    const std::string text = token_file({member(kDigestB, R"({"name":"ci","create_time":2})"),
                                         member(kDigestC, R"({"name":"deploy","create_time":3})"),
                                         member(kDigestA, R"({"name":"deploy","create_time":4})")});
    // The order here differs from the document's, where ci comes first, and the last name matches
    // nothing. The result must follow the document and leave the absent name out without an error.
    constexpr std::string_view wanted[] = {"deploy", "ci", "absent"};
    auto got = J::select_members(text, "", "tokens", "name", wanted);
    ASSERT_TRUE(got.has_value());
    // Both checks are fatal because the lines below index the result.
    ASSERT_EQ(got->size(), 2u);
    EXPECT_EQ((*got)[0].first, kDigestB);
    EXPECT_EQ(J::Dump((*got)[0].second), R"({"name":"ci","create_time":2})");
    // The digests are not in sorted order in the text (b, c, a), so a result sorted by key would
    // fail. The deploy record with create_time 4 comes second and is left out.
    EXPECT_EQ((*got)[1].first, kDigestC);
    EXPECT_EQ(J::Dump((*got)[1].second), R"({"name":"deploy","create_time":3})");
}

TEST(JSONSelect, AFaultyTextRaisesLoadsErrorEvenWhenTheShapeIsNotPlain) {
    // In the last two texts the shape is already not plain, through a list under tokens or a
    // repeated digest, before or where the fault comes. Answering undecided at that point would
    // hide the error.
    for (const std::string& text : {std::string("[1,2"), std::string("{\"tokens\":[],\"x\":tru}"),
                                   token_file({member(kDigestA, kRecord), member(kDigestA, "{\"name\":1e999}")})}) {
        std::string full = load_outcome(text);
        // Makes sure the text is really faulty; if both sides accepted it, the comparison below
        // would pass without testing anything.
        ASSERT_NE(full, "accepted");
        EXPECT_EQ(outcome([&] { J::select_members(text, "p.json", "tokens", "name", kWanted); }), full) << text;
    }
}

}  // namespace
