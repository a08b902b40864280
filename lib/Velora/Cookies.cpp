/*
 * Turns a Cookie header into a Map of names to values, with get_cookie_hashref feeding it the
 * HTTP_COOKIE environment variable; the map behind cookies() is separate, and parse does not touch
 * it.
 */
#include "Velora/Cookies.h"

#include <cstdlib>
#include <string>

namespace Velora::Cookies {

namespace {
std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}
}  // namespace

Map& cookies() {
    static Map* m = new Map();
    return *m;
}

Map parse(std::string_view header) {
    Map out;
    while (!header.empty()) {
        auto semi = header.find(';');
        std::string_view pair = trim(header.substr(0, semi));
        header = semi == std::string_view::npos ? std::string_view{} : header.substr(semi + 1);
        auto eq = pair.find('=');
        if (eq == std::string_view::npos) continue;
        std::string_view name = trim(pair.substr(0, eq));
        std::string_view value = trim(pair.substr(eq + 1));
        // One pair of surrounding quotes goes before the length test, so the limit counts only the
        // bytes inside them.
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
        if (name.empty() || value.size() > MAX_VALUE_LENGTH) continue;
        if (name.find('\0') != std::string_view::npos || value.find('\0') != std::string_view::npos) continue;
        // The first of several cookies with one name wins: "a=1; a=2" gives a the value "1".
        if (!out.contains(name)) out.set(std::string(name), Value(value));
    }
    return out;
}

Map get_cookie_hashref() {
    const char* h = std::getenv("HTTP_COOKIE");
    return h ? parse(h) : Map{};
}

}  // namespace Velora::Cookies
