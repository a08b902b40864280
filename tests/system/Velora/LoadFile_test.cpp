/*
 * Checks that loading returns the complete contents, newline included, and that a missing file or
 * a directory gives an empty optional with errno unchanged.
 */
#include "Velora/LoadFile.h"

#include <gtest/gtest.h>

#include <cerrno>

#include "support/TestSupport.h"

TEST(LoadFile, WholeFileOrNothing) {
    VeloraTest::ScratchDir dir;
    VeloraTest::write_file(dir / "name", "host.example\n");
    EXPECT_EQ(Velora::LoadFile::loadfile(dir / "name"), "host.example\n");
    errno = EDOM;
    EXPECT_FALSE(Velora::LoadFile::loadfile(dir / "none").has_value());
    EXPECT_FALSE(Velora::LoadFile::loadfile(dir.path()).has_value());  // a directory cannot be read
    EXPECT_EQ(errno, EDOM);
}
