// The multipart reader on its own: pieces never depend on where reads fall,
// only CR LF + boundary ends a part, the epilogue is not walked (only handed
// on when asked for), a short body is flagged.
#include "Velora/Form/MultiPartReader.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <random>
#include <string>
#include <vector>

#include "Velora/Exception.h"
#include "support/Fixtures.h"

using Velora::Form::MultiPartReader;

namespace {

// A pipe whose writer (a child process) sends the body in the given chunk
// sizes, pausing between them so that each arrives on its own.
class Feeder {
public:
    Feeder(const std::string& body, const std::vector<std::size_t>& chunks) {
        int fds[2];
        EXPECT_EQ(::pipe(fds), 0);
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(fds[0]);
            std::size_t at = 0;
            for (std::size_t i = 0; at < body.size(); ++i) {
                std::size_t n = chunks.empty() ? body.size() : chunks[i % chunks.size()];
                n = std::min(n, body.size() - at);
                if (::write(fds[1], body.data() + at, n) != static_cast<ssize_t>(n)) ::_exit(1);
                at += n;
                if (!chunks.empty()) ::usleep(200);
            }
            ::_exit(0);
        }
        ::close(fds[1]);
        fd_ = fds[0];
    }
    ~Feeder() {
        ::close(fd_);
        int status;
        ::waitpid(pid_, &status, 0);
    }
    int fd() const { return fd_; }

private:
    pid_t pid_;
    int fd_;
};

MultiPartReader::Options options(int fd, const std::string& bound, std::size_t length, std::size_t read_size) {
    MultiPartReader::Options o;
    o.fh = fd;
    o.bound = bound;
    o.content_length = static_cast<std::int64_t>(length);
    o.read_buffer_size = read_size;
    return o;
}

struct Walk {
    std::vector<std::string> lines;  // delimiter lines
    std::vector<std::string> parts;  // data of each part, its closing CR LF dropped
    std::string epilogue;
    bool early_eof = false;
};

// Walks a body the way the form does (headers read as lines up to CR LF CR LF).
Walk walk(MultiPartReader& r) {
    Walk w;
    while (r.has_bytes_left()) {
        if (r.inheaders) {
            r.readline("\r\n\r\n");
            r.inheaders = false;
            w.parts.emplace_back();
        } else if (r.end_of_part) {
            w.lines.push_back(r.next_part());
        } else {
            std::string piece(r.read_part());
            if (r.end_of_part && !r.unterminated()) piece.resize(piece.size() - 2);
            w.parts.back() += piece;
        }
    }
    for (std::string piece = r.read_epilogue(); !piece.empty(); piece = r.read_epilogue()) w.epilogue += piece;
    w.early_eof = r.early_eof();
    return w;
}

const std::string BODY =
    "--XyZ\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\n"
    "one\r\n--XyZQ not a delimiter\r\n--Xy\r\n\r\n"
    "\r\n--XyZ\r\nContent-Disposition: form-data; name=\"b\"\r\n\r\n"
    "two\r\n"
    "\r\n--XyZ--\r\nepilogue\r\n--XyZ\r\nContent-Disposition: form-data; name=\"c\"\r\n\r\nthree\r\n--XyZ--\r\n";

}  // namespace

TEST(MultiPartReader, PiecesDoNotDependOnWhereReadsFall) {
    const std::vector<std::string> expected_parts = {"one\r\n--XyZQ not a delimiter\r\n--Xy\r\n\r\n", "two\r\n"};
    std::mt19937 rng(7);
    std::vector<std::vector<std::size_t>> feeds = {{}, {1}, {2}, {3}, {5}, {7}};
    for (int i = 0; i < 4; ++i) {
        std::vector<std::size_t> random;
        for (int j = 0; j < 40; ++j) random.push_back(1 + rng() % 11);
        feeds.push_back(random);
    }
    for (std::size_t read_size : {1, 3, 8, 64, 65536}) {
        for (const auto& feed : feeds) {
            Feeder f(BODY, feed);
            MultiPartReader r(options(f.fd(), "--XyZ", BODY.size(), read_size));
            Walk w = walk(r);
            SCOPED_TRACE("read size " + std::to_string(read_size) + ", chunks " + std::to_string(feed.size()));
            EXPECT_EQ(w.parts, expected_parts);
            ASSERT_EQ(w.lines.size(), 3u);
            EXPECT_EQ(w.lines[0], "--XyZ\r\n");
            EXPECT_EQ(w.lines[2], "--XyZ--\r\n");  // what follows is not walked
            EXPECT_EQ(w.epilogue, BODY.substr(BODY.find(w.lines[2]) + w.lines[2].size()));
            EXPECT_FALSE(w.early_eof);
            EXPECT_TRUE(r.closed());
        }
    }
}

