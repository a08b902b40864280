// The JSON transaction and reader: loading, the three writers, errors.
#include "Velora/Transaction/File/JSON.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <set>

#include "Velora/Exception.h"
#include "Velora/JSON.h"
#include "Velora/Transaction/File/JSONReader.h"
#include "support/TestSupport.h"

using namespace Velora;
using Velora::Transaction::File::JSONReader;
using Velora::Transaction::File::SaveOptions;
using Velora::Transaction::File::TransactionOptions;
using JSONTxn = Velora::Transaction::File::JSON;
using VeloraTest::file_exists;
using VeloraTest::read_file;
using VeloraTest::ScratchDir;
using VeloraTest::write_file;

namespace {

// Only the path is set, so the other options keep their defaults; a test that needs other flags
// changes the returned copy.
TransactionOptions at(const std::string& path) {
    TransactionOptions o;
    o.path = path;
    return o;
}

mode_t mode_of(const std::string& p) {
    // Zeroed first, so if the stat fails the mode reads as 0 and the comparison fails, rather than
    // using whatever was on the stack.
    struct stat st {};
    ::stat(p.c_str(), &st);
    // The mask drops the file type and keeps the permission, setuid, setgid and sticky bits:
    // 0100600 becomes 0600.
    return st.st_mode & 07777;
}

// A set compares equal whatever order the directory iterator returns its entries in.
std::set<std::string> names_in(const std::string& dir) {
    std::set<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir)) names.insert(e.path().filename().string());
    return names;
}

}  // namespace

TEST(JSONTransaction, MissingAndEmptyFiles) {
    ScratchDir dir;
    const std::string p = dir / "doc.json";

    // The reader creates nothing.
    JSONReader missing(p);
    EXPECT_TRUE(missing.get_data().is_absent());
    EXPECT_FALSE(file_exists(p));

    // Without O_CREAT a missing file gives no transaction.
    auto o = at(p);
    o.sysopen_flags = 0;
    EXPECT_EQ(JSONTxn::create(o), nullptr);
    EXPECT_FALSE(file_exists(p));

    // With the default flags it is created empty, mode 0600, and reads as absent.
    mode_t before = ::umask(0);
    // The process mask is 0 during this call, so the mode checked below is the one the transaction
    // asked for. A mask of 077 would turn even 0666 into 0600 and hide a wrong request.
    auto t = JSONTxn::create(at(p));
    ::umask(before);
    ASSERT_TRUE(t);
    EXPECT_EQ(mode_of(p), 0600u);
    EXPECT_EQ(read_file(p), "");
    EXPECT_TRUE(t->get_data().is_absent());
    EXPECT_TRUE(JSONReader(p).get_data().is_absent());

    // Saving that absent data makes the file hold a document.
    t->save_and_close_or_die();
    // Absent data is written as the JSON null, which reads back as absent, so a reader gets the
    // same result from an empty file and from one holding null.
    EXPECT_EQ(read_file(p), "null");
    EXPECT_TRUE(JSONReader(p).get_data().is_absent());
    EXPECT_FALSE(file_exists(p + ".lock"));
}

