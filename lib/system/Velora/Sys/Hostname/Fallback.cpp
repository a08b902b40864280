#include "Velora/Sys/Hostname/Fallback.h"

#include <netdb.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "Velora/Errno.h"
#include "internal.h"
#include "Velora/Sys/Io.h"
#include "Velora/Sys/Uname.h"

namespace Velora::Sys::Hostname::Fallback {

namespace {

// A host table larger than this is left to the resolver, which streams it.
constexpr std::size_t MAX_TABLE_BYTES = std::size_t{1} << 20;

// The C library's white space (isspace in the C locale).
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool same_name(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (lower(a[i]) != lower(b[i])) return false;
    return true;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_hex(char c) { return is_digit(c) || (lower(c) >= 'a' && lower(c) <= 'f'); }

// The words of a line, up to its comment, one at a time.
class Words {
public:
    explicit Words(std::string_view line) : rest_(line.substr(0, line.find('#'))) {}
    bool next(std::string_view& word) {
        std::size_t i = 0;
        while (i < rest_.size() && is_space(rest_[i])) ++i;
        std::size_t start = i;
        while (i < rest_.size() && !is_space(rest_[i])) ++i;
        word = rest_.substr(start, i - start);
        rest_.remove_prefix(i);
        return !word.empty();
    }

private:
    std::string_view rest_;
};

// Calls `fn` with every line of `text` (without its line end) until it returns false.
template <typename Fn>
void each_line(std::string_view text, Fn fn) {
    while (!text.empty()) {
        std::size_t end = text.find('\n');
        if (!fn(text.substr(0, end))) return;
        if (end == std::string_view::npos) return;
        text.remove_prefix(end + 1);
    }
}

// Four decimal parts of 0-255, without leading zeros: the form every reader
// of the host table accepts.
bool is_ipv4(std::string_view s) {
    int parts = 0;
    std::size_t i = 0;
    while (true) {
        std::size_t start = i;
        int value = 0;
        while (i < s.size() && is_digit(s[i]) && i - start < 4) value = value * 10 + (s[i++] - '0');
        std::size_t len = i - start;
        if (len == 0 || len > 3 || value > 255 || (len > 1 && s[start] == '0')) return false;
        if (++parts == 4) return i == s.size();
        if (i == s.size() || s[i] != '.') return false;
        ++i;
    }
}

// Groups of 1-4 hexadecimal digits, at most one "::", an IPv4 address as the
// last two groups; no scope.
bool is_ipv6(std::string_view s) {
    int groups = 0;
    bool gap = false;
    std::size_t i = 0;
    if (s.substr(0, 2) == "::") {
        gap = true;
        i = 2;
        if (i == s.size()) return true;
    } else if (!s.empty() && s[0] == ':') {
        return false;
    }
    while (i < s.size()) {
        std::size_t start = i;
        while (i < s.size() && is_hex(s[i]) && i - start < 5) ++i;
        if (i < s.size() && s[i] == '.') {
            if (!is_ipv4(s.substr(start))) return false;
            groups += 2;
            break;
        }
        if (i == start || i - start > 4) return false;
        ++groups;
        if (i == s.size()) break;
        if (s[i] != ':') return false;
        ++i;
        if (i < s.size() && s[i] == ':') {
            if (gap) return false;
            gap = true;
            ++i;
        } else if (i == s.size()) {
            return false;  // a single trailing ':'
        }
    }
    return gap ? groups <= 7 : groups == 8;
}

// Whether the resolver would take `name` as a name to look up (not an
// address in any of the forms it reads as numbers).
bool is_plain_name(std::string_view name) {
    if (name.empty() || !((lower(name[0]) >= 'a' && lower(name[0]) <= 'z'))) return false;
    for (char c : name)
        if (!(is_digit(c) || (lower(c) >= 'a' && lower(c) <= 'z') || c == '-' || c == '_' || c == '.'))
            return false;
    return true;
}

// Whether the switch configuration sends host lookups to the host table
// first and ends them with what it finds there: exactly one "hosts:" line,
// its first source `files` with no action of its own.
bool table_answers_first(std::string_view conf) {
    int lines = 0;
    bool table_first = false;
    each_line(conf, [&](std::string_view line) {
        std::string_view word;
        if (!Words(line).next(word) || !same_name(word.substr(0, word.find(':')), "hosts")) return true;
        ++lines;
        // Only the plain form is read here; anything else is the resolver's.
        table_first = false;
        if (line.substr(0, 6) != "hosts:") return true;
        Words sources(line.substr(6));
        if (!sources.next(word) || word != "files") return true;
        std::string_view last = word;
        if (sources.next(word) && word[0] == '[') return true;
        for (; !word.empty(); sources.next(word)) last = word;
        // A line continued on the next is not read here.
        table_first = last.back() != '\\';
        return true;
    });
    return lines == 1 && table_first;
}

// Reads a file of the resolver's configuration; a FIFO is noted apart,
// since the resolver would wait on it forever.
enum class Read { Ok, Failed, Fifo };
Read read_config(const std::string& path, std::string& out) {
    if (Io::read_regular_file(path, out, MAX_TABLE_BYTES)) return Read::Ok;
    struct stat st;
    if (errno == Io::NOT_REGULAR && ::stat(path.c_str(), &st) == 0 && S_ISFIFO(st.st_mode)) return Read::Fifo;
    return Read::Failed;
}

std::string from_resolver(const std::string& name) {
    struct addrinfo hints;
    std::memset(&hints, 0, sizeof hints);
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_CANONNAME;
    struct addrinfo* found = nullptr;
    if (::getaddrinfo(name.c_str(), nullptr, &hints, &found) != 0 || !found) return {};
    std::string canonical = found->ai_canonname ? found->ai_canonname : "";
    ::freeaddrinfo(found);
    return canonical;
}

}  // namespace

namespace detail {

TableAnswer from_host_table(std::string_view name, const std::string& switch_file, const std::string& hosts_file) {
    if (!is_plain_name(name)) return {TableAnswer::ASK_RESOLVER, {}};
    std::string conf;
    switch (read_config(switch_file, conf)) {
        case Read::Fifo: return {TableAnswer::NONE, {}};
        case Read::Failed: return {TableAnswer::ASK_RESOLVER, {}};
        case Read::Ok: break;
    }
    if (conf.find('\0') != std::string::npos || !table_answers_first(conf)) return {TableAnswer::ASK_RESOLVER, {}};
    std::string table;
    switch (read_config(hosts_file, table)) {
        case Read::Fifo: return {TableAnswer::NONE, {}};
        case Read::Failed: return {TableAnswer::ASK_RESOLVER, {}};
        case Read::Ok: break;
    }
    // A NUL byte cuts a line short for the resolver's reader: not modelled.
    if (table.find('\0') != std::string::npos) return {TableAnswer::ASK_RESOLVER, {}};
    TableAnswer answer{TableAnswer::ASK_RESOLVER, {}};
    each_line(table, [&](std::string_view line) {
        Words words(line);
        std::string_view address, canonical, word;
        if (!words.next(address) || !words.next(canonical)) return true;
        bool named = same_name(canonical, name);
        while (!named && words.next(word)) named = same_name(word, name);
        if (!named) return true;
        // The first line that names it gives the canonical name, when its
        // address is one the resolver surely reads; else the resolver decides.
        if (is_ipv4(address) || is_ipv6(address)) answer = {TableAnswer::FOUND, std::string(canonical)};
        return false;
    });
    return answer;
}

}  // namespace detail

std::string canonical_name_of(std::string_view name) {
    ErrnoGuard guard;
    if (name.empty()) return {};
    detail::TableAnswer answer = detail::from_host_table(name, std::string(detail::SWITCH_FILE),
                                                         std::string(detail::HOSTS_FILE));
    switch (answer.kind) {
        case detail::TableAnswer::FOUND: return answer.name;
        case detail::TableAnswer::NONE: return {};
        case detail::TableAnswer::ASK_RESOLVER: break;
    }
    return from_resolver(std::string(name));
}

std::string get_canonical_hostname() {
    return canonical_name_of(Uname::get_uname_cached()[Uname::NODENAME]);
}

}  // namespace Velora::Sys::Hostname::Fallback
