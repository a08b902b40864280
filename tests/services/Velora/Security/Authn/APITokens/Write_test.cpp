#include "Velora/Security/Authn/APITokens/Write.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "Velora/Errors/Services.h"
#include "Velora/Exception.h"
#include "Velora/Hooks.h"
#include "Velora/JSON.h"
#include "Velora/Mkdir.h"
#include "Velora/SafeFile.h"
#include "Velora/Security/Authn/APITokens/Validate/corvinex.h"
#include "Velora/Security/Authn/APITokens/Write/corvinex.h"
#include "Velora/Security/Authn/APITokens/corvinex.h"
#include "support/Fixtures.h"

using Velora::Map;
using Velora::Value;
using namespace Velora::Security::Authn;

namespace {

// Counts what the writer hands over and saves.
struct Seen {
    int set_data = 0;
    int saves = 0;
    Value saved;
};

class MemoryTransaction : public APITokens::detail::StoreTransaction {
public:
    MemoryTransaction(Value doc, Seen& seen) : doc_(std::move(doc)), seen_(seen) {}
    Value get_data() override { return doc_; }
    void set_data(Value data) override {
        doc_ = std::move(data);
        ++seen_.set_data;
    }
    void save_or_die() override {
        ++seen_.saves;
        seen_.saved = doc_.clone();
    }

private:
    Value doc_;
    Seen& seen_;
};

class MemoryWriter : public APITokens::Write::corvinex {
public:
    static std::unique_ptr<MemoryWriter> with(Value doc, Seen& seen) {
        std::unique_ptr<MemoryWriter> w(new MemoryWriter(std::move(doc), seen));
        Map options{{"user", "root"}};
        w->_initialize(options);
        return w;
    }
    using Writer::_base_dirspec;
    using Writer::_create_base_dirs;

private:
    MemoryWriter(Value doc, Seen& seen) : doc_(std::move(doc)), seen_(seen) {}
    std::unique_ptr<APITokens::detail::StoreTransaction> _create_transaction(const std::string&) override {
        return std::make_unique<MemoryTransaction>(doc_, seen_);
    }
    Value doc_;
    Seen& seen_;
};

Value two_tokens() {
    Value t = Value::map();
    t.set(token_digest("one"), Value::map({{"name", "deploy"}, {"create_time", 1}, {"expires_at", Value()}}));
    t.set(token_digest("two"), Value::map({{"name", "backup"}, {"create_time", 2}, {"expires_at", Value()}}));
    return Value::map({{"tokens", t}, {"other", "kept"}});
}


}  // namespace

TEST(APITokensWrite, RevokeRemovesTheNamedTokenOnly) {
    Seen seen;
    auto w = MemoryWriter::with(two_tokens(), seen);
    EXPECT_FALSE(w->revoke_token("nosuch"));
    EXPECT_FALSE(w->needs_save());
    EXPECT_EQ(seen.set_data, 0);

    EXPECT_TRUE(w->revoke_token("deploy"));
    EXPECT_TRUE(w->needs_save());
    EXPECT_EQ(seen.set_data, 1);
    EXPECT_EQ(w->get_token_details_by_name("deploy"), nullptr);
    EXPECT_FALSE(w->revoke_token("deploy"));  // gone already
    EXPECT_TRUE(w->needs_save());              // still unsaved

    EXPECT_TRUE(w->save_changes_to_disk());
    EXPECT_FALSE(w->needs_save());
    ASSERT_EQ(seen.saves, 1);
    EXPECT_EQ(seen.saved.get("tokens").size(), 1u);
    EXPECT_TRUE(seen.saved.get("tokens").has(token_digest("two")));
    EXPECT_EQ(seen.saved.get("other"), Value("kept"));  // the rest of the document stays
}

TEST(APITokensWrite, ChangesDroppedUnsavedAreReported) {
    VeloraTest::CapturedLog log;
    Seen seen;
    {
        auto w = MemoryWriter::with(two_tokens(), seen);
        w->revoke_token("backup");
    }
    EXPECT_EQ(seen.saves, 0);
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_EQ(log.lines()[0], "warn: Velora::Security::Authn::APITokens::Write::corvinex(root)" +
                                std::string(APITokens::Write::UNSAVED_CHANGES_TEXT));
    log.clear();
    {
        auto w = MemoryWriter::with(two_tokens(), seen);
        w->revoke_token("backup");
        w->save_changes_to_disk();
    }
    EXPECT_TRUE(log.records().empty());
}

