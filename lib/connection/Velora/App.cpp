/*
 * Keeps one process-wide application name and sorts it into three families of accepted spellings.
 * set_appname() stores a family's canonical spelling, while the is_ checks accept any spelling in
 * the family, since callers can also write through the reference from appname().
 */
#include "Velora/App.h"

#include <array>

#include "Velora/Exception.h"

namespace Velora::App {

namespace {
constexpr std::array<std::string_view, 2> HOSTING_NAMES = {HOSTING_NAME, HOSTING_CANONICAL};
constexpr std::array<std::string_view, 2> WEBMAIL_NAMES = {WEBMAIL_NAME, WEBMAIL_CANONICAL};
constexpr std::array<std::string_view, 3> CVX_NAMES = {CVX_NAME, CVX_SHORT, CVX_CANONICAL};

// Exact, case-sensitive match.
template <std::size_t N>
bool in_family(const std::array<std::string_view, N>& family, std::string_view name) {
    for (auto n : family)
        if (n == name) return true;
    return false;
}
}  // namespace

std::string& appname() {
    static std::string name(HOSTING_NAME);
    return name;
}

std::string& context() {
    static std::string text;
    return text;
}

bool is_velora() { return in_family(HOSTING_NAMES, appname()); }
bool is_webmail() { return in_family(WEBMAIL_NAMES, appname()); }
bool is_cvx() { return in_family(CVX_NAMES, appname()); }

std::string get_normalized_name() {
    if (is_velora()) return std::string(HOSTING_NAME);
    if (is_cvx()) return std::string(CVX_NAME);
    if (is_webmail()) return std::string(WEBMAIL_NAME);
    throw PlainError("Not an application: \"" + appname() + "\".\n");
}

std::string get_context_display_name() {
    if (is_webmail()) return std::string(WEBMAIL_NAME);
    if (is_cvx()) return std::string(CVX_SHORT);
    // An unrecognized name falls back to HOSTING_NAME here, whereas get_normalized_name() throws
    // for it.
    return std::string(HOSTING_NAME);
}

Value get_canonical_appname(const Value& name) {
    if (!name.is_string() || name.as_string().empty()) return name;
    const std::string& n = name.as_string();
    if (in_family(HOSTING_NAMES, n)) return Value(HOSTING_CANONICAL);
    if (in_family(WEBMAIL_NAMES, n)) return Value(WEBMAIL_CANONICAL);
    if (in_family(CVX_NAMES, n)) return Value(CVX_CANONICAL);
    return name;
}

std::string set_appname(const Value& name) {
    // Absent is stored as empty text and an unknown text unchanged, so a bad name only surfaces
    // later, in get_normalized_name(). A list or map raises in to_string() before the assignment,
    // leaving the old name in place.
    appname() = get_canonical_appname(name).to_string();
    return appname();
}

}  // namespace Velora::App
