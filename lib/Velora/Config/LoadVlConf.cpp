#include "Velora/Config/LoadVlConf.h"

#include <string>

#include "Velora/ConfigFiles.h"
#include "Velora/LoadFile.h"

namespace Velora::Config::LoadVlConf {

Map& VLCONF() {
    static Map* m = new Map();
    return *m;
}

const Map& loadvlconf_not_copy() {
    static const Map* conf = [] {
        auto* m = new Map();
        auto text = LoadFile::loadfile(ConfigFiles::under_root(CONFIG_FILE));
        std::string_view rest = text ? std::string_view(*text) : std::string_view{};
        while (!rest.empty()) {
            auto nl = rest.find('\n');
            std::string_view line = rest.substr(0, nl);
            rest = nl == std::string_view::npos ? std::string_view{} : rest.substr(nl + 1);
            if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
            auto eq = line.find('=');
            if (line.empty() || line[0] == '#' || eq == std::string_view::npos || eq == 0) continue;
            m->set(std::string(line.substr(0, eq)), Value(line.substr(eq + 1)));
        }
        return m;
    }();
    return *conf;
}

}  // namespace Velora::Config::LoadVlConf