TEST(APITokensWrite, BaseDirectoriesAreMadeWithTheirModesUnderTheUmask) {
    VeloraTest::ScratchRoot root;
    Seen seen;
    auto w = MemoryWriter::with(Value(), seen);
    auto spec = w->_base_dirspec();
    ASSERT_EQ(spec.size(), 4u);
    EXPECT_EQ(spec[0].first, root.path() + "/var/velora");
    EXPECT_EQ(spec[3].first, APITokens::detail::base_dir("corvinex"));

    // An existing directory keeps its mode.
    std::filesystem::create_directories(root.path() + "/var/velora");
    ::chmod((root.path() + "/var/velora").c_str(), 0750);
    mode_t old = ::umask(027);
    w->_create_base_dirs();
    ::umask(old);
    auto mode_of = [](const std::string& p) {
        struct stat st;
        EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
        return st.st_mode & 07777;
    };
    EXPECT_EQ(mode_of(spec[0].first), 0750u);
    EXPECT_EQ(mode_of(spec[1].first), 0711u & ~027u);
    EXPECT_EQ(mode_of(spec[2].first), 0711u & ~027u);
    EXPECT_EQ(mode_of(spec[3].first), 0700u);
    EXPECT_NO_THROW(w->_create_base_dirs());  // all there: nothing to do

    // A file in the way ends it with the creation error naming the path.
    VeloraTest::remove_tree(root.path() + "/var");
    std::filesystem::create_directories(root.path() + "/var");
    VeloraTest::write_file(root.path() + "/var/velora", "");
    errno = 77;
    try {
        w->_create_base_dirs();
        FAIL() << "no error";
    } catch (const Velora::Exception::Error& e) {
        EXPECT_TRUE(e.isa(Velora::Mkdir::CREATE_ERROR));
        EXPECT_EQ(e.get("path"), Value(root.path() + "/var/velora"));
        EXPECT_TRUE(e.get("error").truthy());
    }
    EXPECT_EQ(errno, 77);
}

// The real file: the writer revokes under the file's lock and saves the whole
// document; a reader opened afterwards sees the change.
TEST(APITokensWrite, RevocationReachesTheFileThroughItsTransaction) {
    VeloraTest::ScratchRoot root;
    const std::string file = APITokens::detail::get_filename(APITokens::corvinex::SERVICE_NAME, "root");
    // Makes the store's directories; the file itself comes with a first save.
    APITokens::Write::corvinex::open_for_user("root");
    EXPECT_FALSE(VeloraTest::file_exists(file));
    VeloraTest::write_file(file, Velora::JSON::Dump(two_tokens()), 0644);
    {
        auto w = APITokens::Write::corvinex::open_for_user("root");
        EXPECT_TRUE(w->revoke_token("deploy"));
        ASSERT_TRUE(w->save_changes_to_disk());
    }
    struct stat st{};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    auto reader = APITokens::corvinex::open_for_user("root");
    EXPECT_EQ(reader->get_token_details_by_name("deploy"), nullptr);
    EXPECT_NE(reader->get_token_details_by_name("backup"), nullptr);
    const std::string text = VeloraTest::read_file(file);
    EXPECT_NE(text.find("\"other\":\"kept\""), std::string::npos) << text;
    EXPECT_EQ(text.find("deploy"), std::string::npos) << text;
}

namespace {

struct Root {
    VeloraTest::ScratchRoot dir;
    std::string file(const std::string& user = "root") const {
        return APITokens::detail::get_filename(APITokens::corvinex::SERVICE_NAME, user);
    }
    Value document(const std::string& user = "root") const {
        return Velora::JSON::Load(VeloraTest::read_file(file(user)));
    }
};

std::string error_text(const std::function<void()>& fn, std::string* type = nullptr) {
    try {
        fn();
    } catch (const Velora::Exception::Error& e) {
        if (type) *type = e.type();
        return e.to_en_string_no_id();
    } catch (const std::exception& e) {
        if (type) *type = "plain";
        return e.what();
    }
    return "";
}

const std::string kNameInUse = Velora::Exception::full_type_name(Velora::Errors::ENTRY_ALREADY_EXISTS);

}  // namespace

TEST(APITokensWrite, ACreatedTokenIsKeptOnlyAsItsDigest) {
    Root root;
    VeloraTest::CapturedLog log;
    std::string token;
    {
        auto w = APITokens::Write::corvinex::open_for_user("root");
        Map made = w->create_token(Value::map({{"name", "deploy"}, {"acls", Value::list({"b", "a", "b"})}}));
        token = made.get("token").to_string();
        ASSERT_EQ(token.size(), APITokens::Write::TOKEN_LENGTH);
        for (char c : token) EXPECT_NE(APITokens::Write::TOKEN_ALPHABET.find(c), std::string_view::npos) << token;
        EXPECT_EQ(made.get("name"), Value("deploy"));
        EXPECT_EQ(made.get("acls"), Value::list({"a", "b"}));
        EXPECT_TRUE(made.contains("expires_at"));
        EXPECT_FALSE(made.get("expires_at").is_defined());
        EXPECT_FALSE(made.contains("whitelist_ips"));
        w->save_changes_to_disk();
    }
    Value doc = root.document();
    ASSERT_EQ(doc.get("tokens").size(), 1u);
    EXPECT_TRUE(doc.get("tokens").has(token_digest(token)));
    EXPECT_EQ(VeloraTest::read_file(root.file()).find(token), std::string::npos);
    for (const auto& r : log.lines()) EXPECT_EQ(r.find(token), std::string::npos) << r;
    auto reader = APITokens::corvinex::open_for_user("root");
    ASSERT_NE(reader->look_up_by_token(token), nullptr);
    EXPECT_EQ(reader->look_up_by_token(token)->get_name(), "deploy");

    // A second token of the same name is refused.
    auto w = APITokens::Write::corvinex::open_for_user("root");
    std::string type;
    error_text([&] { w->create_token(Value::map({{"name", "deploy"}})); }, &type);
    EXPECT_EQ(type, kNameInUse);
    EXPECT_EQ(error_text([&] { w->create_token(Value("deploy")); }), APITokens::Write::NOT_A_MAP_TEXT);
}

