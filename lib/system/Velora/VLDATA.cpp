/*
 * Defines the shared settings map and a text lookup that folds empty and "0" into unset; "00"
 * still counts as set.
 */
#include "Velora/VLDATA.h"

namespace Velora {

Map VLDATA;

std::optional<std::string> vldata_text(std::string_view key) {
    std::string text = VLDATA.get(key).text_or_empty();
    if (text.empty() || text == "0") return std::nullopt;
    return text;
}

}  // namespace Velora
