/*
 * Tests the reading side of the token store. One group runs on a store subclass fed with a
 * document held in memory and covers look-ups, expiry, the client address and malformed documents;
 * the other works on files below a scratch installation root and covers paths, user listing,
 * modification times and opening by names. Documents are keyed by the digest of each plaintext
 * token, so a test names a token by its plaintext and the store has to hash it to find the record.
 * The environment and errno are shared by the whole process, so tests that touch REMOTE_ADDR put
 * it back through a scope object.
 */
#include "Velora/Security/Authn/APITokens.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <filesystem>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <span>

#include "Velora/Errno.h"
#include "Velora/Exception.h"
#include "Velora/Security/Authn/APITokens/corvinex.h"
#include "support/Fixtures.h"

using Velora::Map;
using Velora::Value;
using namespace Velora::Security::Authn;
using APITokens::corvinex;

namespace {

// A reader whose transaction hands over a document held in memory.
class MemoryTransaction : public APITokens::detail::StoreTransaction {
public:
    explicit MemoryTransaction(Value doc) : doc_(std::move(doc)) {}
    Value get_data() override { return doc_; }
    // The new document stays in this transaction; the store that created it keeps its own member.
    void set_data(Value data) override { doc_ = std::move(data); }
    void save_or_die() override {}

private:
    Value doc_;
};

// Overrides the transaction factory alone, so the look-up code under test is that of the base
// class while the document comes from the test. The constructor is private: stores are made
// through `open` or `with`, which also run `_initialize`.
class MemoryStore : public corvinex {
public:
    static std::unique_ptr<MemoryStore> open(Map options, Value doc) {
        // std::make_unique cannot reach the private constructor, hence the plain new. The pointer
        // owns the store before `_initialize` runs, so a refused option that throws does not leak
        // it.
        std::unique_ptr<MemoryStore> s(new MemoryStore(std::move(doc)));
        s->_initialize(options);
        return s;
    }
    // The user is given only because the option is required; the document does not come from that
    // user's file.
    static std::unique_ptr<MemoryStore> with(Value doc) { return open(Map{{"user", "root"}}, std::move(doc)); }

private:
    explicit MemoryStore(Value doc) : doc_(std::move(doc)) {}
    // The string argument is ignored. Each call starts a new transaction from the store's
    // document, so repeated look-ups on one store see the same records.
    std::unique_ptr<APITokens::detail::StoreTransaction> _create_transaction(const std::string&) override {
        return std::make_unique<MemoryTransaction>(doc_);
    }
    Value doc_;
};

std::int64_t now() { return static_cast<std::int64_t>(::time(nullptr)); }

// With the default arguments the record has just its three basic members; a fourth is added when
// `extra_key` is defined. An undefined `expires_at` stands for a token that does not expire.
Value rec(const char* name, Value expires_at, Value extra_key = Value(), Value extra = Value()) {
    Value r = Value::map({{"name", name}, {"create_time", 1700000000}, {"expires_at", expires_at}});
    if (extra_key.is_defined()) r.set(extra_key.as_string(), extra);
    return r;
}

// A document holding the tokens given as (plaintext, record).
Value doc_of(std::initializer_list<std::pair<const char*, Value>> tokens) {
    // Records are filed under the digest, so the same plaintext given twice would fall on one key.
    // Tests that want two records of one name must give them different plaintexts.
    Value t = Value::map();
    for (const auto& [plain, r] : tokens) t.set(token_digest(plain), r);
    return Value::map({{"tokens", t}});
}

// Sets an environment variable for one scope, or unsets it when the value is null, and restores
// the former state at the end. Without this a client address would leak into later tests in the
// same process.
class EnvVar {
public:
    EnvVar(const char* name, const char* value) : name_(name) {
        // The old value is copied before the variable is changed, since setenv and unsetenv may
        // invalidate the pointer getenv returned.
        if (const char* old = std::getenv(name)) old_ = old;
        if (value) ::setenv(name, value, 1);
        else ::unsetenv(name);
    }
    ~EnvVar() {
        // An empty optional means the variable did not exist before; it is then removed again, not
        // left behind as empty text.
        if (old_) ::setenv(name_, old_->c_str(), 1);
        else ::unsetenv(name_);
    }

private:
    // Not copied, so the text must outlive this object; the tests pass string literals.
    const char* name_;
    std::optional<std::string> old_;
};

}  // namespace

