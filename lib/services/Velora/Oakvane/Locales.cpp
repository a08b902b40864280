/*
 * Turns locale tags into ICU locale ids and, for one locale, formats numbers, picks plural forms,
 * joins lists and names other locales. A tag first passes is_plain_tag; icu_locale_id answers a
 * refused tag with an empty id, which its callers turn into a null pointer, nothing or an empty
 * string. A number goes from Value to ICU's formatted result, the plural category is read from
 * that result, and the category then indexes the caller's forms. ICU objects are opened on first
 * use and kept, either process-wide under one mutex or in the cache of a LocaleData.
 */
#include "Velora/Oakvane/Locales.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <map>
#include <mutex>
#include <set>

#include "Velora/Exception.h"
#include "Velora/ICU.h"

namespace Velora::Oakvane::Locales {

namespace {

// These four helpers know ASCII only. Unlike the <cctype> functions they do not depend on the C
// locale and are defined for negative char values, so bytes of UTF-8 text simply count as neither
// letter nor digit.
bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }
char upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; }

// Splits at both separators and keeps empty parts: `zh-Hant_TW` gives zh, Hant, TW, and `en_`
// gives en and an empty part. The views point into the caller's tag, which must outlive them.
std::vector<std::string_view> parts_of(std::string_view tag) {
    std::vector<std::string_view> parts;
    std::size_t i = 0;
    // `<=` lets a trailing separator yield its empty last part. After the last part i is size + 1,
    // which ends the loop.
    while (i <= tag.size()) {
        std::size_t j = tag.find_first_of("_-", i);
        if (j == std::string_view::npos) j = tag.size();
        parts.push_back(tag.substr(i, j - i));
        i = j + 1;
    }
    return parts;
}

// Buffers for ICU's UTF-16 answers.
constexpr int32_t kBuffer = 512;

std::string utf8_of(const char16_t* buf, int32_t n) { return ICU::to_utf8(buf, n); }

// Process-wide ICU objects by locale id (ICU objects are costly to open).
struct Shared {
    // Guards both containers below. available_ids and display_names do not lock, so their callers
    // must already hold it.
    std::mutex m;
    std::optional<std::set<std::string>> available;
    std::map<std::string, ICU::Handle<ULocaleDisplayNames>> names;
};
Shared& shared() {
    // Allocated once and never deleted, so the ICU handles are not closed during static
    // destruction, when other objects may still need them.
    static Shared* s = new Shared();
    return *s;
}

// Filled on the first call and not refreshed afterwards. The caller holds the shared mutex.
const std::set<std::string>& available_ids() {
    Shared& s = shared();
    if (!s.available) {
        const ICU::Api& a = ICU::api();
        std::set<std::string> ids;
        int32_t n = a.uloc_countAvailable();
        for (int32_t i = 0; i < n; ++i) ids.insert(a.uloc_getAvailable(i));
        s.available = std::move(ids);
    }
    return *s.available;
}

// Returns the display-name object that writes names in the language of display_id. The map owns it
// and drops no entry, so the pointer stays valid. The caller holds the shared mutex.
ULocaleDisplayNames* display_names(const std::string& display_id) {
    Shared& s = shared();
    auto it = s.names.find(display_id);
    if (it != s.names.end()) return it->second.get();
    // NO_SUBSTITUTE makes ICU report a missing name instead of handing back the code itself, which
    // is what lets name_in answer nullopt for a locale without a name.
    UDisplayContext ctx[] = {UDISPCTX_STANDARD_NAMES, UDISPCTX_NO_SUBSTITUTE};
    UErrorCode st = U_ZERO_ERROR;
    ICU::Handle<ULocaleDisplayNames> h(ICU::api().uldn_openForContext(display_id.c_str(), ctx, 2, &st));
    ICU::check(st, "uldn_openForContext");
    return s.names.emplace(display_id, std::move(h)).first->second.get();
}

