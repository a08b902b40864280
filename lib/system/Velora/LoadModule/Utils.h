// Velora::LoadModule::Utils: module names, their table paths and the
// process-wide table of loaded modules.
//
// A module's path is its name with "::" turned into "/" and ".vm" appended
// ("Velora::Logger" -> "Velora/Logger.vm"). The path is only a key of the
// table; no name or path ever reaches the file system or dlopen.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace Velora::LoadModule::Utils {

inline constexpr std::string_view NAMESPACE_SEPARATOR = "::";
inline constexpr char PATH_SEPARATOR = '/';
inline constexpr std::string_view EXTENSION = ".vm";

// Whether `name` matches \A[A-Za-z_]\w*(?:(?:'|::)\w+)*\z (ASCII word characters).
bool is_valid_module_name(std::string_view name) noexcept;
// The table path of a name; nothing for an empty name.
std::optional<std::string> module_path(std::string_view name);
// Whether the module of that name (or table path) is loaded.
bool module_is_loaded(std::string_view name);

namespace detail {
bool path_is_loaded(const std::string& path);
void mark_loaded(const std::string& path);
void forget(const std::string& path);
}  // namespace detail

}  // namespace Velora::LoadModule::Utils
