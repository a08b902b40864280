// The reporter of warnings and uncaught errors, seen from a child's two streams.
#include "Velora/CarpReporter.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>

#include "Velora/Carp.h"
#include "Velora/Exception.h"
#include "support/TestSupport.h"
#include "support/ZoneScope.h"

namespace Carp = Velora::Carp;

namespace {
std::string head(std::string_view piece) {
    return std::string(piece) + "unknown" + std::string(Carp::FILE_PID_SEPARATOR);
}

// A warning raised from this function is expected to vanish: neither reported nor counted, unlike
// the same call made from a test's lambda.
void MuteWarner() { Carp::warn("dropped"); }

// Kept out of line so that the throw has a frame of its own. The exception then meets the noexcept
// boundary of its caller, where the language calls std::terminate, and so it reaches the reporter
// as an uncaught error.
[[gnu::noinline]] void raise_typed() { throw Velora::Exception::create_raw("Velora::Exception", "typed failure"); }
// Nothing above catches what leaves here.
void uncaught() noexcept { raise_typed(); }
// The message imitates a dumped hash with a password in it, to check that masking also covers the
// text of an exception.
[[gnu::noinline]] void raise_with_secret() { throw std::runtime_error("login {'password' => 'hunter2'} failed"); }
void uncaught_with_secret() noexcept { raise_with_secret(); }

// The lines of a text that start otherwise than with a tab.
std::size_t line_starts(const std::string& text) {
    // A line counts if its first character is neither a tab nor a newline, so frames, continuation
    // lines and blank lines are left out. "a\n\tb\n\nc" gives 2, for a and c.
    std::size_t starts = 0;
    for (std::size_t pos = 0; pos < text.size(); ++pos)
        if ((pos == 0 || text[pos - 1] == '\n') && text[pos] != '\t' && text[pos] != '\n') ++starts;
    return starts;
}
}  // namespace

TEST(CarpReporter, OffWarningsAreWrittenAsTheyStand) {
    // Each scenario runs in a forked child, so its settings and handlers end with it and both
    // streams can be read whole. Here enable() isn't called: the text gets only a newline, with no
    // head line or page.
    auto r = VeloraTest::run_forked([] { Carp::warn("plain warning"); });
    EXPECT_EQ(r.err, "plain warning\n");
    EXPECT_EQ(r.out, "");
}

TEST(CarpReporter, PageFormsByOutputFormat) {
    // An empty page_start stands for a format that must print nothing on standard output.
    struct Case {
        const char* format;
        bool show_trace;
        std::string page_start, page_end;
    } cases[] = {
        {"html", true, std::string(Carp::HTML_BOX[0]) + "1", std::string(Carp::HTML_BOX[9])},
        {"html", false, std::string(Carp::HTML_PLAIN_LEAD) + std::string(Carp::ERROR_CONTAINER),
         std::string(Carp::HTML_PLAIN_END)},
        {"xml", true, std::string(Carp::XML_ERROR_LEAD) + std::string(Carp::ERROR_CONTAINER),
         std::string(Carp::XML_ERROR_END)},
        {"text", true, std::string(Carp::PLAIN_LEAD) + std::string(Carp::ERROR_CONTAINER),
         std::string(Carp::PLAIN_END)},
        {"json-api", true, "", ""},
        {"xml-api", true, "", ""},
    };
    for (const Case& c : cases) {
        auto r = VeloraTest::run_forked([&] {
            Carp::OUTPUT_FORMAT = c.format;
            Carp::SHOW_TRACE = c.show_trace;
            // Called directly with an exception pointer, so the child survives the report and can
            // print the count afterwards.
            Carp::spew_on_die(std::make_exception_ptr(std::runtime_error("went <wrong>")));
            std::fprintf(stderr, "count=%d\n", Carp::error_count());
        });
        EXPECT_EQ(r.err.rfind("[", 0), 0u) << c.format;
        EXPECT_NE(r.err.find(head(Carp::ERROR_PIECE) + std::to_string(0)), 0u);
        // Standard error gets the message unescaped on a line of its own after the head line,
        // followed by tab-indented frames. Escaping belongs to the HTML page alone.
        EXPECT_NE(r.err.find("]\nwent <wrong>\n\t"), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("count=1\n"), std::string::npos) << r.err;
        if (c.page_start.empty()) {
            EXPECT_EQ(r.out, "") << c.format;
            continue;
        }
        EXPECT_EQ(r.out.rfind(c.page_start, 0), 0u) << c.format << ": " << r.out;
        // Guards the subtraction below, which would wrap around if the output were shorter than
        // the expected ending.
        ASSERT_GE(r.out.size(), c.page_end.size());
        EXPECT_EQ(r.out.substr(r.out.size() - c.page_end.size()), c.page_end) << c.format;
        if (std::string(c.format) == "html" && c.show_trace) {
            // The trace is escaped in the box.
            EXPECT_NE(r.out.find("went &lt;wrong&gt;"), std::string::npos) << r.out;
            EXPECT_EQ(r.out.find("<wrong>"), std::string::npos);
        }
    }
}

