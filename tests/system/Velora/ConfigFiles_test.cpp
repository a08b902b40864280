/*
 * Checks that configuration paths are placed under the directory named by VELORA_ROOT. The
 * variable is changed between calls, and each call must follow its current value.
 */
#include "Velora/ConfigFiles.h"

#include <gtest/gtest.h>

#include <cstdlib>

TEST(ConfigFiles, PathsLiveUnderTheInstallationRoot) {
    ::unsetenv("VELORA_ROOT");
    EXPECT_EQ(Velora::ConfigFiles::under_root("/var/orbitdeck/state"), "/var/orbitdeck/state");
    ::setenv("VELORA_ROOT", "/tmp/scratch/", 1);
    // The trailing slash is dropped, so joining an absolute path gives no double slash.
    EXPECT_EQ(Velora::ConfigFiles::root(), "/tmp/scratch");
    EXPECT_EQ(Velora::ConfigFiles::under_root("/var/orbitdeck/state"), "/tmp/scratch/var/orbitdeck/state");
    ::setenv("VELORA_ROOT", "/", 1);
    // A root of "/" behaves like no root.
    EXPECT_EQ(Velora::ConfigFiles::under_root("/etc/x"), "/etc/x");
    ::setenv("VELORA_ROOT", "/srv/root", 1);
    EXPECT_EQ(Velora::ConfigFiles::acl_lists_dir(), "/srv/root" + std::string(Velora::ConfigFiles::ACL_LISTS_DIR));
    EXPECT_EQ(Velora::ConfigFiles::accounting_log_file(),
              "/srv/root" + std::string(Velora::ConfigFiles::ACCOUNTING_LOG_FILE));
    ::unsetenv("VELORA_ROOT");
}
