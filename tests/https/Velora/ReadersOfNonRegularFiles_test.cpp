// Every reader of a data or settings file refuses, without waiting, what is
// not a regular file in the file's place: a FIFO (which would block an open
// for reading until a writer came), a link to one, a directory.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>

#include "Velora/AcctUtils/Domain.h"
#include "Velora/Config/LoadVlConf.h"
#include "Velora/Config/RootOwned.h"
#include "Velora/ConfigFiles.h"
#include "Velora/Exception.h"
#include "Velora/LoadFile.h"
#include "Velora/Reseller.h"
#include "Velora/Security/Authn/APITokens.h"
#include "Velora/Security/Authn/APITokens/Write/corvinex.h"
#include "Velora/Security/Authn/APITokens/corvinex.h"
#include "Velora/Server/Type.h"
#include "Velora/Server/Type/Role.h"
#include "Velora/Transaction/File/JSONReader.h"
#include "support/FifoUnblocker.h"
#include "support/Fixtures.h"

using Velora::Value;
namespace APITokens = Velora::Security::Authn::APITokens;

namespace {

// The link is a case of its own because a check made with lstat would see a link, and an open that
// follows it would still block on the FIFO behind.
enum class Kind { Fifo, LinkToFifo, Directory };

// Puts something of `kind` at `path` (a FIFO beside it for the link).
void place(Kind kind, const std::string& path) {
    // The scratch root starts without the reader's directories. The ASSERT macros below leave this
    // function alone, not the calling test, although the failure is recorded there.
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    switch (kind) {
        case Kind::Fifo: ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); break;
        case Kind::LinkToFifo:
            ASSERT_EQ(::mkfifo((path + ".fifo").c_str(), 0600), 0);
            // The target's name, path plus ".fifo", is relied on by the test: the unblocker is
            // given it, and the check for stray files allows it.
            ASSERT_EQ(::symlink((path + ".fifo").c_str(), path.c_str()), 0);
            break;
        case Kind::Directory: ASSERT_EQ(::mkdir(path.c_str(), 0700), 0); break;
    }
}

// What a reader answered: its result, or "raised: " and the error's text.
std::string answer(const std::function<std::string()>& read) {
    try {
        return read();
    } catch (const std::exception& e) {
        return "raised: " + Velora::Exception::get_string_no_id(e);
    }
}

}  // namespace

