/*
 * Drops one script suffix at the end, if there, and appends the variant unchanged: "a.js" with
 * "-x.js" gives "a-x.js".
 */
#include "Velora/JS/Variations.h"

namespace Velora::JS::Variations {

std::string get_base_file(std::string_view path, std::string_view variant) {
    if (path.ends_with(SCRIPT_SUFFIX)) path.remove_suffix(SCRIPT_SUFFIX.size());
    std::string out(path);
    out.append(variant);
    return out;
}

}  // namespace Velora::JS::Variations
