/*
 * Checks a scope guard that sets the process umask and puts the old one back when the scope ends,
 * logging a warning if the mask was changed meanwhile. Each test starts from a known 022 and
 * finally restores the mask it found, as the umask is shared by the whole process.
 */
#include "Velora/Umask.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "Velora/Hooks.h"
#include "support/Fixtures.h"

namespace {

// The umask can be read only by setting it, so it is 0 for a moment between the two calls.
mode_t current_umask() {
    mode_t m = ::umask(0);
    ::umask(m);
    return m;
}
}  // namespace

TEST(UmaskGuard, SetsForItsScopeAndRestoresOnEveryWayOut) {
    VeloraTest::CapturedLog log;
    mode_t original = ::umask(022);
    {
        Velora::Umask guard(0);
        EXPECT_EQ(current_umask(), 0u);
        EXPECT_EQ(guard.old_mask(), 022u);
        {
            // Guards nest: the inner one returns to 0, its own starting point, not to 022.
            Velora::Umask inner(077);
            EXPECT_EQ(current_umask(), 077u);
        }
        EXPECT_EQ(current_umask(), 0u);
    }
    EXPECT_EQ(current_umask(), 022u);
    try {
        Velora::Umask guard(007);
        throw std::runtime_error("leaving by error");
    } catch (const std::runtime_error&) {
    }
    EXPECT_EQ(current_umask(), 022u);
    EXPECT_TRUE(log.records().empty());
    ::umask(original);
}

TEST(UmaskGuard, WarnsWhenTheScopeChangedTheUmaskAndRestoresAnyway) {
    VeloraTest::CapturedLog log;
    mode_t original = ::umask(022);
    {
        Velora::Umask guard(0);
        ::umask(077);
    }
    EXPECT_EQ(current_umask(), 022u);
    ::umask(original);
    ASSERT_EQ(log.records().size(), 1u);
    // Masks print as a 0 and then their octal digits, so mask 0 gives "00". The order is the mask
    // to restore, the one the guard set and the one it found.
    EXPECT_EQ(log.lines()[0], "warn: " + std::string(Velora::Umask::WARN_LEAD) + "022" +
                                std::string(Velora::Umask::WARN_MIDDLE) + "00" +
                                std::string(Velora::Umask::WARN_TAIL) + "077" +
                                std::string(Velora::Umask::WARN_END));
}