TEST(APITokensReader, ExpiryCountsForLookUpsButNotForListings) {
    const auto made = now();  // one reading: the clock may pass a second meanwhile
    // The past record expires one second before `made`, so it is expired at whatever later moment
    // the store reads the clock. Null and 0 both have to mean that there is no expiry.
    auto store = MemoryStore::with(doc_of({{"live-secret", rec("live", made + 3600)},
                                           {"past-secret", rec("past", made - 1)},
                                           {"null-secret", rec("forever", Value())},
                                           {"zero-secret", rec("zero", 0)}}));
    // verify_token refuses when no client address is set. With one present, the null result for
    // the past token can only come from its expiry.
    EnvVar addr("REMOTE_ADDR", "192.0.2.1");
    EXPECT_EQ(store->look_up_by_token("live-secret")->get_name(), "live");
    EXPECT_EQ(store->look_up_by_token("past-secret"), nullptr);
    EXPECT_EQ(store->verify_token("past-secret"), nullptr);
    EXPECT_EQ(store->look_up_by_token("null-secret")->get_name(), "forever");
    EXPECT_EQ(store->look_up_by_token("zero-secret")->get_name(), "zero");
    EXPECT_EQ(store->look_up_by_token("no-such-secret"), nullptr);
    // The digest is the key: the digest text itself is not a token.
    EXPECT_EQ(store->look_up_by_token(token_digest("live-secret")), nullptr);

    ASSERT_NE(store->get_token_details_by_name("past"), nullptr);
    EXPECT_EQ(store->get_token_details_by_name("past")->get_expires_at(), made - 1);
    // Names are compared with their case.
    EXPECT_EQ(store->get_token_details_by_name("PAST"), nullptr);
    auto all = store->read_tokens();
    ASSERT_EQ(all.size(), 4u);
    // The second record given to doc_of is expected at index 1, although it has expired.
    EXPECT_EQ(all[1].first, token_digest("past-secret"));
    EXPECT_EQ(all[1].second->get_name(), "past");
    // The class name ends in the service name; the same prefix with another service appears in the
    // load error further down.
    EXPECT_EQ(all[0].second->class_name(), "Velora::Security::Authn::APITokens::Object::corvinex");
}

