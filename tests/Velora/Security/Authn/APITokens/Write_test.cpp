/*
 * Revokes API tokens through the writer and checks what reaches storage. Most tests use a writer
 * whose transaction lives in memory and counts its calls; the last one goes through the real file.
 * A revocation first changes only the document handed to the transaction and marks the writer as
 * unsaved, and a separate save makes it permanent. Destroying a writer with unsaved changes logs a
 * warning.
 */
#include "Velora/Security/Authn/APITokens/Write.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "Velora/Exception.h"
#include "Velora/Hooks.h"
#include "Velora/JSON.h"
#include "Velora/Mkdir.h"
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

// Stands in for the locked file. The counters live in the caller's Seen, because the test cannot
// reach the transaction and may read them after the writer is gone; Seen must therefore outlive
// both.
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
        // A clone, so that later changes to the live document cannot alter what the test recorded
        // as saved.
        seen_.saved = doc_.clone();
    }

private:
    Value doc_;
    Seen& seen_;
};

class MemoryWriter : public APITokens::Write::corvinex {
public:
    // Construction takes two steps: _initialize runs on the finished object, where virtual calls
    // reach the _create_transaction override below. The constructor is private, so
    // std::make_unique could not call it.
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

// Tokens are keyed by the digest of the token, with the name inside the entry, so revoking by name
// has to search the entries. "other" is there to show that a save keeps unrelated data.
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
    // An unknown name must leave no trace: no new document is handed over and nothing is marked
    // for saving.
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
        // The inner scope destroys the writer before the log is read, since the warning is issued
        // on destruction.
        auto w = MemoryWriter::with(two_tokens(), seen);
        w->revoke_token("backup");
    }
    EXPECT_EQ(seen.saves, 0);
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_EQ(log.lines()[0], "warn: Velora::Security::Authn::APITokens::Write::corvinex(root)" +
                                std::string(APITokens::Write::UNSAVED_CHANGES_TEXT));
    // Drops the expected warning, so that the saved case below is judged on its own records.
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
    // The mask cuts 0711 down to 0710 for the two middle directories, while 0700 has no bits it
    // could remove. The first directory exists already and stays at 0750.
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
    // Set after the file preparations, so the check at the end covers _create_base_dirs alone,
    // even when it throws.
    errno = 77;
    try {
        w->_create_base_dirs();
        // Without this, a call that raised nothing would pass unnoticed.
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
    // The returned writer is discarded at the end of this statement, so it is gone before the file
    // is overwritten below.
    APITokens::Write::corvinex::open_for_user("root");  // makes the store's directories and the file
    struct stat st{};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    VeloraTest::write_file(file, Velora::JSON::Dump(two_tokens()), 0600);
    {
        // The scope ends the writer, and with it its transaction, before the reader opens the same
        // file.
        auto w = APITokens::Write::corvinex::open_for_user("root");
        EXPECT_TRUE(w->revoke_token("deploy"));
        ASSERT_TRUE(w->save_changes_to_disk());
    }
    auto reader = APITokens::corvinex::open_for_user("root");
    EXPECT_EQ(reader->get_token_details_by_name("deploy"), nullptr);
    EXPECT_NE(reader->get_token_details_by_name("backup"), nullptr);
    const std::string text = VeloraTest::read_file(file);
    // The search text has no space after the colon, so it relies on the compact form in which the
    // document is saved.
    EXPECT_NE(text.find("\"other\":\"kept\""), std::string::npos) << text;
    // The name occurs only in the revoked entry, so its absence from the raw text shows that the
    // whole entry is gone.
    EXPECT_EQ(text.find("deploy"), std::string::npos) << text;
}
