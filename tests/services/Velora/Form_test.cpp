// The form parser end to end: URL-encoded and multipart bodies, uploads and
// their limits, the alarm, and the public corpus of multipart bodies.
#include "Velora/Form.h"

#include <expat.h>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>

#include "Velora/Config/LoadVlConf.h"
#include "Velora/Errors/System.h"
#include "Velora/Exception.h"
#include "Velora/Form/MultiPartReader.h"
#include "Velora/Form/Uploads.h"
#include "Velora/Logger.h"
#include "Velora/Quota.h"
#include "Velora/FormReads.h"
#include "Velora/FormRequest.h"
#include "support/Fixtures.h"
#include "support/TestSupport.h"

namespace Form = Velora::Form;
namespace Uploads = Velora::Form::Uploads;
using Velora::List;
using Velora::Map;
using Velora::Value;
using VeloraTest::FormRequest;
using VeloraTest::parse_form_request;

namespace {

// The bound is written with its two leading hyphens, so "--XB" stands for the declared boundary
// XB. The last CRLF belongs to the delimiter that follows, not to the data: field("f", "two\r\n")
// therefore ends in two CRLFs, and the parser must remove just one of them.
std::string part(const std::string& headers, const std::string& data, const std::string& bound = "--XB") {
    return bound + "\r\n" + headers + "\r\n\r\n" + data + "\r\n";
}
// The name goes in without escaping, so a double quote in it would end the parameter early.
std::string field(const std::string& name, const std::string& value) {
    return part("Content-Disposition: form-data; name=\"" + name + "\"", value);
}
// A part counts as an upload here because of its filename parameter; the field name ends up in the
// "-key" entry, as in "file-a.txt-key" = "doc".
std::string file(const std::string& name, const std::string& file_name, const std::string& data) {
    return part("Content-Disposition: form-data; name=\"" + name + "\"; filename=\"" + file_name + "\"", data);
}
// No CRLF stands in front, because part() already ends with the one that a delimiter needs before
// it.
const std::string CLOSE = "--XB--\r\n";
// Stops right after "name=" so that a case can append the quoted name and, for uploads, a
// filename.
const std::string DISPOSITION = "Content-Disposition: form-data; name=";
// The message of a part whose headers meet a delimiter (or the end) before their blank line.
const std::string HEADERS_UNENDED = "A part of the form was ignored: its headers did not end with a blank line.";

// Every read pattern of a body: each read size with an empty first chunk, and
// a first read ending at each offset with the rest in one read.
std::vector<VeloraTest::ReadPattern> every_read_pattern(std::size_t size) {
    // Gives 2 * size + 1 patterns: sizes 1 to size, then offsets 0 to size. Since the body is
    // walked once for each of them, the cost grows with the square of its length, so bodies given
    // to this should stay small.
    std::vector<VeloraTest::ReadPattern> patterns;
    for (std::size_t n = 1; n <= size; ++n) patterns.push_back({0, n});
    for (std::size_t at = 0; at <= size; ++at) patterns.push_back({at, size});
    return patterns;
}
// The walk of the body under every read pattern gives `whole`; the first
// pattern that differs is shown, with how many do.
void expect_same_at_every_read_pattern(const std::string& body, const std::string& bound,
                                       const VeloraTest::WalkOutcome& whole, const std::string& home) {
    // Counting goes on after the first difference, but only that one is printed: a 100-byte body
    // has 201 patterns, and a broken parser could otherwise print nearly as many outcomes.
    std::size_t differ = 0;
    for (const auto& p : every_read_pattern(body.size())) {
        VeloraTest::WalkOutcome out = VeloraTest::walk_in_reads(body, bound, p, home);
        if (out == whole) continue;
        if (differ++ == 0)
            ADD_FAILURE() << "first chunk " << p.first << ", reads of " << p.read_size << ":"
                          << testing::PrintToString(out) << "\nwhole:" << testing::PrintToString(whole);
    }
    EXPECT_EQ(differ, 0u) << "read patterns that change the result";
}

// Holds only the body and the home; a test sets env, setup, read_size or chunks on the result
// before it hands it to parse_form_request.
FormRequest request(const std::string& body, const std::string& home = {}) {
    FormRequest r;
    r.body = body;
    r.home = home;
    return r;
}

}  // namespace

// Covers naming and length together. A repeated name gets a number from 0, so a=1&a=2&a=3 gives a,
// a-0 and a-1. Names starting with "file-" are dropped from both sources, the query's _ERRORS_ is
// dropped, and the body's is kept only as _ERRORS_-0. A query of just "0" gives no entry.
TEST(Form, UrlEncodedBodyAndQueryString) {
    struct Case {
        std::string query, body, content_length;
        std::vector<std::pair<std::string, std::string>> expected;
    } cases[] = {
        {"a=1", "b=2", "", {{"a", "1"}, {"b", "2"}}},
        {"a=1&a=2&a=3", "", "", {{"a", "1"}, {"a-0", "2"}, {"a-1", "3"}}},
        {"file-x=1&_ERRORS_=2&k=3", "file-y=4&_ERRORS_=5", "", {{"k", "3"}, {"_ERRORS_-0", "5"}}},
        {"0", "c=3", "", {{"c", "3"}}},
        {"q=1", "c=3", "1", {{"q", "1"}}},                     // a one-byte body is not read
        {"q=1", "c=3", "99999999999999999999", {{"q", "1"}}},  // nor a length past 64 bits
        {"q=1", "c=3", "-5", {{"q", "1"}}},
        {"", "c=3456", "3abc", {{"c", "3"}}},                  // the integer the length starts with
    };
    for (const auto& c : cases) {
        FormRequest r = request(c.body);
        r.env["QUERY_STRING"] = c.query;
        // An empty content_length keeps the helper's default, the size of the body. With "3abc"
        // only three bytes are read, so c=3456 arrives as c=3.
        if (!c.content_length.empty()) r.env["CONTENT_LENGTH"] = c.content_length;
        auto out = parse_form_request(r);
        ASSERT_EQ(out.failure, "");
        EXPECT_EQ(out.entries, c.expected) << c.query << " / " << c.body << " / " << c.content_length;
        // The caller set no alarm here, so none may be pending once the parse is over.
        EXPECT_EQ(out.alarm_left, 0u);
    }
}

TEST(Form, MultipartFieldsKeepTheirBytes) {
    VeloraTest::ScratchDir home("form");
    // "two\r\n" shows that only the delimiter's own CRLF is cut from a value. The "file-x" and
    // "_ERRORS_" fields must vanish, "empty" must stay as an entry with no bytes, and the text
    // after the closing delimiter must not become an entry.
    std::string body = field("f", "one") + field("f", "two\r\n") + field("file-x", "dropped") +
                       field("_ERRORS_", "not a list") + field("empty", "") + CLOSE + "epilogue";
    FormRequest r = request(body, home.path());
    r.env["QUERY_STRING"] = "f=query&z=1";
    auto out = parse_form_request(r);
    ASSERT_EQ(out.failure, "");
    // The order shows how the sources merge: the body gives f = "one" and f-0 first, then the
    // query replaces the value of f where it stands, leaves f-0 alone and adds z at the end.
    std::vector<std::pair<std::string, std::string>> expected = {
        {"f", "query"}, {"f-0", "two\r\n"}, {"empty", ""}, {"z", "1"}};
    EXPECT_EQ(out.entries, expected);
}

