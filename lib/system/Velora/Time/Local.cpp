/*
 * Formats log-line stamps and the offset from UTC, keeping the offset for now and the last stamp
 * in one process-wide Caches object. Calls for the present time go through follow_zone_file()
 * first, which empties the caches when the zone file looks different; a call with an explicit time
 * skips that step. Each drop raises the generation number, which tells callers that stamps they
 * kept may be stale.
 */
#include "Velora/Time/Local.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "Local/internal.h"
#include "Velora/ConfigFiles.h"
#include "Velora/Errno.h"
#include "Velora/Time.h"

namespace Velora::Time::Local {

namespace {

struct Caches {
    std::optional<std::string> server_offset_string;
    std::optional<std::int64_t> server_offset;
    // The last stamp: its time, delimiter and text.
    std::optional<std::int64_t> stamp_time;
    std::string stamp_delimiter;
    std::string stamp_text;
    // What the zone file looked like last time (empty until seen).
    std::string zone_file_seen;
};

Caches& caches() {
    static Caches c;
    return c;
}

std::uint64_t g_generation = 0;

// Both ways of dropping the caches come through here, so the generation number moves with each
// drop. zone_file_seen is left to the callers, which treat it differently.
void clear_values(Caches& c) {
    ++g_generation;
    c.server_offset_string.reset();
    c.server_offset.reset();
    c.stamp_time.reset();
    c.stamp_delimiter.clear();
    c.stamp_text.clear();
}

// Drops the caches when the zone file changed since it was last examined.
void follow_zone_file() {
    ErrnoGuard guard;
    std::string path = ConfigFiles::under_root(ETC_LOCALTIME);
    struct stat st;
    // lstat looks at the link itself, so a link pointed elsewhere shows up as a new target text; a
    // plain file is told apart by its change time.
    if (::lstat(path.c_str(), &st) != 0) return;  // no zone file: nothing to follow
    std::string now;
    if (S_ISLNK(st.st_mode)) {
        char buf[4096];
        ssize_t n = ::readlink(path.c_str(), buf, sizeof buf);
        if (n < 0) return;
        // readlink writes no terminating zero, so the length has to come from n.
        now = "link:" + std::string(buf, static_cast<std::size_t>(n));
    } else {
        now = "ctime:" + std::to_string(st.st_ctim.tv_sec) + "." + std::to_string(st.st_ctim.tv_nsec);
    }
    Caches& c = caches();
    // A first sighting is only recorded: there is no earlier state to compare it with, and the
    // generation number stays as it is.
    if (c.zone_file_seen.empty()) {
        c.zone_file_seen = now;
    } else if (c.zone_file_seen != now) {
        clear_values(c);
        c.zone_file_seen = now;
    }
}

std::string format_offset(int minutes) {
    // The sign is written on its own: -30 minutes is "-0030", never "+0030".
    char sign = minutes < 0 ? '-' : '+';
    int a = minutes < 0 ? -minutes : minutes;
    char buf[16];
    std::snprintf(buf, sizeof buf, "%c%02d%02d", sign, a / 60, a % 60);
    return buf;
}

std::int64_t now() { return static_cast<std::int64_t>(std::time(nullptr)); }

}  // namespace

namespace detail {

int offset_minutes(std::int64_t time) {
    Parts local = Time::localtime(time);
    Parts utc = Time::gmtime(time);
    int day;
    // Within one year the day of the year tells which side is ahead. Across New Year yday jumps (0
    // against 364), so the year decides instead.
    if (local.year == utc.year) day = local.yday == utc.yday ? 0 : (local.yday < utc.yday ? -1 : 1);
    else day = local.year < utc.year ? -1 : 1;
    // Local 03:42 on the 30th against 21:57 UTC on the 29th gives 222 - 1317 + 1440 = 345 minutes,
    // written "+0545".
    return (local.hour * 60 + local.minute) - (utc.hour * 60 + utc.minute) + 1440 * day;
}

void clear_caches() {
    Caches& c = caches();
    clear_values(c);
    c.zone_file_seen.clear();
}

}  // namespace detail

std::uint64_t cache_generation() noexcept { return g_generation; }

std::string get_server_offset_as_offset_string(std::optional<std::int64_t> time) {
    if (time) return format_offset(detail::offset_minutes(*time));
    follow_zone_file();
    Caches& c = caches();
    if (!c.server_offset_string) c.server_offset_string = format_offset(detail::offset_minutes(now()));
    return *c.server_offset_string;
}

std::int64_t get_server_offset_in_seconds() {
    // Must run before server_offset is read: this call examines the zone file and may clear the
    // cached number.
    std::string text = get_server_offset_as_offset_string();
    Caches& c = caches();
    if (c.server_offset) return *c.server_offset;
    std::string_view t = text;
    bool negative = false;
    if (!t.empty() && (t[0] == '+' || t[0] == '-')) {
        negative = t[0] == '-';
        t.remove_prefix(1);
    }
    std::int64_t seconds = 0;
    bool digits = t.size() == 4;
    for (char ch : t) digits = digits && ch >= '0' && ch <= '9';
    if (digits) {
        int hours = (t[0] - '0') * 10 + (t[1] - '0');
        int minutes = (t[2] - '0') * 10 + (t[3] - '0');
        // "-0330" gives 3 * 3600 + 30 * 60 = 12600, negated below.
        seconds = hours * 3600 + minutes * 60;
        if (negative) seconds = -seconds;
    }
    c.server_offset = seconds;
    return seconds;
}

std::string localtime2timestamp(std::optional<std::int64_t> time, std::string_view delimiter) {
    if (!time) follow_zone_file();
    std::int64_t t = time ? *time : now();
    Caches& c = caches();
    // The delimiter is part of the cached text, so another delimiter is a miss even for the same
    // second.
    if (c.stamp_time && *c.stamp_time == t && c.stamp_delimiter == delimiter) return c.stamp_text;
    // The offset is worked out for t, not taken from the cached one for now, so a stamp from the
    // other side of a summer-time change carries the offset of its own date.
    std::string offset = format_offset(detail::offset_minutes(t));
    Parts p = Time::localtime(t);
    char date[32];
    char clock[48];
    std::snprintf(date, sizeof date, "%04d-%02d-%02d", p.year, p.month, p.day);
    std::snprintf(clock, sizeof clock, "%02d:%02d:%02d %s", p.hour, p.minute, p.second, offset.c_str());
    std::string text = date;
    text += delimiter;
    text += clock;
    c.stamp_time = t;
    c.stamp_delimiter = std::string(delimiter);
    c.stamp_text = text;
    return text;
}

}  // namespace Velora::Time::Local
