// The JSON transaction and reader: loading, the three writers, errors, and
// many processes and crashes on one JSON data file.
#include "Velora/Transaction/File/JSON.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>

#include "Velora/Exception.h"
#include "Velora/Hooks.h"
#include "Velora/JSON.h"
#include "Velora/SafeFile/Processes.h"
#include "Velora/Transaction/File/JSONReader.h"
#include "Velora/Transaction/File/Read/JSON.h"
#include "support/Fixtures.h"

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

TransactionOptions at(const std::string& path) {
    TransactionOptions o;
    o.path = path;
    return o;
}

mode_t mode_of(const std::string& p) {
    struct stat st {};
    ::stat(p.c_str(), &st);
    return st.st_mode & 07777;
}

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

    // With the default flags it reads as absent and is made by the first
    // save, mode 0600: never an empty file in between.
    mode_t before = ::umask(0);
    auto t = JSONTxn::create(at(p));
    ASSERT_TRUE(t);
    EXPECT_FALSE(file_exists(p));
    EXPECT_TRUE(t->get_data().is_absent());
    EXPECT_TRUE(JSONReader(p).get_data().is_absent());

    // Saving that absent data makes the file hold a document.
    t->save_and_close_or_die();
    ::umask(before);
    EXPECT_EQ(mode_of(p), 0600u);
    EXPECT_EQ(read_file(p), "null");

    // An empty file that is there reads as absent too.
    write_file(p, "", 0600);
    EXPECT_TRUE(JSONTxn::create(at(p))->get_data().is_absent());
    EXPECT_TRUE(JSONReader(p).get_data().is_absent());
    EXPECT_TRUE(JSONReader(p).get_data().is_absent());
    EXPECT_FALSE(file_exists(p + ".lock"));
}