std::optional<std::string> name_in(const std::string& display_id, std::string_view tag) {
    std::string id = icu_locale_id(tag);
    if (id.empty()) return std::nullopt;
    char16_t buf[kBuffer];
    UErrorCode st = U_ZERO_ERROR;
    int32_t n = ICU::api().uldn_localeDisplayName(display_names(display_id), id.c_str(), buf, kBuffer, &st);
    // A missing name, an ICU failure and a name longer than the buffer all count as having no
    // name; nothing is thrown for them here.
    if (U_FAILURE(st) || n <= 0) return std::nullopt;
    return utf8_of(buf, n);
}

// A number text of the decimal syntax: sign, digits with an optional point,
// optional exponent. Returns the text without a leading '+', or nullopt.
std::optional<std::string> decimal_text(std::string_view s) {
    std::size_t i = 0;
    bool neg = false;
    // The sign is taken off here and only a minus is put back at the end, so `+5` becomes `5` and
    // `-5` stays `-5`.
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) neg = s[i++] == '-';
    std::size_t digits = 0;
    std::size_t start = i;
    while (i < s.size() && is_digit(s[i])) ++i, ++digits;
    if (i < s.size() && s[i] == '.') {
        ++i;
        while (i < s.size() && is_digit(s[i])) ++i, ++digits;
    }
    // One digit on either side of the point is enough: `5.` and `.5` pass, while `.`, `-` and the
    // empty text do not.
    if (digits == 0) return std::nullopt;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
        std::size_t e = i;
        while (i < s.size() && is_digit(s[i])) ++i;
        // An exponent mark needs digits of its own, so `1e` and `1e+` are refused.
        if (i == e) return std::nullopt;
    }
    // The whole text must be used up: `12 ` and `1,000` are refused for what follows the number.
    if (i != s.size()) return std::nullopt;
    std::string out = neg ? "-" : "";
    out.append(s.substr(start));
    return out;
}

// Builds ICU's number skeleton. With two decimals the precision part is `.##`, at most two
// fraction digits and no padding zeros: 1.5 stays 1.5. Half-even rounding turns 2.5 into 2 at zero
// decimals, and sign-negative keeps a minus off a value that rounds to zero.
std::u16string skeleton_for(int decimals) {
    std::string sk = "rounding-mode-half-even sign-negative ";
    if (decimals == 0) {
        sk += "precision-integer";
    } else {
        sk += '.';
        sk.append(static_cast<std::size_t>(decimals), '#');
    }
    // Widening char by char is correct because the skeleton is pure ASCII.
    return std::u16string(sk.begin(), sk.end());
}

// Opens the locale data anew on each call; LocaleData::list keeps the pair of marks so that this
// runs once per locale object.
std::string quote_mark(const std::string& id, ULocaleDataDelimiterType which) {
    UErrorCode st = U_ZERO_ERROR;
    ICU::Handle<ULocaleData> d(ICU::api().ulocdata_open(id.c_str(), &st));
    ICU::check(st, "ulocdata_open");
    char16_t buf[16];
    int32_t n = ICU::api().ulocdata_getDelimiter(d.get(), which, buf, 16, &st);
    ICU::check(st, "ulocdata_getDelimiter");
    return utf8_of(buf, n);
}

bool blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

}  // namespace

// Accepts parts joined by `_` or `-`: first 2 to 8 letters, or a lone lower-case `i` or `x`, then
// parts of 1 to 8 letters or digits. Empty parts fail, so `en_` and `en--US` are refused, as are
// dots, slashes and `@`. Only tags of this shape become ICU ids.
bool is_plain_tag(std::string_view tag) noexcept {
    if (tag.empty() || tag.size() > MAX_TAG_LENGTH) return false;
    bool first = true;
    std::size_t i = 0;
    while (true) {
        std::size_t j = tag.find_first_of("_-", i);
        if (j == std::string_view::npos) j = tag.size();
        std::string_view part = tag.substr(i, j - i);
        if (first) {
            const bool single = part == "i" || part == "x";  // `i_default`, private use
            if ((part.size() < 2 && !single) || part.size() > 8 || !std::all_of(part.begin(), part.end(), is_alpha))
                return false;
        } else if (part.empty() || part.size() > 8 ||
                   !std::all_of(part.begin(), part.end(), [](char c) { return is_alpha(c) || is_digit(c); })) {
            return false;
        }
        first = false;
        if (j == tag.size()) return true;
        i = j + 1;
    }
}

