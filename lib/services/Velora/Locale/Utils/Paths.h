// Velora::Locale::Utils::Paths: the fixed locations of the lexicon files and
// of the files beside them, each under the installation root.
#pragma once

#include <string>
#include <string_view>

#include "Velora/ConfigFiles.h"

namespace Velora::Locale::Utils::Paths {

// These are bare paths without the installation root. Code that opens a file needs the matching
// get_ function below, or it would miss an installation placed under another root.
inline constexpr std::string_view LOCALE_DATABASE_ROOT = "/var/velora/locale";
// Databases and YAML sources lie in different trees, so a source's path cannot be had from its
// database's path by changing the suffix alone.
inline constexpr std::string_view LOCALE_YAML_ROOT = "/usr/share/velora/locale";
inline constexpr std::string_view LEGACY_LANG_ROOT = "/usr/share/velora/lang";
inline constexpr std::string_view LOCALE_YAML_LOCAL_ROOT = "/var/velora/locale.local";
inline constexpr std::string_view CUSTOM_WHITELIST_PATH = "/var/velora/bracket_allow_list";
inline constexpr std::string_view I_LOCALES_CONFIG_PATH = "/var/velora/i_locales";
inline constexpr std::string_view LEGACY_LANG_CACHE_ROOT = "/var/velora/lang.cache";
// The server's locale tag (read by the handle's choice of locale).
inline constexpr std::string_view SERVER_LOCALE_FILE = "/var/velora/server_locale";

// Each call builds a new string through under_root and keeps nothing here, so the caller owns the
// result. These functions do not themselves test whether the path exists.
inline std::string get_locale_database_root() { return ConfigFiles::under_root(LOCALE_DATABASE_ROOT); }
inline std::string get_locale_yaml_root() { return ConfigFiles::under_root(LOCALE_YAML_ROOT); }
inline std::string get_legacy_lang_root() { return ConfigFiles::under_root(LEGACY_LANG_ROOT); }
inline std::string get_locale_yaml_local_root() { return ConfigFiles::under_root(LOCALE_YAML_LOCAL_ROOT); }
inline std::string get_custom_whitelist_path() { return ConfigFiles::under_root(CUSTOM_WHITELIST_PATH); }
inline std::string get_i_locales_config_path() { return ConfigFiles::under_root(I_LOCALES_CONFIG_PATH); }
inline std::string get_legacy_lang_cache_root() { return ConfigFiles::under_root(LEGACY_LANG_CACHE_ROOT); }
inline std::string get_server_locale_file() { return ConfigFiles::under_root(SERVER_LOCALE_FILE); }

}  // namespace Velora::Locale::Utils::Paths
