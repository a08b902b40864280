/*
 * Opens the ICU libraries lazily and fills one process-wide table of function pointers that later
 * ICU calls go through. api() returns the filled table without locking, or takes a mutex and runs
 * load(). The string converters, check() and the close functions go through api(), so the first of
 * them to need it pays for the loading.
 */
#include "Velora/ICU.h"

#include <dlfcn.h>

#include <atomic>
#include <mutex>

#include "Velora/Exception.h"

namespace Velora::ICU {

namespace {

// Two levels, so that x is macro-expanded before # quotes it: with headers that rename u_errorName
// to u_errorName_72, the text is the versioned symbol.
#define VELORA_ICU_STR2(x) #x
#define VELORA_ICU_STR(x) VELORA_ICU_STR2(x)

struct Loaded {
    Api api;
    std::atomic<bool> ok{false};
};

Loaded& state() {
    // Allocated and not deleted, so handles closed by static destructors at exit still find the
    // table.
    static Loaded* s = new Loaded();
    return *s;
}

std::mutex& load_mutex() {
    static std::mutex* m = new std::mutex();
    return *m;
}

// Fills the table or returns the reason it cannot be filled.
std::string load(Api& out) {
    // RTLD_LOCAL: nothing else in the process resolves against ICU by accident.
    void* uc = dlopen(LIBRARY_UC, RTLD_NOW | RTLD_LOCAL);
    if (!uc) return dlerror();
    void* i18n = dlopen(LIBRARY_I18N, RTLD_NOW | RTLD_LOCAL);
    if (!i18n) return dlerror();
    // Filled aside and copied to out when complete, so a failed load leaves the shared table
    // untouched. The libraries stay open because the table points into them.
    Api api;
    std::string missing;
#define VELORA_ICU_RESOLVE(lib, fn)                                                  \
    api.fn = reinterpret_cast<decltype(api.fn)>(dlsym(lib, VELORA_ICU_STR(fn)));   \
    if (!api.fn && missing.empty()) missing = "no symbol " VELORA_ICU_STR(fn);
    VELORA_ICU_FUNCTIONS(VELORA_ICU_RESOLVE)
#undef VELORA_ICU_RESOLVE
    if (!missing.empty()) return missing;
    out = api;
    return {};
}

}  // namespace

const Api& api() {
    Loaded& s = state();
    // Acquire pairs with the release store below: a thread that sees true also sees every pointer
    // written before it.
    if (s.ok.load(std::memory_order_acquire)) return s.api;
    std::lock_guard<std::mutex> lock(load_mutex());
    // Tested again under the lock, as another thread may have loaded the table during the wait. A
    // throw leaves ok false, which lets a later call retry.
    if (!s.ok.load(std::memory_order_relaxed)) {
        std::string why = load(s.api);
        if (!why.empty()) throw PlainError(std::string(LOAD_ERROR_TEXT) + why);
        s.ok.store(true, std::memory_order_release);
    }
    return s.api;
}

bool loaded() noexcept { return state().ok.load(std::memory_order_acquire); }

void check(UErrorCode status, std::string_view what) {
    if (U_FAILURE(status)) throw PlainError(std::string(what) + ": " + api().u_errorName(status));
}

std::u16string to_utf16(std::string_view utf8) {
    const Api& a = api();
    // UTF-16 needs no more units than UTF-8 has bytes (a 4-byte character takes 2), plus one for
    // the terminator.
    std::u16string out(utf8.size() + 1, u'\0');
    int32_t n = 0;
    UErrorCode st = U_ZERO_ERROR;
    a.u_strFromUTF8(out.data(), static_cast<int32_t>(out.size()), &n, utf8.data(), static_cast<int32_t>(utf8.size()),
                    &st);
    if (U_FAILURE(st)) {
        // Invalid UTF-8: each bad byte becomes U+FFFD.
        std::u16string sub;
        for (unsigned char c : utf8) sub += c < 0x80 ? static_cast<char16_t>(c) : u'\uFFFD';
        return sub;
    }
    out.resize(static_cast<std::size_t>(n));
    return out;
}

std::string to_utf8(const UChar* text, int32_t length) {
    const Api& a = api();
    // A unit takes at most 3 bytes, and a surrogate pair 4 for its two units; length 2 gives a
    // buffer of 7. The length must be a real count, not ICU's -1 for terminated text.
    std::string out(static_cast<std::size_t>(length) * 3 + 1, '\0');
    int32_t n = 0;
    UErrorCode st = U_ZERO_ERROR;
    a.u_strToUTF8(out.data(), static_cast<int32_t>(out.size()), &n, text, length, &st);
    check(st, "u_strToUTF8");
    out.resize(static_cast<std::size_t>(n));
    return out;
}

namespace detail {
// Handle picks the overload by pointer type. An object obtained through api() implies a loaded
// table, so api() does not throw out of these noexcept functions.
void close(UNumberFormatter* p) noexcept { api().unumf_close(p); }
void close(UFormattedNumber* p) noexcept { api().unumf_closeResult(p); }
void close(UPluralRules* p) noexcept { api().uplrules_close(p); }
void close(UListFormatter* p) noexcept { api().ulistfmt_close(p); }
void close(ULocaleDisplayNames* p) noexcept { api().uldn_close(p); }
void close(ULocaleData* p) noexcept { api().ulocdata_close(p); }
void close(UResourceBundle* p) noexcept { api().ures_close(p); }
void close(UEnumeration* p) noexcept { api().uenum_close(p); }
void close(UConverter* p) noexcept { api().ucnv_close(p); }
}  // namespace detail

}  // namespace Velora::ICU
