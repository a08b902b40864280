/*
 * Covers the combining of named open flags and the opening of files with exact permissions. The
 * open tests create files in a scratch directory and inspect the resulting descriptor with fstat
 * and fcntl. Several of them change the process-wide umask, so each must put the original back
 * before an assertion can leave the test.
 */
#include "Velora/Fcntl.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "Velora/Exception.h"
#include "Velora/Fcntl/Constants.h"
#include "Velora/FileUtils/Open.h"
#include "support/TestSupport.h"

using Velora::Fcntl::or_flags;
using Velora::FileUtils::Open::sysopen_with_real_perms;

TEST(FcntlOrFlags, OrsNamedConstantsAndRefusesUnknownNames) {
    // With the usual Linux values this is 1 + 64 + 128 = 193.
    EXPECT_EQ(or_flags({"O_WRONLY", "O_CREAT", "O_EXCL"}), 193);
    EXPECT_EQ(or_flags({"O_WRONLY", "O_CREAT", "O_EXCL"}), 193);  // from the cache
    EXPECT_EQ(or_flags({}), 0);
    EXPECT_EQ(or_flags({"O_RDONLY"}), 0);
    EXPECT_EQ(or_flags(std::vector<std::string>{"LOCK_EX", "LOCK_NB"}), LOCK_EX | LOCK_NB);
    // In both lists the unknown name comes last, which is why names.back() is the name expected in
    // the message. An empty name counts as unknown.
    for (auto names : {std::vector<std::string>{"O_CREAT", "O_BOGUS"}, std::vector<std::string>{""}}) {
        try {
            or_flags(names);
            ADD_FAILURE() << "no error";
        } catch (const Velora::PlainError& e) {
            EXPECT_EQ(std::string(e.what()), std::string(Velora::Fcntl::UNKNOWN_FLAG_LEAD) + names.back() +
                                                 std::string(Velora::Fcntl::UNKNOWN_FLAG_END));
        }
    }
    EXPECT_EQ(Velora::Fcntl::Constants::value("S_IFDIR"), S_IFDIR);
    EXPECT_FALSE(Velora::Fcntl::Constants::value("O_BOGUS").has_value());
}

