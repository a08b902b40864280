// Velora::ICU: the ICU C API, opened on first use.
//
// The CGI's status road never formats a number or a date, so it must not pay
// for mapping ICU's libraries (and their 30 MB data file) at every request.
// Nothing here links ICU: its headers give the functions' types, api() opens
// libicuuc and libicui18n with dlopen on the first call and resolves each
// function by its versioned symbol name (ICU's headers rename `unumf_open...`
// to `unumf_open..._72`, and the loader asks for the renamed symbol, so the
// suffix always matches the headers built against).
//
// Adding a function: one line in VELORA_ICU_FUNCTIONS (its library and name);
// callers then use `ICU::api().name(...)`.
#pragma once

#include <string>
#include <string_view>

#include <unicode/ucal.h>
#include <unicode/ucnv.h>
#include <unicode/ucnv_err.h>
#include <unicode/udat.h>
#include <unicode/udatpg.h>
#include <unicode/uenum.h>
#include <unicode/uldnames.h>
#include <unicode/ulistformatter.h>
#include <unicode/uloc.h>
#include <unicode/ulocdata.h>
#include <unicode/unumberformatter.h>
#include <unicode/upluralrules.h>
#include <unicode/ures.h>
#include <unicode/ustring.h>
#include <unicode/utypes.h>

namespace Velora::ICU {

// The libraries opened, for the ICU the headers belong to.
inline constexpr const char* LIBRARY_UC = "libicuuc.so." U_ICU_VERSION_SHORT;
inline constexpr const char* LIBRARY_I18N = "libicui18n.so." U_ICU_VERSION_SHORT;
// The resource tree of language and region names (localeDisplayPattern).
inline constexpr const char* LANG_TREE = U_ICUDATA_NAME "-lang";
// Error text lead when a library or a function cannot be found.
inline constexpr std::string_view LOAD_ERROR_TEXT = "The ICU libraries cannot be loaded: ";

// X(library, function): library is uc or i18n.
#define VELORA_ICU_FUNCTIONS(X)                                                                            \
    X(uc, u_errorName)                                                                                     \
    X(uc, u_strToUTF8)                                                                                     \
    X(uc, u_strFromUTF8)                                                                                   \
    X(uc, uenum_next)                                                                                      \
    X(uc, uenum_close)                                                                                     \
    X(uc, uloc_getCharacterOrientation)                                                                    \
    X(uc, uloc_countAvailable)                                                                             \
    X(uc, uloc_getAvailable)                                                                               \
    X(uc, ures_open)                                                                                       \
    X(uc, ures_close)                                                                                      \
    X(uc, ures_getByKey)                                                                                   \
    X(uc, ures_getStringByKey)                                                                             \
    X(i18n, unumf_openForSkeletonAndLocale)                                                                \
    X(i18n, unumf_openResult)                                                                              \
    X(i18n, unumf_formatInt)                                                                               \
    X(i18n, unumf_formatDouble)                                                                            \
    X(i18n, unumf_formatDecimal)                                                                           \
    X(i18n, unumf_resultToString)                                                                          \
    X(i18n, unumf_close)                                                                                   \
    X(i18n, unumf_closeResult)                                                                             \
    X(i18n, uplrules_open)                                                                                 \
    X(i18n, uplrules_close)                                                                                \
    X(i18n, uplrules_selectFormatted)                                                                      \
    X(i18n, uplrules_getKeywords)                                                                          \
    X(i18n, ulistfmt_openForType)                                                                          \
    X(i18n, ulistfmt_close)                                                                                \
    X(i18n, ulistfmt_format)                                                                               \
    X(i18n, uldn_openForContext)                                                                           \
    X(i18n, uldn_close)                                                                                    \
    X(i18n, uldn_localeDisplayName)                                                                        \
    X(i18n, ulocdata_open)                                                                                 \
    X(i18n, ulocdata_close)                                                                                \
    X(i18n, ulocdata_getDelimiter)                                                                        \
    X(uc, ucnv_open)                                                                                       \
    X(uc, ucnv_close)                                                                                      \
    X(uc, ucnv_fromUChars)                                                                                 \
    X(uc, ucnv_setFromUCallBack)                                                                           \
    X(uc, UCNV_FROM_U_CALLBACK_STOP)                                                                       \
    X(i18n, ucal_getNow)                                                                                   \
    X(i18n, ucal_getCanonicalTimeZoneID)                                                                   \
    X(i18n, ucal_open)                                                                                     \
    X(i18n, ucal_close)                                                                                    \
    X(i18n, ucal_clear)                                                                                    \
    X(i18n, ucal_set)                                                                                      \
    X(i18n, ucal_setAttribute)                                                                             \
    X(i18n, ucal_getMillis)                                                                                \
    X(i18n, udat_open)                                                                                     \
    X(i18n, udat_close)                                                                                    \
    X(i18n, udat_format)                                                                                   \
    X(i18n, udat_toPattern)                                                                                \
    X(i18n, udatpg_open)                                                                                   \
    X(i18n, udatpg_close)                                                                                  \
    X(i18n, udatpg_getPatternForSkeleton)                                                                  \
    X(i18n, udatpg_getBestPattern)                                                                         \
    X(i18n, udatpg_openSkeletons)                                                                          \
    X(uc, uenum_unext)

struct Api {
#define VELORA_ICU_MEMBER(lib, fn) decltype(&::fn) fn = nullptr;
    VELORA_ICU_FUNCTIONS(VELORA_ICU_MEMBER)
#undef VELORA_ICU_MEMBER
};

// The functions, loading them on the first call (once per process). Raises
// PlainError (LOAD_ERROR_TEXT and the loader's reason) when they cannot be
// loaded; a later call tries again.
const Api& api();
// Whether api() has loaded the libraries in this process (for tests).
bool loaded() noexcept;

// Raises PlainError `what: <ICU error name>` when `status` is a failure.
void check(UErrorCode status, std::string_view what);

// UTF-8 <-> UTF-16 (invalid input bytes become U+FFFD).
std::u16string to_utf16(std::string_view utf8);
std::string to_utf8(const UChar* text, int32_t length);
inline std::string to_utf8(const std::u16string& text) {
    return to_utf8(text.data(), static_cast<int32_t>(text.size()));
}

// Close functions through the loaded table (the symbols are never linked).
namespace detail {
void close(UNumberFormatter* p) noexcept;
void close(UFormattedNumber* p) noexcept;
void close(UPluralRules* p) noexcept;
void close(UListFormatter* p) noexcept;
void close(ULocaleDisplayNames* p) noexcept;
void close(ULocaleData* p) noexcept;
void close(UResourceBundle* p) noexcept;
void close(UEnumeration* p) noexcept;
void close(UConverter* p) noexcept;
}  // namespace detail

// Owns an ICU object; closes it with its close function.
template <typename T>
class Handle {
public:
    Handle() = default;
    explicit Handle(T* p) noexcept : p_(p) {}
    ~Handle() {
        if (p_) detail::close(p_);
    }
    Handle(Handle&& o) noexcept : p_(o.p_) { o.p_ = nullptr; }
    Handle& operator=(Handle&& o) noexcept {
        if (this != &o) {
            if (p_) detail::close(p_);
            p_ = o.p_;
            o.p_ = nullptr;
        }
        return *this;
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    T* get() const noexcept { return p_; }
    explicit operator bool() const noexcept { return p_ != nullptr; }

private:
    T* p_ = nullptr;
};

}  // namespace Velora::ICU
