#include "Velora/ConfigFiles.h"

#include <gtest/gtest.h>

#include <cstdlib>

TEST(ConfigFiles, PathsLiveUnderTheInstallationRoot) {
    ::unsetenv("VELORA_ROOT");
    EXPECT_EQ(Velora::ConfigFiles::under_root("/var/orbitdeck/state"), "/var/orbitdeck/state");
    ::setenv("VELORA_ROOT", "/tmp/scratch/", 1);
    EXPECT_EQ(Velora::ConfigFiles::root(), "/tmp/scratch");
    EXPECT_EQ(Velora::ConfigFiles::under_root("/var/orbitdeck/state"), "/tmp/scratch/var/orbitdeck/state");
    ::setenv("VELORA_ROOT", "/", 1);
    EXPECT_EQ(Velora::ConfigFiles::under_root("/etc/x"), "/etc/x");
    ::unsetenv("VELORA_ROOT");
}
