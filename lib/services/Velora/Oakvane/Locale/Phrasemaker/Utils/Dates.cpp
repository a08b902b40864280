#include "Velora/Oakvane/Locale/Phrasemaker/Utils/Dates.h"

#include <time.h>

#include <cmath>
#include <cstdlib>
#include <map>
#include <unordered_map>
#include <unordered_set>

#include "Velora/Exception.h"
#include "Velora/ICU.h"
#include "Velora/Oakvane/Locale/Phrasemaker/Utils.h"
#include "Velora/Oakvane/Locales.h"
#include "Velora/Rounding.h"

namespace Velora::Oakvane::Locales {

namespace {

// Closes an ICU object whose handle type is a plain pointer (date formats,
// calendars and pattern generators share void*).
template <void (*Close)(void*)>
struct Owned {
    void* p = nullptr;
    explicit Owned(void* q = nullptr) : p(q) {}
    ~Owned() {
        if (p) Close(p);
    }
    Owned(Owned&& o) noexcept : p(o.p) { o.p = nullptr; }
    Owned& operator=(Owned&& o) noexcept {
        std::swap(p, o.p);
        return *this;
    }
    Owned(const Owned&) = delete;
    Owned& operator=(const Owned&) = delete;
};
void close_format(void* p) { ICU::api().udat_close(static_cast<UDateFormat*>(p)); }
void close_generator(void* p) { ICU::api().udatpg_close(static_cast<UDateTimePatternGenerator*>(p)); }
using FormatOwner = Owned<&close_format>;
using GeneratorOwner = Owned<&close_generator>;

// Caches filled from formats and zones a caller may choose are emptied when
// they reach this size (a few dozen are used in practice).
constexpr std::size_t kCacheLimit = 256;

template <typename Map>
void keep_bounded(Map& m) {
    if (m.size() >= kCacheLimit) m.clear();
}

UDateFormatStyle style_of(std::string_view s) {
    if (s == "full") return UDAT_FULL;
    if (s == "long") return UDAT_LONG;
    if (s == "medium") return UDAT_MEDIUM;
    if (s == "short") return UDAT_SHORT;
    return UDAT_NONE;
}

std::string text_of(const ICU::Api& a, UDateFormat* f, double millis) {
    UChar buf[128];
    UErrorCode st = U_ZERO_ERROR;
    int32_t n = a.udat_format(f, millis, buf, 128, nullptr, &st);
    if (st == U_BUFFER_OVERFLOW_ERROR) {
        std::u16string out(static_cast<std::size_t>(n) + 1, u'\0');
        st = U_ZERO_ERROR;
        n = a.udat_format(f, millis, out.data(), static_cast<int32_t>(out.size()), nullptr, &st);
        ICU::check(st, "udat_format");
        return ICU::to_utf8(out.data(), n);
    }
    ICU::check(st, "udat_format");
    return ICU::to_utf8(buf, n);
}

}  // namespace

struct DateLocale::Cache {
    GeneratorOwner generator;
    // The locale's format identifiers (the generator's skeletons).
    std::optional<std::unordered_set<std::u16string>> identifiers;
    std::unordered_map<std::string, std::string> patterns;  // identifier -> pattern ("" when none)
    std::map<std::pair<int, int>, std::string> styles;      // (time, date) style -> pattern
    // pattern, NUL, zone -> its date format.
    std::unordered_map<std::string, FormatOwner> formats;
};

DateLocale::~DateLocale() = default;

std::shared_ptr<DateLocale> DateLocale::for_locale(const std::string& locale_id) {
    if (locale_id.empty()) throw PlainError("No date data for an empty language tag");
    static auto* cache = new std::map<std::string, std::shared_ptr<DateLocale>, std::less<>>();
    auto it = cache->find(locale_id);
    if (it != cache->end()) return it->second;
    auto d = std::shared_ptr<DateLocale>(new DateLocale());
    d->id_ = locale_id;
    d->cache_ = std::make_unique<Cache>();
    return cache->emplace(locale_id, std::move(d)).first->second;
}

namespace {
std::string style_pattern(const std::string& id, UDateFormatStyle time, UDateFormatStyle date,
                          std::map<std::pair<int, int>, std::string>& styles) {
    auto key = std::make_pair(static_cast<int>(time), static_cast<int>(date));
    if (auto it = styles.find(key); it != styles.end()) return it->second;
    const ICU::Api& a = ICU::api();
    UErrorCode st = U_ZERO_ERROR;
    static const std::u16string utc = u"UTC";
    FormatOwner f(a.udat_open(time, date, id.c_str(), utc.data(), -1, nullptr, 0, &st));
    ICU::check(st, "udat_open");
    UChar buf[256];
    st = U_ZERO_ERROR;
    int32_t n = a.udat_toPattern(static_cast<UDateFormat*>(f.p), false, buf, 256, &st);
    ICU::check(st, "udat_toPattern");
    return styles.emplace(key, ICU::to_utf8(buf, n)).first->second;
}
}  // namespace

std::optional<std::string> DateLocale::named_format(std::string_view name) const {
    for (std::string_view kind : NAMED_FORMAT_KINDS) {
        if (name.substr(0, kind.size()) != kind) continue;
        UDateFormatStyle style = style_of(name.substr(kind.size()));
        if (style == UDAT_NONE) return std::nullopt;
        if (kind == NAMED_FORMAT_KINDS[0]) return style_pattern(id_, UDAT_NONE, style, cache_->styles);
        if (kind == NAMED_FORMAT_KINDS[1]) return style_pattern(id_, style, UDAT_NONE, cache_->styles);
        return style_pattern(id_, style, style, cache_->styles);
    }
    return std::nullopt;
}

std::string DateLocale::pattern_for_identifier(std::string_view identifier) const {
    if (identifier.empty()) return {};
    if (auto it = cache_->patterns.find(std::string(identifier)); it != cache_->patterns.end()) return it->second;
    const ICU::Api& a = ICU::api();
    UErrorCode st = U_ZERO_ERROR;
    if (!cache_->generator.p) {
        cache_->generator = GeneratorOwner(a.udatpg_open(id_.c_str(), &st));
        ICU::check(st, "udatpg_open");
    }
    auto* g = static_cast<UDateTimePatternGenerator*>(cache_->generator.p);
    const std::u16string skeleton = ICU::to_utf16(identifier);
    int32_t n = 0;
    const UChar* p = a.udatpg_getPatternForSkeleton(g, skeleton.data(), static_cast<int32_t>(skeleton.size()), &n);
    std::string pattern = p && n > 0 ? ICU::to_utf8(p, n) : std::string();
    if (pattern.empty()) {
        if (!cache_->identifiers) {
            std::unordered_set<std::u16string> ids;
            ICU::Handle<UEnumeration> e(a.udatpg_openSkeletons(g, &st));
            ICU::check(st, "udatpg_openSkeletons");
            int32_t len = 0;
            while (const UChar* s = a.uenum_unext(e.get(), &len, &st)) ids.emplace(s, static_cast<std::size_t>(len));
            ICU::check(st, "uenum_unext");
            cache_->identifiers = std::move(ids);
        }
        // An identifier of the locale that ICU files under another skeleton.
        if (cache_->identifiers->count(skeleton)) {
            UChar buf[256];
            st = U_ZERO_ERROR;
            int32_t m = a.udatpg_getBestPattern(g, skeleton.data(), static_cast<int32_t>(skeleton.size()), buf, 256, &st);
            if (U_SUCCESS(st) && m > 0) pattern = ICU::to_utf8(buf, m);
        }
    }
    keep_bounded(cache_->patterns);
    return cache_->patterns.emplace(std::string(identifier), std::move(pattern)).first->second;
}

std::string DateLocale::long_date_pattern() const { return style_pattern(id_, UDAT_NONE, UDAT_LONG, cache_->styles); }

std::string DateLocale::format(double epoch_millis, const std::string& pattern, const std::string& zone) const {
    const ICU::Api& a = ICU::api();
    std::string key;
    key.reserve(pattern.size() + zone.size() + 1);
    key += pattern;
    key += '\0';
    key += zone;
    auto it = cache_->formats.find(key);
    if (it == cache_->formats.end()) {
        const std::u16string z = ICU::to_utf16(zone);
        const std::u16string pat = ICU::to_utf16(pattern);
        UErrorCode st = U_ZERO_ERROR;
        FormatOwner f(a.udat_open(UDAT_PATTERN, UDAT_PATTERN, id_.c_str(), z.data(), static_cast<int32_t>(z.size()),
                                  pat.data(), static_cast<int32_t>(pat.size()), &st));
        ICU::check(st, "udat_open");
        keep_bounded(cache_->formats);
        it = cache_->formats.emplace(std::move(key), std::move(f)).first;
    }
    return text_of(a, static_cast<UDateFormat*>(it->second.p), epoch_millis);
}

}  // namespace Velora::Oakvane::Locales

