// Every wrapper of a system call in the file primitives keeps the caller's
// errno, on success and on failure, and reports the error of the failed call.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <functional>
#include <optional>

#include "Velora/Autodie.h"
#include "Velora/Errno.h"
#include "Velora/Exception.h"
#include "Velora/FHUtils/Blocking.h"
#include "Velora/FileUtils/Attr.h"
#include "Velora/FileUtils/Open.h"
#include "Velora/LoadFile.h"
#include "Velora/LoadFile/ReadFast.h"
#include "Velora/Mkdir.h"
#include "Velora/Signal/Defer.h"
#include "Velora/Umask.h"
#include "support/TestSupport.h"

namespace Autodie = Velora::Autodie;
using Velora::FHUtils::FileHandle;
using Velora::FHUtils::HandleRef;

namespace {

constexpr int kCallersErrno = 9999;  // no call of the system sets this
// No descriptor has the number -1, so a system call given this handle fails with EBADF.
const HandleRef kBadHandle(-1);

struct Row {
    const char* name;
    std::function<void()> succeed;
    std::function<void()> fail;  // empty: the wrapper cannot fail for the file's reasons
    int reported;                // the error the failure must report
};

// The error a failure reported: a typed error's `errno`, or the number whose
// text a plain error ends with.
std::optional<int> reported_error(const std::function<void()>& fn, int expected) {
    // There are four outcomes: the number held by a typed error, the expected number if a plain
    // error's text ends with its message, -1 for other plain text, and an empty result if nothing
    // was raised.
    try {
        fn();
    } catch (const Velora::Exception::Error& e) {
        return static_cast<int>(e.get("errno").to_int());
    } catch (const Velora::PlainError& e) {
        std::string text = e.what(), want = Velora::errno_text(expected);
        // The size test must come first: for a shorter text the subtraction would wrap to a huge
        // position and compare would throw out_of_range.
        if (text.size() >= want.size() && text.compare(text.size() - want.size(), want.size(), want) == 0)
            return expected;
        ADD_FAILURE() << "plain error without the system error: " << text;
        // No row expects -1, so the caller's comparison fails as well.
        return -1;
    }
    return std::nullopt;
}

}  // namespace

