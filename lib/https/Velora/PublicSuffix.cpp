/*
 * Splits a domain name into its public suffix and the rest, using a rule list that is loaded on
 * the first look-up that needs it. Loading tries a per-user cache file first. If that is missing,
 * stale or refused, the source list is parsed, the cache rewritten and the rules taken into
 * memory. Names and rules pass through the same ASCII conversion, so both sides compare as
 * lower-case keys. Each key carries flag bits for exact, wildcard and exception rules, held
 * separately for the ICANN and private sections. A cache failure only warns, while a source list
 * that cannot be read or yields no rules throws.
 */
#include "Velora/PublicSuffix.h"

#include <fcntl.h>
#include <idn2.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "Velora/AdminBin/Serializer.h"
#include "Velora/AdminBin/Serializer/FailOK.h"
#include "Velora/ConfigFiles.h"
#include "Velora/Errno.h"
#include "Velora/Exception.h"
#include "Velora/Hooks.h"
#include "Velora/Mkdir.h"
#include "Velora/Sys/Io.h"

namespace Velora {

namespace {

constexpr std::string_view NO_SOURCE_TEXT = "The public-suffix list source was not found.";

// The list is a quarter of a megabyte; anything far beyond that is not it.
constexpr std::size_t MAX_LIST_SIZE = 16 * 1024 * 1024;

bool is_ascii(std::string_view s) noexcept {
    // The bytes must be read as unsigned: where plain char is signed, a byte of 0x80 or more would
    // be negative and pass as ASCII.
    for (unsigned char c : s)
        if (c >= 0x80) return false;
    return true;
}

std::string lower_ascii(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// The source's size is stored in the cache and compared for equality on loading; its time is
// compared with the cache file's own time.
struct SourceFacts {
    off_t size = 0;
    struct timespec mtime {};
};

// _get_publicsuffix_size_mtime: the list source's size and time.
SourceFacts source_facts() {
    struct stat st {};
    // An empty list file counts as missing, so it raises the same error as an absent one.
    ErrnoGuard guard;
    if (::stat(PublicSuffix::list_source_path().c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size == 0)
        throw PlainError(std::string(NO_SOURCE_TEXT));
    return {st.st_size, st.st_mtim};
}

bool newer(const struct timespec& a, const struct timespec& b) noexcept {
    // Nanoseconds decide only when the seconds are equal, and equal times are not newer, so a
    // cache written at the source's exact time still passes.
    return a.tv_sec != b.tv_sec ? a.tv_sec > b.tv_sec : a.tv_nsec > b.tv_nsec;
}

// The per-user cache directory, made when missing; nothing when it is not a
// directory of the effective user closed to group and others.
std::optional<std::string> cache_dir(bool create) {
    const std::string path = PublicSuffix::cache_path();
    const std::string dir = Sys::Io::directory_of(path);
    if (create) {
        // The base directory is created only when nothing exists at its path; mode 0711 lets other
        // users pass through it without listing it.
        const std::string base = ConfigFiles::under_root(PublicSuffix::CACHE_BASE_DIR);
        struct stat st {};
        if (::lstat(base.c_str(), &st) != 0) Mkdir::ensure_directory_existence_and_mode(base, 0711);
        Mkdir::ensure_directory_existence_and_mode(dir, PublicSuffix::CACHE_DIR_MODE);
    }
    struct stat st {};
    // This runs even right after creation. Because lstat does not follow links, a symbolic link in
    // place of the directory fails the S_ISDIR test.
    if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() ||
        (st.st_mode & (S_IWGRP | S_IWOTH)))
        return std::nullopt;
    return dir;
}

}  // namespace

// Exact, case-sensitive comparison that needs no list, so these names can be answered before
// anything is loaded.
bool PublicSuffix::is_simple_tld(std::string_view name) noexcept {
    static constexpr std::array<std::string_view, 8> names = {"cloud", "arpa", "ip6.arpa", "in-addr.arpa",
                                                              "net",   "com",  "org",      "info"};
    for (auto n : names)
        if (n == name) return true;
    return false;
}

PublicSuffix& PublicSuffix::get_io_socket_ssl_publicsuffix_handle() {
    // Kept for the life of the process, also through its end phase.
    static PublicSuffix* handle = new PublicSuffix();
    return *handle;
}

std::string PublicSuffix::list_source_path() { return ConfigFiles::under_root(LIST_SOURCE); }

// The effective user id is part of the path, so user 1000 gets a directory named 1000 under the
// base and never shares a cache file with another user.
std::string PublicSuffix::cache_path() {
    return ConfigFiles::under_root(std::string(CACHE_BASE_DIR) + "/" + std::to_string(::geteuid()) +
                                   "/Velora::PublicSuffix." + std::string(CACHE_DATA_NAME));
}

// Removes only the file on disk; rules already in memory stay in use. Building the path can throw,
// which must not escape a noexcept function.
void PublicSuffix::clear_cache() noexcept {
    ErrnoGuard guard;
    try {
        (void)::unlink(cache_path().c_str());
    } catch (...) {
    }
}

// An ASCII name is only lower-cased, not checked for validity. Others become their IDNA form, so
// "münchen.de" gives "xn--mnchen-3ya.de"; nothing is returned when no form exists.
std::optional<std::string> PublicSuffix::to_ascii(std::string_view name) {
    if (is_ascii(name)) return lower_ascii(name);
    std::string in(name);
    // The library takes a C string, so an embedded NUL would make it convert only the part before
    // it.
    if (in.find('\0') != std::string::npos) return std::nullopt;
    char* out = nullptr;
    ErrnoGuard guard;
    int rc = idn2_to_ascii_8z(in.c_str(), &out, IDN2_NFC_INPUT | IDN2_NONTRANSITIONAL);
    if (rc != IDN2_OK) {
        // Names valid only under the transitional mapping still have a form.
        rc = idn2_to_ascii_8z(in.c_str(), &out, IDN2_NFC_INPUT | IDN2_TRANSITIONAL);
        if (rc != IDN2_OK) return std::nullopt;
    }
    std::string result = lower_ascii(out);
    // The library allocated this buffer, so it is released with the library's own function once
    // the text is copied.
    idn2_free(out);
    return result;
}

Map PublicSuffix::parse_list(std::string_view text) {
    Map rules;
    std::int64_t skipped = 0;
    bool in_private = false;
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t end = text.find('\n', pos);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(pos, end - pos);
        pos = end + 1;
        if (line.substr(0, 2) == "//") {
            if (line.find("===BEGIN PRIVATE DOMAINS===") != std::string_view::npos) in_private = true;
            if (line.find("===END PRIVATE DOMAINS===") != std::string_view::npos) in_private = false;
            continue;
        }
        // A rule is the line's first word.
        std::size_t stop = line.find_first_of(" \t\r");
        std::string_view rule = line.substr(0, stop);
        if (rule.empty()) continue;
        std::uint8_t kind = EXACT;
        if (rule.substr(0, 2) == "*.") {
            kind = WILDCARD;
            rule.remove_prefix(2);
        } else if (rule.front() == '!') {
            kind = EXCEPTION;
            rule.remove_prefix(1);
        }
        auto key = to_ascii(rule);
        // An asterisk left after the leading "*." is removed has no place in this scheme, and a
        // bare "*." leaves an empty key; both are counted as skipped instead of failing the whole
        // list.
        if (!key || key->empty() || key->find('*') != std::string::npos) {
            ++skipped;
            continue;
        }
        const std::uint8_t bit = static_cast<std::uint8_t>(kind << (in_private ? PRIVATE_SHIFT : ICANN_SHIFT));
        // Bits are merged, not overwritten, so a name with both an exact and a wildcard rule, or
        // one in both sections, keeps them all.
        Value& slot = rules[*key];
        slot = Value(static_cast<std::int64_t>(slot.to_int() | bit));
    }
    return Map{{"rules", Value(std::move(rules))}, {"skipped", Value(skipped)}};
}

void PublicSuffix::_take(const Map& data) {
    std::unordered_map<std::string, std::uint8_t> rules;
    const Value& list = data.get("rules");
    if (!list.is_map()) return;
    rules.reserve(list.size());
    for (const auto& [key, bits] : list.as_map()) {
        // Valid values fit in six bits: three kinds for each of two sections. One bad value
        // rejects the whole map, and since the new table is built aside, rules_ is left as it was.
        if (!bits.is_int() || bits.as_int() <= 0 || bits.as_int() > 0x3f) return;  // not ours: unusable
        rules.emplace(key, static_cast<std::uint8_t>(bits.as_int()));
    }
    rules_ = std::move(rules);
}

// Returns false for a cache that is absent, stale or of another shape, and throws when it cannot
// be trusted or opened. The caller rebuilds in both cases but warns only for the throw.
bool PublicSuffix::_load_cached_publicsuffix_db() {
    ErrnoGuard guard;
    const std::string path = cache_path();
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return false;
    if (!cache_dir(false)) throw PlainError("The public-suffix cache directory is not private to this user.");
    int fd = Sys::Io::open_regular_for_read(path, O_NOFOLLOW);
    if (fd < 0) throw PlainError("The public-suffix cache could not be opened: " + Sys::Io::error_text(errno));
    struct FdCloser {
        int fd;
        ~FdCloser() { ::close(fd); }
    } closer{fd};
    // The checks are repeated on the open descriptor because the path could name a different file
    // by now; they also refresh st with the time compared below.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid() ||
        (st.st_mode & (S_IWGRP | S_IWOTH)))
        throw PlainError("The public-suffix cache is not a private regular file of this user; it is ignored.");
    const SourceFacts src = source_facts();
    if (newer(src.mtime, st.st_mtim)) return false;
    Value cached = AdminBin::Serializer::FailOK::LoadFile(AdminBin::Serializer::File(fd), path);
    if (!cached.is_map()) return false;
    const Value& version = cached.get("VERSION");
    const Value& size = cached.get("size");
    if (!version.truthy() || !size.truthy()) return false;
    // The size test catches a source replaced by one with an older time, which the time comparison
    // alone would accept.
    if (version.to_double() != Value(VERSION).to_double() || size.to_int() != src.size) return false;
    if (!cached.get("data").is_map()) return false;
    _take(cached.get("data").as_map());
    return loaded();
}

