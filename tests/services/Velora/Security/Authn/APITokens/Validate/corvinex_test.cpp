/*
 * Runs token options through validate_creation and validate_update and checks which error, if any,
 * comes out. The main test is a table: run() turns each call into an Outcome of error type and
 * text, and the loop compares that with the row. Two smaller tests look at the names carried by a
 * missing-parts error and at how much of a long name an error repeats.
 */
#include "Velora/Security/Authn/APITokens/Validate/corvinex.h"

#include <gtest/gtest.h>

#include <ctime>
#include <string>

#include "Velora/Errors/Services.h"
#include "Velora/Exception.h"

using Velora::List;
using Velora::Map;
using Velora::Value;
namespace V = Velora::Security::Authn::APITokens::Validate;

namespace {

// Whole seconds since the epoch, the unit in which expires_at is given.
std::int64_t now() { return static_cast<std::int64_t>(::time(nullptr)); }

Value ips(int n) {
    List l;
    for (int i = 0; i < n; ++i) l.emplace_back("10.0." + std::to_string(i / 256) + "." + std::to_string(i % 256));
    return Value(std::move(l));
}

// The error a validation raised: its type and text, or "" when it passed.
struct Outcome {
    std::string type;
    std::string text;
};

// Any other standard exception is reported as type "plain" with its message, so one unexpected
// throw fails its own row and the rest of the table still runs.
template <typename Fn>
Outcome run(Fn fn) {
    try {
        fn();
        return {};
    } catch (const Velora::Exception::Error& e) {
        return {e.type(), e.to_en_string_no_id()};
    } catch (const std::exception& e) {
        return {"plain", e.what()};
    }
}

// Errors report their full type name, so the constants from Errors pass through here before they
// are compared.
std::string full(std::string_view t) { return Velora::Exception::full_type_name(t); }

struct Case {
    const char* what;
    bool update;
    Map options;
    std::string type;        // "" when it passes
    std::string text_holds;  // a piece of the error's text
};

}  // namespace