TEST(JSONTransaction, DocumentsLoadAndSaveBackAsTheSameValue) {
    struct Case {
        const char* file;
        const char* compact;  // what save_or_die writes back
    };
    // The rows cover an array, bare scalars, outer whitespace and nested values. In the last one
    // "b" stays before "a", so the plain writer drops the spacing but not the key order.
    const Case cases[] = {
        {"[1, \"two\", null]", "[1,\"two\",null]"},
        {"7", "7"},
        {"  \"text\"\n", "\"text\""},
        {"-2.5", "-2.5"},
        {"true", "true"},
        {"{\n  \"b\" : 1,\n  \"a\" : [true, {}]\n}\n", "{\"b\":1,\"a\":[true,{}]}"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        ScratchDir dir;
        const std::string p = dir / "doc.json";
        write_file(p, c.file, 0600);
        // Parsing the same text directly gives a reference for both ways of loading; the bytes
        // written back are checked separately against the compact text.
        const Value expected = ::Velora::JSON::Load(std::string_view(c.file));
        EXPECT_EQ(JSONReader(p).get_data(), expected);
        auto t = JSONTxn::create(at(p));
        EXPECT_EQ(t->get_data(), expected);
        EXPECT_TRUE(t->save_or_die());
        EXPECT_EQ(read_file(p), c.compact);
        t->close_or_die();
    }
}

TEST(JSONTransaction, ChangesInPlaceAndReplacedDataAreSaved) {
    ScratchDir dir;
    const std::string p = dir / "doc.json";
    write_file(p, "{\"count\":1,\"names\":[\"a\"]}", 0600);
    {
        auto t = JSONTxn::create(at(p));
        // The edits go through this reference and no set_data follows, so the save has to write
        // the very object that get_data handed out: count goes from 1 to 2 and "b" joins the
        // names.
        Value& d = t->get_data();
        d.set("count", d.get("count").as_int() + 1);
        d.get("names").as_list().push_back(Value("b"));
        t->save_and_close_or_die();
    }
    EXPECT_EQ(read_file(p), "{\"count\":2,\"names\":[\"a\",\"b\"]}");
    {
        auto t = JSONTxn::create(at(p));
        // The old object is replaced without having been loaded, and by a value of another kind.
        t->set_data(Value(42));
        t->save_and_close_or_die();
    }
    EXPECT_EQ(read_file(p), "42");
}

TEST(JSONTransaction, SavingDataNeverLoadedKeepsTheDocument) {
    // The durable save writes to a new file: data still to be loaded must come
    // from the data file, not from that new, empty one.
    ScratchDir dir;
    const std::string p = dir / "doc.json";
    write_file(p, "{\"keep\":true}", 0600);
    auto t = JSONTxn::create(at(p));
    EXPECT_TRUE(t->save_or_die());
    EXPECT_EQ(read_file(p), "{\"keep\":true}");
    t->close_or_die();
}

TEST(JSONTransaction, CanonicalAndPrettyWritersSortEveryObject) {
    ScratchDir dir;
    const std::string p = dir / "doc.json";
    // The keys are in reverse order at each level, including an object inside a list, so sorting
    // only the outer one would show. The accented letter must come out as its two UTF-8 bytes, not
    // as an escape.
    const std::string doc = "{\"z\":{\"y\":1,\"x\":[{\"q\":0,\"p\":0}]},\"a\":\"\xC3\xA9\"}";
    write_file(p, doc, 0600);
    auto t = JSONTxn::create(at(p));
    // Cloned before the first save, so the later comparisons do not depend on what a writer might
    // do to the transaction's own data.
    const Value data = t->get_data().clone();

    EXPECT_TRUE(t->save_canonical_or_die());
    EXPECT_EQ(read_file(p), "{\"a\":\"\xC3\xA9\",\"z\":{\"x\":[{\"p\":0,\"q\":0}],\"y\":1}}");

    EXPECT_TRUE(t->save_pretty_canonical_or_die());
    const std::string pretty = read_file(p);
    EXPECT_EQ(pretty, ::Velora::JSON::pretty_canonical_dump(data));
    EXPECT_NE(pretty.find('\n'), std::string::npos);
    EXPECT_EQ(::Velora::JSON::Load(std::string_view(pretty)), data);

    // The plain writer keeps the document's own key order.
    EXPECT_TRUE(t->save_or_die());
    EXPECT_EQ(read_file(p), doc);
    t->close_or_die();
}

TEST(JSONTransaction, SaveOptionsReachTheSave) {
    ScratchDir dir;
    const std::string p = dir / "doc.json";
    auto t = JSONTxn::create(at(p));
    t->set_data(Value::map({{"v", Value(1)}}));
    SaveOptions so;
    so.mtime = 1500000000;
    EXPECT_TRUE(t->save_or_die(so));
    struct stat st {};
    ::stat(p.c_str(), &st);
    EXPECT_EQ(st.st_mtim.tv_sec, 1500000000);

    // A validator that refuses the new file keeps the old one.
    t->set_data(Value::map({{"v", Value(2)}}));
    std::string validated;
    SaveOptions refuse;
    // The validator is given the path of the new file. Reading it here shows that the content is
    // already complete while the old document is still in place.
    refuse.validate_cr = [&](const std::string& new_path) {
        validated = read_file(new_path);
        return false;
    };
    EXPECT_THROW(t->save_or_die(refuse), PlainError);
    EXPECT_EQ(validated, "{\"v\":2}");
    EXPECT_EQ(read_file(p), "{\"v\":1}");
    t->close_or_die();
}

TEST(JSONTransaction, AnEncodingErrorLeavesTheFileAndNoNewFile) {
    ScratchDir dir;
    const std::string p = dir / "doc.json";
    write_file(p, "[1]", 0600);
    auto t = JSONTxn::create(at(p));
    // Taken after the transaction is open, so whatever it keeps in the directory is in both
    // listings and only a leftover from a failed save makes them differ.
    const auto names = names_in(dir.path());
    // JSON has no way to write NaN, so each writer has to fail while encoding.
    t->set_data(Value::list({Value(std::nan(""))}));
    for (auto save : {&JSONTxn::save_canonical_or_die, &JSONTxn::save_pretty_canonical_or_die}) {
        EXPECT_THROW((t.get()->*save)(), PlainError);
        EXPECT_EQ(read_file(p), "[1]");
    }
    // Unlike the two writers above, save() hands the failure back in its result instead of raising
    // it.
    auto r = t->save();
    EXPECT_FALSE(r);
    EXPECT_EQ(read_file(p), "[1]");
    EXPECT_EQ(names_in(dir.path()), names);
    // The transaction stays open and usable.
    t->set_data(Value::list({Value(2)}));
    t->save_and_close_or_die();
    EXPECT_EQ(read_file(p), "[2]");
}

TEST(JSONTransaction, InvalidJSONRaisesTheLoadErrorNamingThePath) {
    ScratchDir dir;
    const std::string p = dir / "doc.json";
    // An object cut short, a bare word, a lone line end, a trailing comma and text after a
    // complete value. The lone line end is an error although a file of zero bytes reads as absent.
    for (const char* bad : {"{\"a\":", "not json", "\n", "[1,]", "{\"a\":1} trailing"}) {
        SCOPED_TRACE(bad);
        write_file(p, bad, 0600);
        try {
            // The reader parses in its constructor, so the error comes from this line; the
            // transaction below raises only when get_data asks for the document.
            JSONReader r(p);
            ADD_FAILURE() << "the reader accepted it";
        } catch (const Exception::Error& e) {
            EXPECT_TRUE(e.isa(Exception::BASE_TYPE));
            EXPECT_NE(e.to_string().find(p), std::string::npos) << e.to_string();
        }
        // The transaction opens; the load fails; the file is left as it was.
        auto t = JSONTxn::create(at(p));
        ASSERT_TRUE(t);
        EXPECT_THROW(t->get_data(), Exception::Error);
        t->close_or_die();
        EXPECT_EQ(read_file(p), bad);
    }
}