// Gives the tag ICU's usual case by the shape of each part, not by its position: four letters are
// title-cased as a script, two letters or three digits upper-cased as a region, the rest
// lower-cased. `ZH-hant-tw` becomes `zh_Hant_TW`. An empty result means the tag was refused.
std::string icu_locale_id(std::string_view tag) {
    if (!is_plain_tag(tag)) return {};
    std::string out;
    bool first = true;
    for (std::string_view part : parts_of(tag)) {
        if (!first) out += '_';
        if (first) {
            for (char c : part) out += lower(c);
        } else if (part.size() == 4 && std::all_of(part.begin(), part.end(), is_alpha)) {
            out += upper(part[0]);
            for (char c : part.substr(1)) out += lower(c);
        } else if ((part.size() == 2 && std::all_of(part.begin(), part.end(), is_alpha)) ||
                   (part.size() == 3 && std::all_of(part.begin(), part.end(), is_digit))) {
            for (char c : part) out += upper(c);
        } else {
            for (char c : part) out += lower(c);
        }
        first = false;
    }
    return out;
}

// Changes case and separator only, without checking the tag: `zh-Hant-TW` becomes `zh_hant_tw`.
// This form has one separator, which get_fallback_list relies on when it cuts at `_`.
std::string normalize_tag(std::string_view tag) {
    std::string out;
    for (char c : tag) out += c == '-' ? '_' : lower(c);
    return out;
}

// Throws for the kinds and texts that format would refuse, without touching ICU. An absent value
// and an empty string pass because format shows them as 0, so the two must change together.
void check_number(const Value& number) {
    if (number.is_absent() || number.is_int() || number.is_bool() || number.is_double()) return;
    if (number.is_string()) {
        const std::string& s = number.as_string();
        // Only the first 40 bytes of the text go into the message, which keeps a long input from
        // filling it.
        if (!s.empty() && !decimal_text(s)) throw PlainError(std::string(NOT_A_NUMBER_TEXT) + s.substr(0, 40));
        return;
    }
    throw PlainError(std::string(NOT_A_NUMBER_TEXT) + number.kind_name());
}

// ICU objects and answers of one locale, filled by const methods as they are needed. Filling takes
// no lock, and formattings share result and buffer, so calls on one LocaleData must not overlap.
struct LocaleData::Cache {
    // One formatter for each count of decimals, since the count is fixed in the skeleton.
    std::map<int, ICU::Handle<UNumberFormatter>> numbers;
    ICU::Handle<UFormattedNumber> result;  // reused by every formatting
    std::u16string buffer;
    ICU::Handle<UPluralRules> plurals;
    std::optional<std::vector<std::string>> categories;
    ICU::Handle<UListFormatter> list_and, list_or;
    std::optional<std::pair<std::string, std::string>> quotes;
};

LocaleData::LocaleData(std::string tag, std::string id)
    : tag_(std::move(tag)), id_(std::move(id)), cache_(std::make_unique<Cache>()) {}
// Defined here because destroying the unique_ptr needs the complete Cache type.
LocaleData::~LocaleData() = default;

// Returns null both for a tag of the wrong shape and for a locale ICU has no data for.
std::shared_ptr<LocaleData> LocaleData::create(std::string_view tag) {
    std::string id = icu_locale_id(tag);
    if (id.empty()) return nullptr;
    // Held to the end, because available_ids may fill the shared set and `ids` refers to it.
    std::lock_guard<std::mutex> lock(shared().m);
    const auto& ids = available_ids();
    if (!ids.count(id)) {
        // A tag ICU keeps as an alias (zh_TW is zh_Hant_TW) has a bundle of its own.
        UErrorCode st = U_ZERO_ERROR;
        ICU::Handle<UResourceBundle> b(ICU::api().ures_open(nullptr, id.c_str(), &st));
        // A fallback or default warning means ICU opened a parent or the default locale instead.
        // Accepting it would create an object for a locale that does not exist.
        if (U_FAILURE(st) || st == U_USING_DEFAULT_WARNING || st == U_USING_FALLBACK_WARNING) return nullptr;
    }
    // Two spellings are kept: the lower-case tag for the fallback list and the cased id for ICU
    // calls.
    return std::shared_ptr<LocaleData>(new LocaleData(normalize_tag(tag), std::move(id)));
}