TEST(CarpReporter, WarningsWhenEnabled) {
    auto r = VeloraTest::run_forked([] {
        Carp::OUTPUT_FORMAT = "text";
        // The callback itself warns. If that warning were reported in turn it would call the
        // callback again, without end, so it must be absent from both streams.
        Carp::enable([] { Carp::warn("from the callback: never re-enters"); });
        Carp::warn("first 'password' => 'pw'");
        MuteWarner();
        // An ignorable warning is still reported on standard error and counted, but left off the
        // page.
        Carp::warn(std::string(Carp::IGNORABLE_LEAD) + " small thing");
        std::fprintf(stderr, "count=%d\n", Carp::error_count());
    });
    // Reported on standard error, masked; the muted one is not counted.
    EXPECT_NE(r.err.find(std::string(Carp::WARNING_PIECE) + "unknown:" + std::to_string(0)), 0u);
    EXPECT_EQ(r.err.find("'pw'"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("dropped"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("never re-enters"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("small thing"), std::string::npos) << r.err;
    // Two are counted, the first and the ignorable one; the muted warning and the one from the
    // callback are not.
    EXPECT_NE(r.err.find("count=2\n"), std::string::npos) << r.err;
    // One page form: the ignorable warning is left off the page.
    std::string page = std::string(Carp::PLAIN_LEAD) + std::string(Carp::WARNING_CONTAINER) + std::string(Carp::PLAIN_END);
    // Exact equality, so a second page form for the ignorable warning would fail here.
    EXPECT_EQ(r.out, page);

    // With VERBOSE set, the same ignorable warning does get its page form.
    auto verbose = VeloraTest::run_forked([] {
        Carp::OUTPUT_FORMAT = "text";
        Carp::VERBOSE = true;
        Carp::enable();
        Carp::warn(std::string(Carp::IGNORABLE_LEAD) + " small thing");
    });
    EXPECT_EQ(verbose.out, std::string(Carp::PLAIN_LEAD) + std::string(Carp::WARNING_CONTAINER) +
                               std::string(Carp::PLAIN_END));
    auto engine = VeloraTest::run_forked([] {
        ::setenv(std::string(Carp::SUPPRESSING_VARIABLE).c_str(), "1", 1);
        // The variable is set before enable(). It silences the page only: the warning still has to
        // reach standard error.
        Carp::enable();
        Carp::warn("to the log only");
    });
    EXPECT_EQ(engine.out, "");
    EXPECT_NE(engine.err.find("to the log only"), std::string::npos);
}

TEST(CarpReporter, UncaughtErrorIsReportedOnceWithCallbacksInOrder) {
    auto r = VeloraTest::run_forked([] {
        Carp::OUTPUT_FORMAT = "xml";
        // The callbacks write plain markers to standard output, where the page goes too, so one
        // string shows the order of all four pieces.
        Carp::enable([] { std::fputs("before-any\n", stdout); }, [] { std::fputs("before-error\n", stdout); },
                     [] { std::fputs("after-error\n", stdout); });
        uncaught();
    });
    // Reporting doesn't rescue the process: it still ends by abort.
    EXPECT_EQ(r.signal, SIGABRT);
    EXPECT_NE(r.err.find(std::string(Carp::ERROR_PIECE)), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("typed failure"), std::string::npos) << r.err;
    // Comparing the whole output also shows that the page and each callback came exactly once.
    EXPECT_EQ(r.out, "before-any\nbefore-error\n" + std::string(Carp::XML_ERROR_LEAD) +
                         std::string(Carp::ERROR_CONTAINER) + std::string(Carp::XML_ERROR_END) + "after-error\n");
}

TEST(CarpReporter, UncaughtErrorIsShownOnlyMasked) {
    auto r = VeloraTest::run_forked([] {
        // This format prints no page, so the report is looked for on standard error alone.
        Carp::OUTPUT_FORMAT = "json-api";
        Carp::enable();
        uncaught_with_secret();
    });
    EXPECT_EQ(r.signal, SIGABRT);
    EXPECT_NE(r.err.find(std::string(Carp::ERROR_PIECE)), std::string::npos) << r.err;
    // The mask starts right after the brace, so the key is hidden together with its value.
    EXPECT_NE(r.err.find("login {" + std::string(Carp::MASK)), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("hunter2"), std::string::npos) << r.err;
}

TEST(CarpReporter, ReportTextsForgeNoReport) {
    // The text holds a complete report head after a newline, then an escape sequence that clears a
    // terminal. Left raw, it would look like a report of its own.
    const std::string forged = "one\n[2026-01-01 00:00:00 +0000] error reported by Velora::Carp in [x:1]\n\x1b[2J";
    auto r = VeloraTest::run_forked([&] {
        Carp::OUTPUT_FORMAT = "json-api";
        Carp::enable();
        // The same text takes three ways in: a warning, a standard exception and a typed one.
        Carp::warn(forged);
        Carp::spew_on_die(std::make_exception_ptr(std::runtime_error(forged)));
        Carp::spew_on_die(std::make_exception_ptr(Velora::Exception::create_raw("Velora::Exception", forged)));
    });
    // Each report: its head line and the message's first line; the rest are
    // continuation lines and frames.
    EXPECT_EQ(line_starts(r.err), 6u) << r.err;
    EXPECT_EQ(r.err.find('\x1b'), std::string::npos) << r.err;
}

TEST(CarpReporter, TimeStampWritesTheOffsetSignApart) {
    // POSIX zone strings count westward as positive, so "<-0045>0:45" is 45 minutes behind UTC.
    // That case is the telling one: its hour part is zero, and an integer zero can't carry the
    // minus sign, so the sign has to be written separately from hours and minutes.
    for (auto [zone, offset] : {std::pair{"<-0045>0:45", "-0045"}, std::pair{"<-0330>3:30", "-0330"},
                                std::pair{"<+0100>-1", "+0100"}}) {
        VeloraTest::TzScope tz(zone);
        std::string stamp = Carp::report_time_stamp();
        // Date, time and their two blanks take 20 characters and the offset five, so the offset
        // starts at index 20.
        ASSERT_EQ(stamp.size(), 25u) << stamp;
        EXPECT_EQ(stamp.substr(20), offset) << zone;
    }
}
