#include "Velora/Locale/Utils/User.h"

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>

#include "Velora/ConfigFiles.h"
#include "Velora/Errno.h"
#include "Velora/JSON.h"
#include "Velora/FileUtils/Open.h"
#include "Velora/LoadFile.h"

namespace Velora::Locale::Utils::User {

Map& VLDATA() {
    static Map* data = new Map();
    return *data;
}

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
    auto text = LoadFile::loadfile(*file);
    if (!text) return {};
    try {
        Value v = JSON::Load(std::string_view(*text), *file);
        if (v.is_map()) return v.as_map();
    } catch (...) {
        // A broken settings file leaves the user with the defaults.
    }
    return {};
}

bool save_user_locale(std::string_view tag, std::string_view legacy_name, std::string_view user) {
    ErrnoGuard keep;
    auto file = user_file(user);
    if (!file) return false;
    Map settings = load(user);
    settings.set(std::string(LOCALE_KEY), Value(tag));
    settings.set(std::string(LANG_KEY), Value(legacy_name));
    std::error_code ec;
    std::filesystem::create_directories(ConfigFiles::under_root(USERS_DIR), ec);
    const std::string tmp = *file + "." + std::to_string(::getpid());
    ::unlink(tmp.c_str());
    int fd = FileUtils::Open::open_regular(tmp, O_WRONLY | O_CREAT | O_EXCL, 0600);
    if (fd < 0) return false;
    const std::string text = JSON::Dump(Value(std::move(settings)));
    bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) && ::fsync(fd) == 0;
    ok = ::close(fd) == 0 && ok;
    ok = ok && ::rename(tmp.c_str(), file->c_str()) == 0;
    if (!ok) ::unlink(tmp.c_str());
    return ok;
}

std::string get_user_locale(std::optional<std::string_view> user) {
    if (!user) return VLDATA().get(LOCALE_KEY).text_or_empty();
    return load(*user).get(LOCALE_KEY).text_or_empty();
}

}  // namespace Velora::Locale::Utils::User
