/*
 * Searches and replaces text with PCRE2, which is opened at run time on first use instead of being
 * linked. A Pattern owns its compiled code and one match data block; search fills that block, and
 * capture reads the group offsets from it straight afterwards. replace_all calls search repeatedly
 * with a moving start. The library handle, the function table and the two shared quoted-string
 * patterns last as long as the process.
 */
#include "Velora/Regex.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <dlfcn.h>
#include <pcre2.h>

#include <stdexcept>

#include "Velora/Errno.h"

namespace Velora::Regex {

namespace {

// The entry points, looked up by their exported names.
struct Library {
    // True only when the library opened and every entry point was found; the first missing name
    // ends the lookup and leaves the later pointers null.
    bool ok = false;
    decltype(&pcre2_compile_8) compile = nullptr;
    decltype(&pcre2_code_free_8) code_free = nullptr;
    decltype(&pcre2_match_data_create_from_pattern_8) match_data_create = nullptr;
    decltype(&pcre2_match_data_free_8) match_data_free = nullptr;
    decltype(&pcre2_match_8) match = nullptr;
    decltype(&pcre2_get_ovector_pointer_8) ovector = nullptr;
    decltype(&pcre2_get_error_message_8) error_message = nullptr;

    Library() {
        ErrnoGuard keep;
        void* h = ::dlopen(LIBRARY_NAME, RTLD_NOW | RTLD_LOCAL);
        if (!h) return;
        auto get = [h](auto& slot, const char* name) {
            slot = reinterpret_cast<std::remove_reference_t<decltype(slot)>>(::dlsym(h, name));
            return slot != nullptr;
        };
        ok = get(compile, "pcre2_compile_8") && get(code_free, "pcre2_code_free_8") &&
             get(match_data_create, "pcre2_match_data_create_from_pattern_8") &&
             get(match_data_free, "pcre2_match_data_free_8") && get(match, "pcre2_match_8") &&
             get(ovector, "pcre2_get_ovector_pointer_8") && get(error_message, "pcre2_get_error_message_8");
        // The library stays open for the process: compiled patterns outlive any scope.
    }
};

// The outcome of the first load is kept, so a library that could not be opened is not tried again.
const Library& lib() {
    // Never destroyed: patterns are used from the exit path too.
    static const Library* l = new Library();
    return *l;
}

std::string error_text(int code) {
    PCRE2_UCHAR buf[256];
    int n = lib().error_message(code, buf, sizeof buf);
    return n < 0 ? "error " + std::to_string(code) : std::string(reinterpret_cast<char*>(buf), std::size_t(n));
}

}  // namespace

struct Pattern::Compiled {
    pcre2_code* code = nullptr;
    pcre2_match_data* data = nullptr;
    // Either pointer may be null here: when the Pattern constructor throws after creating c_, this
    // still runs and frees just what was made.
    ~Compiled() {
        if (data) lib().match_data_free(data);
        if (code) lib().code_free(code);
    }
};

bool available() noexcept {
    try {
        return lib().ok;
    } catch (...) {
        return false;
    }
}

Pattern::Pattern(std::string_view pattern) : c_(std::make_unique<Compiled>()) {
    if (!lib().ok) throw std::runtime_error("Velora::Regex: " + std::string(LIBRARY_NAME) + " cannot be opened");
    int code = 0;
    PCRE2_SIZE offset = 0;
    c_->code = lib().compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(), 0, &code, &offset,
                             nullptr);
    if (!c_->code)
        throw std::runtime_error("Velora::Regex: invalid pattern at offset " + std::to_string(offset) + ": " +
                         error_text(code));
    // Sized from the pattern, so the block has an offset pair for each of its groups.
    c_->data = lib().match_data_create(c_->code, nullptr);
    if (!c_->data) throw std::bad_alloc();
}

Pattern::~Pattern() = default;
Pattern::Pattern(Pattern&&) noexcept = default;
Pattern& Pattern::operator=(Pattern&&) noexcept = default;

// The whole subject is passed with a start offset, not a shortened view, so lookbehinds and
// anchors still see the text before `from`, and offsets count from the subject's start. Without a
// match, `found` is left as it was.
bool Pattern::search(std::string_view subject, std::size_t from, Span& found) const {
    if (from > subject.size()) return false;
    int rc = lib().match(c_->code, reinterpret_cast<PCRE2_SPTR>(subject.data()), subject.size(), from, 0, c_->data,
                         nullptr);
    if (rc == PCRE2_ERROR_NOMATCH) return false;
    if (rc < 0) throw std::runtime_error("Velora::Regex: match failed: " + error_text(rc));
    const PCRE2_SIZE* ov = lib().ovector(c_->data);
    found.begin = ov[0];
    found.end = ov[1];
    return true;
}

bool Pattern::capture(std::string_view subject, int group, std::string_view& out) const {
    Span whole;
    if (!search(subject, 0, whole)) return false;
    const PCRE2_SIZE* ov = lib().ovector(c_->data);
    PCRE2_SIZE b = ov[2 * group], e = ov[2 * group + 1];
    // A group that took no part in the match is unset: for (a)|(b) on "b", group 1 gives false and
    // group 2 gives "b". The result is a view into the subject and lives no longer than its text.
    if (b == PCRE2_UNSET || e < b) return false;
    out = subject.substr(b, e - b);
    return true;
}

// The replacement goes in literally, with no group references. `pos` is where the next search
// starts, `copied` the end of the subject text already handled. With x* and "-", "ab" matches
// empty at 0, 1 and 2 and becomes "-a-b-".
std::string Pattern::replace_all(std::string_view subject, std::string_view replacement) const {
    std::string out;
    std::size_t pos = 0, copied = 0;
    Span s;
    while (pos <= subject.size() && search(subject, pos, s)) {
        out.append(subject, copied, s.begin - copied);
        out += replacement;
        copied = s.end;
        // An empty match moves on by one byte, which is copied as it stands.
        pos = s.end > s.begin ? s.end : s.end + 1;
    }
    if (copied < subject.size()) out.append(subject, copied);
    return out;
}

const Pattern& singlequotedstring() {
    // A backslash takes the next character with it, so 'it\'s' matches as one string. The
    // possessive quantifiers give nothing back, so an unclosed quote fails without retrying
    // shorter runs.
    static const Pattern* p = new Pattern(R"('(?:[^'\\]++|\\.)*+')");
    return *p;
}

const Pattern& doublequotedstring() {
    static const Pattern* p = new Pattern(R"("(?:[^"\\]++|\\.)*+")");
    return *p;
}

}  // namespace Velora::Regex
