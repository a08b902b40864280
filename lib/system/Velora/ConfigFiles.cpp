#include "Velora/ConfigFiles.h"

#include <cstdlib>

namespace Velora::ConfigFiles {

std::string root() {
    // Read on each call: cheap, and tests may point it elsewhere between cases.
    const char* r = std::getenv("VELORA_ROOT");
    std::string out = r ? r : "";
    while (!out.empty() && out.back() == '/') out.pop_back();
    return out;
}

std::string under_root(std::string_view absolute_path) {
    std::string out = root();
    if (absolute_path.empty() || absolute_path.front() != '/') out += '/';
    out += absolute_path;
    return out;
}

bool is_plain_file_name(std::string_view name) noexcept {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
           name.find('\0') == std::string_view::npos;
}

}  // namespace Velora::ConfigFiles