// Several names looked up at once give what each look-up by name gives: the
// first record of that exact name, expired or not, whatever the other names.
TEST(APITokensReader, SeveralNamesAtOnceGiveTheFirstRecordOfEach) {
    const auto made = now();
    // s1 and s4 share a name and differ in two ways that can be observed: s1 has expired and has
    // no privilege list, s4 does not expire and has one. The earlier record must win even though
    // it is the expired one.
    Value doc = doc_of({{"s1", rec("orbitdeck-v1", made - 1)},
                        {"s2", rec("deploy-1234", Value())},
                        {"s3", rec("orbitdeck-v2", Value())},
                        {"s4", rec("orbitdeck-v1", Value(), "acls", Value(Velora::List{"second"}))},
                        {"s5", rec("", Value())},
                        {"s6", rec("Orbitdeckhq", Value())},
                        {"s7", rec("orbitdeckhq", Value())}});
    // A record whose name is not a text has none.
    doc.as_map().find("tokens")->as_map().set(token_digest("s8"), Value::map({{"name", 7}}));
    auto store = MemoryStore::with(doc);
    // The two vectors run in parallel: `found[i]` belongs to `names[i]`.
    struct Row {
        std::vector<std::string_view> names;
        std::vector<const char*> found;  // the plaintext of each name's record, "" for none
    };
    // The rows ask in an order other than the document's, and for one name twice, where both
    // places must be filled. The fifth row holds near misses: an empty name is not found although
    // s5 carries one, "7" does not match the number in s8, and neither other case nor a mere
    // prefix counts as a match.
    const Row rows[] = {
        {{"orbitdeck-v1", "orbitdeckhq", "orbitdeck-v3"}, {"s1", "s7", ""}},
        {{"orbitdeckhq", "orbitdeck-v2", "orbitdeck-v1"}, {"s7", "s3", "s1"}},
        {{"orbitdeck-v1", "orbitdeck-v1"}, {"s1", "s1"}},
        {{"deploy-1234"}, {"s2"}},
        {{"", "7", "ORBITDECKHQ", "orbitdeck-v"}, {"", "", "", ""}},
        {{}, {}},
    };
    for (const auto& row : rows) {
        // Calling front() on an empty vector is undefined, so the row without names gets a label
        // of its own.
        SCOPED_TRACE(row.names.empty() ? "(none)" : std::string(row.names.front()));
        auto tokens = store->get_tokens_details_by_names(row.names);
        // Must stop the test on a mismatch, because the loop below uses the same index for the row
        // and the result.
        ASSERT_EQ(tokens.size(), row.names.size());
        for (std::size_t i = 0; i < tokens.size(); ++i) {
            auto one = store->get_token_details_by_name(row.names[i]);
            // An empty plaintext marks a name without a record. Both look-ups must give null, and
            // the rest of the loop body, which dereferences them, is skipped.
            if (!*row.found[i]) {
                EXPECT_EQ(tokens[i], nullptr) << row.names[i];
                EXPECT_EQ(one, nullptr) << row.names[i];
                continue;
            }
            ASSERT_NE(tokens[i], nullptr) << row.names[i];
            ASSERT_NE(one, nullptr) << row.names[i];
            EXPECT_EQ(tokens[i]->get_name(), row.names[i]);
            // The first record of the name, not a later one: s1 has no privilege list, s4 has one.
            EXPECT_EQ(tokens[i]->has_full_access(), one->has_full_access());
            EXPECT_EQ(tokens[i]->get_expires_at(), one->get_expires_at());
            // Of the records found here only s1 has an expiry; the others report 0.
            EXPECT_EQ(tokens[i]->get_expires_at(), std::string_view(row.found[i]) == "s1" ? made - 1 : 0);
        }
    }
}

TEST(APITokensReader, VerifyTestsTheClientAddress) {
    auto store = MemoryStore::with(
        doc_of({{"open", rec("open", Value())},
                {"lan", rec("lan", Value(), "whitelist_ips", Value::list({"not-an-address", "10.0.0.0/8"}))},
                {"one", rec("one", Value(), "whitelist_ips", Value::list({"2001:db8::7"}))},
                {"nowhere", rec("nowhere", Value(), "whitelist_ips", Value::list())}}));
    {
        // Without a client address even a token that has no address list is refused. The plain
        // look-up does not depend on the address and still finds it.
        EnvVar unset("REMOTE_ADDR", nullptr);
        EXPECT_EQ(store->verify_token("open"), nullptr);
        EXPECT_NE(store->look_up_by_token("open"), nullptr);
    }
    struct Case {
        const char* client;
        const char* token;
        bool allowed;
    };
    // An empty address counts as none, while an unreadable one passes as long as the token has no
    // list. For "lan" the faulty first entry must not keep the range after it from matching, and
    // an IPv4 address in its IPv6-mapped form matches an IPv4 range. An empty list, unlike a
    // missing one, refuses the client.
    const Case cases[] = {
        {"", "open", false},          {"203.0.113.5", "open", true},   {"garbage", "open", true},
        {"10.1.2.3", "lan", true},    {"11.0.0.1", "lan", false},      {"::ffff:10.1.2.3", "lan", true},
        {"2001:db8::1", "lan", false}, {"2001:db8::7", "one", true},   {"2001:db8::8", "one", false},
        {"garbage", "lan", false},    {"10.1.2.3", "nowhere", false},
    };
    for (const auto& c : cases) {
        EnvVar addr("REMOTE_ADDR", c.client);
        EXPECT_EQ(store->verify_token(c.token) != nullptr, c.allowed) << c.client << " with " << c.token;
    }
}