FormattedNumber LocaleData::format(const Value& number, const Value& max_decimals, bool with_category) const {
    int decimals = DEFAULT_DECIMALS;
    if (max_decimals.is_defined()) {
        double m = std::fabs(max_decimals.is_int() ? static_cast<double>(max_decimals.as_int()) : max_decimals.to_double());
        // The sign is ignored and the fraction cut off, so -2.7 means 2 decimals. The limit is
        // applied before the cast because converting a huge or infinite double to int is
        // undefined; NaN gives 0.
        decimals = std::isnan(m) ? 0 : static_cast<int>(std::min(m, static_cast<double>(MAX_DECIMALS)));
    }
    // What reaches ICU: an integer, a double or a decimal text.
    std::optional<std::int64_t> as_int;
    std::optional<double> as_double;
    std::string decimal;
    if (number.is_absent()) {
        as_int = 0;
    } else if (number.is_int()) {
        as_int = number.as_int();
    } else if (number.is_bool()) {
        as_int = number.truthy() ? 1 : 0;
    } else if (number.is_double()) {
        as_double = number.as_double();
    } else if (number.is_string()) {
        const std::string& s = number.as_string();
        if (s.empty()) {
            as_int = 0;
        } else {
            auto d = decimal_text(s);
            if (!d) throw PlainError(std::string(NOT_A_NUMBER_TEXT) + s.substr(0, 40));
            // The double only serves to detect overflow: `1e999` becomes infinity. Other texts go
            // to ICU as written, so a long decimal keeps digits a double would lose.
            double v = std::strtod(d->c_str(), nullptr);
            if (std::isinf(v)) as_double = v;  // beyond double: shown as infinity
            else decimal = *d;
        }
    } else {
        throw PlainError(std::string(NOT_A_NUMBER_TEXT) + number.kind_name());
    }
    // NaN and the infinities return before any ICU call and get fixed texts.
    if (as_double && std::isnan(*as_double)) return {std::string(NAN_TEXT), {}};
    if (as_double && std::isinf(*as_double))
        return {std::string(*as_double < 0 ? NEGATIVE_INFINITY_TEXT : INFINITY_TEXT), {}};

    const ICU::Api& a = ICU::api();
    auto& slot = cache_->numbers[decimals];
    UErrorCode st = U_ZERO_ERROR;
    if (!slot) {
        std::u16string sk = skeleton_for(decimals);
        slot = ICU::Handle<UNumberFormatter>(
            a.unumf_openForSkeletonAndLocale(sk.data(), static_cast<int32_t>(sk.size()), id_.c_str(), &st));
        ICU::check(st, "unumf_openForSkeletonAndLocale");
    }
    if (!cache_->result) {
        cache_->result = ICU::Handle<UFormattedNumber>(a.unumf_openResult(&st));
        ICU::check(st, "unumf_openResult");
    }
    UFormattedNumber* result = cache_->result.get();
    if (as_int)
        a.unumf_formatInt(slot.get(), *as_int, result, &st);
    else if (as_double)
        a.unumf_formatDouble(slot.get(), *as_double, result, &st);
    else
        a.unumf_formatDecimal(slot.get(), decimal.data(), static_cast<int32_t>(decimal.size()), result, &st);
    ICU::check(st, "unumf_format");
    FormattedNumber out;
    // zero describes the number as given, before rounding: 0.4 at zero decimals shows as 0 but is
    // not zero here, so it does not pick a special zero form.
    if (as_int) {
        out.zero = *as_int == 0;
    } else if (as_double) {
        out.zero = *as_double == 0.0;
    } else {
        out.zero = true;
        for (char c : decimal) {
            // Digits of the exponent do not count: `0e5` is zero although it holds a 5.
            if (c == 'e' || c == 'E') break;
            if (c >= '1' && c <= '9') out.zero = false;
        }
    }
    std::u16string& buf = cache_->buffer;
    // The buffer keeps its size between calls, so after one long number the next ones fit at once.
    if (buf.size() < 64) buf.assign(64, u'\0');
    int32_t n = a.unumf_resultToString(result, buf.data(), static_cast<int32_t>(buf.size()), &st);
    if (st == U_BUFFER_OVERFLOW_ERROR) {
        st = U_ZERO_ERROR;
        // On overflow ICU returns the length it needs; one more unit leaves room for the
        // terminator. The status must be reset first, because ICU functions do nothing when given
        // a failed status.
        buf.assign(static_cast<std::size_t>(n) + 1, u'\0');
        n = a.unumf_resultToString(result, buf.data(), static_cast<int32_t>(buf.size()), &st);
    }
    ICU::check(st, "unumf_resultToString");
    out.text = utf8_of(buf.data(), n);
    if (!with_category) return out;
    // The category of the number as shown, not as given.
    if (!cache_->plurals) {
        cache_->plurals = ICU::Handle<UPluralRules>(a.uplrules_open(id_.c_str(), &st));
        ICU::check(st, "uplrules_open");
    }
    char16_t kw[32];
    // Reads the shared result, so it has to run before the next formatting overwrites it.
    int32_t k = a.uplrules_selectFormatted(cache_->plurals.get(), result, kw, 32, &st);
    ICU::check(st, "uplrules_selectFormatted");
    // Plural keywords are ASCII (zero, one, ..., other).
    out.category.assign(static_cast<std::size_t>(k), '\0');
    for (int32_t i = 0; i < k; ++i) out.category[static_cast<std::size_t>(i)] = static_cast<char>(kw[i] < 0x80 ? kw[i] : '?');
    return out;
}

