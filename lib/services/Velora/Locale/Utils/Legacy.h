// Velora::Locale::Utils::Legacy: old-style language names and tags.
//
// A small layer of our own for a facility of the surrounding product: older
// settings name a language by word ("german") or by a tag in another form
// ("pt-BR"); the handle wants the new-style tag ("de", "pt_br").
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace Velora::Locale::Utils::Legacy {

// Each element mapped: a known old-style name to its tag, any other text
// lower-cased with '-' made '_'.
std::vector<std::string> map_any_old_style_to_new_style(const std::vector<std::string>& tags);
// The old-style name of a tag (the tag itself when it has none).
std::string get_best_guess_of_legacy_from_locale(std::string_view tag);

}  // namespace Velora::Locale::Utils::Legacy