namespace Velora::Oakvane::Locale::Phrasemaker::Utils {

namespace {

const ICU::Api& date_library() {
    try {
        return ICU::api();
    } catch (const PlainError& e) {
        throw PlainError(std::string(DATE_LOAD_TEXT) + " " + e.what());
    }
}

double now_seconds() {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// A zone ICU knows (names are case-sensitive; `GMT+05:30` style offsets too).
// The names found are kept for the process.
std::string checked_zone(std::string_view name) {
    if (name.empty() || name.size() > MAX_ZONE_LENGTH) throw PlainError(std::string(UNKNOWN_ZONE_TEXT) + key_excerpt(name));
    static auto* known = new std::unordered_set<std::string>();
    if (known->count(std::string(name))) return std::string(name);
    const ICU::Api& a = date_library();
    std::u16string id = ICU::to_utf16(name);
    UChar buf[128];
    UBool system = false;
    UErrorCode st = U_ZERO_ERROR;
    int32_t n = a.ucal_getCanonicalTimeZoneID(id.data(), static_cast<int32_t>(id.size()), buf, 128, &system, &st);
    // ICU's name for a zone it does not know is refused as well.
    if (U_FAILURE(st) || ICU::to_utf8(buf, n) == UNKNOWN_ZONE_ID) throw PlainError(std::string(UNKNOWN_ZONE_TEXT) + std::string(name));
    if (known->size() >= 1024) known->clear();
    known->emplace(name);
    return std::string(name);
}

// A moment ICU can show as itself (it shows its last date for any later one).
void check_range(double epoch) {
    if (!(epoch >= MIN_EPOCH_SECONDS && epoch <= MAX_EPOCH_SECONDS)) throw PlainError(std::string(BAD_DATE_TEXT));
}

// `\A(\d+(?:\.\d+)?)(?::(.*))?\z` (the zone may hold any byte).
bool epoch_text(std::string_view s, double& epoch, std::string& zone) {
    std::size_t i = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
    if (i == 0) return false;
    if (i < s.size() && s[i] == '.') {
        std::size_t j = i + 1;
        while (j < s.size() && s[j] >= '0' && s[j] <= '9') ++j;
        if (j == i + 1) return false;
        i = j;
    }
    const std::string number(s.substr(0, i));
    if (i < s.size()) {
        if (s[i] != ':') return false;
        zone = std::string(s.substr(i + 1));
    }
    epoch = std::strtod(number.c_str(), nullptr);
    return true;
}

constexpr struct {
    std::string_view name;
    UCalendarDateFields field;
    int offset;
} FIELDS[] = {{"year", UCAL_YEAR, 0},         {"month", UCAL_MONTH, -1},  {"day", UCAL_DATE, 0},
              {"hour", UCAL_HOUR_OF_DAY, 0}, {"minute", UCAL_MINUTE, 0}, {"second", UCAL_SECOND, 0}};

std::shared_ptr<DateObject> from_fields(const Map& fields) {
    std::string zone(DEFAULT_TIME_ZONE);
    for (const auto& [key, value] : fields) {
        if (key == "time_zone") {
            zone = checked_zone(value.to_string());
            continue;
        }
        bool known = false;
        for (const auto& f : FIELDS) known = known || f.name == key;
        if (!known) throw PlainError(std::string(BAD_FIELD_TEXT) + key_excerpt(key));
    }
    const ICU::Api& a = date_library();
    std::u16string z = ICU::to_utf16(zone);
    UErrorCode st = U_ZERO_ERROR;
    UCalendar* cal = a.ucal_open(z.data(), static_cast<int32_t>(z.size()), "en", UCAL_GREGORIAN, &st);
    ICU::check(st, "ucal_open");
    struct Close {
        UCalendar* c;
        ~Close() { ICU::api().ucal_close(c); }
    } closer{cal};
    a.ucal_setAttribute(cal, UCAL_LENIENT, 0);
    a.ucal_clear(cal);
    a.ucal_set(cal, UCAL_YEAR, 1970);
    a.ucal_set(cal, UCAL_MONTH, 0);
    a.ucal_set(cal, UCAL_DATE, 1);
    for (const auto& f : FIELDS) {
        const Value& v = fields.get(f.name);
        if (v.is_absent()) continue;
        const std::string text = v.to_string();
        char* end = nullptr;
        long n = std::strtol(text.c_str(), &end, 10);
        if (text.empty() || *end != '\0' || n < -1000000 || n > 1000000) throw PlainError(std::string(BAD_DATE_TEXT));
        a.ucal_set(cal, f.field, static_cast<int32_t>(n) + f.offset);
    }
    st = U_ZERO_ERROR;
    UDate ms = a.ucal_getMillis(cal, &st);
    if (U_FAILURE(st)) throw PlainError(std::string(BAD_DATE_TEXT));
    return std::make_shared<DateObject>(ms / 1000.0, zone);
}


}  // namespace

std::shared_ptr<DateObject> date_object(const Value& date, bool copy) {
    if (date.is_object()) {
        if (auto d = std::dynamic_pointer_cast<DateObject>(date.object_ptr()))
            return copy ? std::make_shared<DateObject>(*d) : d;
        throw PlainError("Not a date object: " + date.object_ptr()->class_name());
    }
    if (date.is_map()) return from_fields(date.as_map());
    date_library();
    if (date.is_absent() || (date.is_string() && date.as_string().empty()))
        return std::make_shared<DateObject>(now_seconds(), std::string(DEFAULT_TIME_ZONE));
    const std::string text = text_of(date);
    double epoch = 0;
    std::string zone;
    if (epoch_text(text, epoch, zone)) {
        check_range(epoch);
        return std::make_shared<DateObject>(epoch, zone.empty() ? std::string(DEFAULT_TIME_ZONE) : checked_zone(zone));
    }
    return std::make_shared<DateObject>(now_seconds(),
                                        Value(text).truthy() ? checked_zone(text) : std::string(DEFAULT_TIME_ZONE));
}

std::string format_datetime(Engine& h, const Value& date, const DateFormat& format) {
    std::shared_ptr<DateObject> d = date_object(date, true);
    check_range(d->epoch);
    date_library();
    // The date-locale object of the handle's tag (the last one is kept).
    const std::string id = Locales::icu_locale_id(h.language_tag());
    if (!h.locale || h.locale->locale_id() != id) h.locale = Locales::DateLocale::for_locale(id);
    std::optional<std::string> fmt;
    if (const auto* s = std::get_if<std::string>(&format)) fmt = *s;
    if (const auto* f = std::get_if<std::function<Value(const DateObject&)>>(&format)) {
        Value v = (*f)(DateObject(*d));
        if (v.is_defined()) fmt = text_of(v);
    }
    if (fmt) {
        if (auto named = h.locale->named_format(*fmt)) fmt = *named;
    }
    const std::string f = fmt.value_or(std::string());
    std::string pattern = h.locale->pattern_for_identifier(f);
    if (pattern.empty()) pattern = f;
    if (pattern.empty()) pattern = h.locale->long_date_pattern();
    return h.locale->format(d->epoch * 1000.0, pattern, d->zone);
}

std::string expand_embedded_references(const Engine& h, std::string_view text) {
    std::size_t first = text.find(EMBEDDED_REFERENCE_LEAD);
    while (first != std::string_view::npos && !embedded_reference_at(text, first))
        first = text.find(EMBEDDED_REFERENCE_LEAD, first + 1);
    if (first == std::string_view::npos) return std::string(text);
    const List* args = h.phrase_arguments.empty() ? nullptr : h.phrase_arguments.back();
    std::string out;
    out.reserve(text.size());
    out.append(text.substr(0, first));
    std::size_t i = first;
    while (i < text.size()) {
        const std::size_t digits = text[i] == EMBEDDED_REFERENCE_LEAD ? embedded_reference_at(text, i) : 0;
        if (digits == 0) {
            out += text[i++];
            continue;
        }
        std::size_t n = 0;
        bool big = false;
        for (char c : text.substr(i + 1, digits)) {
            if (n > 100000) big = true;
            n = n * 10 + static_cast<std::size_t>(c - '0');
        }
        if (args && !big && n >= 1 && n <= args->size()) out += text_of((*args)[n - 1]);
        i += 1 + digits;
    }
    return out;
}

Value datetime(Engine& h, const MethodArgs& args) {
    DateFormat f;
    if (args[1].is_defined()) f = text_of(args[1]);
    return Value(format_datetime(h, args[0], f));
}

Value current_year(Engine& h, const MethodArgs&) {
    return Value(format_datetime(h, Value(), std::string(CURRENT_YEAR_FORMAT)));
}

Value is_future(Engine&, const MethodArgs& args) {
    const Value& date = args[0];
    double epoch = 0;
    if (date.is_object() || date.is_map()) {
        epoch = date_object(date, false)->epoch;
    } else {
        const std::string text = text_of(date);
        if (text.empty() || text.find_first_not_of(EPOCH_CHARACTERS) != std::string::npos)
            epoch = date_object(date, false)->epoch;
        else
            epoch = std::strtod(text.c_str(), nullptr);
    }
    // Whole seconds on both sides, of the clock that gives "now" to dates
    // (time() may lag it by a tick): the current moment itself is past.
    return Rounding::floor(epoch) > Rounding::floor(now_seconds()) ? args[1] : args[2];
}

Value is_defined(Engine& h, const MethodArgs& args) {
    const Value& v = args[0];
    const Value* chosen = &args[1];
    if (v.is_absent())
        chosen = &args[2];
    else if (args[3].is_defined() && !v.truthy())
        chosen = &args[3];
    return chosen->is_string() ? Value(expand_embedded_references(h, chosen->as_string())) : *chosen;
}

Value boolean(Engine& h, const MethodArgs& args) {
    const Value& v = args[0];
    const Value* chosen = &args[2];
    if (v.truthy())
        chosen = &args[1];
    else if (v.is_absent() && args[3].is_defined())
        chosen = &args[3];
    return chosen->is_string() ? Value(expand_embedded_references(h, chosen->as_string())) : *chosen;
}

Value comment(Engine&, const MethodArgs&) { return Value(std::string()); }

Value asis(Engine& h, const MethodArgs& args) {
    MethodArgs call;
    call.push(Value(std::string(ASIS_FUNCTION)));
    call.push(args[0], args.from_caller(0));
    return h.call_method("output", call);
}

Value convert(Engine&, const MethodArgs&) { throw PlainError(std::string(CONVERT_TEXT)); }

void register_date_methods() {
    add_methods(CLASS_NAME, {{"datetime", &datetime},
                             {"current_year", &current_year},
                             {"is_future", &is_future},
                             {"is_defined", &is_defined},
                             {"boolean", &boolean},
                             {"comment", &comment},
                             {"asis", &asis},
                             {"convert", &convert}});
}

}  // namespace Velora::Oakvane::Locale::Phrasemaker::Utils