const std::vector<std::string>& LocaleData::plural_categories() const {
    if (!cache_->categories) {
        const ICU::Api& a = ICU::api();
        UErrorCode st = U_ZERO_ERROR;
        if (!cache_->plurals) {
            cache_->plurals = ICU::Handle<UPluralRules>(a.uplrules_open(id_.c_str(), &st));
            ICU::check(st, "uplrules_open");
        }
        ICU::Handle<UEnumeration> e(a.uplrules_getKeywords(cache_->plurals.get(), &st));
        ICU::check(st, "uplrules_getKeywords");
        std::set<std::string> got;
        while (const char* kw = a.uenum_next(e.get(), nullptr, &st)) got.insert(kw);
        ICU::check(st, "uenum_next");
        std::vector<std::string> ordered;
        // ICU's keywords are put in the fixed order of CATEGORY_ORDER, because a category's
        // position here is the index of its form in the caller's list.
        for (std::string_view c : CATEGORY_ORDER)
            if (got.count(std::string(c))) ordered.emplace_back(c);
        cache_->categories = std::move(ordered);
    }
    return *cache_->categories;
}

// Maps a category to an index into the caller's forms. With the categories one and other, two
// forms give one -> 0 and other -> 1; a single form is used for everything; with three forms a
// zero takes index 2 and sets special_zero. No forms gives 0, which is not a usable index, so the
// caller must test for that first.
std::size_t LocaleData::plural_form_index(std::string_view category, bool is_zero, std::size_t forms,
                                          bool& special_zero) const {
    special_zero = false;
    if (forms == 0) return 0;
    const auto& cats = plural_categories();
    if (is_zero && forms > cats.size()) {
        special_zero = true;
        return cats.size();
    }
    // Forms beyond the categories' count (past the special zero) are ignored.
    const std::size_t used = std::min(forms, cats.size());
    for (std::size_t i = 0; i + 1 < used; ++i)
        if (cats[i] == category) return i;
    // `other`, and every category without a form of its own: the last form used.
    return used - 1;
}

// The empty check has to come before the lookup, as there is no form to read at index 0.
PluralChoice LocaleData::plural_form_for(std::string_view category, bool is_zero, const List& forms) const {
    if (forms.empty()) return {};
    bool special_zero = false;
    const std::size_t i = plural_form_index(category, is_zero, forms.size(), special_zero);
    return {forms[i], special_zero};
}

