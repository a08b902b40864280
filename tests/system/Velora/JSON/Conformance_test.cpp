// Conformance of the JSON reader and writer against the public corpora.
#include <dirent.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "Velora/Exception.h"
#include "Velora/JSON.h"
#include "support/TestSupport.h"

namespace J = Velora::JSON;

namespace {

// ParseError stands for an error of the reader's own type. PlainError takes in the other refusals,
// including an Error of a different type.
enum Outcome { Accept, ParseError, PlainError };

// Returns the names sorted, because readdir promises no order. A directory that cannot be opened
// gives an empty list, so callers must check how many files they saw or they would pass without
// testing anything.
std::vector<std::string> files(const std::string& dir) {
    std::vector<std::string> out;
    DIR* d = ::opendir(dir.c_str());
    if (!d) return out;
    while (auto* e = ::readdir(d))
        if (e->d_name[0] != '.') out.push_back(e->d_name);
    ::closedir(d);
    std::sort(out.begin(), out.end());
    return out;
}

// Turns the result of a load into a value that can be compared. The detail text is written only on
// refusal and stays untouched when the text is accepted. Exceptions of other types pass through to
// the caller.
Outcome outcome(std::string text, std::string* detail = nullptr) {
    try {
        J::Load(text);
        return Accept;
    } catch (const Velora::Exception::Error& e) {
        if (detail) *detail = e.to_string_no_id();
        // The type name decides, not the C++ class, since errors of different types share the
        // class Error.
        return e.isa(J::PARSE_ERROR_TYPE) ? ParseError : PlainError;
    } catch (const Velora::PlainError& e) {
        if (detail) *detail = e.what();
        return PlainError;
    }
}

// Used only to make failure messages readable.
const char* name(Outcome o) { return o == Accept ? "accepted" : o == ParseError ? "parse error" : "plain error"; }

std::string suite_dir() { return VeloraTest::corpora_dir() + "/json/JSONTestSuite/test_parsing"; }
std::string checker_dir() { return VeloraTest::corpora_dir() + "/json/nativejson-benchmark/jsonchecker"; }

// The implementation-defined cases and what this reader does with each.
struct Choice {
    const char* file;
    Outcome outcome;
    // Shown in the failure message and never compared.
    const char* why;
};
// Needs exactly one entry for each corpus file whose name starts with i_, and the test below
// checks this in both directions. Numbers show the split: an integer beyond int64 still fits a
// double and is accepted, while an exponent that would give infinity is refused. When the reader's
// behaviour is changed on purpose, the outcome and the reason have to change together.
const Choice kImplementationDefined[] = {
    {"i_number_double_huge_neg_exp.json", Accept, "underflow reads as zero"},
    {"i_number_huge_exp.json", ParseError, "overflow to infinity is refused"},
    {"i_number_neg_int_huge_exp.json", ParseError, "overflow to infinity is refused"},
    {"i_number_pos_double_huge_exp.json", ParseError, "overflow to infinity is refused"},
    {"i_number_real_neg_overflow.json", ParseError, "overflow to infinity is refused"},
    {"i_number_real_pos_overflow.json", ParseError, "overflow to infinity is refused"},
    {"i_number_real_underflow.json", Accept, "underflow reads as zero"},
    {"i_number_too_big_neg_int.json", Accept, "outside int64: read as a double"},
    {"i_number_too_big_pos_int.json", Accept, "outside int64: read as a double"},
    {"i_number_very_big_negative_int.json", Accept, "outside int64: read as a double"},
    {"i_object_key_lone_2nd_surrogate.json", PlainError, "unpaired surrogate escape: the rewrite refuses it"},
    {"i_string_1st_surrogate_but_2nd_missing.json", PlainError, "unpaired surrogate escape: the rewrite refuses it"},
    {"i_string_1st_valid_surrogate_2nd_invalid.json", PlainError, "unpaired surrogate escape: the rewrite refuses it"},
    {"i_string_UTF-16LE_with_BOM.json", ParseError, "only UTF-8 input"},
    {"i_string_UTF-8_invalid_sequence.json", Accept, "strings are bytes; Load does not check UTF-8"},
    {"i_string_UTF8_surrogate_U+D800.json", Accept, "strings are bytes; Load does not check UTF-8"},
    {"i_string_incomplete_surrogate_and_escape_valid.json", PlainError, "unpaired surrogate escape: the rewrite refuses it"},
    {"i_string_incomplete_surrogate_pair.json", PlainError, "unpaired surrogate escape: the rewrite refuses it"},
    {"i_string_incomplete_surrogates_escape_valid.json", PlainError, "unpaired surrogate escape: the rewrite refuses it"},
    {"i_string_invalid_lonely_surrogate.json", PlainError, "unpaired surrogate escape: the rewrite refuses it"},
    {"i_string_invalid_surrogate.json", PlainError, "unpaired surrogate escape: the rewrite refuses it"},
    {"i_string_invalid_utf-8.json", Accept, "strings are bytes; Load does not check UTF-8"},
    {"i_string_inverted_surrogates_U+1D11E.json", PlainError, "unpaired surrogate escape: the rewrite refuses it"},
    {"i_string_iso_latin_1.json", Accept, "strings are bytes; Load does not check UTF-8"},
    {"i_string_lone_second_surrogate.json", PlainError, "unpaired surrogate escape: the rewrite refuses it"},
    {"i_string_lone_utf8_continuation_byte.json", Accept, "strings are bytes; Load does not check UTF-8"},
    {"i_string_not_in_unicode_range.json", Accept, "strings are bytes; Load does not check UTF-8"},
    {"i_string_overlong_sequence_2_bytes.json", Accept, "strings are bytes; Load does not check UTF-8"},
    {"i_string_overlong_sequence_6_bytes.json", Accept, "strings are bytes; Load does not check UTF-8"},
    {"i_string_overlong_sequence_6_bytes_null.json", Accept, "strings are bytes; Load does not check UTF-8"},
    {"i_string_truncated-utf-8.json", Accept, "strings are bytes; Load does not check UTF-8"},
    {"i_string_utf16BE_no_BOM.json", ParseError, "only UTF-8 input"},
    {"i_string_utf16LE_no_BOM.json", ParseError, "only UTF-8 input"},
    {"i_structure_500_nested_arrays.json", Accept, "within the 512-level bound"},
    {"i_structure_UTF-8_BOM_empty_object.json", ParseError, "a byte order mark is not JSON"},
};

}  // namespace