TEST(APITokensWrite, ARefusedTokenIsNeverShown) {
    const std::string secret = "SECRETSECRETSECRETSECRETSECRET!!";
    std::string text = error_text([&] { APITokens::Write::Writer::_validate_token(secret); });
    EXPECT_NE(text.find(Velora::Exception::SECRET_MASK), std::string::npos) << text;
    EXPECT_EQ(text.find("SECRET!!"), std::string::npos) << text;
    EXPECT_NE(text.find("exactly 32 characters, each one of these 36 characters: 0-9, a-z"), std::string::npos);
}

TEST(APITokensWrite, ImportingDigests) {
    Seen seen;
    auto w = MemoryWriter::with(two_tokens(), seen);
    const std::string d = std::string(128, 'a');
    Map r = w->import_token_hash(Value::map({{"name", "ci"}, {"token_hash", d}, {"create_time", 5}}));
    EXPECT_EQ(r.get("create_time"), Value(5));
    // The same digest again replaces its record, name and all.
    w->import_token_hash(Value::map({{"name", "ci2"}, {"token_hash", d}, {"expires_at", 0}}));
    EXPECT_EQ(w->get_token_details_by_name("ci"), nullptr);
    ASSERT_NE(w->get_token_details_by_name("ci2"), nullptr);
    // ... but not under a name another record holds: no two records share a name.
    std::string type;
    error_text([&] { w->import_token_hash(Value::map({{"name", "deploy"}, {"token_hash", d}})); }, &type);
    EXPECT_EQ(type, kNameInUse);
    EXPECT_NE(w->get_token_details_by_name("ci2"), nullptr);

    struct Bad {
        Value hash;
        Value create_time;
        std::string_view holds;
    };
    const Bad bad[] = {
        {std::string(127, 'a'), Value(), APITokens::Write::BAD_TOKEN_HASH_TAIL},
        {std::string(129, 'a'), Value(), APITokens::Write::BAD_TOKEN_HASH_TAIL},
        {std::string(128, 'A'), Value(), APITokens::Write::BAD_TOKEN_HASH_TAIL},
        {Value(), Value(), APITokens::Write::BAD_TOKEN_HASH_TAIL},
        {d, "", APITokens::Write::BAD_CREATE_TIME_TAIL},
        {d, "12abc", APITokens::Write::BAD_CREATE_TIME_TAIL},
        {d, static_cast<std::int64_t>(::time(nullptr)) + 100, APITokens::Write::BAD_CREATE_TIME_TAIL},
    };
    for (const auto& b : bad) {
        Map o{{"name", "x"}, {"token_hash", b.hash}};
        if (b.create_time.is_defined()) o.set("create_time", b.create_time);
        std::string text = error_text([&] { w->import_token_hash(Value(o)); });
        EXPECT_NE(text.find(b.holds), std::string::npos) << text;
    }
    // The digest and creation time are no token parts for the validation.
    error_text([&] { w->import_token_hash(Value::map({{"token_hash", d}})); }, &type);
    EXPECT_EQ(type, Velora::Exception::full_type_name(Velora::Errors::MISSING_PARAMETERS));
}

TEST(APITokensWrite, RecordsAreStoredNormalised) {
    Seen seen;
    auto w = MemoryWriter::with(Value(), seen);
    Map r = w->create_token(Value::map(
        {{"name", "a"},
         {"whitelist_ips", Value::list({"2001:db8::/32", "10.0.0.1/32", "10.0.0.0/8", "10.0.0.1", "::ffff:10.0.0.1"})},
         {"expires_at", "0"}}));
    EXPECT_EQ(r.get("whitelist_ips"),
              Value::list({"10.0.0.0/8", "10.0.0.1", "2001:0db8:0000:0000:0000:0000:0000:0000/32"}));
    EXPECT_TRUE(r.contains("expires_at"));
    EXPECT_FALSE(r.get("expires_at").is_defined());

    // Empty lists stay: no privilege, no address.
    r = w->create_token(Value::map({{"name", "b"}, {"acls", Value::list()}, {"whitelist_ips", Value::list()}}));
    EXPECT_EQ(r.get("acls"), Value::list());
    EXPECT_EQ(r.get("whitelist_ips"), Value::list());
    auto b = w->get_token_details_by_name("b");
    ASSERT_NE(b, nullptr);
    EXPECT_FALSE(b->has_full_access());
    Map privileges{{"all", 1}, {"x", 1}};
    b->filter_acls(privileges);
    EXPECT_FALSE(privileges.get("x").truthy());
    EXPECT_FALSE(APITokens::Store::_remote_ip_allowed("10.0.0.1", b->get_whitelist_ips()));

    // An empty expiry is none: the record stays readable.
    r = w->create_token(Value::map({{"name", "c"}, {"expires_at", ""}}));
    EXPECT_FALSE(r.get("expires_at").is_defined());
    EXPECT_NO_THROW(w->read_tokens());
    // Absent and null lists leave no member.
    r = w->create_token(Value::map({{"name", "d"}, {"acls", Value()}}));
    EXPECT_FALSE(r.contains("acls"));
}

