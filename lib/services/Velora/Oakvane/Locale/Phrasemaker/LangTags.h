// Language-tag helpers of the message engine: the user's preferred tags from
// the environment, locale names to tags, alternate forms, super-tags and panic
// languages. Plain text rules of our own (no locale library).
//
// Tags here are lower case with `-` between subtags ("en-us", "i-default").
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace Velora::Oakvane::Locale::Phrasemaker::LangTags {

// Environment variables read for ambient preferences, in order.
inline constexpr std::string_view AMBIENT_VARIABLES[] = {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"};

// Whether a text is a tag: subtags of 1 to 8 letters or digits joined by `-`,
// the first of letters only (or `i`/`x` for private and irregular tags).
bool is_language_tag(std::string_view tag) noexcept;
// The tag form of a tag or locale name ("de_DE.UTF-8@euro" -> "de-de"), or
// empty when it is none ("C", "POSIX", anything malformed).
std::string language_tag(std::string_view text);
// Same as language_tag (a locale name given as such).
std::string locale2language_tag(std::string_view locale);
// Other spellings of the same language ("he" and "iw", "nb" and "no-bok" ...).
std::vector<std::string> alternate_language_tags(std::string_view tag);
// "en-us-x" -> {"en-us", "en"}.
std::vector<std::string> super_languages(std::string_view tag);
// Each tag followed by those of its super-tags not yet in the list.
std::vector<std::string> implicate_supers(const std::vector<std::string>& tags);
// The tags, then every super-tag not in the list, appended at the end.
std::vector<std::string> implicate_supers_strictly(const std::vector<std::string>& tags);
// Languages a reader of the tags most likely reads too, ending in "en".
std::vector<std::string> panic_languages(const std::vector<std::string>& tags);
// The user's preferred tags from the environment, in order, without repeats.
std::vector<std::string> ambient_langprefs();

}  // namespace Velora::Oakvane::Locale::Phrasemaker::LangTags