void PublicSuffix::_write_cached_publicsuffix_db(const Map& data) {
    ErrnoGuard guard;
    const SourceFacts src = source_facts();
    auto dir = cache_dir(true);
    if (!dir) throw PlainError("The public-suffix cache directory is not private to this user.");
    const std::string path = cache_path();
    const std::string text = AdminBin::Serializer::Dump(
        Value(Map{{"VERSION", Value(VERSION)}, {"size", Value(static_cast<std::int64_t>(src.size))},
                  {"data", Value(data)}}));
    // A complete new file beside the old one, renamed over it. The cache is
    // rebuilt whenever it is lost, so it is not flushed.
    if (!Sys::Io::write_file_atomically(path, text, CACHE_FILE_MODE, Sys::Io::Durability::None))
        throw PlainError("The public-suffix cache could not be written: " + Sys::Io::error_text(errno));
}

void PublicSuffix::_ensure_loaded() {
    if (loaded()) return;
    try {
        if (_load_cached_publicsuffix_db()) return;
    } catch (const std::exception& e) {
        Hooks::warn(Exception::get_string(e));
    }
    // Everything below starts from an empty table, so loaded() at the end reflects only this
    // parse.
    rules_.clear();
    // Without the list no name can be judged: every look-up raises, saying where it was looked for.
    const std::string source = list_source_path();
    std::string text;
    if (!Sys::Io::read_regular_file(source, text, MAX_LIST_SIZE))
        throw PlainError(std::string(NO_LIST_TEXT) + " It was looked for at “" + source + "”: " +
                         Sys::Io::error_text(errno) + ".");
    Map parsed = parse_list(text);
    const Value& rules = parsed.get("rules");
    if (!rules.is_map() || rules.size() == 0)
        throw PlainError(std::string(NO_LIST_TEXT) + " “" + source + "” holds no rules.");
    if (parsed.get("skipped").to_int() > 0)
        Hooks::warn("The public-suffix list has " + parsed.get("skipped").to_string() +
                    " rules that are not valid domain names; they are left out.");
    // The cache is only a shortcut: if writing fails, the parsed rules are still used and the next
    // process parses again.
    try {
        _write_cached_publicsuffix_db(parsed);
    } catch (const std::exception& e) {
        Hooks::warn(Exception::get_string(e));
    }
    _take(parsed);
    if (!loaded()) throw PlainError(std::string(NO_LIST_TEXT) + " “" + source + "” holds no usable rules.");
}

