// Velora::ConfigFiles: the installation root and the product's fixed paths.
//
// Every fixed location of the system is a path under one installation root:
// "/" unless the environment variable VELORA_ROOT names another directory
// (tests and the demo point it at a scratch directory).
#pragma once

#include <string>
#include <string_view>

namespace Velora::ConfigFiles {

// The installation root without a trailing slash ("" for "/").
std::string root();
// An absolute path of the product's layout, placed under the installation root.
std::string under_root(std::string_view absolute_path);
// Whether a name (a user's, say) can stand as one file name in a directory of
// the layout: not empty, not "." or "..", no "/" and no NUL.
bool is_plain_file_name(std::string_view name) noexcept;

// Fixed paths of the product's layout (relative to the installation root).
inline constexpr std::string_view ACL_LISTS_DIR = "/var/corvinex/acls.d";
inline constexpr std::string_view ACCOUNTING_LOG_FILE = "/var/log/corvinex/acct.log";

// The same, under the installation root.
inline std::string acl_lists_dir() { return under_root(ACL_LISTS_DIR); }
inline std::string accounting_log_file() { return under_root(ACCOUNTING_LOG_FILE); }

}  // namespace Velora::ConfigFiles