TEST(APITokensReader, AnEmptyOrMissingFileHoldsNoTokens) {
    // An undefined value, an empty text and an empty map are all taken as a document without
    // tokens.
    for (const Value& doc : {Value(), Value(""), Value::map()}) {
        auto store = MemoryStore::with(doc);
        EXPECT_EQ(store->look_up_by_token("x"), nullptr);
        EXPECT_EQ(store->get_token_details_by_name("x"), nullptr);
        EXPECT_TRUE(store->read_tokens().empty());
    }
    // A wrong shape raises instead of passing for an empty store, which would make a damaged
    // document look like a user without tokens.
    EXPECT_THROW(MemoryStore::with(Value::list({1}))->read_tokens(), Velora::PlainError);
    EXPECT_THROW(MemoryStore::with(Value::map({{"tokens", 3}}))->read_tokens(), Velora::PlainError);
}

TEST(APITokensReader, TheUserOptionIsRequiredAndMustNameAFile) {
    try {
        MemoryStore::open(Map{}, Value());
        FAIL() << "no error";
    } catch (const Velora::Exception::Error& e) {
        EXPECT_TRUE(e.isa("MissingParameter"));
        // The parameter is checked both as data on the error and as part of its text.
        EXPECT_EQ(e.get("name"), Value("user"));
        EXPECT_NE(e.to_string_no_id().find("user"), std::string::npos);
    }
    // None of these can stand for one file inside the service directory. The last is built with
    // its length, 5, because a plain C string would end at the NUL and leave just "ro", which has
    // nothing wrong with it.
    const std::string bad[] = {"", ".", "..", "/", "a/b", "../root", std::string("ro\0ot", 5)};
    for (const auto& user : bad) {
        try {
            MemoryStore::open(Map{{"user", Value(user)}}, Value());
            FAIL() << "accepted " << user;
        } catch (const Velora::Exception::Error& e) {
            EXPECT_TRUE(e.isa("InvalidParameter")) << e.to_string();
            EXPECT_NE(e.to_string_no_id().find("user name"), std::string::npos);
            // The NUL byte is shown, not passed on into the text.
            EXPECT_EQ(e.to_string_no_id().find('\0'), std::string::npos);
        }
        // The path builder refuses the same names by itself, so a caller that never opens a store
        // meets the check too.
        EXPECT_THROW(APITokens::detail::get_filename("corvinex", user), Velora::Exception::Error);
    }
    // Dots inside a name are fine.
    EXPECT_NO_THROW(MemoryStore::open(Map{{"user", "a..b"}}, Value()));
}

TEST(APITokensReader, FileLayoutUnderTheInstallationRoot) {
    VeloraTest::ScratchRoot root;
    EXPECT_EQ(APITokens::detail::get_filename("corvinex", "alice"),
              root.path() + std::string(APITokens::detail::TOKENS_DIR) + "/corvinex/alice.json");
}