// Formats first, so the choice follows the rounded text: in English 1.4 at zero decimals shows as
// 1 and takes the `one` form. NaN and the infinities come back without a category and count as
// `other`.
PluralChoice LocaleData::get_plural_form(const Value& number, const List& forms, const Value& max_decimals) const {
    FormattedNumber f = format_number(number, max_decimals);
    return plural_form_for(f.category.empty() ? "other" : f.category, f.zero, forms);
}

// Joins the items with the locale's wording for `and` or `or`, quoting them first as
// list_quote_mode asks. Any mode other than the two tested below leaves the items unquoted. An
// empty list gives an empty string without calling ICU.
std::string LocaleData::list(bool conjunctive, const std::vector<std::string>& items) const {
    if (items.empty()) return {};
    const ICU::Api& a = ICU::api();
    std::string mode = misc.get("list_quote_mode").to_string();
    std::vector<std::u16string> texts;
    texts.reserve(items.size());
    for (const auto& item : items) {
        // Under QUOTE_SOME only items whose edges would be invisible are quoted: empty ones and
        // those that begin or end with a blank. The empty test must stay first, since front() and
        // back() are undefined on an empty string.
        bool q = mode == QUOTE_ALL ||
                 (mode == QUOTE_SOME && (item.empty() || blank(item.front()) || blank(item.back())));
        if (q) {
            if (!cache_->quotes)
                cache_->quotes.emplace(quote_mark(id_, ULOCDATA_QUOTATION_START), quote_mark(id_, ULOCDATA_QUOTATION_END));
            texts.push_back(ICU::to_utf16(cache_->quotes->first + item + cache_->quotes->second));
        } else {
            texts.push_back(ICU::to_utf16(item));
        }
    }
    auto& fmt = conjunctive ? cache_->list_and : cache_->list_or;
    UErrorCode st = U_ZERO_ERROR;
    if (!fmt) {
        fmt = ICU::Handle<UListFormatter>(a.ulistfmt_openForType(
            id_.c_str(), conjunctive ? ULISTFMT_TYPE_AND : ULISTFMT_TYPE_OR, ULISTFMT_WIDTH_WIDE, &st));
        ICU::check(st, "ulistfmt_openForType");
    }
    // The pointers go into texts, so they are collected only once texts is complete; changing it
    // after this point could leave them dangling.
    std::vector<const UChar*> ptrs;
    std::vector<int32_t> lens;
    std::size_t total = 0;
    for (const auto& t : texts) {
        ptrs.push_back(t.data());
        lens.push_back(static_cast<int32_t>(t.size()));
        total += t.size();
    }
    // A generous first guess that leaves room for the joining words: three items of five units
    // give 15 + 192 + 16 = 223. A longer result takes the second pass below, sized by the length
    // ICU reports.
    std::u16string out(total + 64 * items.size() + 16, u'\0');
    int32_t n = a.ulistfmt_format(fmt.get(), ptrs.data(), lens.data(), static_cast<int32_t>(ptrs.size()), out.data(),
                                  static_cast<int32_t>(out.size()), &st);
    if (st == U_BUFFER_OVERFLOW_ERROR) {
        st = U_ZERO_ERROR;
        out.assign(static_cast<std::size_t>(n) + 1, u'\0');
        n = a.ulistfmt_format(fmt.get(), ptrs.data(), lens.data(), static_cast<int32_t>(ptrs.size()), out.data(),
                              static_cast<int32_t>(out.size()), &st);
    }
    ICU::check(st, "ulistfmt_format");
    return utf8_of(out.data(), n);
}

std::string LocaleData::get_list_and(const std::vector<std::string>& items) const { return list(true, items); }
std::string LocaleData::get_list_or(const std::vector<std::string>& items) const { return list(false, items); }

// Names the tag in this object's own language. The lock covers the shared map of display-name
// objects and the use of the one found there.
std::optional<std::string> LocaleData::get_locale_name_or_nothing(std::string_view tag) const {
    std::lock_guard<std::mutex> lock(shared().m);
    return name_in(id_, tag);
}

