/*
 * Reads the key=value configuration file into a Map and offers it beside the process-wide map.
 * loadvlconf reads and parses the file afresh on each call, while current prefers CONF once that
 * map holds entries. loadvlconf_not_copy parses the file once and hands out the same map from then
 * on.
 */
#include "Velora/Config/LoadVlConf.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "Velora/ConfigFiles.h"
#include "Velora/Errno.h"

namespace Velora {
Map CONF;
}  // namespace Velora

namespace Velora::Config::LoadVlConf {

namespace {

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

}  // namespace

Map parse(std::string_view text) {
    Map conf;
    while (!text.empty()) {
        std::size_t nl = text.find('\n');
        std::string_view line = text.substr(0, nl);
        text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        std::string_view key_side = trim(line);
        if (key_side.empty() || key_side.front() == '#') continue;
        // The first '=' splits the line: "a = b=c" gives the key "a" and the value " b=c", since
        // the value is not trimmed.
        std::size_t eq = line.find('=');
        if (eq == std::string_view::npos) continue;
        std::string_view key = trim(line.substr(0, eq));
        if (key.empty()) continue;
        conf.set(std::string(key), Value(line.substr(eq + 1)));
    }
    return conf;
}

// A file that cannot be opened gives an empty map; a read error ends the loop and what arrived
// before it is parsed.
Map loadvlconf() {
    ErrnoGuard keep;
    std::string path = ConfigFiles::under_root(CONF_FILE);
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return {};
    std::string text;
    char buf[8192];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        text.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return parse(text);
}

Map current() { return CONF.empty() ? loadvlconf() : CONF; }

const Map& loadvlconf_not_copy() {
    // Never freed, so the reference stays valid even while static objects are destroyed at exit.
    static const Map* conf = new Map(loadvlconf());
    return *conf;
}

}  // namespace Velora::Config::LoadVlConf