TEST(Form, UploadsAreNamedUniquelyAndRecorded) {
    VeloraTest::ScratchDir home("form");
    // Three uploads share one file name, one of them without data, which still counts as an
    // upload. The names "0" and "noext" check that a name that looks false or has no extension is
    // kept as it is.
    std::string body = file("doc", "a.txt", "first") + file("doc", "a.txt", "second") + file("doc", "a.txt", "") +
                       file("arch", "x.tar.gz", "z") + file("zero", "0", "0") + file("dot", "noext", "n") + CLOSE;
    auto out = parse_form_request(request(body, home.path()));
    ASSERT_EQ(out.failure, "");
    using VeloraTest::form_digest;
    // The number goes before the last dot and starts at 2, giving a.txt, a-2.txt, a-3.txt. File
    // entries are compared by the digest of their contents, so a mix-up between the three
    // same-named files would show.
    EXPECT_EQ(out.get("file-a.txt"), form_digest("first"));
    EXPECT_EQ(out.get("file-a-2.txt"), form_digest("second"));
    EXPECT_EQ(out.get("file-a-3.txt"), form_digest(""));
    EXPECT_EQ(out.get("file-a-3.txt-key"), "doc");
    EXPECT_EQ(out.get("file-x.tar.gz"), form_digest("z"));
    EXPECT_EQ(out.get("file-0"), form_digest("0"));
    EXPECT_EQ(out.get("file-noext-key"), "dot");
    EXPECT_TRUE(out.errors.empty());
    // Six uploads, six temporary files: none is shared and none is left over.
    EXPECT_EQ(out.tmp_files.size(), 6u);
}

// Trace of the names: a; a-0 as sent; the next a finds a-0 taken and becomes a-1; the next becomes
// a-2; the sent "a-2" is now taken and becomes a-2-0; the last a becomes a-3. Both file-x fields
// are dropped, so values 7 and 8 never appear.
TEST(Form, RepeatedNamesAreNumberedAroundTakenOnes) {
    VeloraTest::ScratchRoot root("form-names");
    VeloraTest::ScratchDir home("form");
    std::string body;
    int value = 0;
    for (const char* name : {"a", "a-0", "a", "a", "a-2", "a", "file-x", "file-x"})
        body += field(name, std::to_string(++value));
    body += CLOSE;
    // A first chunk as large as the body delivers it in one read, so only the naming is under
    // test.
    auto out = VeloraTest::walk_in_reads(body, "--XB", {body.size(), body.size()}, home.path());
    std::vector<std::pair<std::string, std::string>> expected = {
        {"a", "1"}, {"a-0", "2"}, {"a-1", "3"}, {"a-2", "4"}, {"a-2-0", "5"}, {"a-3", "6"}};
    EXPECT_EQ(out.entries, expected);
}

// The refused second a.txt must give its name back, so the third upload becomes a-2.txt rather
// than a-3.txt. A sent "a-2.txt" then becomes a-2-2.txt, and the next a.txt moves on to a-4.txt.
// After "c-key" the entry file-c-key exists, which is where the field name of an upload "c" would
// go, so "c" becomes c-2.
TEST(Form, UploadNamesAroundTakenAndFreedOnes) {
    VeloraTest::ScratchDir home("form");
    const std::string big(1048577, 'B');  // past the largest upload of 1 MiB
    struct Upload {
        const char* file_name;
        bool fits;
        const char* recorded;  // nullptr: refused
    } uploads[] = {
        {"a.txt", true, "a.txt"},     {"a.txt", false, nullptr},       {"a.txt", true, "a-2.txt"},
        {"a.txt", true, "a-3.txt"},   {"a-2.txt", true, "a-2-2.txt"}, {"a.txt", true, "a-4.txt"},
        {"b", true, "b"},             {"b", true, "b-2"},               {"b-2", true, "b-2-2"},
        {"b", true, "b-3"},           {"c-key", true, "c-key"},         {"c", true, "c-2"},
    };
    std::string body;
    int n = 0;
    // The counter advances only for uploads that fit, giving each accepted file its own contents,
    // "data 1" to "data 11".
    for (const auto& u : uploads) body += file("up", u.file_name, u.fits ? "data " + std::to_string(++n) : big);
    body += CLOSE;
    FormRequest r = request(body, home.path());
    // The value is in MiB, so "1" puts the limit at 1048576 bytes, one less than the size of big.
    r.setup = [] { Velora::CONF.set(std::string(Uploads::MAX_BYTES_KEY), Value("1")); };
    auto out = parse_form_request(r);
    ASSERT_EQ(out.failure, "");
    // The refused upload leaves one message, which is why _ERRORS_ is expected beside two entries
    // for each accepted file.
    std::vector<std::string> expected = {"_ERRORS_"};
    n = 0;
    for (const auto& u : uploads) {
        // Skipping refused rows before ++n keeps the numbering in step with the loop that built
        // the body; a row must have fits and recorded agree, or the digests shift.
        if (!u.recorded) continue;
        expected.push_back("file-" + std::string(u.recorded) + "-key");
        expected.push_back("file-" + std::string(u.recorded));
        EXPECT_EQ(out.get("file-" + std::string(u.recorded)), VeloraTest::form_digest("data " + std::to_string(++n)));
    }
    // Both lists are sorted because this test is about which names exist, not their order.
    std::sort(expected.begin(), expected.end());
    std::vector<std::string> names = out.names();
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, expected);
    EXPECT_EQ(out.errors.size(), 1u);
    // Twelve uploads less the refused one: its partly written temporary file must be gone.
    EXPECT_EQ(out.tmp_files.size(), 11u);
}

// Calls the naming function directly on a prepared form. A free name comes back unchanged, however
// its dots fall ("a.b.c", "trail...", ".hidden"); only a taken one is rewritten.
TEST(Form, UploadNameCandidatesAreAllTested) {
    Map form;
    form.set("file-0", Value("p"));
    form.set("file-0-key", Value("f"));
    // Without a dot the number goes at the end, so "0" becomes "0-2".
    EXPECT_EQ(Uploads::unique_upload_name(form, "0"), "0-2");
    form.set("file-b.c-key", Value("f"));  // a -key entry alone also takes the name
    EXPECT_EQ(Uploads::unique_upload_name(form, "b.c"), "b-2.c");
    EXPECT_EQ(Uploads::unique_upload_name(form, "a.b.c"), "a.b.c");
    EXPECT_EQ(Uploads::unique_upload_name(form, "trail..."), "trail...");
    EXPECT_EQ(Uploads::unique_upload_name(form, ".hidden"), ".hidden");
}

// "filename=" ends in "name=", so a plain text search for "name=" would return "f.txt" for this
// block. The parameter has to be matched from its start, wherever it stands in the line.
TEST(Form, NameIsMatchedAsItsOwnParameter) {
    namespace d = Velora::Form;
    std::string block = "Content-Disposition: form-data; filename=\"f.txt\"; name=\"real\"\r\n";
    EXPECT_EQ(d::header_parameter(block, "name", true), "real");
    EXPECT_EQ(d::header_parameter(block, "filename", true), "f.txt");
    // With no name parameter the result is absent, not the file name.
    EXPECT_EQ(d::header_parameter("Content-Disposition: form-data; filename=\"f\"\r\n", "name", false), std::nullopt);
    // An empty filename counts as absent, unlike an empty field value, which is kept.
    EXPECT_EQ(d::header_parameter("Content-Disposition: form-data; filename=\"\"\r\n", "filename", true), std::nullopt);
    // A quoted value may not run over a line end, so one left open on its line gives nothing
    // instead of swallowing the next header.
    EXPECT_EQ(d::header_parameter("X: name=\"a\r\nb\"\r\n", "name", true), std::nullopt);
}