// Without a name, `always` returns the tag exactly as the caller wrote it, not normalized;
// otherwise the result is empty.
std::string LocaleData::get_language_from_code(std::string_view tag, bool always) const {
    auto n = get_locale_name_or_nothing(tag);
    if (n) return *n;
    return always ? std::string(tag) : std::string();
}

// Names the tag in its own language, `de` as Deutsch, by using its id as the display locale too.
// This object's locale plays no part.
std::string LocaleData::get_native_language_from_code(std::string_view tag, bool always) const {
    std::string own = icu_locale_id(tag);
    std::optional<std::string> n;
    if (!own.empty()) {
        std::lock_guard<std::mutex> lock(shared().m);
        n = name_in(own, tag);
    }
    if (n) return *n;
    return always ? std::string(tag) : std::string();
}

std::string LocaleData::get_character_orientation_from_code_fast(std::string_view tag) const {
    return DB::CharacterOrientation::Tiny::get_orientation(tag);
}

// Lists the tag, then its parents by cutting the last part each time, then the default tag:
// `zh_hant_tw`, `zh_hant`, `zh`, DEFAULT_TAG. The order is from most to least specific, and add
// skips repeats, so a default tag already in the chain is not listed twice.
std::vector<std::string> LocaleData::get_fallback_list() const {
    std::vector<std::string> out;
    auto add = [&out](std::string t) {
        if (std::find(out.begin(), out.end(), t) == out.end()) out.push_back(std::move(t));
    };
    std::string t = tag_;
    while (true) {
        add(t);
        std::size_t cut = t.rfind('_');
        if (cut == std::string::npos) break;
        t.resize(cut);
    }
    add(std::string(DEFAULT_TAG));
    return out;
}

namespace DB::LocaleDisplayPattern::Tiny {
// Reads the pattern that joins a language name with its qualifiers from ICU's language bundles. A
// refused tag gives an empty string.
std::string get_locale_display_pattern(std::string_view tag) {
    std::string id = icu_locale_id(tag);
    if (id.empty()) return {};
    const ICU::Api& a = ICU::api();
    UErrorCode st = U_ZERO_ERROR;
    ICU::Handle<UResourceBundle> b(a.ures_open(ICU::LANG_TREE, id.c_str(), &st));
    ICU::check(st, "ures_open");
    ICU::Handle<UResourceBundle> p(a.ures_getByKey(b.get(), "localeDisplayPattern", nullptr, &st));
    ICU::check(st, "ures_getByKey");
    int32_t n = 0;
    const UChar* s = a.ures_getStringByKey(p.get(), "pattern", &n, &st);
    ICU::check(st, "ures_getStringByKey");
    // The text belongs to the open bundle, so it is converted to a string of its own before the
    // handles close.
    return ICU::to_utf8(s, n);
}
}  // namespace DB::LocaleDisplayPattern::Tiny

namespace DB::CharacterOrientation::Tiny {
// Works from the tag alone, for example `ar` gives RIGHT_TO_LEFT. An empty string means the tag
// was refused, not that the direction is unknown.
std::string get_orientation(std::string_view tag) {
    std::string id = icu_locale_id(tag);
    if (id.empty()) return {};
    UErrorCode st = U_ZERO_ERROR;
    ULayoutType t = ICU::api().uloc_getCharacterOrientation(id.c_str(), &st);
    ICU::check(st, "uloc_getCharacterOrientation");
    switch (t) {
        case ULOC_LAYOUT_RTL: return std::string(RIGHT_TO_LEFT);
        case ULOC_LAYOUT_TTB: return std::string(TOP_TO_BOTTOM);
        case ULOC_LAYOUT_BTT: return std::string(BOTTOM_TO_TOP);
        // Also takes the case where ICU reports an unknown layout, which therefore reads as left
        // to right.
        default: return std::string(LEFT_TO_RIGHT);
    }
}
}  // namespace DB::CharacterOrientation::Tiny

}  // namespace Velora::Oakvane::Locales