TEST(JSONConformance, TestSuiteAcceptsAndRefuses) {
    auto names = files(suite_dir());
    // Stops early if the corpus is missing or cut short, as the loop would then have little or
    // nothing to check.
    ASSERT_GT(names.size(), 300u);
    int y = 0, n = 0;
    for (const auto& f : names) {
        std::string text = VeloraTest::read_file(suite_dir() + "/" + f);
        std::string detail;
        // Searching backwards from position 0 can match only at the start, so this is a prefix
        // test. Files starting with i_ match neither branch and are left to the next test.
        if (f.rfind("y_", 0) == 0) {
            EXPECT_EQ(outcome(text, &detail), Accept) << f << ": " << detail;
            ++y;
        } else if (f.rfind("n_", 0) == 0) {
            // Refused by the decoder, or by the escape rewrite when the fault is a surrogate.
            Outcome o = outcome(text, &detail);
            // A plain error counts as a proper refusal only if its message mentions a surrogate.
            // Any other plain error on an n_ file fails the test, so an unrelated fault cannot
            // pass as a correct refusal.
            bool surrogate = detail.find("surrogate") != std::string::npos;
            EXPECT_TRUE(o == ParseError || (o == PlainError && surrogate)) << f << ": " << name(o);
            ++n;
        }
    }
    // Lower bounds, so the corpus may gain files without breaking the test, while a large loss on
    // either side is noticed.
    EXPECT_GT(y, 90);
    EXPECT_GT(n, 180);
}

TEST(JSONConformance, TestSuiteImplementationDefinedAsChosen) {
    // Holds pointers into the constant table, which outlives the map. A file listed twice would
    // collapse into one entry, the later one winning.
    std::map<std::string, const Choice*> table;
    for (const auto& c : kImplementationDefined) table[c.file] = &c;
    int seen = 0;
    for (const auto& f : files(suite_dir())) {
        if (f.rfind("i_", 0) != 0) continue;
        ++seen;
        auto it = table.find(f);
        // Has to be fatal: the next lines dereference the iterator, which is not allowed for the
        // end of the map.
        ASSERT_NE(it, table.end()) << f << " has no entry in the table";
        Outcome o = outcome(VeloraTest::read_file(suite_dir() + "/" + f));
        EXPECT_EQ(o, it->second->outcome) << f << " (" << it->second->why << "): " << name(o);
    }
    // Every file seen has an entry by now, so a smaller count means that the table names a file
    // the corpus does not have. It also catches an empty directory.
    EXPECT_EQ(seen, static_cast<int>(table.size()));
}

TEST(JSONConformance, JsonChecker) {
    int pass = 0, fail = 0;
    for (const auto& f : files(checker_dir())) {
        // The length test must come first. For a name of 3 characters, size() - 5 would wrap round
        // to a huge unsigned number and substr would throw.
        if (f.size() < 5 || f.substr(f.size() - 5) != ".json") continue;
        std::string text = VeloraTest::read_file(checker_dir() + "/" + f);
        std::string detail;
        // fail01_EXCLUDE is a bare string, a document today; fail18_EXCLUDE is 20
        // levels deep, well inside the reader's bound: both are accepted.
        bool accept = f.rfind("pass", 0) == 0 || f.find("_EXCLUDE") != std::string::npos;
        // Refused files must give a ParseError here. Unlike in the suite above, a plain error is
        // not accepted for any of them.
        Outcome o = outcome(text, &detail);
        if (accept) EXPECT_EQ(o, Accept) << f << ": " << detail;
        else EXPECT_EQ(o, ParseError) << f;
        (accept ? pass : fail)++;
    }
    // The counters follow what is expected of a file, not what happened: the two _EXCLUDE files
    // count as passes, so 5 means three pass files and those two.
    EXPECT_EQ(pass, 5);
    EXPECT_EQ(fail, 31);
}

TEST(JSONConformance, RoundTripsGiveTheSameBytes) {
    std::string dir = VeloraTest::corpora_dir() + "/json/nativejson-benchmark/roundtrip";
    int count = 0;
    for (const auto& f : files(dir)) {
        // Line ends at the end of the file are removed before comparing, because Dump writes none.
        std::string text = VeloraTest::read_file(dir + "/" + f);
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
        // Comparing bytes is stricter than comparing values: it also fixes the spelling of
        // numbers, the order of keys and the absence of added spaces.
        EXPECT_EQ(J::Dump(J::Load(text)), text) << f;
        ++count;
    }
    // With a missing directory the loop would not run at all, and only this count would fail.
    EXPECT_EQ(count, 27);
}