// With "2" configured, 2 * 1048576 = 2097152, yet the largest accepted upload is 2097150 bytes,
// two below that product; 2097151 is refused. The two sizes pin this edge, so a change in how
// bytes are counted shows up here.
TEST(Form, UploadLimitsAtTheExactByte) {
    for (std::size_t size : {2097150u, 2097151u}) {
        VeloraTest::ScratchDir home("form");
        std::string body = field("before", "1") + file("up", "big.bin", std::string(size, 'b')) + field("after", "2") + CLOSE;
        FormRequest r = request(body, home.path());
        r.setup = [] { Velora::CONF.set(std::string(Uploads::MAX_BYTES_KEY), Value("2")); };
        auto out = parse_form_request(r);
        ASSERT_EQ(out.failure, "");
        EXPECT_EQ(out.get("before"), "1");
        // The field behind the upload must arrive in both cases: a refused part is still read
        // through to its delimiter, and only its data is thrown away.
        EXPECT_EQ(out.get("after"), "2");
        if (size == 2097150u) {
            EXPECT_EQ(out.get("file-big.bin"), VeloraTest::form_digest(std::string(size, 'b')));
            EXPECT_TRUE(out.errors.empty());
            EXPECT_EQ(out.tmp_files.size(), 1u);
        } else {
            EXPECT_EQ(out.get("file-big.bin"), std::nullopt);
            // The "-key" entry must go along with the file entry, or the form would name an upload
            // that does not exist.
            EXPECT_EQ(out.get("file-big.bin-key"), std::nullopt);
            ASSERT_EQ(out.errors.size(), 1u);
            EXPECT_NE(out.errors[0].find("big.bin"), std::string::npos);
            EXPECT_TRUE(out.tmp_files.empty());
        }
    }
}

TEST(Form, IncompleteUploadsLeaveNothing) {
    struct Case {
        const char* what;
        std::string body;
        std::string content_length;
    } cases[] = {
        {"body shorter than announced", file("up", "f.bin", "abcdef").substr(0, 70), "5000"},
        {"no closing delimiter", "--XB\r\nContent-Disposition: form-data; name=\"up\"; filename=\"f.bin\"\r\n\r\nabc", ""},
        {"cut inside the delimiter", file("up", "f.bin", "abc").substr(0, 75) + "\r\n--X", ""},
    };
    for (const auto& c : cases) {
        VeloraTest::ScratchDir home("form");
        FormRequest r = request(c.body, home.path());
        if (!c.content_length.empty()) r.env["CONTENT_LENGTH"] = c.content_length;
        auto out = parse_form_request(r);
        ASSERT_EQ(out.failure, "") << c.what;
        EXPECT_EQ(out.get("file-f.bin"), std::nullopt) << c.what;
        // One message per broken upload, even where the short body and the missing delimiter are
        // both true.
        EXPECT_EQ(out.errors.size(), 1u) << c.what;
        EXPECT_TRUE(out.tmp_files.empty()) << c.what;
    }
}

TEST(Form, UploadFilesThatCannotBeMadeOrWritten) {
    {
        // No temporary file can be made: the system's error is reported at
        // once, the user's message names the file and no path, the log keeps the path.
        struct Obstacle {
            const char* what;
            std::function<void(const std::string& home)> place;  // made as root, before the parse
            // Appended to the scratch path; "/gone" names a directory that was not created, which
            // gives ENOENT.
            std::string home_below;                              // the home the parse is given, under the scratch one
            // Root passes over permission bits, so a 0555 directory only refuses new files to an
            // ordinary user.
            bool as_nobody;
            int err;
        } obstacles[] = {
            {"HOME/tmp is a plain file", [](const std::string& h) { VeloraTest::write_file(h + "/tmp", ""); }, "", false,
             ENOTDIR},
            {"HOME does not exist", [](const std::string&) {}, "/gone", false, ENOENT},
            {"HOME/tmp refuses new files",
             [](const std::string& h) {
                 ::mkdir((h + "/tmp").c_str(), 0555);
                 ::chmod(h.c_str(), 0755);
             },
             "", true, EACCES},
        };
        for (const auto& o : obstacles) {
            SCOPED_TRACE(o.what);
            VeloraTest::ScratchRoot root("form-tmp");
            // The log is read back from under the scratch root, so the test sees only what this
            // round wrote.
            std::string log = root.under(Velora::Logger::STD_LOG_FILE);
            std::filesystem::create_directories(std::filesystem::path(log).parent_path());
            ::chmod(root.path().c_str(), 0755);
            // The parse may run as uid 65534, which must be able to create the log in this
            // directory; otherwise the check for the logged path would fail for the wrong reason.
            std::filesystem::permissions(std::filesystem::path(log).parent_path(), std::filesystem::perms::all);
            VeloraTest::ScratchDir scratch("form");
            o.place(scratch.path());
            std::string home = scratch.path() + o.home_below;
            // The first failure that is not a taken name is raised as it is.
            std::string raised = VeloraTest::in_child([&] {
                // A failed uid change is returned as a string of its own, so it shows up in the
                // comparison below and is not mistaken for a result of gettmpfile.
                if (o.as_nobody && ::setresuid(65534, 65534, 65534) != 0) return std::string("setresuid");
                try {
                    Uploads::gettmpfile(home);
                    return std::string("made");
                } catch (const Velora::Exception::Error& e) {
                    // The kind of error and its errno are joined into one string to cross back
                    // from the child; a missing home gives "open error 2".
                    return std::string(e.isa(Velora::Errors::IO_FILE_OPEN) ? "open error " : "other error ") +
                           e.get("errno").to_string();
                }
            });
            EXPECT_EQ(raised, "open error " + std::to_string(o.err));
            // The field after the upload proves that the parse goes on when no temporary file can
            // be made.
            FormRequest r = request(file("up", "f.bin", "abc") + field("a", "1") + CLOSE, home);
            if (o.as_nobody)
                r.setup = [] {
                    // Exits at once if root cannot be dropped, since going on as root would make
                    // the directory writable and the case meaningless.
                    if (::setresuid(65534, 65534, 65534) != 0) ::_exit(5);
                };
            auto out = parse_form_request(r);
            ASSERT_EQ(out.failure, "");
            EXPECT_EQ(out.names(), (std::vector<std::string>{"_ERRORS_", "a"}));
            ASSERT_EQ(out.errors.size(), 1u);
            // The whole message is compared, so the file name and the system's error text both
            // have to be filled in, in this order.
            EXPECT_EQ(out.errors[0], Velora::Exception::interpolate(Form::detail::texts::PHRASE_TMP_FAILED,
                                                                    {Value("f.bin"), Value(std::strerror(o.err))}));
            EXPECT_EQ(out.errors[0].find(scratch.path()), std::string::npos);
            EXPECT_TRUE(out.tmp_files.empty());
            // A missing log reads as empty text, so the expectations below fail with a clear
            // message.
            std::string logged = VeloraTest::file_exists(log) ? VeloraTest::read_file(log) : "";
            // The path looked for is the home followed by the template, that is, the name pattern
            // of the file that could not be made.
            EXPECT_NE(logged.find(home + std::string(Uploads::TMP_TEMPLATE)), std::string::npos) << logged;
            EXPECT_NE(logged.find(std::strerror(o.err)), std::string::npos) << logged;
        }
    }
    {
        // Writes past the file-size limit fail (EFBIG): the first upload stays whole.
        VeloraTest::ScratchDir home("form");
        FormRequest r = request(file("up", "small.bin", "abc") + file("up", "big.bin", std::string(200000, 'z')) +
                                    field("a", "1") + CLOSE,
                                home.path());
        r.setup = [] {
            ::signal(SIGXFSZ, SIG_IGN);
            // Soft and hard limit are both 100000 bytes. By default, passing the limit raises
            // SIGXFSZ and ends the process; with the signal ignored, write returns an error that
            // the parser can handle.
            struct rlimit limit = {100000, 100000};
            ::setrlimit(RLIMIT_FSIZE, &limit);
        };
        auto out = parse_form_request(r);
        ASSERT_EQ(out.failure, "");
        EXPECT_EQ(out.get("file-small.bin"), VeloraTest::form_digest("abc"));
        EXPECT_EQ(out.get("file-big.bin"), std::nullopt);
        EXPECT_EQ(out.get("a"), "1");
        ASSERT_EQ(out.errors.size(), 1u);
        EXPECT_NE(out.errors[0].find("big.bin"), std::string::npos);
        // Only small.bin remains: the first 100000 bytes of big.bin may have reached the disk, but
        // that file must be removed.
        EXPECT_EQ(out.tmp_files.size(), 1u);
    }
}