TEST(APITokensReader, ListUsers) {
    VeloraTest::ScratchRoot root;
    EXPECT_TRUE(corvinex::list_users().empty());  // no service directory yet

    std::string dir = APITokens::detail::base_dir("corvinex");
    std::filesystem::create_directories(dir);
    // Only names that end in exactly ".json" with something before it count, so the backup copy,
    // the bare suffix, the upper-case suffix and "json" drop out. For "x.y.json" the expected user
    // is "y", the part after the earlier dot.
    for (const char* f : {"alice.json", "bob.json.bak", ".json", "x.y.json", "carol.JSON", "json"})
        VeloraTest::write_file(dir + "/" + f, "{}");
    auto users = corvinex::list_users();
    // Directory entries come in no fixed order.
    std::sort(users.begin(), users.end());
    EXPECT_EQ(users, (std::vector<std::string>{"alice", "y"}));

    // A service "directory" that is a file.
    std::filesystem::remove_all(dir);
    VeloraTest::write_file(dir, "");
    // A marker set after the file helpers have run, since they may change errno themselves. It
    // must survive the failed listing, so list_users has to put errno back even when it throws.
    errno = 4321;
    try {
        corvinex::list_users();
        FAIL() << "no error";
    } catch (const Velora::PlainError& e) {
        // The system's reason is ENOTDIR because a plain file now stands at the directory's path.
        EXPECT_EQ(std::string(e.what()), std::string(APITokens::detail::LIST_USERS_ERROR_LEAD) + dir +
                                             std::string(APITokens::detail::LIST_USERS_ERROR_SEPARATOR) +
                                             Velora::errno_text(ENOTDIR));
    }
    EXPECT_EQ(errno, 4321);
}

