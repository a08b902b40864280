#include "Velora/Time/Local.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "support/TestSupport.h"
#include "support/ZoneScope.h"

namespace L = Velora::Time::Local;
using VeloraTest::TzScope;

// Zone files from tzdata, and POSIX zones for offsets no named zone has today.
TEST(LocalTimestamp, AcrossZones) {
    struct Case {
        const char* zone;
        std::int64_t time;
        const char* stamp;
    };
    const Case cases[] = {
        {"UTC", 1717200000, "2024-06-01 00:00:00 +0000"},
        {"Asia/Kathmandu", 1717200000, "2024-06-01 05:45:00 +0545"},
        {"America/St_Johns", 1705320000, "2024-01-15 08:30:00 -0330"},
        {"America/St_Johns", 1719835200, "2024-07-01 09:30:00 -0230"},
        // Sydney leaves daylight saving at 03:00 on 7 April 2024 and enters it at 02:00 on 6 October.
        {"Australia/Sydney", 1712419199, "2024-04-07 02:59:59 +1100"},
        {"Australia/Sydney", 1712419200, "2024-04-07 02:00:00 +1000"},
        {"Australia/Sydney", 1728143999, "2024-10-06 01:59:59 +1000"},
        {"Australia/Sydney", 1728144000, "2024-10-06 03:00:00 +1100"},
        // Local and UTC dates in different years.
        {"Asia/Kathmandu", 1704052800, "2024-01-01 01:45:00 +0545"},
        {"America/St_Johns", 1704070800, "2023-12-31 21:30:00 -0330"},
        // Less than an hour west of UTC: the sign stays.
        {"<-0030>0:30", 1717200000, "2024-05-31 23:30:00 -0030"},
        {"<-0059>0:59", 1717200000, "2024-05-31 23:01:00 -0059"},
        {"<-0530>5:30", 1717200000, "2024-05-31 18:30:00 -0530"},
        {"<+0030>-0:30", 1717200000, "2024-06-01 00:30:00 +0030"},
    };
    TzScope tz("UTC");
    for (const auto& c : cases) {
        tz.set(c.zone);
        EXPECT_EQ(L::localtime2timestamp(c.time), c.stamp) << c.zone;
        EXPECT_EQ(L::get_server_offset_as_offset_string(c.time), std::string(c.stamp).substr(20)) << c.zone;
    }
}

TEST(LocalTimestamp, OffsetForNowInSeconds) {
    struct Case {
        const char* zone;
        const char* text;
        std::int64_t seconds;
    };
    const Case cases[] = {{"UTC", "+0000", 0},
                          {"Asia/Kathmandu", "+0545", 5 * 3600 + 45 * 60},
                          {"<-0030>0:30", "-0030", -1800},
                          {"<-0530>5:30", "-0530", -(5 * 3600 + 30 * 60)},
                          {"<+1245>-12:45", "+1245", 12 * 3600 + 45 * 60}};
    TzScope tz("UTC");
    for (const auto& c : cases) {
        tz.set(c.zone);
        EXPECT_EQ(L::get_server_offset_as_offset_string(), c.text);
        EXPECT_EQ(L::get_server_offset_in_seconds(), c.seconds) << c.zone;
    }
}

TEST(LocalTimestamp, LastStampIsCachedByTimeAndDelimiter) {
    TzScope tz("Asia/Kathmandu");
    EXPECT_EQ(L::localtime2timestamp(1717200000), "2024-06-01 05:45:00 +0545");
    tz.set("UTC");
    // clear_caches ran; build the cache again in Kathmandu, then change TZ behind it.
    tz.set("Asia/Kathmandu");
    L::localtime2timestamp(1717200000);
    ::setenv("TZ", "UTC", 1);
    EXPECT_EQ(L::localtime2timestamp(1717200000), "2024-06-01 05:45:00 +0545");  // cached
    EXPECT_EQ(L::localtime2timestamp(1717200000, "T"), "2024-06-01T00:00:00 +0000");
    EXPECT_EQ(L::localtime2timestamp(1717200001, "T"), "2024-06-01T00:00:01 +0000");
    // Now: a stamp of the current second in the same shape.
    std::string now = L::localtime2timestamp();
    EXPECT_EQ(now.size(), 25u);
    EXPECT_EQ(now.substr(19), " +0000");
}

TEST(LocalTimestamp, ZoneFileChangeClearsTheCaches) {
    VeloraTest::ScratchDir root;
    ASSERT_EQ(::mkdir((root / "etc").c_str(), 0755), 0);
    const std::string zone_file = root / "etc/localtime";
    ASSERT_EQ(::symlink("/usr/share/zoneinfo/Asia/Kathmandu", zone_file.c_str()), 0);
    ::setenv("VELORA_ROOT", root.path().c_str(), 1);
    TzScope tz("Asia/Kathmandu");
    EXPECT_EQ(L::get_server_offset_as_offset_string(), "+0545");
    EXPECT_EQ(L::get_server_offset_in_seconds(), 20700);
    ::setenv("TZ", "<-0030>0:30", 1);  // the zone moves; nothing has looked at the file yet
    EXPECT_EQ(L::get_server_offset_as_offset_string(), "+0545");
    // Re-pointing the link is seen on the next call for now (libc follows TZ here;
    // the file under the scratch root only signals the change).
    ::unlink(zone_file.c_str());
    ASSERT_EQ(::symlink("/usr/share/zoneinfo/Etc/GMT+1", zone_file.c_str()), 0);
    EXPECT_EQ(L::get_server_offset_as_offset_string(), "-0030");
    EXPECT_EQ(L::get_server_offset_in_seconds(), -1800);
    // A plain file is followed by its change time; a missing one is ignored.
    ::unlink(zone_file.c_str());
    EXPECT_EQ(L::get_server_offset_as_offset_string(), "-0030");
    VeloraTest::write_file(zone_file, "zone");
    ::setenv("TZ", "Asia/Kathmandu", 1);
    EXPECT_EQ(L::get_server_offset_as_offset_string(), "+0545");  // first look at the plain file: a change
    ::setenv("TZ", "UTC", 1);
    EXPECT_EQ(L::get_server_offset_as_offset_string(), "+0545");
    struct timespec later[2] = {{0, UTIME_OMIT}, {0, UTIME_NOW}};
    ::usleep(10000);
    ASSERT_EQ(::utimensat(AT_FDCWD, zone_file.c_str(), later, 0), 0);  // touches the change time
    EXPECT_EQ(L::get_server_offset_as_offset_string(), "+0000");
    ::unsetenv("VELORA_ROOT");
}