PublicSuffix::Match PublicSuffix::public_suffix(std::string_view domain, bool icann_only) {
    _ensure_loaded();
    Match m;
    // A name that has no ASCII form is still judged, by its lower-cased bytes, so its last label
    // gets the default rule.
    std::string name = to_ascii(domain).value_or(lower_ascii(domain));
    while (!name.empty() && name.back() == '.') name.pop_back();  // the root's dot
    if (name.empty()) return m;
    // The low three bits hold the ICANN kinds and the next three the private ones. The look-up
    // below folds both groups into the low three, so the walk need not know which section matched.
    const std::uint8_t mask = icann_only ? 0x07 : 0x3f;
    auto bits = [&](std::string_view key) -> std::uint8_t {
        auto it = rules_.find(std::string(key));
        if (it == rules_.end()) return 0;
        const std::uint8_t b = it->second & mask;
        return static_cast<std::uint8_t>((b | (b >> PRIVATE_SHIFT)) & 0x07);
    };
    // Walk the candidate suffixes from the last label leftward; the default
    // rule makes the last label a suffix, an exception ends the walk.
    std::size_t suffix_start = std::string::npos;  // where the suffix begins in `name`
    std::size_t start = name.size();
    std::size_t parent = name.size();  // start of the previous (shorter) candidate
    bool first = true;
    // With rules "uk" and "co.uk", "a.b.co.uk" first takes "uk", then moves the start to "co.uk";
    // "b.co.uk" and the full name match nothing, leaving suffix "co.uk" and rest "a.b".
    while (start > 0) {
        std::size_t dot = name.rfind('.', start - 1);
        std::size_t label_start = (dot == std::string::npos) ? 0 : dot + 1;
        std::string_view cand = std::string_view(name).substr(label_start);
        const std::uint8_t b = bits(cand);
        if (b & EXCEPTION) {
            suffix_start = parent;
            break;
        }
        // A wildcard is stored under its parent, so the previous candidate is looked up; the last
        // label has no parent and is left out.
        const bool wild = !first && (bits(std::string_view(name).substr(parent)) & WILDCARD);
        if (first || (b & EXACT) || wild) suffix_start = label_start;
        first = false;
        parent = label_start;
        if (dot == std::string::npos || label_start == 0) break;
        start = dot;
    }
    // Reached when the last label itself carries an exception: no shorter candidate exists, so the
    // suffix stays empty.
    if (suffix_start >= name.size()) {
        m.rest = name;
        return m;
    }
    m.suffix = name.substr(suffix_start);
    m.rest = suffix_start > 0 ? name.substr(0, suffix_start - 1) : std::string();
    return m;
}