TEST(JSONTransaction, DocumentsLoadAndSaveBackAsTheSameValue) {
    struct Case {
        const char* file;
        const char* compact;  // what save_or_die writes back
    };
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
        Value& d = t->get_data();
        d.set("count", d.get("count").as_int() + 1);
        d.as_map()["names"].as_list().push_back(Value("b"));
        t->save_and_close_or_die();
    }
    EXPECT_EQ(read_file(p), "{\"count\":2,\"names\":[\"a\",\"b\"]}");
    {
        auto t = JSONTxn::create(at(p));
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
    const std::string doc = "{\"z\":{\"y\":1,\"x\":[{\"q\":0,\"p\":0}]},\"a\":\"\xC3\xA9\"}";
    write_file(p, doc, 0600);
    auto t = JSONTxn::create(at(p));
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
    const auto names = names_in(dir.path());
    t->set_data(Value::list({Value(std::nan(""))}));
    for (auto save : {&JSONTxn::save_canonical_or_die, &JSONTxn::save_pretty_canonical_or_die}) {
        EXPECT_THROW((t.get()->*save)(), PlainError);
        EXPECT_EQ(read_file(p), "[1]");
    }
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
    for (const char* bad : {"{\"a\":", "not json", "\n", "[1,]", "{\"a\":1} trailing"}) {
        SCOPED_TRACE(bad);
        write_file(p, bad, 0600);
        try {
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

// The load error of a large invalid file holds the file's bytes once: memory
// grows by about the file's size, not twice it (the buffer is moved into the
// error, not copied), through the reader and through the transaction alike.
TEST(JSONTransaction, TheLoadErrorOfALargeFileHoldsItOnce) {
    ScratchDir dir;
    constexpr std::size_t size = 96u << 20;
    const std::string p = dir / "big.json";
    {
        std::string doc(size, ' ');
        doc.back() = 'x';
        write_file(p, doc, 0600);
    }
    for (bool reader : {true, false}) {
        std::string grew = VeloraTest::in_child([&] {
            auto peak_kb = [] {
                std::string status = read_file("/proc/self/status");
                return std::stoul(status.substr(status.find("VmHWM:") + 6));
            };
            std::size_t before = peak_kb();
            std::size_t message = 0;
            try {
                if (reader) {
                    JSONReader r(p);
                } else {
                    auto t = JSONTxn::create(at(p));
                    t->get_data();
                }
            } catch (const std::exception& e) {
                message = std::strlen(e.what());
            }
            return std::to_string((peak_kb() - before) >> 10) + " " + std::to_string(message);
        });
        std::size_t mib = std::stoul(grew), message = std::stoul(grew.substr(grew.find(' ') + 1));
        EXPECT_LT(mib, (size >> 20) * 3 / 2) << (reader ? "reader" : "transaction") << ": " << grew;
        EXPECT_GT(message, 0u);
        EXPECT_LT(message, 1024u);
    }
}

// ---- many processes, crashes ----------------------------------------------------

TEST(JSONTransactionProcesses, NoUpdateIsLostAndReadersNeverSeeAPartialFile) {
    ScratchDir dir;
    const std::string p = dir / "counter.json";
    write_file(p, "{\"counter\":0}", 0600);
    constexpr int kWriters = 16, kUpdates = 500;
    LockTest::Signal stop_reader;
    ::fcntl(stop_reader.fds[0], F_SETFL, O_NONBLOCK);
    pid_t reader = LockTest::spawn([&] {
        std::int64_t last = 0;
        long reads = 0;
        char c;
        while (::read(stop_reader.fds[0], &c, 1) != 1) {
            JSONReader r(p);  // a torn file raises here
            const Value& n = r.get_data().get("counter");
            if (!n.is_int() || n.as_int() < last) return 1;
            last = n.as_int();
            ++reads;
        }
        return reads > 0 ? 0 : 2;
    });
    std::vector<pid_t> writers;
    for (int w = 0; w < kWriters; ++w) {
        writers.push_back(LockTest::spawn([&] {
            for (int i = 0; i < kUpdates; ++i) {
                auto t = JSONTxn::create(at(p));
                if (!t) return 1;
                Value& d = t->get_data();
                d.set("counter", d.get("counter").as_int() + 1);
                t->save_and_close_or_die();
            }
            return 0;
        }));
    }
    for (pid_t w : writers) EXPECT_EQ(LockTest::reap(w), 0);
    stop_reader.notify();
    EXPECT_EQ(LockTest::reap(reader), 0);
    EXPECT_EQ(JSONReader(p).get_data().get("counter"), Value(kWriters * kUpdates));
    EXPECT_FALSE(file_exists(p + ".lock"));
}

namespace {
bool any_has(const std::vector<std::string>& records, std::string_view text) {
    for (const auto& r : records)
        if (r.find(text) != std::string::npos) return true;
    return false;
}
}  // namespace

TEST(JSONTransactionProcesses, AHolderKilledAtAnyMomentLeavesOldOrNewAndAStaleLock) {
    ScratchDir dir;
    const std::string p = dir / "doc.json";
    // Two documents large enough that a kill often lands inside a write.
    const Value doc_a = Value::map({{"n", Value(1)}, {"fill", Value(std::string(40000, 'a'))}});
    const Value doc_b = Value::list({Value(2), Value(std::string(60000, 'b'))});
    const std::string text_a = ::Velora::JSON::Dump(doc_a), text_b = ::Velora::JSON::Dump(doc_b);
    write_file(p, text_a, 0600);
    VeloraTest::CapturedLog log;
    std::srand(12345);
    int stale_broken = 0, killed_in_write = 0;
    std::size_t leftovers = 1;
    for (int round = 0; round < 100; ++round) {
        LockTest::Signal started;
        pid_t holder = LockTest::spawn([&] {
            started.notify();
            for (int i = 0;; ++i) {
                auto t = JSONTxn::create(at(p));
                t->set_data(i % 2 ? doc_a : doc_b);
                t->save_or_die();
                t->close_or_die();
            }
            return 0;
        });
        started.wait();
        ::usleep(static_cast<useconds_t>(std::rand() % 3000));
        ::kill(holder, SIGKILL);
        LockTest::reap(holder);
        const std::string now = read_file(p);
        ASSERT_TRUE(now == text_a || now == text_b) << "round " << round << ": " << now.size() << " bytes";
        const bool left_lock = file_exists(p + ".lock");
        // A kill inside the write leaves the unfinished new file beside.
        const std::size_t names = names_in(dir.path()).size() - (left_lock ? 1 : 0);
        if (names > leftovers) ++killed_in_write;
        leftovers = names;
        log.clear();
        // The next process breaks a left lock at once, for its owner is gone,
        // and never waits for the limit.
        auto t = JSONTxn::create(at(p));
        ASSERT_TRUE(t);
        EXPECT_FALSE(any_has(log.lines(), "outlived the wait limit"));
        if (left_lock) {
            EXPECT_TRUE(any_has(log.lines(), "is gone")) << "round " << round;
            ++stale_broken;
        }
        EXPECT_EQ(t->get_data(), now == text_a ? doc_a : doc_b);
        t->close_or_die();
    }
    // Kills landed while the lock was held, and inside writes.
    EXPECT_GT(stale_broken, 0);
    EXPECT_GT(killed_in_write, 0);
    // The next save clears what the killed writers left.
    auto t = JSONTxn::create(at(p));
    t->set_data(doc_a);
    t->save_and_close_or_die();
    EXPECT_EQ(names_in(dir.path()).size(), 1u);
}

// A counter update killed before or after any system call it makes leaves the
// old count or the new one, whole; the next update takes the lock over at once
// (its owner is gone) and counts on from there, so no finished update is lost.
TEST(JSONTransactionProcesses, AnUpdateKilledAtEveryStepLeavesOldOrNewAndTheLockToTheNext) {
    ScratchDir dir;
    const std::string p = dir / "count.json";
    write_file(p, "{\"n\":0}", 0600);
    auto update = [&] {
        auto t = JSONTxn::create(at(p));
        Value& d = t->get_data();
        d.set("n", d.get("n").to_int() + 1);
        t->save_and_close_or_die();
        return 0;
    };
    update();  // what a process sets up once is set up before the kills
    VeloraTest::CapturedLog log;
    long expected = 1;
    int finished = 0;
    for (int step = 1; finished == 0 && step < 1000; ++step) {
        const int rc = LockTest::kill_at_step(update, step);
        if (rc) {
            ASSERT_EQ(rc, 1) << "step " << step;
            finished = step;
        }
        const Value now = ::Velora::JSON::Load(read_file(p));
        const long n = now.get("n").to_int();
        ASSERT_TRUE(n == expected || n == expected + 1) << "step " << step << ": " << read_file(p);
        expected = n;
        log.clear();
        update();
        EXPECT_FALSE(any_has(log.lines(), "outlived the wait limit")) << "step " << step;
        ++expected;
        ASSERT_EQ(::Velora::JSON::Load(read_file(p)).get("n").to_int(), expected) << "step " << step;
    }
    EXPECT_GT(finished, 20);
    // What the killed writers left goes with a later save's look.
    ::usleep(1'100'000);
    update();
    EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"count.json"}));
}