TEST(APITokensValidate, TheRulesInTheirOrder) {
    const std::string invalid = full(Velora::Errors::INVALID_PARAMETER);
    const std::string missing = full(Velora::Errors::MISSING_PARAMETERS);
    const std::string unknown = full(Velora::Errors::UNKNOWN_PARAMETERS);
    // The longest name allowed; the rows below add one character to step over the limit.
    const std::string fifty(50, 'a');
    const Case cases[] = {
        {"a plain name", false, {{"name", "deploy-1_X"}}, "", ""},
        {"50 characters", false, {{"name", fifty}}, "", ""},
        {"51 characters", false, {{"name", fifty + "a"}}, invalid, "between 1 and 50"},
        {"50 and a line feed", false, {{"name", fifty + "\n"}}, invalid, "\\x0a"},
        {"NUL", false, {{"name", std::string("a\0b", 3)}}, invalid, "a\\x00b"},
        {"slash", false, {{"name", "a/b"}}, invalid, "a/b"},
        {"non-ASCII", false, {{"name", "caf\xc3\xa9"}}, invalid, "64 characters: a-z, A-Z, 0-9, -, _"},
        {"no name", false, {{"expires_at", 0}}, missing, "name"},
        {"empty name", false, {{"name", ""}}, missing, "name"},
        {"a name that is a list", false, {{"name", Value::list({"a"})}}, invalid, "“list”"},
        {"an unknown part", false, {{"name", "a"}, {"color", "red"}, {"size", 1}}, unknown, "options: color,size"},
        {"new_name on creation", false, {{"name", "a"}, {"new_name", "b"}}, unknown, "new_name"},
        {"new_name on update", true, {{"name", "a"}, {"new_name", "b"}}, "", ""},
        {"an update of nothing", true, {{"name", "a"}}, full(Velora::Exception::BASE_TYPE), "at least one part"},
        {"an update with a null expiry", true, {{"name", "a"}, {"expires_at", Value()}}, "", ""},
        {"expiry 0", false, {{"name", "a"}, {"expires_at", 0}}, "", ""},
        {"expiry now", false, {{"name", "a"}, {"expires_at", now()}}, "", ""},
        {"expiry a second ago", false, {{"name", "a"}, {"expires_at", now() - 1}}, invalid, "lies in the past"},
        {"expiry -1", false, {{"name", "a"}, {"expires_at", -1}}, invalid, "epoch"},
        {"expiry 1e20", false, {{"name", "a"}, {"expires_at", 1e20}}, invalid, "epoch"},
        {"expiry 12abc", false, {{"name", "a"}, {"expires_at", "12abc"}}, invalid, "epoch"},
        {"expiry before name", false, {{"name", "a/b"}, {"expires_at", "12abc"}}, invalid, "epoch"},
        {"100 addresses", false, {{"name", "a"}, {"whitelist_ips", ips(100)}}, "", ""},
        {"101 addresses", false, {{"name", "a"}, {"whitelist_ips", ips(101)}}, invalid, "this list has 101"},
        {"an empty address list", false, {{"name", "a"}, {"whitelist_ips", Value::list()}}, "", ""},
        {"addresses not a list", false, {{"name", "a"}, {"whitelist_ips", "10.0.0.1"}}, invalid, "must be a list"},
        {"an address not a text", false, {{"name", "a"}, {"whitelist_ips", Value::list({7})}}, invalid, "a text"},
        {"a null address", false, {{"name", "a"}, {"whitelist_ips", Value::list({Value()})}}, invalid, "a text"},
        {"prefix 33", false, {{"name", "a"}, {"whitelist_ips", Value::list({"10.0.0.1/33"})}}, invalid, "10.0.0.1/33"},
        {"host bits set", false, {{"name", "a"}, {"whitelist_ips", Value::list({"1.2.3.4/8"})}}, invalid, "1.2.3.4/8"},
        {"mapped IPv4", false, {{"name", "a"}, {"whitelist_ips", Value::list({"::ffff:10.0.0.1"})}}, "", ""},
        {"networks", false, {{"name", "a"}, {"whitelist_ips", Value::list({"2001:db8::/32", "10.0.0.0/8"})}}, "", ""},
        {"acls a list of texts", false, {{"name", "a"}, {"acls", Value::list({"x", "y"})}}, "", ""},
        {"an empty acls list", false, {{"name", "a"}, {"acls", Value::list()}}, "", ""},
        {"acls a text", false, {{"name", "a"}, {"acls", "all"}}, invalid, "“acls” must be a list"},
        {"an acl that is a map", false, {{"name", "a"}, {"acls", Value::list({Value::map()})}}, invalid, "a text"},
    };
    for (const auto& c : cases) {
        // The same options can pass one entry point and fail the other, as new_name does, so each
        // row says which one it is for.
        Outcome o = run([&] {
            if (c.update) V::corvinex::validate_update(c.options);
            else V::corvinex::validate_creation(c.options);
        });
        EXPECT_EQ(o.type, c.type) << c.what << ": " << o.text;
        // Only a piece of the text is required, so the wording around it may change; the type
        // above must match exactly.
        EXPECT_NE(o.text.find(c.text_holds), std::string::npos) << c.what << ": " << o.text;
    }
}

TEST(APITokensValidate, MissingPartsAreNamedAndTheNonNamePartsListed) {
    try {
        // Both required names are absent from the empty map, and the error must list the two
        // together, in the order they were asked for.
        V::corvinex::_validate_common(Map{}, {{"name", "new_name"}, {}});
        FAIL();
    } catch (const Velora::Exception::Error& e) {
        EXPECT_EQ(e.get("names"), Value::list({"name", "new_name"}));
    }
    // The comparison is between vectors, so the order of the parts is pinned along with the set.
    EXPECT_EQ(V::corvinex::NON_NAME_TOKEN_PARTS(), (std::vector<std::string>{"expires_at", "whitelist_ips", "acls"}));
}

TEST(APITokensValidate, ALongNameIsShownAsAnExcerpt) {
    Outcome o = run([] { V::corvinex::validate_creation(Map{{"name", std::string(100000, 'x') + "!"}}); });
    // The name has 100001 characters, so a text below 1000 cannot be repeating it in full.
    EXPECT_LT(o.text.size(), 1000u);
}
