/*
 * Translates between old-style language names and new-style tags through one table, searched by
 * name in one direction and by tag in the other. Text the table does not know still gets an
 * answer, so neither function reports a failure.
 */
#include "Velora/Locale/Utils/Legacy.h"

#include <utility>

namespace Velora::Locale::Utils::Legacy {

namespace {
constexpr std::pair<std::string_view, std::string_view> NAMES[] = {
    {"arabic", "ar"},     {"bulgarian", "bg"},  {"chinese", "zh"},     {"czech", "cs"},     {"danish", "da"},
    {"dutch", "nl"},      {"english", "en"},    {"finnish", "fi"},     {"french", "fr"},    {"german", "de"},
    {"greek", "el"},      {"hebrew", "he"},     {"hindi", "hi"},       {"hungarian", "hu"}, {"indonesian", "id"},
    {"italian", "it"},    {"japanese", "ja"},   {"korean", "ko"},      {"malay", "ms"},     {"norwegian", "nb"},
    {"polish", "pl"},     {"portuguese", "pt"}, {"portuguese-br", "pt_br"}, {"romanian", "ro"},
    {"russian", "ru"},    {"slovenian", "sl"},  {"spanish", "es"},     {"swedish", "sv"},   {"thai", "th"},
    {"turkish", "tr"},    {"ukrainian", "uk"},  {"vietnamese", "vi"}};

// Changes ASCII letters only, whatever the process's locale; bytes of other characters pass
// through as they are.
std::string lower(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}
}  // namespace

std::vector<std::string> map_any_old_style_to_new_style(const std::vector<std::string>& tags) {
    std::vector<std::string> out;
    out.reserve(tags.size());
    for (const auto& t : tags) {
        std::string l = lower(t);
        std::string mapped;
        // The name is compared before '-' becomes '_', since "portuguese-br" stands in the table
        // with its hyphen; "pt-BR" is not found and ends as "pt_br".
        for (const auto& [name, tag] : NAMES)
            if (l == name) mapped = std::string(tag);
        if (mapped.empty()) {
            mapped = std::move(l);
            for (char& c : mapped)
                if (c == '-') c = '_';
        }
        out.push_back(std::move(mapped));
    }
    return out;
}

std::string get_best_guess_of_legacy_from_locale(std::string_view tag) {
    // The tag is compared exactly: "pt_br" gives "portuguese-br", while "pt-BR" comes back
    // unchanged.
    for (const auto& [name, t] : NAMES)
        if (t == tag) return std::string(name);
    return std::string(tag);
}

}  // namespace Velora::Locale::Utils::Legacy
