#include "Velora/Cookies.h"

#include <cstdlib>
#include <string>

#include "Velora/Text.h"

namespace Velora::Cookies {


Map& cookies() {
    static Map* m = new Map();
    return *m;
}

Map parse(std::string_view header) {
    Map out;
    while (!header.empty()) {
        auto semi = header.find(';');
        std::string_view pair = Text::trim_blanks(header.substr(0, semi));
        header = semi == std::string_view::npos ? std::string_view{} : header.substr(semi + 1);
        auto eq = pair.find('=');
        if (eq == std::string_view::npos) continue;
        std::string_view name = Text::trim_blanks(pair.substr(0, eq));
        std::string_view value = Text::trim_blanks(pair.substr(eq + 1));
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
        if (name.empty() || value.size() > MAX_VALUE_LENGTH) continue;
        if (name.find('\0') != std::string_view::npos || value.find('\0') != std::string_view::npos) continue;
        if (!out.contains(name)) out.set(std::string(name), Value(value));
    }
    return out;
}

Map get_cookie_hashref() {
    const char* h = std::getenv("HTTP_COOKIE");
    return h ? parse(h) : Map{};
}

}  // namespace Velora::Cookies