TEST(APITokensWrite, Updating) {
    Seen seen;
    auto w = MemoryWriter::with(two_tokens(), seen);
    w->update_token(Value::map({{"name", "deploy"}, {"acls", Value::list({"y", "x"})},
                                {"whitelist_ips", Value::list({"10.0.0.1"})}}));
    // Without acls they stay; whitelist_ips present and null removes the list.
    Map r = w->update_token(Value::map({{"name", "deploy"}, {"whitelist_ips", Value()}}));
    EXPECT_EQ(r.get("acls"), Value::list({"x", "y"}));
    EXPECT_FALSE(r.contains("whitelist_ips"));
    EXPECT_EQ(seen.set_data, 2);

    // Renaming onto a held name fails (expired tokens included); onto its own name changes nothing.
    std::string type;
    error_text([&] { w->update_token(Value::map({{"name", "deploy"}, {"new_name", "backup"}})); }, &type);
    EXPECT_EQ(type, kNameInUse);
    r = w->update_token(Value::map({{"name", "deploy"}, {"new_name", "deploy"}}));
    EXPECT_EQ(r.get("name"), Value("deploy"));
    r = w->update_token(Value::map({{"name", "deploy"}, {"new_name", "ship"}}));
    EXPECT_EQ(r.get("name"), Value("ship"));
    EXPECT_NE(w->get_token_details_by_name("ship"), nullptr);

    // An unknown name fails with its own text, before the other options are looked at.
    std::string text = error_text(
        [&] { w->update_token(Value::map({{"name", "nosuch"}, {"expires_at", "12abc"}, {"color", 1}})); }, &type);
    EXPECT_NE(text.find("There is no API token with the name “nosuch”"), std::string::npos) << text;
    text = error_text([&] { w->update_token(Value("ship")); });
    EXPECT_NE(text.find("There is no API token"), std::string::npos) << text;
    text = error_text([&] { w->update_token(Value::map({{"name", "ship"}})); });
    EXPECT_EQ(text, APITokens::Validate::NO_UPDATE_TEXT);
}

TEST(APITokensWrite, ModesOwnershipAndUmask) {
    Root root;
    // Each file is made by its first save.
    auto save_one = [](const std::string& user) {
        auto w = APITokens::Write::corvinex::open_for_user(user);
        w->create_token(Value::map({{"name", "a"}}));
        w->save_changes_to_disk();
    };
    mode_t old = ::umask(022);
    save_one("root");
    ::umask(077);
    save_one("alice");
    ::umask(old);
    struct Want {
        std::string path;
        mode_t mode;
    };
    const Want wants[] = {{root.dir.path() + "/var/velora", 0755},
                          {root.dir.path() + "/var/velora/vault", 0711},
                          {root.dir.path() + "/var/velora/vault/authn/apikeys", 0711},
                          {APITokens::detail::base_dir("corvinex"), 0700},
                          {root.file("root"), 0600},
                          {root.file("alice"), 0600}};
    for (const auto& w : wants) {
        struct stat st{};
        ASSERT_EQ(::lstat(w.path.c_str(), &st), 0) << w.path;
        EXPECT_EQ(st.st_mode & 07777, w.mode) << w.path;
        if (S_ISREG(st.st_mode) && ::geteuid() == 0) {
            EXPECT_EQ(st.st_uid, 0u);
            EXPECT_EQ(st.st_gid, 0u);
        }
    }
}

TEST(APITokensWrite, ConcurrentWritersAreSerialised) {
    Root root;
    APITokens::Write::corvinex::open_for_user("root");
    auto race = [&](auto name_of) {
        std::vector<pid_t> kids;
        for (int i = 0; i < 8; ++i) {
            pid_t pid = ::fork();
            if (pid == 0) {
                int status = 0;
                try {
                    auto w = APITokens::Write::corvinex::open_for_user("root");
                    w->create_token(Value::map({{"name", name_of(i)}}));
                    w->save_changes_to_disk();
                } catch (...) {
                    status = 3;
                }
                ::_exit(status);
            }
            kids.push_back(pid);
        }
        int refused = 0;
        for (pid_t k : kids) {
            int st = 0;
            ::waitpid(k, &st, 0);
            EXPECT_TRUE(WIFEXITED(st));
            refused += WEXITSTATUS(st) == 3;
        }
        return refused;
    };
    EXPECT_EQ(race([](int i) { return "t" + std::to_string(i); }), 0);
    EXPECT_EQ(root.document().get("tokens").size(), 8u);
    EXPECT_EQ(race([](int) { return std::string("same"); }), 7);
    auto reader = APITokens::corvinex::open_for_user("root");
    int same = 0;
    for (const auto& [d, t] : reader->read_tokens()) same += t->get_name() == "same";
    EXPECT_EQ(same, 1);
    EXPECT_EQ(reader->read_tokens().size(), 9u);
}

TEST(APITokensWrite, AKilledSaveLeavesAWholeFile) {
    Root root;
    {
        auto w = APITokens::Write::corvinex::open_for_user("root");
        for (int i = 0; i < 200; ++i) w->create_token(Value::map({{"name", "t" + std::to_string(i)}}));
        w->save_changes_to_disk();
    }
    for (int round = 0; round < 5; ++round) {
        pid_t pid = ::fork();
        if (pid == 0) {
            for (int i = 0;; ++i) {
                auto w = APITokens::Write::corvinex::open_for_user("root");
                w->revoke_token("t" + std::to_string(i % 200));
                w->create_token(Value::map({{"name", "t" + std::to_string(i % 200)}}));
                w->save_changes_to_disk();
            }
        }
        ::usleep(20000 + round * 7000);
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        Value doc = root.document();
        EXPECT_EQ(doc.get("tokens").size(), 200u) << "round " << round;
    }
}

