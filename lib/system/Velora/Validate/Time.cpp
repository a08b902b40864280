#define PCRE2_CODE_UNIT_WIDTH 8
#include "Velora/Validate/Time.h"

#include <pcre2.h>

#include <string>

#include "Velora/DateUtils.h"
#include "Velora/Exception.h"
#include "Velora/Rand/Get.h"

namespace Velora::Validate::Time {

namespace {

struct Pattern {
    pcre2_code* code = nullptr;
    pcre2_match_data* match = nullptr;
    Pattern() {
        std::string full = std::string(ISO_PREFIX) + std::string(ISO_REGEXP) + std::string(ISO_SUFFIX);
        int err = 0;
        PCRE2_SIZE offset = 0;
        code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(full.data()), full.size(), PCRE2_ANCHORED,
                             &err, &offset, nullptr);
        if (code) match = pcre2_match_data_create_from_pattern(code, nullptr);
    }
    ~Pattern() {
        pcre2_match_data_free(match);
        pcre2_code_free(code);
    }
};

int number_at(std::string_view text, const PCRE2_SIZE* ov, int group) {
    int n = 0;
    for (PCRE2_SIZE i = ov[2 * group]; i < ov[2 * group + 1]; ++i) n = n * 10 + (text[i] - '0');
    return n;
}

bool valid_iso(std::string_view text) {
    if (text.empty()) return false;
    static Pattern pattern;
    if (!pattern.code || !pattern.match) return false;
    int rc = pcre2_match(pattern.code, reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), 0, 0,
                         pattern.match, nullptr);
    if (rc < 4) return false;
    const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(pattern.match);
    int year = number_at(text, ov, 1);
    int month = number_at(text, ov, 2);
    int day = number_at(text, ov, 3);
    // Every month, not only February: 31 April is no date either.
    return day <= DateUtils::month_last_day(month, year);
}

// Whether a whole-number text is at most EPOCH_MAX (any number of digits).
bool within_epoch_max(std::string_view digits) {
    std::size_t first = digits.find_first_not_of('0');
    if (first == std::string_view::npos) return true;
    digits.remove_prefix(first);
    std::string max = std::to_string(EPOCH_MAX);
    if (digits.size() != max.size()) return digits.size() < max.size();
    return digits <= std::string_view(max);
}

}  // namespace

void iso_or_die(std::string_view text) {
    if (!valid_iso(text))
        throw Exception::create(Rand::Get::INVALID_PARAMETER, BAD_ISO_TEMPLATE, {std::string(text)});
}

void epoch_or_die(const Value& value) {
    std::string text = value.is_scalar() ? value.to_string() : std::string();
    if (!Rand::Get::is_accepted_number(text) || !within_epoch_max(text))
        throw Exception::create(Rand::Get::INVALID_PARAMETER, BAD_EPOCH_TEMPLATE,
                                {value.is_scalar() ? Value(text) : value});
}

}  // namespace Velora::Validate::Time
