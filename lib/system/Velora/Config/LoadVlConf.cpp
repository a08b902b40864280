/*
 * Turns key=value text into a map and offers it three ways: read anew, taken from the shared CONF
 * when that is filled, or read once and kept. The kept map neither looks at CONF nor notices later
 * changes to the file.
 */
#include "Velora/Config/LoadVlConf.h"

#include <cerrno>
#include <limits>

#include "Velora/ConfigFiles.h"
#include "Velora/Errno.h"
#include "Velora/Hooks.h"
#include "Velora/Sys/Io.h"
#include "Velora/Text.h"

namespace Velora {
Map CONF;
}  // namespace Velora

namespace Velora::Config::LoadVlConf {


Map parse(std::string_view text) {
    Map conf;
    while (!text.empty()) {
        std::size_t nl = text.find('\n');
        std::string_view line = text.substr(0, nl);
        text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        std::string_view key_side = Text::trim_blanks(line);
        if (key_side.empty() || key_side.front() == '#') continue;
        std::size_t eq = line.find('=');
        if (eq == std::string_view::npos) continue;
        // Blanks around the key go, those of the value stay: "port = 80" gives "port" and " 80".
        std::string_view key = Text::trim_blanks(line.substr(0, eq));
        if (key.empty()) continue;
        conf.set(std::string(key), Value(line.substr(eq + 1)));
    }
    return conf;
}

Map loadvlconf() {
    ErrnoGuard keep;
    std::string path = ConfigFiles::under_root(CONF_FILE);
    std::string text;
    if (!Sys::Io::read_regular_file(path, text, std::numeric_limits<std::size_t>::max())) {
        // Missing or unreadable: no settings. Something other than a file in its place is worth a word.
        if (errno == Sys::Io::NOT_REGULAR)
            Hooks::warn("The settings file “" + path + "” is not a regular file; it is ignored.");
        return {};
    }
    return parse(text);
}

// While CONF is empty, each call reads and parses the file again.
Map current() { return CONF.empty() ? loadvlconf() : CONF; }

const Map& loadvlconf_not_copy() {
    // The static's initialisation runs once, even with several threads, and the map is never
    // deleted, so the reference stays valid during process exit.
    static const Map* conf = new Map(loadvlconf());
    return *conf;
}

}  // namespace Velora::Config::LoadVlConf