// A writer killed at any moment of the first save of a file leaves no file or
// the whole document: never an empty or partial one.
TEST(JSONTransactionProcesses, AWriterKilledInItsFirstSaveLeavesNoFileOrTheWholeDocument) {
    ScratchDir dir;
    const std::string p = dir / "doc.json";
    const Value doc = Value::map({{"fill", Value(std::string(4 << 20, 'a'))}});
    const std::string text = ::Velora::JSON::Dump(doc);
    // Kills are spread over about twice the time one such save takes here.
    std::chrono::steady_clock::time_point started_at;
    {
        auto t = JSONTxn::create(at(dir / "calibration.json"));
        t->set_data(doc);
        started_at = std::chrono::steady_clock::now();
        t->save_and_close_or_die();
        ::unlink((dir / "calibration.json").c_str());
    }
    const auto span = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() -
                                                                                started_at).count() * 2 + 1000;
    std::srand(4242);
    int absent = 0, whole = 0, killed_in_write = 0;
    for (int round = 0; round < 100; ++round) {
        ::unlink(p.c_str());
        for (const auto& name : names_in(dir.path())) ::unlink((dir / name).c_str());
        LockTest::Signal started;
        pid_t writer = LockTest::spawn([&] {
            auto t = JSONTxn::create(at(p));
            t->set_data(doc);
            started.notify();
            t->save_and_close_or_die();
            for (;;) ::pause();
            return 0;
        });
        started.wait();
        ::usleep(static_cast<useconds_t>(std::rand() % span));
        ::kill(writer, SIGKILL);
        LockTest::reap(writer);
        if (!file_exists(p)) {
            ++absent;
            // Its new file, unfinished, lies beside under another name.
            for (const auto& name : names_in(dir.path()))
                if (name != "doc.json.lock" && read_file(dir / name).rfind("{\"fill\"", 0) == 0) ++killed_in_write;
            continue;
        }
        ++whole;
        ASSERT_EQ(read_file(p).size(), text.size()) << "round " << round;
        ASSERT_TRUE(read_file(p) == text) << "round " << round;
    }
    // Kills landed inside the save and after it.
    EXPECT_GT(killed_in_write, 0);
    EXPECT_GT(whole, 0);
    EXPECT_GT(absent, 0);
}

