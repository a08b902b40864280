/*
 * Checks module names against the name grammar, turns them into table keys, and remembers loaded
 * keys in one set that the whole process shares. module_is_loaded makes the key itself, while the
 * detail functions take a finished key, so their callers must pass what module_path returned.
 */
#include "Velora/LoadModule/Utils.h"

#include <unordered_set>

namespace Velora::LoadModule::Utils {

namespace {
bool is_word(char c) noexcept {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}

std::unordered_set<std::string>& table() {
    static std::unordered_set<std::string> loaded;
    return loaded;
}
}  // namespace

bool is_valid_module_name(std::string_view name) noexcept {
    if (name.empty()) return false;
    char first = name[0];
    if (!((first >= 'A' && first <= 'Z') || (first >= 'a' && first <= 'z') || first == '_')) return false;
    std::size_t i = 1;
    while (i < name.size() && is_word(name[i])) ++i;
    while (i < name.size()) {
        // A separator, then at least one word character.
        if (name[i] == '\'') ++i;
        else if (name.substr(i, 2) == NAMESPACE_SEPARATOR) i += 2;
        else return false;
        if (i >= name.size() || !is_word(name[i])) return false;
        while (i < name.size() && is_word(name[i])) ++i;
    }
    return true;
}

std::optional<std::string> module_path(std::string_view name) {
    if (name.empty()) return std::nullopt;
    std::string path;
    path.reserve(name.size() + EXTENSION.size());
    for (std::size_t i = 0; i < name.size(); ++i) {
        // Near the end substr gives a shorter view, which never equals the separator, so a lone
        // ':' is copied as it stands.
        if (name.substr(i, 2) == NAMESPACE_SEPARATOR) {
            path += PATH_SEPARATOR;
            ++i;
        } else {
            path += name[i];
        }
    }
    // A name that already ends in the extension is left alone, so "Velora::Logger" and
    // "Velora/Logger.vm" give the same key.
    if (path.size() < EXTENSION.size() || path.compare(path.size() - EXTENSION.size(), EXTENSION.size(), EXTENSION) != 0)
        path += EXTENSION;
    return path;
}

bool module_is_loaded(std::string_view name) {
    auto path = module_path(name);
    return path && detail::path_is_loaded(*path);
}

namespace detail {
bool path_is_loaded(const std::string& path) { return table().count(path) != 0; }
void mark_loaded(const std::string& path) { table().insert(path); }
void forget(const std::string& path) { table().erase(path); }
}  // namespace detail

}  // namespace Velora::LoadModule::Utils
