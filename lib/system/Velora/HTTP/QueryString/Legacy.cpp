#include "Velora/HTTP/QueryString/Legacy.h"

#include <string>
#include <unordered_map>

#include "Velora/Encoder/URI.h"

namespace Velora::HTTP::QueryString::Legacy {

namespace {
std::string decoded(std::string_view s) {
    if (s.find_first_of(DECODE_TRIGGERS) == std::string_view::npos) return std::string(s);
    return Encoder::URI::uri_decode_str(s);
}
}  // namespace

Map legacy_parse_query_string_sr(std::string_view text) {
    Map out;
    // Pieces between '&'; empty pieces at the end are dropped.
    std::size_t end = text.size();
    while (end > 0 && text[end - 1] == '&') --end;
    text = text.substr(0, end);
    if (text.empty()) return out;
    std::unordered_map<std::string, std::size_t> seen;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t amp = text.find('&', start);
        std::string_view piece = text.substr(start, amp == std::string_view::npos ? std::string_view::npos : amp - start);
        std::size_t eq = piece.find('=');
        std::string name = decoded(piece.substr(0, eq));
        Value value;
        if (eq != std::string_view::npos) value = Value(decoded(piece.substr(eq + 1)));
        std::size_t n = ++seen[name];
        if (n == 1) out.set(std::move(name), std::move(value));
        else out.set(name + "-" + std::to_string(n - 2), std::move(value));
        if (amp == std::string_view::npos) break;
        start = amp + 1;
    }
    return out;
}

}  // namespace Velora::HTTP::QueryString::Legacy