TEST(SysopenWithRealPerms, CreatesExactPermissionsWhateverTheUmask) {
    VeloraTest::ScratchDir dir;
    struct Case {
        mode_t umask_before;
        mode_t requested;
        // Ordinary permission bits come out as requested even under a umask of 0777, but 04755
        // yields 0755: the setuid bit is not kept.
        mode_t expected;
    } cases[] = {
        {077, 0600, 0600}, {0, 0600, 0600}, {022, 0666, 0666}, {077, 04755, 0755}, {0777, 0640, 0640},
    };
    int n = 0;
    for (const auto& c : cases) {
        // Each case needs a fresh path, since O_EXCL would refuse one that already exists.
        std::string path = dir / ("f" + std::to_string(n++));
        mode_t original = ::umask(c.umask_before);
        Velora::FHUtils::FileHandle fh;
        bool ok = sysopen_with_real_perms(fh, path, O_WRONLY | O_CREAT | O_EXCL, c.requested);
        // The umask can only be read by setting it, so this call both restores the original and
        // shows what the open left behind.
        mode_t after = ::umask(original);
        ASSERT_TRUE(ok) << path;
        EXPECT_TRUE(fh.is_open());
        EXPECT_EQ(after, c.umask_before);
        struct ::stat st {};
        ASSERT_EQ(::fstat(fh.fd(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, c.expected) << std::oct << c.requested;
    }
}

TEST(SysopenWithRealPerms, TextualFlagsDefaultModeAndFailure) {
    VeloraTest::ScratchDir dir;
    // When no mode is passed the umask does apply, unlike in the cases with an explicit mode: 0666
    // & ~027 = 0640.
    mode_t original = ::umask(027);
    Velora::FHUtils::FileHandle fh;
    EXPECT_TRUE(sysopen_with_real_perms(fh, dir / "a", "O_WRONLY|O_CREAT|O_EXCL"));
    struct ::stat st {};
    ASSERT_EQ(::fstat(fh.fd(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);  // 0666 under the umask
    EXPECT_EQ(::fcntl(fh.fd(), F_GETFL) & O_ACCMODE, O_WRONLY);
    EXPECT_TRUE(sysopen_with_real_perms(fh, dir / "a", "1"));  // decimal O_WRONLY

    // Cleared so that the EEXIST checked below must come from this open.
    errno = 0;
    Velora::FHUtils::FileHandle again;
    EXPECT_FALSE(sysopen_with_real_perms(again, dir / "a", "O_WRONLY|O_CREAT|O_EXCL", 0600));
    EXPECT_EQ(errno, EEXIST);
    EXPECT_FALSE(again.is_open());
    // Reading 027 back shows that the failed open left the umask unchanged too.
    EXPECT_EQ(::umask(original), 027u);
    // An unknown flag name raises an error, whereas a failing open returns false and sets errno.
    EXPECT_THROW(sysopen_with_real_perms(again, dir / "b", "O_WRONLY|O_MAGIC"), Velora::PlainError);
}

TEST(SysopenWithRealPerms, DescriptorsAreCloseOnExecAndTextThatIsNoFlagsOpensNothing) {
    VeloraTest::ScratchDir dir;
    VeloraTest::write_file(dir / "a", "data");
    Velora::FHUtils::FileHandle fh;
    ASSERT_TRUE(sysopen_with_real_perms(fh, dir / "a", O_RDONLY));
    // O_CLOEXEC was not among the flags passed, so the function itself must have added it.
    EXPECT_NE(::fcntl(fh.fd(), F_GETFD) & FD_CLOEXEC, 0);
    ASSERT_TRUE(sysopen_with_real_perms(fh, dir / "b", "O_WRONLY|O_CREAT", 0600));
    EXPECT_NE(::fcntl(fh.fd(), F_GETFD) & FD_CLOEXEC, 0);
    // Numeric text must be plain decimal digits that fit: a sign, a leading space, a hex prefix, a
    // trailing letter or an overflow makes the call fail with EINVAL before anything is opened.
    for (const char* text : {"", "wronly", "1x", "-1", " 1", "0x41", "99999999999999999999"}) {
        Velora::FHUtils::FileHandle none;
        errno = 0;
        EXPECT_FALSE(sysopen_with_real_perms(none, dir / "a", text)) << '"' << text << '"';
        EXPECT_EQ(errno, EINVAL) << '"' << text << '"';
        EXPECT_FALSE(none.is_open());
    }
}

TEST(SysopenWithRealPerms, AChangingOpenKeepsTheStatusFlagsAskedForAndBlocksUnlessAskedNot) {
    VeloraTest::ScratchDir dir;
    struct Case {
        int flags;
        int expected;  // of O_ACCMODE | O_APPEND | O_NONBLOCK
    } cases[] = {
        {O_WRONLY | O_CREAT, O_WRONLY},
        {O_RDWR | O_CREAT | O_APPEND, O_RDWR | O_APPEND},
        {O_WRONLY | O_CREAT | O_NONBLOCK, O_WRONLY | O_NONBLOCK},
        {O_WRONLY | O_APPEND | O_NONBLOCK, O_WRONLY | O_APPEND | O_NONBLOCK},
        {O_RDWR | O_TRUNC, O_RDWR},
    };
    // The first case creates the file and the later ones reopen it, so both situations are
    // covered. O_NONBLOCK is part of the mask so that a handle left non-blocking without being
    // asked for is noticed.
    for (const auto& c : cases) {
        Velora::FHUtils::FileHandle fh;
        ASSERT_TRUE(sysopen_with_real_perms(fh, dir / "a", c.flags, 0600)) << c.flags;
        EXPECT_EQ(::fcntl(fh.fd(), F_GETFL) & (O_ACCMODE | O_APPEND | O_NONBLOCK), c.expected) << c.flags;
    }
}
