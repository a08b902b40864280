// A multipart POST to the endpoint: the action is read from the body, and no
// uploaded file is left anywhere (the endpoint takes no uploads).
#include <gtest/gtest.h>

#include <pwd.h>
#include <unistd.h>

#include "Velora/Form/Uploads.h"
#include "Velora/JSON.h"
#include "Velora/ZEZazuvodur/Endpoint.h"
#include "support/Fixtures.h"

namespace Endpoint = Velora::ZEZazuvodur::Endpoint;
namespace Uploads = Velora::Form::Uploads;

// The upload directory is listed before and after the request and the two listings are compared,
// so files that were already there do not disturb the result.
TEST(EndpointUploads, MultipartPostLeavesNoFile) {
    VeloraTest::ScratchRoot root("endpoint-uploads");
    // The home directory is taken from the password database for the effective user, not from
    // HOME, which the environment could set differently.
    struct passwd* pw = ::getpwuid(::geteuid());
    ASSERT_NE(pw, nullptr);
    std::string tmp = std::string(pw->pw_dir) + std::string(Uploads::TMP_DIR);
    // A missing directory counts as an empty one, so the request may create the directory itself
    // but may not leave an entry in it.
    auto before = VeloraTest::file_exists(tmp) ? VeloraTest::dir_entries(tmp) : std::set<std::string>{};
    // The file part comes first, so the parser has to get past the upload before it reaches the
    // action.
    std::string body =
        "--XB\r\nContent-Disposition: form-data; name=\"up\"; filename=\"payload.bin\"\r\n\r\nnot wanted\r\n"
        "--XB\r\nContent-Disposition: form-data; name=\"action\"\r\n\r\nno_such_action\r\n--XB--\r\n";
    auto r = VeloraTest::run_cgi(root.path(),
                                 {{"REMOTE_USER", "root"},
                                  {"REQUEST_METHOD", std::string(Endpoint::ACTION_METHOD)},
                                  {"CONTENT_TYPE", "multipart/form-data; boundary=XB"},
                                  {"CONTENT_LENGTH", std::to_string(body.size())}},
                                 body);
    EXPECT_EQ(r.exit_status, 0) << r.err;
    auto blank = r.out.find("\r\n\r\n");
    ASSERT_NE(blank, std::string::npos) << r.out;
    // The separator is four bytes long and the JSON starts right after it.
    Velora::Value reply = Velora::JSON::Load(std::string_view(r.out).substr(blank + 4));
    // The body's action was read (and refused as unknown).
    EXPECT_EQ(reply.get(Endpoint::METADATA_KEY).get(Endpoint::RESULT_KEY), Velora::Value(0));
    // This particular reason shows that the action field was found with a value the endpoint does
    // not know.
    EXPECT_EQ(reply.get(Endpoint::METADATA_KEY).get(Endpoint::REASON_KEY).to_string(),
              std::string(Endpoint::PHRASE_UNKNOWN_ACTION));
    auto after = VeloraTest::file_exists(tmp) ? VeloraTest::dir_entries(tmp) : std::set<std::string>{};
    // Comparing whole sets of names catches a file that was left and also one that was removed.
    EXPECT_EQ(after, before);
}
