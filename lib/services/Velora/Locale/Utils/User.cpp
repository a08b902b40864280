#include "Velora/Locale/Utils/User.h"

#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "Velora/ConfigFiles.h"
#include "Velora/Errno.h"
#include "Velora/JSON.h"
#include "Velora/Sys/Io.h"

namespace Velora::Locale::Utils::User {

namespace {

// The settings of a user's file; nullopt when the file exists but holds no
// settings that can be read (not a regular file, unreadable, too large, not
// a JSON object). A missing file is no settings at all.
std::optional<Map> read_settings(const std::string& file) {
    ErrnoGuard keep;
    std::string text;
    if (!Sys::Io::read_regular_file(file, text, USER_FILE_READ_LIMIT)) {
        if (errno == ENOENT) return Map();
        return std::nullopt;
    }
    try {
        Value v = JSON::Load(std::string_view(text), file);
        if (v.is_map()) return v.as_map();
    } catch (...) {
        // A broken settings file is read as none.
    }
    return std::nullopt;
}

}  // namespace

bool is_plain_name(std::string_view name) noexcept {
    if (name.empty() || name.size() > MAX_NAME_LENGTH) return false;
    for (char c : name) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
        if (!ok) return false;
    }
    return true;
}

std::optional<std::string> user_file(std::string_view user) {
    // The rule the token store applies to the names of its files.
    if (!ConfigFiles::is_plain_file_name(user)) return std::nullopt;
    return ConfigFiles::under_root(USERS_DIR) + "/" + std::string(user) + std::string(USER_FILE_SUFFIX);
}

bool has_readable_vluser_file(std::string_view user) {
    ErrnoGuard keep;
    auto file = user_file(user);
    return file && ::access(file->c_str(), R_OK) == 0;
}

Map load(std::string_view user) {
    auto file = user_file(user);
    if (!file) return {};
    return read_settings(*file).value_or(Map());
}

bool save_user_locale(std::string_view tag, std::string_view legacy_name, std::string_view user) {
    ErrnoGuard keep;
    auto file = user_file(user);
    if (!file) return false;
    std::optional<Map> settings = read_settings(*file);
    if (!settings) return false;
    settings->set(std::string(LOCALE_KEY), Value(tag));
    settings->set(std::string(LANG_KEY), Value(legacy_name));
    std::error_code ec;
    std::filesystem::create_directories(ConfigFiles::under_root(USERS_DIR), ec);
    return Sys::Io::write_file_atomically(*file, JSON::Dump(Value(std::move(*settings))), 0600,
                                          Sys::Io::Durability::Durable);
}

std::string get_user_locale(std::optional<std::string_view> user) {
    if (!user) return VLDATA.get(LOCALE_KEY).text_or_empty();
    return load(*user).get(LOCALE_KEY).text_or_empty();
}

}  // namespace Velora::Locale::Utils::User
