// Velora::Locale::Utils::User: the current user's settings as the
// localization handle reads them.
//
// A small layer of our own for a facility of the surrounding product: the
// user's settings file (a JSON object at USERS_DIR/<user>.json), which the
// handle loads into Velora::VLDATA (Velora/VLDATA.h), and the user's locale.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "Velora/VLDATA.h"
#include "Velora/Value.h"

namespace Velora::Locale::Utils::User {

// Keys of the settings map.
inline constexpr std::string_view LOCALE_KEY = "LOCALE";
inline constexpr std::string_view LANG_KEY = "LANG";
inline constexpr std::string_view THEME_KEY = "RS";
inline constexpr std::string_view LOG_MISSING_KEY = "LOCALE_LOG_MISSING";

inline constexpr std::string_view USERS_DIR = "/var/velora/users";
inline constexpr std::string_view USER_FILE_SUFFIX = ".json";
// Longest text is_plain_name accepts.
inline constexpr std::size_t MAX_NAME_LENGTH = 64;
// A settings file is read only up to this size (far beyond any real one).
inline constexpr std::size_t USER_FILE_READ_LIMIT = std::size_t(1) << 20;

// Letters, digits, '_' and '-', 1 to MAX_NAME_LENGTH bytes: what may become
// part of a path (tags, theme names).
bool is_plain_name(std::string_view name) noexcept;

// The settings file of a user: nothing for a user name that cannot name a file.
std::optional<std::string> user_file(std::string_view user);
bool has_readable_vluser_file(std::string_view user);
// The user's settings: empty when the file is missing, is not a regular file
// (a FIFO never blocks the read), is unreadable or is not a JSON object.
Map load(std::string_view user);

// Stores the tag (LOCALE) and legacy name (LANG) in the user's settings file,
// keeping its other settings: a complete new file, mode 0600, flushed and
// renamed over it. True on success; false for a user name that names no file,
// for a file that exists but cannot be read as settings (it is left as it is:
// its other settings would be lost), and for a failed write.
bool save_user_locale(std::string_view tag, std::string_view legacy_name, std::string_view user);

// The user's locale tag: LOCALE of the current settings for the current user
// (no argument), else of that user's file; empty when none (or not a text).
std::string get_user_locale(std::optional<std::string_view> user = std::nullopt);

}  // namespace Velora::Locale::Utils::User