TEST(APITokensWrite, RenamingAndRemovingUsers) {
    Root root;
    using W = APITokens::Write::corvinex;
    {
        auto w = W::open_for_user("alice");
        w->create_token(Value::map({{"name", "a"}}));
        w->save_changes_to_disk();
    }
    {
        auto w = W::open_for_user("bob");  // bob has a file
        w->create_token(Value::map({{"name", "b"}}));
        w->save_changes_to_disk();
    }
    std::string type;
    error_text([&] { W::rename_user("alice", "bob"); }, &type);
    EXPECT_EQ(type, kNameInUse);
    EXPECT_TRUE(VeloraTest::file_exists(root.file("alice")));
    ASSERT_EQ(::symlink("/nonexistent", root.file("eve").c_str()), 0);
    error_text([&] { W::rename_user("alice", "eve"); }, &type);
    EXPECT_EQ(type, kNameInUse);
    for (const char* bad : {"", "..", "a/b"}) {
        error_text([&] { W::rename_user("alice", bad); }, &type);
        EXPECT_EQ(type, Velora::Exception::full_type_name(Velora::Errors::INVALID_PARAMETER)) << bad;
        error_text([&] { W::rename_user(bad, "carol"); }, &type);
        EXPECT_EQ(type, Velora::Exception::full_type_name(Velora::Errors::INVALID_PARAMETER)) << bad;
        error_text([&] { W::remove_user(bad); }, &type);
        EXPECT_EQ(type, Velora::Exception::full_type_name(Velora::Errors::INVALID_PARAMETER)) << bad;
    }
    EXPECT_TRUE(W::rename_user("alice", "carol"));
    EXPECT_FALSE(VeloraTest::file_exists(root.file("alice")));
    EXPECT_NE(APITokens::corvinex::open_for_user("carol")->get_token_details_by_name("a"), nullptr);
    EXPECT_FALSE(W::rename_user("alice", "dave"));  // nothing to move
    EXPECT_TRUE(W::remove_user("carol"));
    EXPECT_FALSE(W::remove_user("carol"));
    // The locks are released: a writer opens at once.
    EXPECT_NO_THROW(W::open_for_user("carol"));
    const auto entries = VeloraTest::dir_entries(APITokens::detail::base_dir("corvinex"));
    for (const auto& e : entries) EXPECT_EQ(e.find(".lock"), std::string::npos) << e;
}

