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

}  // namespace Velora::ConfigFiles