bool PublicSuffix::is_public_suffix(std::string_view name, bool icann_only) {
    std::string n = to_ascii(name).value_or(lower_ascii(name));
    Match m = public_suffix(n, icann_only);
    return !m.suffix.empty() && m.rest.empty();
}

// The suffix plus one label: "a.b.co.uk" gives "b.co.uk". Nothing is returned when the name is
// itself a suffix.
std::optional<std::string> PublicSuffix::registrable_domain(std::string_view domain, bool icann_only) {
    if (domain.empty() || domain.front() == '.') return std::nullopt;
    Match m = public_suffix(domain, icann_only);
    if (m.suffix.empty() || m.rest.empty()) return std::nullopt;
    std::size_t dot = m.rest.rfind('.');
    std::string label = dot == std::string::npos ? m.rest : m.rest.substr(dot + 1);
    // Consecutive dots end up here: "a..com" leaves the rest "a.", whose last label is empty.
    if (label.empty()) return std::nullopt;
    return label + "." + m.suffix;
}

int PublicSuffix::domain_isa_tld(std::string_view name) {
    // A name without a dot, the empty one included, is answered here without loading the list, so
    // this cannot throw for a missing list.
    if (name.find('.') == std::string_view::npos) return 1;
    if (is_simple_tld(name)) return 1;
    Match m = public_suffix(name);
    return (!m.suffix.empty() && m.rest.empty()) ? 1 : 0;
}

}  // namespace Velora