TEST(MultiPartReader, DelimitersAndNearMissesAtEveryOffset) {
    // The delimiter at every offset within and across 16-byte blocks, after
    // plain bytes, runs of CR, CRs and LFs, and with or without a near miss
    // (CR LF and the boundary, then a byte that ends nothing) before them.
    for (std::size_t at = 0; at < 48; ++at) {
        for (const std::string& filler :
             {std::string(at, 'x'), std::string(at, '\r'), std::string(at / 2, '\r') + std::string(at - at / 2, '\n')}) {
            for (const char* before : {"", "\r\n--Bq"}) {
                std::string data = before + filler;
                std::string body = "--B\r\nX: y\r\n\r\n" + data + "\r\n--B--\r\n";
                Feeder f(body, {});
                MultiPartReader r(options(f.fd(), "--B", body.size(), 65536));
                Walk w = walk(r);
                ASSERT_EQ(w.parts, std::vector<std::string>{data}) << "offset " << at;
            }
        }
    }
}

TEST(MultiPartReader, ReadsNoMoreThanTheReadSizeAtATime) {
    std::string data(200000, 'x');
    std::string body = "--B\r\n\r\n" + data + "\r\n--B--\r\n";
    Feeder f(body, {});
    MultiPartReader r(options(f.fd(), "--B", body.size(), 4096));
    r.next_part();
    EXPECT_EQ(r.read_header_block(1 << 20), "\r\n");  // a part without headers
    r.inheaders = false;
    std::string got;
    while (!r.end_of_part) {
        std::string piece(r.read_part());
        EXPECT_LE(piece.size(), 2 * 4096u);
        got += piece;
    }
    EXPECT_TRUE(got == data + "\r\n") << got.size();
}

TEST(MultiPartReader, ShortBodyIsFlaggedAndKeepsWhatArrived) {
    std::string body = "--B\r\n\r\nhalf a fi";
    Feeder f(body, {});
    MultiPartReader r(options(f.fd(), "--B", body.size() + 100, 65536));
    EXPECT_EQ(r.next_part(), "--B\r\n");
    EXPECT_EQ(r.read_header_block(1 << 20), "\r\n");
    r.inheaders = false;
    EXPECT_EQ(r.read_part(), "half a fi");
    EXPECT_TRUE(r.end_of_part);
    EXPECT_TRUE(r.unterminated());
    EXPECT_TRUE(r.early_eof());
    EXPECT_FALSE(r.has_bytes_left());
}

TEST(MultiPartReader, ReadlineWithoutSeparatorReturnsTheRest) {
    std::string body = "--B\r\nno blank line follows";
    Feeder f(body, {});
    MultiPartReader r(options(f.fd(), "--B", body.size(), 65536));
    r.next_part();
    EXPECT_EQ(r.readline("\r\n\r\n"), "no blank line follows");
    EXPECT_FALSE(r.line_complete());
    EXPECT_FALSE(r.has_bytes_left());
    EXPECT_FALSE(r.early_eof());
}

TEST(MultiPartReader, LineCapAndStopAtDelimiter) {
    std::string body = "--B\r\nName: x\r\n--B\r\n" + std::string(100, 'h');
    Feeder f(body, {});
    MultiPartReader r(options(f.fd(), "--B", body.size(), 65536));
    r.next_part();
    EXPECT_EQ(r.readline("\r\n\r\n", 1 << 20, true), "Name: x");  // the delimiter ends it
    EXPECT_FALSE(r.line_complete());
    r.inheaders = false;
    EXPECT_EQ(r.read_part(), "\r\n");
    EXPECT_EQ(r.next_part(), "--B\r\n");
    EXPECT_EQ(r.readline("\r\n\r\n", 10), std::string(10, 'h'));
    EXPECT_FALSE(r.line_complete());
}

TEST(MultiPartReader, RefusesWhatItCannotWorkWith) {
    VeloraTest::ScratchRoot root("reader");  // the panic records go to its logs
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    MultiPartReader::Options no_size = options(fds[0], "--B", 10, 0);
    no_size.read_buffer_size.reset();
    EXPECT_THROW(MultiPartReader{no_size}, Velora::PlainError);
    for (const char* bound : {"", "0"}) {
        try {
            MultiPartReader r(options(fds[0], bound, 10, 10));
            ADD_FAILURE() << "a reader with boundary '" << bound << "'";
        } catch (const Velora::PlainError& e) {
            EXPECT_NE(std::string(e.what()).find(MultiPartReader::NO_BOUNDARY), std::string::npos);
            EXPECT_NE(std::string(e.what()).find("panic"), std::string::npos);
        }
    }
    EXPECT_THROW(MultiPartReader(options(-1, "--B", 10, 10)), Velora::PlainError);
    EXPECT_TRUE(MultiPartReader::usable_boundary("--0"));
    ::close(fds[0]);
    ::close(fds[1]);
}