TEST(ReadersOfNonRegularFiles, AreRefusedWithoutWaiting) {
    const std::string token_file = "/var/velora/vault/authn/apikeys/corvinex/root.json";
    // Readers differ in how they refuse: some raise, some return a status, and some answer as if
    // the file were unset. The read function turns each of these into a string, so one loop can
    // check them.
    struct Reader {
        const char* what;
        std::string layout_path;  // where the file belongs, under the root
        std::function<std::string()> read;
        // Searched for as a substring. Since an empty string is found in any text, readers that
        // answer with an empty value put it between “ and ”, and the pair “” is what must be
        // found.
        std::string answer_holds;  // what the answer must hold
        bool warns = false;        // a reader that answers "unset" says why in a warning
    };
    // Paths are resolved inside the lambdas, when they are called, because each round has a
    // scratch root of its own that does not exist yet while this table is built.
    const Reader readers[] = {
        {"the read-only JSON transaction", "/var/corvinex/data.json",
         [] {
             Velora::Transaction::File::JSONReader r(Velora::ConfigFiles::under_root("/var/corvinex/data.json"));
             return std::string("read");
         },
         "not a regular file"},
        {"the token store's reader", token_file,
         [] {
             APITokens::corvinex::open_for_user("root")->read_tokens();
             return std::string("read");
         },
         "not a regular file"},
        {"the token store's writer", token_file,
         [] {
             // Opening alone must raise here, before anything could be written; the reader above
             // is carried on to read_tokens.
             APITokens::Write::corvinex::open_for_user("root");
             return std::string("opened");
         },
         "raised: "},
        {"the product type setting", std::string(Velora::Server::Type::PRODUCT_TYPE_FILE),
         [] { return "“" + Velora::Server::Type::get_product_type() + "”"; }, "“”", true},
        {"the settings file", std::string(Velora::Config::LoadVlConf::CONF_FILE),
         [] { return std::to_string(Velora::Config::LoadVlConf::loadvlconf().size()) + " settings"; }, "0 settings",
         true},
        {"a role's fact file", "/etc/corvinex/roles/DNS",
         [] { return Velora::Server::Type::Role::facts_say_enabled("Velora::Server::Type::Role::DNS") ? "on" : "off"; },
         "raised: "},
        {"a root-owned JSON file", "/var/corvinex/resellers/boss.json",
         [] {
             // This reader reports a refusal through its status rather than by raising, so any
             // other status is turned into "read", which does not match the expected text.
             auto f = Velora::Config::RootOwned::read_json(Velora::ConfigFiles::under_root("/var/corvinex/resellers/boss.json"));
             return f.status == Velora::Config::RootOwned::Status::Refused ? "refused: " + f.reason : std::string("read");
         },
         "refused: "},
        {"a reseller's privileges", "/var/corvinex/resellers/boss.json",
         [] { return std::to_string(Velora::Reseller::get_one_reseller_privs("boss").size()) + " privileges"; },
         "raised: "},
        {"the account domains", std::string(Velora::AcctUtils::Domain::USER_DOMAINS_FILE),
         [] { return "“" + Velora::AcctUtils::Domain::getdomain("bob") + "”"; }, "“”"},
        {"a whole-file read", "/var/corvinex/any.txt",
         [] { return Velora::LoadFile::loadfile(Velora::ConfigFiles::under_root("/var/corvinex/any.txt")) ? "read" : "nothing"; },
         "nothing"},
    };
    for (Kind kind : {Kind::Fifo, Kind::LinkToFifo, Kind::Directory}) {
        for (const auto& r : readers) {
            SCOPED_TRACE(std::string(r.what) + (kind == Kind::Fifo ? ", FIFO" : kind == Kind::LinkToFifo ? ", link to a FIFO" : ", directory"));
            // A new root and a new log for each pair of kind and reader keep leftovers out: the
            // warning count and the directory listing below would otherwise include earlier
            // rounds.
            VeloraTest::ScratchRoot root;
            VeloraTest::CapturedLog log;
            const std::string path = root.under(r.layout_path);
            place(kind, path);
            std::string got;
            {
                // For a link the unblocker is given the FIFO itself. It lives in its own block, so
                // it is gone before the path is inspected.
                VeloraTest::FifoUnblocker unblocker(kind == Kind::LinkToFifo ? path + ".fifo" : path);
                got = answer(r.read);
                // Without the unblocker a reader that waits would hang the whole run; with it, the
                // wait ends and shows up as a failure here.
                EXPECT_FALSE(unblocker.had_to()) << "the reader waited on the FIFO";
            }
            EXPECT_NE(got.find(r.answer_holds), std::string::npos) << got;
            if (r.warns) {
                // Exactly one warning is expected. ASSERT rather than EXPECT, because the next
                // line indexes the first element and must not run on an empty list.
                ASSERT_EQ(log.messages("warn").size(), 1u);
                EXPECT_NE(log.messages("warn")[0].find("is not a regular file"), std::string::npos)
                    << log.messages("warn")[0];
            }
            // The obstacle is still there, and nothing was made beside it.
            struct stat st {};
            // lstat does not follow the link, so a reader that replaced any of the three obstacles
            // with a regular file is noticed.
            ASSERT_EQ(::lstat(path.c_str(), &st), 0);
            EXPECT_FALSE(S_ISREG(st.st_mode));
            // Besides the obstacle and the link's FIFO, a lock file is tolerated, since a reader
            // or writer may take its lock before it refuses. A leftover temporary file fails the
            // check.
            for (const auto& e : VeloraTest::dir_entries(std::filesystem::path(path).parent_path()))
                EXPECT_TRUE(e == std::filesystem::path(path).filename().string() ||
                            e == std::filesystem::path(path).filename().string() + ".fifo" || e.ends_with(".lock"))
                    << e;
        }
    }
}
