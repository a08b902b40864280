/*
 * Turns locale names and language tags into one lower-case, hyphenated form and derives related
 * tags from it. language_tag is the gate: the functions that derive tags pass their input through
 * it, so malformed text becomes an empty string from which nothing is derived. The list builders
 * keep the order of preference and drop derived tags already present by linear search, which suits
 * short lists. The tables are constant, and only ambient_langprefs reads anything beyond its
 * arguments.
 */
#include "Velora/Oakvane/Locale/Phrasemaker/LangTags.h"

#include <algorithm>
#include <cstdlib>
#include <utility>

namespace Velora::Oakvane::Locale::Phrasemaker::LangTags {

namespace {

// Plain ASCII ranges, so the result does not change with the C locale and bytes of accented
// letters are rejected in a tag.
bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_alnum(char c) { return is_alpha(c) || (c >= '0' && c <= '9'); }
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool contains(const std::vector<std::string>& v, std::string_view s) {
    return std::find(v.begin(), v.end(), s) != v.end();
}

// Pairs of spellings of one language (either way round).
constexpr std::pair<std::string_view, std::string_view> kAlternates[] = {
    {"he", "iw"},     {"id", "in"},          {"yi", "ji"},           {"nb", "no-bok"},
    {"nn", "no-nyn"}, {"tlh", "i-klingon"},  {"nv", "i-navajo"},     {"lb", "i-lux"},
    {"zh-hakka", "i-hakka"}, {"ha", "i-hausa"}, {"tao", "i-tao"},
};

// Languages whose readers mostly read the others of the group.
constexpr std::string_view kGroups[][6] = {
    {"es", "pt", "it", "fr", "ca", ""}, {"pt", "es", "it", "fr", "", ""},
    {"it", "es", "fr", "pt", "", ""},   {"fr", "es", "it", "pt", "", ""},
    {"ca", "es", "fr", "it", "", ""},   {"nb", "nn", "no", "da", "sv", ""},
    {"nn", "nb", "no", "da", "sv", ""}, {"no", "nb", "nn", "da", "sv", ""},
    {"da", "nb", "nn", "no", "sv", ""}, {"sv", "nb", "nn", "no", "da", ""},
    {"de", "nl", "", "", "", ""},       {"nl", "de", "", "", "", ""},
    {"ru", "uk", "be", "", "", ""},     {"uk", "ru", "", "", "", ""},
    {"be", "ru", "", "", "", ""},       {"cs", "sk", "", "", "", ""},
    {"sk", "cs", "", "", "", ""},       {"ms", "id", "", "", "", ""},
    {"id", "ms", "", "", "", ""},
};

std::string primary(std::string_view tag) {
    auto dash = tag.find('-');
    return std::string(dash == std::string_view::npos ? tag : tag.substr(0, dash));
}

}  // namespace

bool is_language_tag(std::string_view tag) noexcept {
    if (tag.empty()) return false;
    std::size_t i = 0;
    bool first = true;
    // The bound is `<=` so that a trailing hyphen is seen: for "en-" the second round starts at 3,
    // the size of the text, finds a subtag of length 0 and rejects it.
    while (i <= tag.size()) {
        std::size_t end = tag.find('-', i);
        if (end == std::string_view::npos) end = tag.size();
        std::size_t len = end - i;
        if (len < 1 || len > 8) return false;
        for (std::size_t k = i; k < end; ++k) {
            if (first ? !is_alpha(tag[k]) : !is_alnum(tag[k])) return false;
        }
        if (first && len == 1 && lower(tag[i]) != 'i' && lower(tag[i]) != 'x') return false;
        first = false;
        if (end == tag.size()) break;
        i = end + 1;
    }
    return true;
}

std::string language_tag(std::string_view text) {
    auto cut = text.find_first_of(".@");
    if (cut != std::string_view::npos) text = text.substr(0, cut);
    // Tested after the cut, so "C.UTF-8" is caught too. "POSIX" needs the test because its five
    // letters would otherwise pass as a tag.
    if (text == "C" || text == "POSIX") return {};
    std::string tag;
    tag.reserve(text.size());
    for (char c : text) tag += (c == '_') ? '-' : lower(c);
    return is_language_tag(tag) ? tag : std::string();
}

std::string locale2language_tag(std::string_view locale) { return language_tag(locale); }

std::vector<std::string> alternate_language_tags(std::string_view tag) {
    std::vector<std::string> out;
    std::string t = language_tag(tag);
    if (t.empty()) return out;
    for (const auto& [a, b] : kAlternates) {
        // Each pair is tried in both directions. The hyphen required after a prefix match keeps
        // "heb" from matching "he", while "he-il" gives "iw-il" with its other subtags carried
        // over.
        for (int side = 0; side < 2; ++side) {
            std::string_view from = side ? b : a;
            std::string_view to = side ? a : b;
            if (t == from) {
                out.emplace_back(to);
            } else if (t.size() > from.size() && t.compare(0, from.size(), from) == 0 && t[from.size()] == '-') {
                out.push_back(std::string(to) + t.substr(from.size()));
            }
        }
    }
    return out;
}

std::vector<std::string> super_languages(std::string_view tag) {
    std::vector<std::string> out;
    std::string t = language_tag(tag);
    // A private or irregular tag's first subtag says nothing on its own.
    while (true) {
        auto dash = t.rfind('-');
        if (dash == std::string::npos) break;
        t.resize(dash);
        // "i-klingon" shrinks to "i" and gives nothing; "x-a-b" gives only "x-a".
        if (t == "i" || t == "x") break;
        out.push_back(t);
    }
    return out;
}

std::vector<std::string> implicate_supers(const std::vector<std::string>& tags) {
    std::vector<std::string> out;
    for (const auto& tag : tags) {
        out.push_back(tag);
        // A super-tag is checked against the whole input too, so one the caller lists later keeps
        // its place: {"en-us", "fr", "en"} comes back unchanged, while {"en-us", "fr"} becomes
        // {"en-us", "en", "fr"}.
        for (auto& s : super_languages(tag))
            if (!contains(tags, s) && !contains(out, s)) out.push_back(std::move(s));
    }
    return out;
}

std::vector<std::string> implicate_supers_strictly(const std::vector<std::string>& tags) {
    // Starting from a copy lets one search of `out` cover both the caller's tags and those added
    // so far. {"en-us", "fr"} becomes {"en-us", "fr", "en"}.
    std::vector<std::string> out = tags;
    for (const auto& tag : tags)
        for (auto& s : super_languages(tag))
            if (!contains(out, s)) out.push_back(std::move(s));
    return out;
}

std::vector<std::string> panic_languages(const std::vector<std::string>& tags) {
    std::vector<std::string> out;
    for (const auto& tag : tags) {
        // A malformed tag gives an empty string here, which matches no row.
        std::string p = primary(language_tag(tag));
        for (const auto& group : kGroups) {
            // A row's first entry is its key, the rest are the suggestions up to the first empty
            // string. Languages of the input are not filtered out: {"pt", "es"} gives es, it, fr,
            // pt, ca, en.
            if (group[0] != p) continue;
            for (std::size_t k = 1; k < 6 && !group[k].empty(); ++k)
                if (!contains(out, group[k])) out.emplace_back(group[k]);
        }
    }
    if (!contains(out, "en")) out.emplace_back("en");
    return out;
}

std::vector<std::string> ambient_langprefs() {
    std::vector<std::string> out;
    for (auto name : AMBIENT_VARIABLES) {
        // The variables add up, the first one set does not win: LANGUAGE=de_AT:de with
        // LANG=en_US.UTF-8 gives de-at, de, en-us.
        const char* v = std::getenv(std::string(name).c_str());
        if (!v || !*v) continue;
        std::string_view rest(v);
        while (!rest.empty()) {
            auto colon = rest.find(':');
            std::string_view one = rest.substr(0, colon);
            // Without a colon the remainder becomes empty and ends the loop. An empty item, as in
            // "de::en", yields an empty tag and is skipped.
            rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
            std::string tag = language_tag(one);
            if (!tag.empty() && !contains(out, tag)) out.push_back(std::move(tag));
        }
    }
    return out;
}

}  // namespace Velora::Oakvane::Locale::Phrasemaker::LangTags