namespace {

Value named_tokens(const std::vector<std::string>& names) {
    Value t = Value::map();
    for (const auto& n : names)
        t.set(token_digest("secret-" + n), Value::map({{"name", n}, {"create_time", 1}, {"expires_at", Value()}}));
    return Value::map({{"tokens", t}});
}

bool holds(const std::string& name) {
    return APITokens::corvinex::open_for_user("root")->get_token_details_by_name(name) != nullptr;
}

// A writer in a child process adds a token of that name to root's file (a new version of it).
bool add_token_in_another_process(const std::string& name) {
    pid_t pid = ::fork();
    if (pid < 0) return false;
    if (pid == 0) {
        auto w = APITokens::Write::corvinex::open_for_user("root");
        w->import_token_hash(Value::map({{"name", name}, {"token_hash", token_digest("secret-" + name)}}));
        w->save_changes_to_disk();
        ::_exit(0);
    }
    int status = 0;
    return ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Whether a child process can take the lock file of `path` within a second:
// "locked", or "busy" when another holds it (the wait ends with an error).
std::string lock_in_another_process(const std::string& path) {
    return VeloraTest::in_child([&] {
        Velora::SafeFile::Setting<int> wait(Velora::SafeFile::LOCK_WAIT_TIME, 1);
        try {
            auto lock = Velora::SafeFile::safelock(path);
            if (!lock) return std::string("refused");
            Velora::SafeFile::safeunlock(lock);
            return std::string("locked");
        } catch (const Velora::Exception::Error& e) {
            return std::string(e.to_en_string_no_id().find("could not lock") != std::string::npos ? "busy" : e.what());
        }
    });
}

void revoke_and_save(const std::string& name) {
    auto w = APITokens::Write::corvinex::open_for_user("root");
    ASSERT_TRUE(w->revoke_token(name)) << name;
    w->save_changes_to_disk();
}

}  // namespace

// Inside a reuse scope a writer or reader takes over the document of the
// writer before it, whose lock stays held until the scope ends, so no other
// process changes the file meanwhile; a reader's copy stays what it read. A
// document read without the lock stands only while the file holds the bytes
// it was read from.
// A file that does not decode is reported the same way to every writer of a
// scope: the first writer's failed read is not handed on as an empty input.
TEST(APITokensWrite, EveryWriterOfAScopeMeetsTheSameDamagedFile) {
    Root root;
    APITokens::Write::corvinex::open_for_user("root");  // the store's directories
    const std::string damaged = R"({"tokens":{"a":{"name":"mine"}})";
    VeloraTest::write_file(root.file(), damaged, 0600);
    APITokens::DocumentReuse reuse;
    std::vector<std::string> errors;
    for (int i = 0; i < 3; ++i) {
        try {
            auto w = APITokens::Write::corvinex::open_for_user("root");
            w->revoke_token("mine");
            ADD_FAILURE() << "a damaged file was read";
        } catch (const std::exception& e) {
            errors.push_back(Velora::Exception::get_string_no_id(e));
        }
    }
    ASSERT_EQ(errors.size(), 3u);
    EXPECT_NE(errors[0].find("byte 31"), std::string::npos) << errors[0];
    EXPECT_EQ(errors[1], errors[0]);
    EXPECT_EQ(errors[2], errors[0]);
    EXPECT_EQ(VeloraTest::read_file(root.file()), damaged);
}

TEST(APITokensWrite, AReuseScopePassesTheDocumentOnOnlyWhileTheFileIsUnchanged) {
    Root root;
    APITokens::Write::corvinex::open_for_user("root");  // the store's directories
    VeloraTest::write_file(root.file(), Velora::JSON::Dump(named_tokens({"a", "b", "c"})), 0600);
    {
        APITokens::DocumentReuse reuse;
        revoke_and_save("a");
        auto reader = APITokens::corvinex::open_for_user("root");
        EXPECT_EQ(reader->get_token_details_by_name("a"), nullptr);
        revoke_and_save("b");
        EXPECT_NE(reader->get_token_details_by_name("b"), nullptr) << "the reader's document changed under it";
        EXPECT_FALSE(holds("b"));
        EXPECT_EQ(root.document(), named_tokens({"c"}));
        // Another process's writer waits: the file's lock is still this process's.
        EXPECT_EQ(lock_in_another_process(root.file()), "busy");
    }
    // The scope's end released it.
    EXPECT_EQ(lock_in_another_process(root.file()), "locked");
    ASSERT_TRUE(add_token_in_another_process("e"));

    APITokens::DocumentReuse reuse;
    EXPECT_TRUE(holds("e"));  // read here, with its bytes
    // A change made without this process (here in place, by the test) is read.
    VeloraTest::write_file(root.file(), Velora::JSON::Dump(named_tokens({"c", "d", "e"})), 0600);
    EXPECT_TRUE(holds("d"));
    // So is a file another process replaced (no lock is held after a reader).
    ASSERT_TRUE(add_token_in_another_process("f"));
    revoke_and_save("f");  // found: the writer read the new file
    EXPECT_EQ(root.document(), named_tokens({"c", "d", "e"}));

    // A writer dropped with unsaved changes leaves nothing behind for the next one.
    {
        VeloraTest::CapturedLog log;
        auto w = APITokens::Write::corvinex::open_for_user("root");
        ASSERT_TRUE(w->revoke_token("c"));
    }
    EXPECT_TRUE(holds("c"));
    revoke_and_save("e");
    EXPECT_TRUE(holds("c"));
    EXPECT_FALSE(holds("e"));
    EXPECT_TRUE(root.document().get("tokens").has(token_digest("secret-c")));
}

// A big file (over 512 KiB) reads, changes and saves as a small one does.
TEST(APITokensWrite, ABigTokenFileReadsAndSavesLikeASmallOne) {
    Root root;
    APITokens::Write::corvinex::open_for_user("root");  // the store's directories
    std::vector<std::string> names;
    for (int i = 0; i < 4000; ++i) names.push_back("deploy-" + std::to_string(i));
    VeloraTest::write_file(root.file(), Velora::JSON::Dump(named_tokens(names)), 0600);
    ASSERT_GT(std::filesystem::file_size(root.file()), 512u * 1024u);
    EXPECT_TRUE(holds("deploy-3999"));
    revoke_and_save("deploy-17");
    names.erase(names.begin() + 17);
    EXPECT_EQ(root.document(), named_tokens(names));
    EXPECT_FALSE(holds("deploy-17"));
    EXPECT_TRUE(holds("deploy-0"));
}

// A name is known to be absent only from a document that stands for the file
// as it is: one under the lock a scope holds, or one read whose bytes the file
// still holds. Once another process changed the file, nothing is known.
TEST(APITokensWrite, ANameIsKnownAbsentOnlyWhileTheFileIsTheOneLeft) {
    Root root;
    APITokens::Write::corvinex::open_for_user("root");  // the store's directories
    VeloraTest::write_file(root.file(), Velora::JSON::Dump(named_tokens({"a", "b"})), 0600);
    using Reader = APITokens::corvinex;
    EXPECT_FALSE(Reader::known_not_to_hold("root", "x")) << "outside a scope nothing is known";
    {
        APITokens::DocumentReuse reuse;
        EXPECT_FALSE(Reader::known_not_to_hold("root", "x")) << "nothing was left yet";
        revoke_and_save("a");
        EXPECT_TRUE(Reader::known_not_to_hold("root", "x"));
        EXPECT_TRUE(Reader::known_not_to_hold("root", "a"));
        EXPECT_FALSE(Reader::known_not_to_hold("root", "b"));
        EXPECT_FALSE(Reader::known_not_to_hold("other", "x"));
    }
    ASSERT_TRUE(add_token_in_another_process("x"));
    APITokens::DocumentReuse reuse;
    EXPECT_FALSE(Reader::known_not_to_hold("root", "y")) << "a scope starts knowing nothing";
    EXPECT_TRUE(holds("x"));
    EXPECT_TRUE(Reader::known_not_to_hold("root", "y"));
    EXPECT_FALSE(Reader::known_not_to_hold("root", "x"));
    ASSERT_TRUE(add_token_in_another_process("y"));
    EXPECT_FALSE(Reader::known_not_to_hold("root", "y"));
    EXPECT_FALSE(Reader::known_not_to_hold("root", "z"));
    revoke_and_save("x");
    EXPECT_TRUE(Reader::known_not_to_hold("root", "x"));
    EXPECT_FALSE(Reader::known_not_to_hold("root", "y"));
    // Several names asked at once: each answered as alone.
    const std::vector<std::string_view> names{"x", "y", "b", "zz", "y"};
    EXPECT_EQ(Reader::known_not_to_hold("root", names), (std::vector<bool>{true, false, false, true, false}));
    EXPECT_EQ(Reader::known_not_to_hold("other", names), std::vector<bool>(5, false));
}

// Names a pass found absent from a held document answer the next reader of
// it without a pass, and only until a writer takes the file again.
TEST(APITokensWrite, NamesFoundAbsentStayAbsentOnlyUntilAWriterRuns) {
    Root root;
    APITokens::Write::corvinex::open_for_user("root");  // the store's directories
    VeloraTest::write_file(root.file(), Velora::JSON::Dump(named_tokens({"a", "b"})), 0600);
    using Reader = APITokens::corvinex;
    const std::vector<std::string_view> ab{"a", "b"}, a{"a"}, b{"b"};
    auto names_found = [](const std::vector<std::string_view>& names) {
        std::string found;
        for (const auto& t : Reader::open_for_user("root")->get_tokens_details_by_names(names))
            found += t ? t->get_name() : "-";
        return found;
    };
    APITokens::DocumentReuse reuse;
    revoke_and_save("a");
    EXPECT_EQ(Reader::known_not_to_hold("root", ab), (std::vector<bool>{true, false}));
    EXPECT_EQ(names_found(a), "-");
    EXPECT_EQ(names_found(ab), "-b");
    revoke_and_save("b");
    EXPECT_EQ(Reader::known_not_to_hold("root", ab), (std::vector<bool>{true, true}));
    EXPECT_EQ(names_found(ab), "--");
    // A writer puts "a" back: what was found before no longer holds.
    {
        auto w = APITokens::Write::corvinex::open_for_user("root");
        w->import_token_hash(Value::map({{"name", "a"}, {"token_hash", token_digest("secret-a")}}));
        w->save_changes_to_disk();
    }
    EXPECT_EQ(names_found(ab), "a-");
    EXPECT_EQ(names_found(a), "a");
    EXPECT_EQ(Reader::known_not_to_hold("root", ab), (std::vector<bool>{false, true}));
    EXPECT_EQ(names_found(b), "-");
    EXPECT_EQ(root.document().get("tokens").as_map().size(), 1u);
}

// Two readers and a writer in one reuse scope, as a disconnect of a server
// connected by token runs them: the writer may take the document only once
// no reader holds it, and a reader that let it go refuses further questions.
TEST(APITokensWrite, AWriterTakesAReadersDocumentOnlyOnceNoReaderHoldsIt) {
    Root root;
    APITokens::Write::corvinex::open_for_user("root");  // the store's directories
    VeloraTest::write_file(root.file(), Velora::JSON::Dump(named_tokens({"a", "b", "c"})), 0600);
    APITokens::DocumentReuse reuse;
    auto first = APITokens::corvinex::open_for_user("root");
    ASSERT_NE(first->get_token_details_by_name("a"), nullptr);
    auto second = APITokens::corvinex::open_for_user("root");
    ASSERT_NE(second->get_token_details_by_name("a"), nullptr);
    first->release_document();
    revoke_and_save("a");  // `second` still holds the document: this writer read the file
    EXPECT_NE(second->get_token_details_by_name("a"), nullptr) << "a held document was changed";
    second->release_document();
    EXPECT_THROW(second->get_token_details_by_name("a"), Velora::PlainError);
    revoke_and_save("b");
    auto third = APITokens::corvinex::open_for_user("root");
    third->release_document();
    revoke_and_save("c");  // takes the document the third reader let go
    EXPECT_EQ(root.document(), named_tokens({}));
    EXPECT_FALSE(holds("c"));
}

namespace {

// Mounts, in this process's own mount namespace (call it in a child), a small
// file system whose time stamps count whole seconds and which hands a freed
// inode number to the next new file: there a file replaced twice within one
// second can show the same inode, size and times as before. "" on success.
std::string mount_coarse_file_system(const std::string& image, const std::string& at) {
    if (::unshare(CLONE_NEWNS) != 0) return "no mount namespace";
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return "mounts not private";
    std::filesystem::create_directories(at);
    std::string make = "truncate -s 16M " + image + " && mkfs.ext4 -q -F -I 128 " + image + " >/dev/null 2>&1";
    if (std::system(make.c_str()) != 0) return "no ext4 image";
    if (std::system(("mount -o loop " + image + " " + at + " >/dev/null 2>&1").c_str()) != 0) return "no loop mount";
    return "";
}

struct Identity {
    ino_t ino;
    off_t size;
    struct timespec mtime, ctime;
    bool operator==(const Identity& o) const {
        return ino == o.ino && size == o.size && mtime.tv_sec == o.mtime.tv_sec &&
               mtime.tv_nsec == o.mtime.tv_nsec && ctime.tv_sec == o.ctime.tv_sec && ctime.tv_nsec == o.ctime.tv_nsec;
    }
};

Identity identity_of(const std::string& path) {
    struct stat st {};
    ::stat(path.c_str(), &st);
    return {st.st_ino, st.st_size, st.st_mtim, st.st_ctim};
}

void rename_token(const std::string& from, const std::string& to) {
    auto w = APITokens::Write::corvinex::open_for_user("root");
    w->update_token(Value::map({{"name", from}, {"new_name", to}}));
    w->save_changes_to_disk();
}

}  // namespace

// Another process renames a token twice within one second, on a file system
// of whole-second time stamps: the file may come back with the inode number,
// size and times it had. A reader and then a writer of this process in one
// reuse scope must still start from what the file holds: the other process's
// rename is never lost.
TEST(APITokensWrite, AReuseScopeNeverStartsFromAStaleDocument) {
    VeloraTest::ScratchDir scratch("coarse");
    std::string out = VeloraTest::in_child([&] {
        const std::string mounted = scratch / "fs";
        if (std::string why = mount_coarse_file_system(scratch / "image", mounted); !why.empty()) return "skip: " + why;
        ::setenv("VELORA_ROOT", mounted.c_str(), 1);
        APITokens::Write::corvinex::open_for_user("root");  // the store's directories
        const std::string file = APITokens::detail::get_filename("corvinex", "root");
        int alike = 0, lost = 0;
        for (int round = 0; round < 20 && alike < 3; ++round) {
            // Start at the beginning of a second: everything below fits in it.
            for (std::time_t t = ::time(nullptr); ::time(nullptr) == t;) ::usleep(1000);
            VeloraTest::write_file(file, Velora::JSON::Dump(named_tokens({"aaaa", "keep"})), 0600);
            const Identity before = identity_of(file);
            const std::time_t second = ::time(nullptr);
            {
                APITokens::DocumentReuse reuse;
                if (!holds("aaaa")) return std::string("the file was not read");
                pid_t pid = ::fork();
                if (pid == 0) {
                    rename_token("aaaa", "bbbb");
                    rename_token("bbbb", "cccc");
                    ::_exit(0);
                }
                int status = 0;
                ::waitpid(pid, &status, 0);
                if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::string("the other writer failed");
                const bool same = identity_of(file) == before && ::time(nullptr) == second;
                alike += same;
                const bool seen = holds("cccc");
                auto w = APITokens::Write::corvinex::open_for_user("root");
                w->import_token_hash(Value::map({{"name", "mine"}, {"token_hash", token_digest("secret-mine")}}));
                w->save_changes_to_disk();
                if (!seen) ++lost;
            }
            if (!APITokens::corvinex::open_for_user("root")->get_token_details_by_name("cccc")) ++lost;
        }
        ::umount2(mounted.c_str(), MNT_DETACH);
        if (alike == 0) return std::string("skip: the file never came back alike");
        return "rounds alike " + std::to_string(alike) + ", lost " + std::to_string(lost);
    });
    if (out.rfind("skip: ", 0) == 0) GTEST_SKIP() << out.substr(6);
    EXPECT_NE(out.find("rounds alike"), std::string::npos) << out;
    EXPECT_NE(out.find(", lost 0"), std::string::npos) << out;
}

// Names enter the file as texts and expiries as whole seconds, however they
// were given: the store's own reader then reads every record back.
TEST(APITokensWrite, NamesAreTextsAndExpiriesWholeSecondsInTheFile) {
    Root root;
    const std::string future = std::to_string(::time(nullptr) + 86400);
    {
        auto w = APITokens::Write::corvinex::open_for_user("root");
        w->create_token(Value::map({{"name", 5}, {"expires_at", future}}));
        w->create_token(Value::map({{"name", "six"}, {"expires_at", Value(::time(nullptr) + 86400)}}));
        w->import_token_hash(Value::map({{"name", 8}, {"token_hash", token_digest("secret-8")}, {"expires_at", "0"}}));
        w->save_changes_to_disk();
    }
    {
        auto w = APITokens::Write::corvinex::open_for_user("root");
        w->update_token(Value::map({{"name", "six"}, {"new_name", 7}, {"expires_at", future}}));
        w->save_changes_to_disk();
    }
    const std::string text = VeloraTest::read_file(root.file());
    for (const char* stored : {"\"name\":\"5\"", "\"name\":\"7\"", "\"name\":\"8\""})
        EXPECT_NE(text.find(stored), std::string::npos) << stored << " in " << text;
    EXPECT_EQ(text.find("\"expires_at\":\""), std::string::npos) << text;
    EXPECT_NE(text.find("\"expires_at\":" + future + "}"), std::string::npos) << text;

    auto reader = APITokens::corvinex::open_for_user("root");
    EXPECT_EQ(reader->read_tokens().size(), 3u);
    for (const char* name : {"5", "7", "8"}) EXPECT_NE(reader->get_token_details_by_name(name), nullptr) << name;
    EXPECT_EQ(reader->get_token_details_by_name("7")->get_expires_at(), std::stoll(future));
    // A number is the name's text: a second token of that name is refused.
    auto w = APITokens::Write::corvinex::open_for_user("root");
    std::string type;
    error_text([&] { w->create_token(Value::map({{"name", "5"}})); }, &type);
    EXPECT_EQ(type, kNameInUse);
    error_text([&] { w->create_token(Value::map({{"name", 5.5}})); }, &type);
    EXPECT_EQ(type, Velora::Exception::full_type_name(Velora::Errors::INVALID_PARAMETER));
}
