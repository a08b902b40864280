// Velora::Text: small helpers on byte strings that several modules share.
#pragma once

#include <string_view>

namespace Velora::Text {

// `s` without the blanks (space, tab) at either end.
constexpr std::string_view trim_blanks(std::string_view s) noexcept {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

}  // namespace Velora::Text
