/*
 * Checks how the DNS-only state is derived from a marker path under a scratch root. Each test
 * changes what lies at that path and asks again, so a remembered answer would fail. Absence gives
 * 0, while any other stat failure has to raise an error.
 */
#include "Velora/Server/Type.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "Velora/Exception.h"
#include "support/Fixtures.h"
#include "support/TestSupport.h"

namespace Type = Velora::Server::Type;

namespace {
class ServerTypeTest : public ::testing::Test {
protected:
    // Creates only "var"; the directory below it is left to the tests, since its absence is one of
    // the cases.
    void SetUp() override { ::mkdir((root_ / "var").c_str(), 0755); }
    std::string marker() const { return Type::_get_dnsonly_file_path(); }
    VeloraTest::ScratchRoot root_{"servertype"};
};
}  // namespace

TEST_F(ServerTypeTest, MarkerPathLivesUnderTheRoot) {
    EXPECT_EQ(Type::DNSONLY_FILE.size(), 19u);
    EXPECT_EQ(Type::DNSONLY_ERROR_FORMAT.size(), 12u);
    EXPECT_EQ(marker(), root_.path() + std::string(Type::DNSONLY_FILE));
    EXPECT_FALSE(Type::is_quillmark());
}

TEST_F(ServerTypeTest, DnsOnlyFollowsTheMarkerOnEveryCall) {
    EXPECT_EQ(Type::is_dnsonly(), 0);  // no directory either
    ::mkdir((root_ / "var/velora").c_str(), 0755);
    EXPECT_EQ(Type::is_dnsonly(), 0);
    VeloraTest::write_file(marker(), "");  // empty counts
    EXPECT_EQ(Type::is_dnsonly(), 1);
    ::unlink(marker().c_str());
    EXPECT_EQ(Type::is_dnsonly(), 0);

    // A directory is present; a dangling link is not.
    ::mkdir(marker().c_str(), 0755);
    EXPECT_EQ(Type::is_dnsonly(), 1);
    ::rmdir(marker().c_str());
    // The check follows links: with no target the marker counts as absent, and writing the target
    // makes it present without touching the link.
    ASSERT_EQ(::symlink((root_ / "nowhere").c_str(), marker().c_str()), 0);
    EXPECT_EQ(Type::is_dnsonly(), 0);
    VeloraTest::write_file(root_ / "nowhere", "x");
    EXPECT_EQ(Type::is_dnsonly(), 1);
}

TEST_F(ServerTypeTest, AnyOtherFailureRaisesNamingThePath) {
    // A regular file where a directory of the path should be: ENOTDIR.
    VeloraTest::write_file(root_ / "var/velora", "not a directory");
    // A value the failing stat would not set itself, so the last check can tell that the caller's
    // errno was put back.
    errno = EDOM;
    try {
        (void)Type::is_dnsonly();
        ADD_FAILURE() << "no error";
    } catch (const Velora::PlainError& e) {
        std::string text = e.what();
        EXPECT_EQ(text, "stat(" + marker() + "): " + std::strerror(ENOTDIR));
    }
    EXPECT_EQ(errno, EDOM);
}