namespace {
std::vector<std::size_t> g_big_files;
void note_big_file(std::size_t bytes) noexcept { g_big_files.push_back(bytes); }
}  // namespace

// A program's hook hears of every data file of 512 KiB or more before it is
// read (by the reader and by the read-write transaction), with its size, and
// of no smaller one.
TEST(JSONTransaction, TheBigFileHookHearsOfBigFilesOnly) {
    ScratchDir dir;
    const std::string data = dir / "d.json";
    namespace Read = Velora::Transaction::File::Read;
    Read::set_big_file_hook(&note_big_file);
    struct Case {
        std::size_t filler;  // bytes of the text member
        bool heard;
    } cases[] = {{10, false}, {Read::BIG_FILE - 100, false}, {Read::BIG_FILE, true}, {3 * Read::BIG_FILE, true}};
    for (const auto& c : cases) {
        const std::string text = "{\"x\":\"" + std::string(c.filler, 'a') + "\"}";
        write_file(data, text);
        g_big_files.clear();
        EXPECT_EQ(JSONReader(data).get_data().get("x").to_string().size(), c.filler);
        // A reader that keeps the bytes it decoded is no exception.
        JSONReader keeping(data, JSONReader::KeepText{});
        EXPECT_EQ(keeping.get_data().get("x").to_string().size(), c.filler);
        EXPECT_EQ(keeping.take_text(), text);
        TransactionOptions opts;
        opts.path = data;
        auto t = JSONTxn::create(opts);
        EXPECT_EQ(t->get_data().get("x").to_string().size(), c.filler);
        t->close_or_die();
        const std::vector<std::size_t> expected =
            c.heard ? std::vector<std::size_t>{text.size(), text.size(), text.size()} : std::vector<std::size_t>{};
        EXPECT_EQ(g_big_files, expected) << c.filler;
    }
    Read::set_big_file_hook(nullptr);
}

// A big text is written a piece (1 MiB) at a time: whatever its length, the
// file holds the whole text once, by a replacement and in place.
TEST(JSONTransaction, BigTextsAreSavedWholeAtEveryPieceLength) {
    ScratchDir dir;
    const std::string p = dir / "doc.json";
    constexpr std::size_t piece = std::size_t{1} << 20;
    for (std::size_t length : {piece - 1, piece, piece + 1, 2 * piece, 3 * piece + 17}) {
        SCOPED_TRACE(length);
        // ["aaa...",n] (six bytes around the string) of that length.
        auto doc = [&](std::size_t total, int n) {
            return Value::list({Value(std::string(total - 6, static_cast<char>('a' + n))), Value(n)});
        };
        write_file(p, "[]", 0600);
        {
            auto t = JSONTxn::create(at(p));
            t->set_data(doc(length, 1));
            t->save_and_close_or_die();
        }
        const std::string first = read_file(p);
        ASSERT_EQ(first.size(), length);
        EXPECT_EQ(first, ::Velora::JSON::Dump(doc(length, 1)));
        // In place, behind a 7-byte lead kept as it was.
        write_file(p, "       " + first, 0600);
        {
            auto t = JSONTxn::create(at(p));
            SaveOptions so;
            so.offset = 7;
            t->set_data(doc(length + 1, 2));
            ASSERT_TRUE(t->save_or_die(so));
            t->close_or_die();
        }
        EXPECT_EQ(read_file(p), "       " + ::Velora::JSON::Dump(doc(length + 1, 2)));
    }
}