// The first part's header block is over 70000 bytes long. The second has no blank line, so its
// value line is read as one more header until the next delimiter. Both are refused with one
// message each, and the parser must find its place again for "ok".
TEST(Form, OversizedOrUnendedHeadersRefuseThePartOnly) {
    VeloraTest::ScratchDir home("form");
    std::string body = part("X-Long: " + std::string(70000, 'h') + "\r\nContent-Disposition: form-data; name=\"a\"", "v") +
                       "--XB\r\nContent-Disposition: form-data; name=\"nob\"\r\nvalue without a blank line\r\n" +
                       field("ok", "yes") + CLOSE;
    auto out = parse_form_request(request(body, home.path()));
    ASSERT_EQ(out.failure, "");
    EXPECT_EQ(out.get("a"), std::nullopt);
    EXPECT_EQ(out.get("nob"), std::nullopt);
    EXPECT_EQ(out.get("ok"), "yes");
    EXPECT_EQ(out.errors.size(), 2u);
}

// The first line here is not a delimiter, so the boundary can only come from the declared content
// type, where it stands in quotes that are not part of it. Without it the preamble would be taken
// for the start of the form.
TEST(Form, PreambleIsSkippedWithTheDeclaredBoundary) {
    std::string body = "This is the preamble.\r\n" + field("a", "1") + CLOSE;
    FormRequest r = request(body);
    r.env["CONTENT_TYPE"] = "multipart/form-data; boundary=\"XB\"";
    auto out = parse_form_request(r);
    EXPECT_EQ(out.get("a"), "1");
    EXPECT_EQ(out.get("This is the preamble."), std::nullopt);
}

// The first line, "0", is not accepted as a boundary, so the whole body is split at "&" as
// URL-encoded data and name=v is found.
TEST(Form, RefusedBoundaryMeansUrlEncoded) {
    FormRequest r = request("0\r\n&name=v");
    auto out = parse_form_request(r);
    ASSERT_EQ(out.failure, "");
    EXPECT_EQ(out.get("name"), "v");
}

// Variant 0 turns the global switch off, variant 1 marks the account as a demo. In both the upload
// is dropped quietly: "a" is the only name, so there is not even an _ERRORS_ entry.
TEST(Form, UploadsRefusedForDemoAccountsAndWhenSwitchedOff) {
    for (int variant = 0; variant < 2; ++variant) {
        VeloraTest::ScratchDir home("form");
        FormRequest r = request(file("up", "f.txt", "data") + field("a", "1") + CLOSE, home.path());
        r.setup = [variant] {
            if (variant == 0) Form::file_uploads_allowed = false;
            else Velora::VLDATA.set("DEMO", Value(std::string(Form::DEMO_VALUE)));
        };
        auto out = parse_form_request(r);
        EXPECT_EQ(out.names(), std::vector<std::string>{"a"});
        EXPECT_TRUE(out.tmp_files.empty());
    }
}

// A process has a single alarm, and the parser needs it for its reads, so it has to put back what
// remained of the caller's.
TEST(Form, CallersAlarmIsHonouredAndRestored) {
    FormRequest r = request("a=1");
    r.setup = [] { ::alarm(100); };
    auto out = parse_form_request(r);
    // Two seconds of slack allow for the time that the parse itself takes.
    EXPECT_GE(out.alarm_left, 98u);
    EXPECT_LE(out.alarm_left, 100u);
    namespace d = Velora::Form;
    // The arguments are the read timeout, the caller's deadline and the current time, with
    // deadline 0 meaning none. The result is the smaller of timeout and time left: 1030 - 1000 =
    // 30 beats 360, while 20 beats 30.
    EXPECT_EQ(d::read_alarm(360, 0, 1000), 360u);
    EXPECT_EQ(d::read_alarm(360, 1030, 1000), 30u);
    EXPECT_EQ(d::read_alarm(20, 1030, 1000), 20u);
    // With no time left the result is 1 and not 0, because alarm(0) would cancel the alarm and let
    // a read wait without end.
    EXPECT_EQ(d::read_alarm(360, 1000, 1000), 1u);  // a spent deadline never disarms
    EXPECT_EQ(d::read_alarm(360, 990, 1000), 1u);
}

// Needs a process of its own because the expected end is death by SIGALRM. Exit codes 3 and 4 mark
// the other ways out: no pipe, or a parse that returned.
TEST(Form, StalledBodyEndsByAlarm) {
    auto result = VeloraTest::run_forked([] {
        int fds[2];
        if (::pipe(fds) != 0) ::_exit(3);
        ::setenv("CONTENT_LENGTH", "100", 1);
        // One second instead of the usual timeout keeps the test short.
        Form::read_timeout = 1;
        Form::ParseOptions o;
        // 100 bytes are announced and none arrive. Because fds[1] is still open, the read blocks;
        // closing it would signal end of input and the alarm would never be needed.
        o.input = fds[0];
        Form::parseform(o);  // the writer end stays open and silent
        ::_exit(4);
    });
    EXPECT_EQ(result.signal, SIGALRM);
}

// Escaping comes after URL decoding and applies to names as well as values: %3Ci%3E becomes <i>
// and is stored under &lt;i&gt;, so a lookup must use the escaped name.
TEST(Form, HtmlEncodedForm) {
    auto result = VeloraTest::in_child([] {
        ::setenv("QUERY_STRING", "a=%3Cb%3E&%3Ci%3E=1", 1);
        ::unsetenv("CONTENT_LENGTH");
        Form::ParseOptions o;
        o.html_encode = true;
        Value form = Form::parseform(o).form;
        return form.get("a").to_string() + "|" + form.get("&lt;i&gt;").to_string();
    });
    EXPECT_EQ(result, "&lt;b&gt;|1");
}