TEST(APITokensReader, UserFileModificationTime) {
    VeloraTest::ScratchRoot root;
    // A missing file is an ordinary answer, not an error.
    EXPECT_EQ(corvinex::get_user_mtime("alice"), std::nullopt);
    std::string dir = APITokens::detail::base_dir("corvinex");
    std::filesystem::create_directories(dir);
    VeloraTest::write_file(dir + "/alice.json", "{}");
    // The first entry is the access time, the second the modification time. Whole seconds let the
    // result be compared exactly.
    struct timespec times[2] = {{1'234'567'890, 0}, {1'234'567'890, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, (dir + "/alice.json").c_str(), times, 0), 0);
    errno = 99;
    EXPECT_EQ(corvinex::get_user_mtime("alice"), 1'234'567'890);
    EXPECT_EQ(errno, 99);
    // Failures other than a missing file raise; a bad user name is refused.
    std::filesystem::remove_all(dir);
    // With a file in the directory's place the path fails with ENOTDIR, not ENOENT, so it must not
    // be mistaken for a user without a file.
    VeloraTest::write_file(dir, "");
    EXPECT_THROW(corvinex::get_user_mtime("alice"), Velora::Exception::Error);
    EXPECT_THROW(corvinex::get_user_mtime(".."), Velora::Exception::Error);
}

TEST(APITokensReader, AServiceWithoutATokenObjectClassFailsToLoadIt) {
    // Derives from the base store directly and supplies a service name for which no token object
    // class is to be found.
    class Unlinked : public APITokens::Store {
    public:
        static std::unique_ptr<Unlinked> with(Value doc) {
            std::unique_ptr<Unlinked> s(new Unlinked(std::move(doc)));
            Map options{{"user", "root"}};
            s->_initialize(options);
            return s;
        }

    private:
        explicit Unlinked(Value doc) : doc_(std::move(doc)) {}
        std::string_view _service_name() const override { return "unlinked"; }
        std::unique_ptr<APITokens::detail::StoreTransaction> _create_transaction(const std::string&) override {
            return std::make_unique<MemoryTransaction>(doc_);
        }
        Value doc_;
    };
    // Opening stands outside the try block and has to succeed; the error is expected from
    // read_tokens, which needs an object for the record.
    auto store = Unlinked::with(doc_of({{"t", rec("t", Value())}}));
    try {
        store->read_tokens();
        FAIL() << "no error";
    } catch (const Velora::Exception::Error& e) {
        EXPECT_TRUE(e.isa("ModuleLoadError")) << e.to_string();
        EXPECT_EQ(e.get("module"), Value("Velora::Security::Authn::APITokens::Object::unlinked"));
    }
}

TEST(APITokensReader, ReadsTheUsersFileWithoutCreatingIt) {
    VeloraTest::ScratchRoot root;
    const std::string file = APITokens::detail::get_filename("corvinex", "alice");
    EXPECT_TRUE(corvinex::open_for_user("alice")->read_tokens().empty());
    EXPECT_FALSE(VeloraTest::file_exists(file));
    // Reading must not create the service directory either.
    EXPECT_FALSE(VeloraTest::file_exists(APITokens::detail::base_dir("corvinex")));

    std::filesystem::create_directories(APITokens::detail::base_dir("corvinex"));
    // The text is written by hand, so the test depends on the stored format and not on the code
    // that writes it.
    VeloraTest::write_file(file, "{\"tokens\":{\"" + token_digest("s3cret") +
                                     "\":{\"name\":\"ci\",\"create_time\":1,\"expires_at\":null}}}");
    auto store = corvinex::open_for_user("alice");
    ASSERT_NE(store->look_up_by_token("s3cret"), nullptr);
    EXPECT_EQ(store->look_up_by_token("s3cret")->get_name(), "ci");
    // Reading leaves no lock file next to the document.
    EXPECT_FALSE(VeloraTest::file_exists(file + ".lock"));

    // The text breaks off in the middle of the object. The error has to name the file, or nobody
    // could tell which user's document is damaged.
    VeloraTest::write_file(file, "{\"tokens\":");
    try {
        corvinex::open_for_user("alice")->read_tokens();
        FAIL() << "no error";
    } catch (const std::exception& e) {
        EXPECT_NE(Velora::Exception::get_string_no_id(e).find(file), std::string::npos)
            << Velora::Exception::get_string_no_id(e);
    }
}

namespace {

// A look-up's answer as text: each name's token (name, times, lists), or the error raised.
std::string answer_of(const std::function<std::unique_ptr<corvinex>()>& open,
                      std::span<const std::string_view> names) {
    // The store is opened inside the try block, so an error gives the same text whether it comes
    // up on opening or on the look-up.
    try {
        auto tokens = open()->get_tokens_details_by_names(names);
        std::string out;
        for (const auto& t : tokens) {
            if (!t) {
                out += "none;";
                continue;
            }
            // 99 marks a token without an address list, to tell it from an empty list, which gives
            // 0.
            out += t->get_name() + "/" + std::to_string(t->get_create_time()) + "/" +
                   std::to_string(t->get_expires_at()) + "/" +
                   std::to_string(t->get_whitelist_ips() ? t->get_whitelist_ips()->size() : 99) + ";";
        }
        return out;
    } catch (const std::exception& e) {
        return "error: " + Velora::Exception::get_string_no_id(e);
    }
}

// The record is pasted in as raw JSON, which allows repeated members, escapes and wrong types that
// could not be built from a map.
std::string token_member(const char* plain, const std::string& record) {
    return "\"" + token_digest(plain) + "\":" + record;
}

}  // namespace

// The look-up by names alone gives what the whole document gives, whatever
// the file holds; on the plain shape it holds only the records it needs.
TEST(APITokensReader, ALookUpByNamesAloneAnswersAsTheWholeDocument) {
    VeloraTest::ScratchRoot root;
    std::filesystem::create_directories(APITokens::detail::base_dir("corvinex"));
    const std::string file = APITokens::detail::get_filename("corvinex", "root");
    // One name is asked for twice and "gone" is in no record, so the answer must keep one entry
    // per name, in the order asked.
    constexpr std::string_view names[] = {"deploy", "ci", "deploy", "gone"};
    const std::string live = R"({"name":"deploy","create_time":5,"expires_at":null,"whitelist_ips":["10.0.0.1"]})";
    const std::string expired = R"({"name":"ci","create_time":6,"expires_at":100,"acls":["x"]})";
    const std::string ci = R"({"name":"ci","create_time":7,"expires_at":0})";
    struct Case {
        const char* label;
        std::string text;
    };
    const Case cases[] = {
        {"plain", "{\"tokens\":{" + token_member("a", expired) + "," + token_member("b", live) + "," +
                      token_member("c", ci) + "}}"},
        {"repeated digest", "{\"tokens\":{" + token_member("a", live) + "," + token_member("b", ci) + "," +
                                token_member("a", R"({"name":"other"})") + "}}"},
        {"repeated digest, later a match",
         "{\"tokens\":{" + token_member("a", R"({"name":"other"})") + "," + token_member("b", ci) + "," +
             token_member("a", live) + "}}"},
        {"repeated name member", "{\"tokens\":{" + token_member("a", R"({"name":"deploy","create_time":1,"name":"ci"})") +
                                     "," + token_member("b", live) + "}}"},
        {"non-text and empty names",
         "{\"tokens\":{" + token_member("a", R"({"name":["deploy"]})") + "," + token_member("b", R"({"name":""})") +
             "," + token_member("c", R"({"name":7})") + "," + token_member("d", live) + "}}"},
        {"escaped names", "{\"tokens\":{" + token_member("a", R"({"name":"d\u0065ploy","create_time":9})") + "," +
                              token_member("b", R"({"name":"c\/i"})") + "," + token_member("c", ci) + "}}"},
        {"short escapes", "{\"tokens\":{" + token_member("a", R"({"name":"de\"ploy"})") + "," +
                              token_member("b", R"({"acls":["\n"],"name":"ci","create_time":3})") + "}}"},
        {"records that are lists", "{\"tokens\":{" + token_member("a", R"(["name","deploy"])") + "," +
                                       token_member("b", live) + "}}"},
        {"no tokens", R"({"other":{}})"},
        {"tokens not an object", R"({"tokens":[1]})"},
        {"top level a list", R"([{"tokens":{}}])"},
        {"empty object", "{}"},
        {"null", "null"},
        {"a bad member in a matched record", "{\"tokens\":{" + token_member("a", R"({"name":"ci","acls":7})") + "," +
                                                 token_member("b", R"({"name":"deploy","create_time":[]})") + "}}"},
        {"faulty text", "{\"tokens\":{" + token_member("a", live) + ","},
        {"number out of range", "{\"tokens\":{" + token_member("a", live) + ",\"x\":1e999}}"},
    };
    for (const auto& c : cases) {
        VeloraTest::write_file(file, c.text);
        // The full reading is the yardstick, errors included; a case checks that both roads agree,
        // not what the answer is.
        const std::string full = answer_of([] { return corvinex::open_for_user("root"); }, names);
        const std::string by_names = answer_of([&] { return corvinex::open_for_names("root", names); }, names);
        EXPECT_EQ(by_names, full) << c.label;
    }

    // The plain file: only the records of the names are held (the full road holds all three).
    VeloraTest::write_file(file, cases[0].text);
    EXPECT_EQ(corvinex::open_for_user("root")->read_tokens().size(), 3u);
    // The two held are the "deploy" record and the first "ci" record; the later "ci" could never
    // be the answer to a look-up by name.
    EXPECT_EQ(corvinex::open_for_names("root", names)->read_tokens().size(), 2u);
    // "deploy" has create time 5, a null expiry shown as 0 and one address. "ci" is the expired
    // record, 6 and 100, without an address list.
    EXPECT_EQ(answer_of([&] { return corvinex::open_for_names("root", names); }, names),
              "deploy/5/0/1;ci/6/100/99;deploy/5/0/1;none;");
    // In a reuse scope the whole document is read, to be left for the writers after it.
    {
        // In force until the block ends. The same call that held two records above now holds all
        // three.
        APITokens::DocumentReuse reuse;
        EXPECT_EQ(corvinex::open_for_names("root", names)->read_tokens().size(), 3u);
    }
    // A missing file holds no tokens.
    std::filesystem::remove(file);
    EXPECT_EQ(answer_of([&] { return corvinex::open_for_names("root", names); }, names), "none;none;none;none;");
}
