// Velora::Oakvane::Locales: locale data for the formatting methods (plural
// rules, decimal and list formats, language names, character orientation,
// fallback lists), on ICU reached through Velora::ICU (opened on first use).
//
// `Locales` is the namespace; the object of one locale is `LocaleData`.
// Tags are written as the localization layer writes them (`de_ch`, `zh-tw`,
// any case); ICU sees them as `de_CH`, `zh_TW`.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Velora/Value.h"

namespace Velora::Oakvane::Locales {

// The version callers compare against (native names above 0.06, orientations
// above 0.09): this library has both.
inline constexpr double VERSION = 0.10;

// The tag every fallback list ends with, the one that always has data.
inline constexpr std::string_view DEFAULT_TAG = "en";

// Plain tags: a language of 2 to 8 letters (or `i`, `x`), then `_` or `-` parts of 1 to 8
// letters and digits, at most MAX_TAG_LENGTH bytes.
inline constexpr std::size_t MAX_TAG_LENGTH = 64;
bool is_plain_tag(std::string_view tag) noexcept;
// `de-ch` -> `de_CH`, `zh_hant_tw` -> `zh_Hant_TW`; empty when not a plain tag.
std::string icu_locale_id(std::string_view tag);
// The layer's form: lower case, `_` between parts (`de_ch`).
std::string normalize_tag(std::string_view tag);

// Numbers: maximum decimals are clamped to this range; without a maximum
// DEFAULT_DECIMALS (ICU's own default for NumberFormatter) apply.
inline constexpr int MAX_DECIMALS = 20;
inline constexpr int DEFAULT_DECIMALS = 6;
// Not-a-number and infinities (never passed to ICU).
inline constexpr std::string_view NAN_TEXT = "NaN";
inline constexpr std::string_view INFINITY_TEXT = "\xE2\x88\x9E";  // U+221E
inline constexpr std::string_view NEGATIVE_INFINITY_TEXT = "-\xE2\x88\x9E";
// A number given as text that is not a decimal number.
inline constexpr std::string_view NOT_A_NUMBER_TEXT = "Not a decimal number: ";
// Raises NOT_A_NUMBER_TEXT for what the number formatting refuses: a text
// that is not a decimal number (empty is 0), a list, a map or an object.
void check_number(const Value& number);

// Plural categories in CLDR order.
inline constexpr std::string_view CATEGORY_ORDER[] = {"zero", "one", "two", "few", "many", "other"};

// Values of `misc.list_quote_mode`: every item in the locale's quotation
// marks, or only empty and blank-edged items; anything else quotes nothing.
inline constexpr std::string_view QUOTE_ALL = "all";
inline constexpr std::string_view QUOTE_SOME = "some";

// Character orientations (ICU's layout values by name).
inline constexpr std::string_view LEFT_TO_RIGHT = "left-to-right";
inline constexpr std::string_view RIGHT_TO_LEFT = "right-to-left";
inline constexpr std::string_view TOP_TO_BOTTOM = "top-to-bottom";
inline constexpr std::string_view BOTTOM_TO_TOP = "bottom-to-top";

// A number as text in a locale, with the plural category of what is shown.
struct FormattedNumber {
    std::string text;
    std::string category;  // empty for NaN and infinities
    bool zero = false;     // the number is 0 (not merely shown as 0)
};

struct PluralChoice {
    Value form;                 // absent when no forms were given
    bool special_zero = false;  // the form is the one past the categories
};

class LocaleData {
public:
    // The object for a tag, or nullptr when ICU has no data for it (its
    // language is not among ICU's available locales).
    static std::shared_ptr<LocaleData> create(std::string_view tag);
    ~LocaleData();
    LocaleData(const LocaleData&) = delete;
    LocaleData& operator=(const LocaleData&) = delete;

    const std::string& tag() const noexcept { return tag_; }
    const std::string& icu_id() const noexcept { return id_; }

    // Keyed settings (`list_quote_mode`).
    Value misc = Value(Map());
    // This object carries names in the locale's own language.
    bool native_data = true;

    // Numbers: an integer, a double or a decimal text (sign, digits, point,
    // exponent); absent and empty are 0. `max_decimals` absent: DEFAULT_DECIMALS;
    // otherwise the integer part, clamped to 0..MAX_DECIMALS. Rounding is
    // half-even; a negative number that rounds to zero shows no sign.
    // Anything else raises NOT_A_NUMBER_TEXT (see check_number).
    FormattedNumber format_number(const Value& number, const Value& max_decimals) const {
        return format(number, max_decimals, true);
    }
    // The text alone (no plural category is chosen).
    std::string get_formatted_decimal(const Value& number, const Value& max_decimals) const {
        return format(number, max_decimals, false).text;
    }

    // The locale's plural categories in CLDR order.
    const std::vector<std::string>& plural_categories() const;
    // The form for a category: forms follow the categories in order; with
    // fewer forms, the last form given is `other` and every category without
    // a form of its own takes it; one form past the categories is the special
    // zero form, chosen for the number 0; further forms are ignored.
    PluralChoice plural_form_for(std::string_view category, bool is_zero, const List& forms) const;
    // The same choice as the position of the form among `forms` of them (0
    // when there are none), and whether it is the special zero form.
    std::size_t plural_form_index(std::string_view category, bool is_zero, std::size_t forms,
                                  bool& special_zero) const;
    // The form for a number (category of the number as shown with max_decimals).
    PluralChoice get_plural_form(const Value& number, const List& forms, const Value& max_decimals) const;

    std::string get_list_and(const std::vector<std::string>& items) const;
    std::string get_list_or(const std::vector<std::string>& items) const;

    // A language's name in this locale's language (standard names: `zh_tw`
    // is "Chinese (Taiwan)"), or nothing when ICU has no name for it.
    std::optional<std::string> get_locale_name_or_nothing(std::string_view tag) const;
    // The same; nothing gives the tag itself when `always` is set, else "".
    std::string get_language_from_code(std::string_view tag, bool always = false) const;
    // The language's name in its own language.
    std::string get_native_language_from_code(std::string_view tag, bool always = false) const;
    std::string get_character_orientation_from_code_fast(std::string_view tag) const;
    // This locale's tag, its truncations (`zh_hant_tw`, `zh_hant`, `zh`) and
    // DEFAULT_TAG, each once (hand-written: ICU's parent of a locale is its
    // truncation too).
    std::vector<std::string> get_fallback_list() const;

private:
    LocaleData(std::string tag, std::string id);
    FormattedNumber format(const Value& number, const Value& max_decimals, bool with_category) const;
    std::string list(bool conjunctive, const std::vector<std::string>& items) const;
    std::string tag_;
    std::string id_;
    struct Cache;
    std::unique_ptr<Cache> cache_;
};

namespace DB::LocaleDisplayPattern::Tiny {
// The locale's pattern for a name with qualifiers (`{0} ({1})`), from ICU's
// language-name data; "" for a tag that is not plain.
std::string get_locale_display_pattern(std::string_view tag);
}  // namespace DB::LocaleDisplayPattern::Tiny

namespace DB::CharacterOrientation::Tiny {
// LEFT_TO_RIGHT, RIGHT_TO_LEFT... ICU answers with its root (left-to-right)
// for a language it does not know; "" for a tag that is not plain.
std::string get_orientation(std::string_view tag);
}  // namespace DB::CharacterOrientation::Tiny

}  // namespace Velora::Oakvane::Locales