TEST(Form, RawBodyKeptAndCopied) {
    // Runs once with a URL-encoded and once with a multipart body. In the first, "epilogue" simply
    // lengthens the last value to b=2epilogue, which is why only "a" is looked up.
    for (std::string body : {std::string("a=1&b=2"), field("a", "1") + CLOSE}) {
        auto result = VeloraTest::in_child([body] {
            VeloraTest::ScratchDir scratch("form-raw");
            VeloraTest::write_file(scratch / "body", body + "epilogue");
            int in = ::open((scratch / "body").c_str(), O_RDONLY);
            int copy = ::open((scratch / "copy").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            ::setenv("CONTENT_LENGTH", std::to_string(body.size() + 8).c_str(), 1);
            ::unsetenv("QUERY_STRING");
            // The length set above is body.size() + 8 to take in the 8 letters of "epilogue"; with
            // the body's own size the extra bytes would not belong to the request.
            Form::ParseOptions o;
            o.input = in;
            o.raw_copy = copy;
            o.keep_raw = true;
            Form::ParsedForm parsed = Form::parseform(o);
            ::close(copy);
            // Three results are joined with "|": the parsed value, the raw bytes kept in memory
            // and those written to the copy.
            return parsed.form.get("a").to_string() + "|" + parsed.raw + "|" + VeloraTest::read_file(scratch / "copy");
        });
        // A multipart body's epilogue is read and copied too.
        EXPECT_EQ(result, "1|" + body + "epilogue|" + body + "epilogue");
    }
}

// The parser sees a body in pieces, so a delimiter, a header end or a CR can be split anywhere.
// Each case is first walked in one read and checked against fixed entries; that outcome is then
// the reference for all the other read patterns.
TEST(Form, ResultDoesNotDependOnReadSizes) {
    VeloraTest::ScratchRoot root("form-reads");
    VeloraTest::ScratchDir home("form");
    const std::string D = DISPOSITION;
    struct Case {
        const char* what;
        std::string body;
        // Entries in order, with a file shown as "file:" and its contents, and _ERRORS_ as
        // messages that each end in a newline. Where a delimiter follows the headers' blank line
        // directly, the CRLF before it counts as the delimiter's own, so the headers are left
        // unended. "--XBz", "--XB-x", "--XB\rx" and "--XBB" are plain data, while "--XB \t" still
        // delimits.
        std::vector<std::pair<std::string, std::string>> expected;
    } cases[] = {
        {"file data that begins with the boundary text",
         "--XB\r\n" + D + "\"up\"; filename=\"f.bin\"\r\n\r\n--XBz data\r\n--XB--\r\n",
         {{"file-f.bin-key", "up"}, {"file-f.bin", "file:--XBz data"}}},
        {"value that begins with the boundary text and a hyphen", "--XB\r\n" + D + "\"v\"\r\n\r\n--XB-x\r\n--XB--\r\n",
         {{"v", "--XB-x"}}},
        {"value that begins with the boundary text and a CR", "--XB\r\n" + D + "\"v\"\r\n\r\n--XB\rx\r\n--XB--",
         {{"v", "--XB\rx"}}},
        {"header block followed by the boundary at the end of the body", "--XB\r\n" + D + "\"v0\"\r\n\r\n--XB",
         {{"_ERRORS_", HEADERS_UNENDED + "\n"}}},
        {"header block followed by a delimiter", "--XB\r\n" + D + "\"x\"\r\n\r\n--XB\r\n" + D + "\"y\"\r\n\r\n2\r\n--XB--",
         {{"_ERRORS_", HEADERS_UNENDED + "\n"}, {"y", "2"}}},
        {"near-delimiters in the data, a delimiter padded with blanks",
         "--XB\r\n" + D + "\"a\"\r\n\r\n\r\n--X\r\n--XBB\r\n--XB \t\r\n" + D + "\"b\"\r\n\r\n2\r\n--XB--",
         {{"a", "\r\n--X\r\n--XBB"}, {"b", "2"}}},
        {"preamble and epilogue", "pre\r\n--XB\r\n" + D + "\"a\"\r\n\r\n1\r\n--XB--\r\nepilogue", {{"a", "1"}}},
        {"headers without a blank line, then a file",
         "--XB\r\n" + D + "\"x\"\r\n--XB\r\n" + D + "\"up\"; filename=\"g\"\r\n\r\nG\r\n\r\n--XB--\r\n",
         {{"_ERRORS_", HEADERS_UNENDED + "\n"}, {"file-g-key", "up"}, {"file-g", "file:G\r\n"}}},
        {"a file left open by the end of the body", "--XB\r\n" + D + "\"up\"; filename=\"h\"\r\n\r\nhalf\r\n--X",
         {{"_ERRORS_", Velora::Exception::interpolate(Form::detail::texts::PHRASE_INCOMPLETE, {Value("h")}) + "\n"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The bound is passed with its hyphens, and this direct walk needs neither environment nor
        // content type.
        VeloraTest::WalkOutcome whole = VeloraTest::walk_in_reads(c.body, "--XB", {c.body.size(), c.body.size()}, home.path());
        ASSERT_EQ(whole.failure, "");
        EXPECT_EQ(whole.entries, c.expected);
        // Holds for the refused and incomplete uploads too: their temporary files must not outlive
        // the walk.
        EXPECT_EQ(whole.stray_files, 0u);
        EXPECT_EQ(whole.raw, c.body);  // every byte, the epilogue too
        EXPECT_EQ(whole.copy, c.body);
        expect_same_at_every_read_pattern(c.body, "--XB", whole, home.path());
    }
}

// Pins the byte length of the texts, so an accidental edit of a space or line break fails here,
// even where the wording still looks right.
TEST(Form, FixedTextsHaveTheirLengths) {
    namespace t = Form::detail::texts;
    using Velora::Form::MultiPartReader;
    // The bytes of each fixed piece between (and around) the placeholders.
    auto pieces = [](std::string_view text) {
        std::vector<std::size_t> out;
        // Measures the text between placeholders, which run from "[_" to the next "]". For example
        // "ab[_1]cde[_2]" gives {2, 3, 0}: a placeholder at the end leaves an empty last piece,
        // and a text without any gives one number.
        for (std::size_t from = 0;;) {
            std::size_t at = text.find("[_", from);
            out.push_back((at == std::string_view::npos ? text.size() : at) - from);
            if (at == std::string_view::npos) return out;
            from = text.find(']', at) + 1;
        }
    };
    struct Case {
        const char* what;
        std::string_view text;
        std::vector<std::size_t> lengths;
    } cases[] = {
        {"progress start", t::TRACK_START, {18, 3}},
        {"upload start", t::TRACK_FILE, {14, 11, 3}},
        {"progress", t::TRACK_PROGRESS, {21, 7, 14}},
        {"quota record", t::TRACK_QUOTA, {67, 48, 32, 11}},
        {"size record", t::TRACK_TOO_LARGE, {85}},
        {"incomplete record", t::TRACK_INCOMPLETE, {80}},
        {"completion", t::TRACK_COMPLETE, {24, 37}},
        {"end of the body", t::TRACK_END_OF_BODY, {49}},
        {"closing text", Uploads::TRACK_CLOSE, {14}},
        {"info record", t::INFO_WITH_USER, {5, 2, 0}},
        {"quota info", t::INFO_QUOTA, {23, 48, 33, 0}},
        {"size info", t::INFO_TOO_LARGE, {0, 31}},
        {"incomplete info", t::INFO_INCOMPLETE, {0, 26}},
        {"progress directory warning", t::WARN_TRACKER_DIR, {22, 1}},
        {"not a form", t::NOT_A_FORM, {29}},
        {"no-limit keyword", Uploads::NO_LIMIT, {9}},
        {"no read size", MultiPartReader::NO_READ_BUFFER_SIZE, {20}},
        {"no boundary", MultiPartReader::NO_BOUNDARY, {65}},
        {"no stream", MultiPartReader::NO_STREAM, {82}},
    };
    for (const auto& c : cases) EXPECT_EQ(pieces(c.text), c.lengths) << c.what;
    // The localized phrases are given whole, placeholders included.
    EXPECT_EQ(t::PHRASE_QUOTA.size(), 131u);
    EXPECT_EQ(t::PHRASE_TOO_LARGE.size(), 63u);
    EXPECT_EQ(t::PHRASE_INCOMPLETE.size(), 108u);
}

// Values are whole MiB: "2.9" counts as 2, or 2097152 bytes. Absent and blank mean the defaults,
// negative means 0, and a number too large for 64 bits stops at the maximum. The space to leave is
// capped at 5242880, so "20480" changes only the upload limit.
TEST(Form, LimitsFromTheConfiguration) {
    struct Case {
        const char* value;  // nullptr: absent
        std::int64_t must_leave;
        // An empty optional means no limit at all, which "unlimited" gives; it is not the same as
        // 0.
        std::optional<std::int64_t> max_upload;
    } cases[] = {
        {nullptr, 5242880, 99999999999999},
        {"", 5242880, 99999999999999},
        {"unlimited", 0, std::nullopt},
        {"0", 0, 0},
        {"2", 2097152, 2097152},
        {"2.9", 2097152, 2097152},
        {"20480", 5242880, 21474836480},
        {"-3", 0, 0},
        {"99999999999999999999999", 5242880, std::numeric_limits<std::int64_t>::max()},
    };
    for (const auto& c : cases) {
        Map conf;
        if (c.value) {
            conf.set(std::string(Uploads::MUST_LEAVE_KEY), Value(c.value));
            conf.set(std::string(Uploads::MAX_BYTES_KEY), Value(c.value));
        }
        // The same text is tried for both settings, because one value can mean different things to
        // them: a blank gives 5242880 here and 99999999999999 below.
        EXPECT_EQ(Uploads::must_leave_bytes(conf), c.must_leave) << (c.value ? c.value : "absent");
        EXPECT_EQ(Uploads::max_upload_bytes(conf), c.max_upload) << (c.value ? c.value : "absent");
    }
    // Comment lines, empty lines and lines without "=" are skipped, and the CR of a CRLF ending is
    // cut. A line splits at its first "=": "k = v=w" gives the trimmed key "k" but the untrimmed
    // value " v=w".
    Map parsed = Velora::Config::LoadVlConf::parse("# c\nfile_upload_max_bytes=2\r\n\n bad line\nk = v=w\n");
    EXPECT_EQ(parsed.get("file_upload_max_bytes").to_string(), "2");
    EXPECT_EQ(parsed.get("k").to_string(), " v=w");
    EXPECT_EQ(parsed.size(), 2u);
}

// The third element is the space left in MiB, fractions allowed: "1.5" gives 1572864 bytes. A 0 in
// the second means no limit, so the "100" beside it is ignored. Text that is no number also gives
// the maximum, and a larger figure is cut to it, but an overdrawn quota stays negative.
TEST(Form, SpaceLeftUnderTheQuota) {
    const std::int64_t MAX = Form::MAX_FILE_SIZE;
    struct Case {
        List quota;
        std::int64_t space;
    } cases[] = {
        {{Value(Velora::Quota::QUOTA_NOT_ENABLED_STRING)}, MAX},
        {{Value(1), Value(0), Value("100")}, MAX},  // no limit
        {{Value(1), Value(50), Value("abc")}, MAX},
        {{Value(1), Value(50), Value("2")}, 2097152},
        {{Value(1), Value(50), Value("1.5")}, 1572864},
        {{Value(1), Value(50), Value("-1")}, -1048576},
        {{Value(1), Value(50), Value("9999999999")}, MAX},
    };
    for (const auto& c : cases) EXPECT_EQ(Uploads::space_left_from_quota(c.quota), c.space);
    // Replaces the quota lookup for the whole process; _calc_space_left takes the uid, and 1 MiB
    // is reported as left.
    Velora::Quota::set_source([] { return List{Value(1), Value(50), Value("1")}; });
    EXPECT_EQ(Uploads::_calc_space_left(0), MAX);  // the superuser is never limited
    EXPECT_EQ(Uploads::_calc_space_left(1000), 1048576);
    // Puts the default source back, so that later tests in this process do not see the 1 MiB
    // quota.
    Velora::Quota::set_source({});
    EXPECT_EQ(Uploads::_calc_space_left(1000), MAX);
}

// Rates sit on and just beside each step because the edges differ: 131070, 262140 and 524280
// already give the larger size, while 1048560 and 2097120 must be exceeded. The timeout has one
// step, taken only above 131070, so at exactly that rate the size has changed but the timeout has
// not.
TEST(Form, ReadSizeStepsAtTheRateBoundaries) {
    struct Case {
        double rate;
        std::size_t size;
        unsigned timeout;
    } cases[] = {
        {0, 65535, 360},          {131069.99, 65535, 360},  {131070, 131070, 360},  {131070.01, 131070, 720},
        {262140, 262140, 720},    {524280, 524280, 720},    {1048560, 524280, 720}, {1048560.01, 1048560, 720},
        {2097120, 1048560, 720},  {2097120.01, 2097120, 720},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Uploads::read_size_for_rate(c.rate), c.size) << c.rate;
        EXPECT_EQ(Uploads::read_timeout_for_rate(c.rate), c.timeout) << c.rate;
    }
}

// Must run as an ordinary user, since the quota is never applied to uid 0. The home is opened to
// everyone so that uid 65534 can create its files there.
TEST(Form, QuotaFailureAsAnOrdinaryUser) {
    VeloraTest::ScratchDir home("form");
    ::chmod(home.path().c_str(), 0777);
    FormRequest r = request(file("up", "q.bin", std::string(3000, 'q')) + field("a", "1") + CLOSE, home.path());
    r.setup = [] {
        // With nothing to leave free, the full 2000 bytes are open to the upload and the message
        // can be checked for that number.
        Velora::CONF.set(std::string(Uploads::MUST_LEAVE_KEY), Value("0"));
        // 2000 bytes of quota left: the upload does not fit.
        Velora::Quota::set_source([] { return List{Value(1), Value(50), Value("0.0019073486328125")}; });
        if (::setresuid(65534, 65534, 65534) != 0) ::_exit(5);
    };
    auto out = parse_form_request(r);
    ASSERT_EQ(out.failure, "");
    EXPECT_EQ(out.get("file-q.bin"), std::nullopt);
    ASSERT_EQ(out.errors.size(), 1u);
    EXPECT_NE(out.errors[0].find("2000"), std::string::npos);
    EXPECT_EQ(out.get("a"), "1");
    EXPECT_TRUE(out.tmp_files.empty());
}

namespace {

// A progress file as an XML parser reads it: whether it is well-formed, and
// its elements in order as "<name type>" and "</name>" (progress records left
// out: how many there are depends on timing), with the file names seen.
struct ProgressDocument {
    std::string error;  // the parser's complaint, empty when well-formed
    std::vector<std::string> elements;
    std::vector<std::string> file_names;
};

// Runs the text through expat and collects what it reports. Elements read before an error stay in
// the result, so a failed comparison still shows how far the file was good.
ProgressDocument read_progress(const std::string& text) {
    ProgressDocument doc;
    XML_Parser parser = XML_ParserCreate("UTF-8");
    // The handlers are plain function pointers and can capture nothing, so the document reaches
    // them as user data.
    XML_SetUserData(parser, &doc);
    XML_SetElementHandler(
        parser,
        [](void* data, const XML_Char* name, const XML_Char** attributes) {
            auto* d = static_cast<ProgressDocument*>(data);
            if (std::string(name) == "progress") return;
            std::string shown = "<" + std::string(name);
            // Attributes come as name, value, name, value and end with a null pointer, hence the
            // step of two. An error element with type "quota" is shown as "<error quota>".
            for (const XML_Char** a = attributes; *a; a += 2) {
                if (std::string(a[0]) == "type") shown += " " + std::string(a[1]);
                if (std::string(name) == "file" && std::string(a[0]) == "name") d->file_names.push_back(a[1]);
            }
            d->elements.push_back(shown + ">");
        },
        [](void* data, const XML_Char* name) {
            if (std::string(name) != "progress") static_cast<ProgressDocument*>(data)->elements.push_back("</" + std::string(name) + ">");
        });
    // The final 1 says that no more text follows, so an element left open counts as an error too
    // and not as a pause.
    if (XML_Parse(parser, text.data(), static_cast<int>(text.size()), 1) == XML_STATUS_ERROR)
        doc.error = std::string(XML_ErrorString(XML_GetErrorCode(parser))) + " at line " +
                    std::to_string(XML_GetCurrentLineNumber(parser));
    // Freed last, because the error text and line number above are still read from the parser.
    XML_ParserFree(parser);
    return doc;
}

}  // namespace

// The progress file is written piece by piece while the upload runs, so any early end has to close
// the elements that are open. Each case ends the upload in another way and expects the matching
// records, with <complete> or <incomplete> as the last of them.
TEST(Form, ProgressFileIsWellFormedWhateverBecomesOfTheUpload) {
    // Stands first in the bodies, since the id must be known before the upload that it tracks.
    const std::string progress = field(std::string(Uploads::PROGRESS_FIELD), "p");
    const std::string later = file("up", "later.bin", "later");
    // 200000 bytes go past all the limits used below: a quota of 0.1 MiB (about 104857 bytes), a
    // size limit of 0 and a file-size limit of 100000.
    const std::string big(200000, 'B');
    struct Case {
        const char* what;
        // The i.bin part is cut at 100000 bytes while 300000 are announced. The u.bin part is only
        // 75 bytes long, so substr(0, 90) keeps it whole; what leaves it incomplete is that no
        // delimiter follows.
        std::string body;
        std::string content_length;  // empty: the body's size
        std::function<void()> setup;
        std::vector<std::string> file_elements;  // inside <file>
        // Three things in the name cannot stand in XML: the control byte \x01, the lone byte \xff
        // and the three-byte U+FFFF. Each becomes one U+FFFD, while "<" and "&" are escaped on
        // writing and read back as themselves.
        std::string file_name = {};              // as the parser reads it, when given
    } cases[] = {
        {"a whole upload", progress + file("up", "ok.bin", "data") + later + CLOSE, "", {},
         {"<complete>", "</complete>"}},
        {"over the quota", progress + file("up", "q.bin", big) + later + CLOSE, "",
         [] {
             Velora::CONF.set(std::string(Uploads::MUST_LEAVE_KEY), Value("0"));
             Velora::Quota::set_source([] { return List{Value(1), Value(50), Value("0.1")}; });
         },
         {"<error quota>", "</error>", "<complete>", "</complete>"}},
        {"too large", progress + file("up", "s.bin", big) + later + CLOSE, "",
         [] { Velora::CONF.set(std::string(Uploads::MAX_BYTES_KEY), Value("0")); },
         {"<error size>", "</error>", "<complete>", "</complete>"}},
        {"a failed write", progress + file("up", "w.bin", big) + later + CLOSE, "",
         [] {
             ::signal(SIGXFSZ, SIG_IGN);
             struct rlimit limit = {100000, 100000};
             ::setrlimit(RLIMIT_FSIZE, &limit);
         },
         {"<error write>", "</error>", "<complete>", "</complete>"}},
        {"a body shorter than announced", progress + file("up", "i.bin", big).substr(0, 100000), "300000", {},
         {"<error incomplete>", "</error>", "<incomplete>", "</incomplete>"}},
        {"a body without the file's delimiter", progress + file("up", "u.bin", "data").substr(0, 90), "", {},
         {"<error incomplete>", "</error>", "<incomplete>", "</incomplete>"}},
        {"a file name XML cannot carry", progress + file("up", "a\x01<&\xff\xef\xbf\xbf.bin", "d") + CLOSE, "", {},
         {"<complete>", "</complete>"}, "a\uFFFD<&\uFFFD\uFFFD.bin"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        VeloraTest::ScratchDir home("form");
        ::chmod(home.path().c_str(), 0777);
        FormRequest r = request(c.body, home.path());
        if (!c.content_length.empty()) r.env["CONTENT_LENGTH"] = c.content_length;
        // The case's own setup comes first, then the drop to uid 65534, without which the quota
        // case would not be limited.
        r.setup = [&c] {
            if (c.setup) c.setup();
            if (::setresuid(65534, 65534, 65534) != 0) ::_exit(5);
        };
        auto out = parse_form_request(r);
        ASSERT_EQ(out.failure, "");
        // The id "p" from the progress field becomes part of the file name under the home's
        // .upload directory.
        std::string tracker = home / ".upload/progress-p.xml";
        ASSERT_TRUE(VeloraTest::file_exists(tracker));
        std::string text = VeloraTest::read_file(tracker);
        ProgressDocument doc = read_progress(text);
        EXPECT_EQ(doc.error, "") << text;
        // One record per upload up to the first that ends; later ones are not tracked.
        std::vector<std::string> expected = {"<upload_log>", "<file>"};
        expected.insert(expected.end(), c.file_elements.begin(), c.file_elements.end());
        expected.insert(expected.end(), {"</file>", "</upload_log>"});
        EXPECT_EQ(doc.elements, expected) << text;
        // Markup characters come back intact, what XML cannot hold replaced.
        if (!c.file_name.empty()) {
            EXPECT_EQ(doc.file_names, std::vector<std::string>{c.file_name});
        }
    }
}

// The progress id comes from the request and becomes part of a path. Slashes are taken out, so
// "../a/b" becomes "..ab" and the file stays inside .upload.
TEST(Form, ProgressFileIsPrivateAndNamedByTheStrippedId) {
    VeloraTest::ScratchDir home("form");
    ::chmod(home.path().c_str(), 0777);
    std::string trap = home / "elsewhere";
    // The link's target is writable by everyone, so file permissions would not stop a write; its
    // contents stay "keep" only if the link itself is refused.
    VeloraTest::write_file(trap, "keep", 0666);
    ::mkdir((home / ".upload").c_str(), 0700);
    ::chown((home / ".upload").c_str(), 65534, 65534);
    ::symlink(trap.c_str(), (home / ".upload/progress-link.xml").c_str());
    std::string body = field(std::string(Uploads::PROGRESS_FIELD), "../a/b") + file("up", "p.bin", "pp") +
                       field(std::string(Uploads::PROGRESS_FIELD), "link") + file("up", "l.bin", "ll") + CLOSE;
    FormRequest r = request(body, home.path());
    r.setup = [] {
        if (::setresuid(65534, 65534, 65534) != 0) ::_exit(5);
    };
    auto out = parse_form_request(r);
    ASSERT_EQ(out.failure, "");
    // The form, too, holds the stripped id and not the text that was sent, so other code that
    // reads the entry gets the name really used.
    EXPECT_EQ(out.get(std::string(Uploads::PROGRESS_FIELD)), "..ab");
    std::string tracker = home / ".upload/progress-..ab.xml";
    struct stat st {};
    // lstat looks at the entry itself, where stat would report the mode of a link's target.
    ASSERT_EQ(::lstat(tracker.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    std::string text = VeloraTest::read_file(tracker);
    EXPECT_NE(text.find("p.bin"), std::string::npos);
    EXPECT_NE(text.find(Uploads::TRACK_CLOSE), std::string::npos);
    EXPECT_EQ(VeloraTest::read_file(trap), "keep");  // the link was not followed
    // A progress file that cannot be opened must not cost the user the upload.
    EXPECT_EQ(out.get("file-l.bin"), VeloraTest::form_digest("ll"));

    // An id holding NUL names no file.
    VeloraTest::ScratchDir home2("form");
    ::chmod(home2.path().c_str(), 0777);
    // The explicit length 3 keeps the NUL in the string; without it the literal would end after
    // "x".
    FormRequest nul = request(field(std::string(Uploads::PROGRESS_FIELD), std::string("x\0y", 3)) +
                                  file("up", "n.bin", "n") + CLOSE,
                              home2.path());
    nul.setup = r.setup;
    out = parse_form_request(nul);
    ASSERT_EQ(out.failure, "");
    EXPECT_EQ(out.get("file-n.bin"), VeloraTest::form_digest("n"));
    // The directory must exist and be empty: the request got as far as preparing it, but no file
    // was made under a shortened name such as progress-x.xml.
    ASSERT_TRUE(VeloraTest::file_exists(home2 / ".upload"));
    EXPECT_TRUE(VeloraTest::dir_entries(home2 / ".upload").empty());
}

// ---- The public corpus -------------------------------------------------------

namespace {

// One expected part of a corpus body. A type of "file" is looked up under file_name, anything else
// as a field under name; data holds base64 text until read_expectations decodes it at the end.
struct CorpusPart {
    std::string name, type, file_name, data;
};

std::string base64_decode(const std::string& in) {
    static const std::string chars = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    // bits is the number of bits waiting less 8, so it reaches 0 or more exactly when a byte is
    // complete. For "TWE=": T leaves -2, W makes 4 and gives 'M', E makes 2 and gives 'a', and "="
    // is skipped.
    int val = 0, bits = -8;
    for (char c : in) {
        auto p = chars.find(c);
        if (p == std::string::npos) continue;
        val = (val << 6) + static_cast<int>(p);
        bits += 6;
        if (bits >= 0) {
            // The mask drops the bits of bytes already written, which are still in val above the
            // current ones.
            out.push_back(static_cast<char>((val >> bits) & 0xff));
            bits -= 8;
        }
    }
    return out;
}

// The few shapes these expectation files use.
bool read_expectations(const std::string& yaml, std::string& boundary, std::vector<CorpusPart>& parts) {
    // Not a general YAML reader: it goes line by line and looks only for known keys. Type, file
    // name and data go to the last part opened, so "- name:" must come before them. Returns false
    // when the file has an "error:" key, meaning that the body is expected to be rejected.
    std::istringstream in(yaml);
    std::string line;
    bool error = false, in_data = false;
    while (std::getline(in, line)) {
        // A line of blanks only has no first non-blank, so min turns npos into the line's length
        // and the result is an empty string.
        auto trimmed = line.substr(std::min(line.find_first_not_of(' '), line.size()));
        // Base64 never contains a colon, so a line that has one is the next key and ends the data
        // block.
        if (in_data && !trimmed.empty() && trimmed.find(':') == std::string::npos) {
            parts.back().data += trimmed;
            continue;
        }
        in_data = false;
        auto value = [&](const std::string& key) {
            std::string v = trimmed.substr(key.size());
            // Takes one pair of quotes off; a value without quotes passes through as it stands.
            if (v.size() >= 2 && (v.front() == '\'' || v.front() == '"')) v = v.substr(1, v.size() - 2);
            return v;
        };
        if (line.rfind("boundary: ", 0) == 0) boundary = value("boundary: ");
        else if (trimmed.rfind("error:", 0) == 0) error = true;
        else if (trimmed.rfind("- name: ", 0) == 0) parts.push_back({value("- name: "), "", "", ""});
        else if (trimmed.rfind("type: ", 0) == 0) parts.back().type = value("type: ");
        else if (trimmed.rfind("file_name: ", 0) == 0) parts.back().file_name = value("file_name: ");
        else if (trimmed.rfind("data: ", 0) == 0) in_data = true;
    }
    // Decoding waits until all lines are joined, because a group of four characters may be spread
    // over two lines.
    for (auto& p : parts) p.data = base64_decode(p.data);
    return !error;
}

}  // namespace

TEST(Form, MultipartCorpusWholeByteByByteAndInRandomChunks) {
    const std::string dir = VeloraTest::corpora_dir() + "/multipart/python-multipart";
    // Where this system's rules read a body differently from the corpus's parser:
    // a name must be quoted, a part without a closing delimiter is not complete,
    // transfer encodings are not decoded, and a declared boundary that the body
    // does not use finds no parts.
    const std::set<std::string> differs = {"mixed_case_headers", "case_insensitive_headers", "base64_encoding",
                                           "quoted_printable_encoding", "mixed_plain_and_base64_encoding",
                                           "single_field_blocks"};
    // The fixed seed gives the same chunk sizes on each run, so a failure can be repeated.
    std::mt19937 rng(16);
    int checked = 0;
    for (const auto& entry : VeloraTest::dir_entries(dir)) {
        if (entry.size() < 6 || entry.substr(entry.size() - 5) != ".http") continue;
        std::string stem = entry.substr(0, entry.size() - 5);
        std::string boundary;
        std::vector<CorpusPart> parts;
        bool valid = read_expectations(VeloraTest::read_file(dir + "/" + stem + ".yaml"), boundary, parts);
        std::string body = VeloraTest::read_file(dir + "/" + entry);
        std::vector<VeloraTest::FormOutcome> outcomes;
        // Mode 0 leaves the helper's read sizes alone, mode 1 reads byte by byte after the first
        // line, and mode 2 uses 64 random chunks of 1 to 9 bytes.
        for (int mode = 0; mode < 3; ++mode) {
            VeloraTest::ScratchDir home("corpus");
            FormRequest r = request(body, home.path());
            r.env["CONTENT_TYPE"] = "multipart/form-data; boundary=" + boundary;
            // The first read holds the first line that is not empty, and no more.
            if (mode > 0) r.read_size = body.find("\r\n", body.find_first_not_of("\r\n")) + 2;
            if (mode == 1) r.chunks = {1};
            if (mode == 2)
                for (int i = 0; i < 64; ++i) r.chunks.push_back(1 + rng() % 9);
            auto out = parse_form_request(r);
            ASSERT_EQ(out.failure, "") << stem;
            // Every file left behind is one the form reports.
            std::size_t reported = 0;
            for (const auto& name : out.names())
                if (name.rfind("file-", 0) == 0 && name.size() > 4 && name.substr(name.size() - 4) == "-key") ++reported;
            // Uploads are counted by their "-key" entries. More files than entries would mean that
            // a refused upload was left on disk, fewer that the form names a file that is gone.
            EXPECT_EQ(out.tmp_files.size(), reported) << stem;
            out.tmp_files.clear();
            outcomes.push_back(out);
        }
        // Comes before the skip below, so malformed bodies and those in differs are still checked
        // for giving the same entries in all three modes.
        EXPECT_EQ(outcomes[0].entries, outcomes[1].entries) << stem << " byte by byte";
        EXPECT_EQ(outcomes[0].entries, outcomes[2].entries) << stem << " in random chunks";
        if (!valid || differs.count(stem)) continue;
        const auto& out = outcomes[0];
        for (const auto& p : parts) {
            if (p.type == "file") {
                EXPECT_EQ(out.get("file-" + p.file_name), VeloraTest::form_digest(p.data)) << stem;
                EXPECT_EQ(out.get("file-" + p.file_name + "-key"), p.name) << stem;
            } else {
                EXPECT_EQ(out.get(p.name), p.data) << stem;
            }
        }
        ++checked;
    }
    // Without this the test would pass on an empty or moved corpus directory, since the loop would
    // then check nothing.
    EXPECT_GT(checked, 10);
}

// Complements the test above: no entries are compared with the corpus's expectations, only the
// whole-body walk with all other read patterns. That lets it include the malformed bodies and
// those that this system reads differently.
TEST(Form, MultipartCorpusAtEveryReadSizeAndOffset) {
    VeloraTest::ScratchRoot root("form-reads");
    VeloraTest::ScratchDir home("corpus");
    const std::string dir = VeloraTest::corpora_dir() + "/multipart/python-multipart";
    int bodies = 0;
    for (const auto& entry : VeloraTest::dir_entries(dir)) {
        if (entry.size() < 6 || entry.substr(entry.size() - 5) != ".http") continue;
        std::string stem = entry.substr(0, entry.size() - 5);
        std::string boundary;
        std::vector<CorpusPart> parts;
        // Only the boundary is used from here on, so the returned verdict and the parts are
        // ignored.
        read_expectations(VeloraTest::read_file(dir + "/" + stem + ".yaml"), boundary, parts);
        std::string body = VeloraTest::read_file(dir + "/" + entry);
        SCOPED_TRACE(stem);
        VeloraTest::WalkOutcome whole = VeloraTest::walk_in_reads(body, "--" + boundary, {body.size(), body.size()}, home.path());
        ASSERT_EQ(whole.failure, "");
        EXPECT_EQ(whole.stray_files, 0u);
        expect_same_at_every_read_pattern(body, "--" + boundary, whole, home.path());
        ++bodies;
    }
    EXPECT_GT(bodies, 0);
}
