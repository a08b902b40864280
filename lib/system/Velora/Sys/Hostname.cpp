/*
 * Finds the machine's host name by trying sources in turn: the system's node name, a
 * canonical-name lookup, then a saved file; the first non-empty answer wins and is lowercased and
 * cached for the process. When all three fail, a warning is written and the result is empty.
 */
#include "Velora/Sys/Hostname.h"

#include "Hostname/internal.h"
#include "Velora/ConfigFiles.h"
#include "Velora/Hooks.h"
#include "Velora/LoadFile.h"
#include "Velora/Sys/Hostname/Fallback.h"
#include "Velora/Sys/Uname.h"

namespace Velora::Sys::Hostname {

namespace {

std::string& cachedhostname() {
    static std::string name;
    return name;
}

detail::CanonicalSource g_canonical = nullptr;

// Characters removed from the saved host-name file.
constexpr std::string_view DELETED_CHARS = std::string_view(" \t\r\n\0", 5);

bool is_true(const std::string& s) { return !s.empty() && s != "0"; }

std::string from_node_name() {
    // A node name without a separator is passed over as incomplete, leaving the later sources to
    // supply a full name.
    const std::string& node = Uname::get_uname_cached()[Uname::NODENAME];
    if (!node.empty() && node.find(LABEL_SEPARATOR) != std::string::npos) return translate(node);
    return {};
}

std::string from_canonical_name() {
    try {
        std::string name = g_canonical ? g_canonical() : Fallback::get_canonical_hostname();
        if (is_true(name)) return translate(name);
    } catch (...) {
        // The fallback's own failure only means it has no answer.
    }
    return {};
}

std::string from_saved_file() {
    std::string text = LoadFile::loadfile(ConfigFiles::under_root(HOSTNAME_FILE)).value_or("");
    // A file ending in CR LF loses both. This comes before the test, so a file holding just 0 and
    // a line end counts as no name.
    if (!text.empty() && text.back() == '\n') text.pop_back();
    if (!text.empty() && text.back() == '\r') text.pop_back();
    if (!is_true(text)) return {};
    std::string out;
    for (char c : translate(text))
        if (DELETED_CHARS.find(c) == std::string_view::npos) out += c;
    return out;
}

std::string find_name(bool nocache) {
    if (nocache) Uname::clearcache();
    if (std::string name = from_node_name(); !name.empty()) return name;
    if (std::string name = from_canonical_name(); !name.empty()) return name;
    if (std::string name = from_saved_file(); !name.empty()) return name;
    Hooks::warn(NO_HOSTNAME_WARNING);
    return {};
}

}  // namespace

std::string translate(std::string_view name) {
    std::string out(name);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

std::string gethostname(bool nocache) {
    std::string& cached = cachedhostname();
    if (!nocache && !cached.empty()) return cached;
    std::string name = find_name(nocache);
    // An empty name is not cached, so a failed lookup is tried again on the next call, and a
    // failed forced lookup leaves the earlier cached name in place.
    if (name.empty()) return name;
    cached = translate(name);
    return cached;
}

std::string shorthostname() {
    std::string name = gethostname();
    auto dot = name.find(LABEL_SEPARATOR);
    return dot == std::string::npos ? name : name.substr(0, dot);
}

namespace detail {
void set_canonical_source(CanonicalSource source) noexcept { g_canonical = source; }
}  // namespace detail

}  // namespace Velora::Sys::Hostname
