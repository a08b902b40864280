// Velora::Parser::Vars: process-wide values of the page-template parser.
#pragma once

#include <string>
#include <string_view>

namespace Velora::Parser::Vars {

inline constexpr std::string_view INITIAL_FILE = "unknown";

// The name of the page-template file being processed; messages show it.
// Nothing in this program processes templates, so it keeps INITIAL_FILE.
extern std::string file;

}  // namespace Velora::Parser::Vars