TEST(WrappersKeepErrno, OnSuccessAndOnFailure) {
    VeloraTest::ScratchDir dir;
    const std::string file = dir / "file", none = dir / "none";
    VeloraTest::write_file(file, "content");
    FileHandle fh = Autodie::open("+<", file);
    int p[2];
    ASSERT_EQ(::pipe(p), 0);
    // The pipe gives the table an open descriptor that is not a regular file: seeking on it fails
    // with ESPIPE and truncating it with EINVAL.
    FileHandle pipe_rd(p[0]), pipe_wr(p[1]);
    std::string buffer;
    int n = 0;
    // Each call gives a name not used before, new0, then new1, so the directory row really has
    // directories to create.
    auto fresh = [&] { return dir / ("new" + std::to_string(n++)); };

    // Building the table runs nothing; the lambdas hold references to the locals above and run in
    // row order in the loop below. Rows share fh, so one that moves or changes the file affects
    // those after it; truncating to 7 keeps the length of "content". Some expected errors are
    // Linux's own, such as EISDIR for unlinking a directory. Handle 998 counts on that descriptor
    // not being open.
    const Row rows[] = {
        {"open", [&] { Autodie::open("<", file); }, [&] { Autodie::open("<", none); }, ENOENT},
        {"close", [&] { FileHandle h = Autodie::open("<", file); Autodie::close(h, "f"); },
         [&] { FileHandle h(998); Autodie::close(h, "f"); }, EBADF},
        {"exists", [&] { Autodie::exists(file); Autodie::exists(none); },
         [&] { Autodie::exists(file + "/x"); }, ENOTDIR},
        {"exists_nofollow", [&] { Autodie::exists_nofollow(none); },
         [&] { Autodie::exists_nofollow(file + "/x"); }, ENOTDIR},
        {"stat path", [&] { Autodie::stat(file); }, [&] { Autodie::stat(none); }, ENOENT},
        {"stat handle", [&] { Autodie::stat(fh); }, [&] { Autodie::stat(kBadHandle); }, EBADF},
        {"fcntl", [&] { Autodie::fcntl(fh, F_GETFL); }, [&] { Autodie::fcntl(kBadHandle, F_GETFL); }, EBADF},
        {"chmod path", [&] { Autodie::chmod(0644, file); }, [&] { Autodie::chmod(0644, none); }, ENOENT},
        {"chmod handle", [&] { Autodie::chmod(0644, fh); }, [&] { Autodie::chmod(0644, kBadHandle); }, EBADF},
        {"print", [&] { Autodie::print(fh, "x"); }, [&] { Autodie::print(kBadHandle, "x"); }, EBADF},
        {"seek", [&] { Autodie::seek(fh, 0, SEEK_SET); }, [&] { Autodie::seek(pipe_rd, 0, SEEK_SET); }, ESPIPE},
        {"truncate", [&] { Autodie::truncate(fh, 7); }, [&] { Autodie::truncate(pipe_rd, 0); }, EINVAL},
        {"rename_if_exists", [&] { Autodie::rename_if_exists(none, dir / "x"); },
         [&] { Autodie::rename_if_exists(file, dir / "no/x"); }, ENOENT},
        {"unlink_if_exists", [&] { Autodie::unlink_if_exists(none); },
         [&] { Autodie::unlink_if_exists(dir.path()); }, EISDIR},
        {"get_file_or_fh_attributes",
         [&] {
             // The row has no failing half, so the missing name and the bad handle must both come
             // back without an exception, and with errno as it was.
             Velora::FileUtils::Attr::get_file_or_fh_attributes(none);
             Velora::FileUtils::Attr::get_file_or_fh_attributes(kBadHandle);
             Velora::FileUtils::Attr::get_file_or_fh_attributes(std::string("/proc/self/status"));
         },
         {}, 0},
        {"set_non_blocking", [&] { Velora::FHUtils::Blocking::set_non_blocking(pipe_wr); },
         [&] { Velora::FHUtils::Blocking::set_non_blocking(kBadHandle); }, EBADF},
        {"set_blocking", [&] { Velora::FHUtils::Blocking::set_blocking(pipe_wr); },
         [&] { Velora::FHUtils::Blocking::set_blocking(kBadHandle); }, EBADF},
        {"is_set_to_block", [&] { Velora::FHUtils::Blocking::is_set_to_block(pipe_wr); },
         [&] { Velora::FHUtils::Blocking::is_set_to_block(kBadHandle); }, EBADF},
        {"ensure_directory_existence_and_mode",
         [&] { Velora::Mkdir::ensure_directory_existence_and_mode(fresh() + "/a/b", 0700); },
         [&] { Velora::Mkdir::ensure_directory_existence_and_mode(file, 0700); }, EEXIST},
        {"Umask", [&] { Velora::Umask guard(077); }, {}, 0},
        {"read_fast", [&] { Velora::LoadFile::ReadFast::read_fast(fh, buffer, 4, 0); },
         [&] { Velora::LoadFile::ReadFast::read_fast(kBadHandle, buffer, 4); }, EBADF},
        {"read_all_fast", [&] { FileHandle h = Autodie::open("<", file); Velora::LoadFile::ReadFast::read_all_fast(h, buffer); },
         [&] { Velora::LoadFile::ReadFast::read_all_fast(kBadHandle, buffer); }, EBADF},
        {"loadfile", [&] { Velora::LoadFile::loadfile(file); Velora::LoadFile::loadfile(none); }, {}, 0},
        {"Signal::Defer",
         [&] {
             // The default action of SIGUSR2 ends the process, so the signal may be raised only
             // while the deferral stands, before the handlers are restored. The failing half names
             // KILL, which cannot be caught, hence EINVAL.
             Velora::Signal::Defer defer({{"USR2"}, "errno test"});
             ::raise(SIGUSR2);
             defer.get_deferred();
             defer.restore_original_signal_handlers();
         },
         [&] { Velora::Signal::Defer defer({{"KILL"}, "errno test"}); }, EINVAL},
    };

    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Set directly before the wrapper runs, so any change seen afterwards comes from the
        // wrapper. An exception from this half is not caught here and ends the test.
        errno = kCallersErrno;
        row.succeed();
        EXPECT_EQ(errno, kCallersErrno) << "after success";
        if (!row.fail) continue;
        // Set again, because the assertion above may have changed errno.
        errno = kCallersErrno;
        auto reported = reported_error(row.fail, row.reported);
        EXPECT_EQ(errno, kCallersErrno) << "after failure";
        // This must stop the test, since the next line reads the optional; rows after a failure
        // here are not run.
        ASSERT_TRUE(reported.has_value()) << "the failure did not raise";
        EXPECT_EQ(*reported, row.reported);
    }
}

// The exact-permission open reports through errno itself: false and the open's
// error, the caller's errno kept on success.
TEST(WrappersKeepErrno, ExactPermissionOpenReportsThroughErrno) {
    VeloraTest::ScratchDir dir;
    FileHandle slot;
    errno = kCallersErrno;
    ASSERT_TRUE(Velora::FileUtils::Open::sysopen_with_real_perms(slot, dir / "a", O_WRONLY | O_CREAT | O_EXCL, 0600));
    EXPECT_EQ(errno, kCallersErrno);
    // Reset so that EEXIST can only come from this second call, which O_EXCL makes fail because
    // the first one created the name.
    errno = kCallersErrno;
    EXPECT_FALSE(Velora::FileUtils::Open::sysopen_with_real_perms(slot, dir / "a", O_WRONLY | O_CREAT | O_EXCL, 0600));
    EXPECT_EQ(errno, EEXIST);
}
