#include "Velora/Carp.h"

#include <cxxabi.h>
#include <dlfcn.h>
#include <elf.h>
#include <fcntl.h>
#include <link.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <unwind.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>


namespace Velora::Carp {

namespace {

constexpr int kMaxFrames = 64;

// The return addresses of the running thread, innermost first, as glibc's
// backtrace() gives them. The unwinder is called directly: backtrace() opens
// libgcc_s at its first call, a library load that a program linking its
// unwinder statically (the CGI) would otherwise pay on the first guard.
struct FrameSink {
    void** frames;
    int count;
};
_Unwind_Reason_Code collect_frame(_Unwind_Context* context, void* arg) {
    auto* sink = static_cast<FrameSink*>(arg);
    if (sink->count >= kMaxFrames) return _URC_END_OF_STACK;
    auto ip = _Unwind_GetIP(context);
    if (ip == 0) return _URC_END_OF_STACK;
    sink->frames[sink->count++] = reinterpret_cast<void*>(ip);
    return _URC_NO_REASON;
}
int walk_stack(void** frames) noexcept {
    FrameSink sink{frames, 0};
    _Unwind_Backtrace(&collect_frame, &sink);
    return sink.count;
}

// Only lines holding one of these are examined; a quoted key may stand in
// either.
constexpr std::string_view QUOTE_CHARACTERS = "'\"";

bool is_alnum_byte(char c) noexcept {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}
bool is_word_byte(char c) noexcept { return is_alnum_byte(c) || c == '_'; }
// The characters of a quoted key ('api_key', "x-auth.token").
bool is_key_byte(char c) noexcept { return is_word_byte(c) || c == '.' || c == '-'; }
constexpr char lower(char c) noexcept { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
constexpr char upper(char c) noexcept { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// A list of words, found anywhere in a text without regard to case. A table
// of the bytes that begin a word lets most positions go at one look.
template <std::size_t N>
class Words {
public:
    constexpr explicit Words(const std::array<std::string_view, N>& words) : words_(words) {
        for (std::string_view w : words) {
            first_[static_cast<unsigned char>(lower(w[0]))] = true;
            first_[static_cast<unsigned char>(upper(w[0]))] = true;
        }
    }
    bool in(std::string_view text) const noexcept {
        for (std::size_t i = 0; i < text.size(); ++i) {
            if (!first_[static_cast<unsigned char>(text[i])]) continue;
            for (std::string_view w : words_) {
                if (w.size() > text.size() - i) continue;
                std::size_t k = 0;
                while (k < w.size() && lower(text[i + k]) == lower(w[k])) ++k;
                if (k == w.size()) return true;
            }
        }
        return false;
    }

private:
    std::array<std::string_view, N> words_;
    std::array<bool, 256> first_{};
};

constexpr Words KEY_WORDS(SAFE_LONGMESS_KEY_REGEXP_ITEMS);
constexpr Words FUNCTION_WORDS(SAFE_LONGMESS_FUNCTION_REGEXP_ITEMS);

// Whether the line holds a key in `q` quotes that names a key word: the
// quote at the line's start or after neither a word character nor `q`, key
// characters holding the word, `q`, then blanks and `=>`, `,`, `:`, `)` or
// the line's end. Each quote is looked at once and each run of key
// characters read once.
bool holds_sensitive_key(std::string_view line, char q) noexcept {
    const std::size_t n = line.size();
    for (std::size_t i = line.find(q); i != std::string_view::npos;) {
        if (i > 0 && (is_word_byte(line[i - 1]) || line[i - 1] == q)) {
            i = line.find(q, i + 1);
            continue;
        }
        std::size_t j = i + 1;
        while (j < n && is_key_byte(line[j])) ++j;
        if (j < n && line[j] == q && KEY_WORDS.in(line.substr(i + 1, j - i - 1))) {
            std::size_t k = j + 1;
            while (k < n && (line[k] == ' ' || line[k] == '\t')) ++k;
            if (k == n || line[k] == ',' || line[k] == ':' || line[k] == ')' || line.substr(k, 2) == "=>") return true;
        }
        // The run holds no quote: the next one to look at is where it ends.
        i = line.find(q, j);
    }
    return false;
}

// Whether the function named before the line's first `(` (after leading
// blanks) has a function word in one of its parts: a run of letters and
// digits that begins the name or follows `::`, `_` or another character
// than a letter, digit, `_` or `:`, and that ends the name or is followed
// by `_` or `::`.
bool holds_sensitive_function(std::string_view line) noexcept {
    std::size_t lead = line.find_first_not_of(" \t");
    std::size_t paren = line.find('(');
    if (lead == std::string_view::npos || paren == std::string_view::npos || paren <= lead) return false;
    std::string_view name = line.substr(lead, paren - lead);
    for (std::size_t a = 0; a < name.size();) {
        if (!is_alnum_byte(name[a])) {
            ++a;
            continue;
        }
        std::size_t b = a;
        while (b < name.size() && is_alnum_byte(name[b])) ++b;
        bool after_part = a == 0 || name[a - 1] != ':' || (a >= 2 && name[a - 2] == ':');
        bool ends_part = b == name.size() || name[b] == '_' || name.substr(b, 2) == "::";
        if (after_part && ends_part && FUNCTION_WORDS.in(name.substr(a, b - a))) return true;
        a = b;
    }
    return false;
}

// Where the quoted text opened at `open` ends (after its closing quote), or
// npos when the line ends first.
std::size_t quoted_end(std::string_view line, std::size_t open) noexcept {
    const char q = line[open];
    for (std::size_t j = open + 1; j < line.size(); ++j) {
        if (line[j] == '\\') {
            ++j;
            continue;
        }
        if (line[j] == q && (j + 1 == line.size() || !is_word_byte(line[j + 1]))) return j + 1;
    }
    return std::string_view::npos;
}

struct Symbol {
    std::uintptr_t start;
    std::uintptr_t size;
    std::string name;
};

// The program's own function symbols, read once from /proc/self/exe.
struct ProgramSymbols {
    std::uintptr_t bias = 0;  // load address of the program
    std::vector<Symbol> symbols;

    ProgramSymbols() {
        dl_iterate_phdr(
            [](dl_phdr_info* info, size_t, void* data) {
                // The first object reported is the program itself.
                static_cast<ProgramSymbols*>(data)->bias = info->dlpi_addr;
                return 1;
            },
            this);
        load("/proc/self/exe");
        std::sort(symbols.begin(), symbols.end(),
                  [](const Symbol& a, const Symbol& b) { return a.start < b.start; });
    }

    void load(const char* path) {
        int fd = ::open(path, O_RDONLY | O_CLOEXEC);
        if (fd < 0) return;
        struct stat st;
        if (::fstat(fd, &st) != 0 || st.st_size < static_cast<off_t>(sizeof(Elf64_Ehdr))) {
            ::close(fd);
            return;
        }
        std::size_t len = static_cast<std::size_t>(st.st_size);
        void* map = ::mmap(nullptr, len, PROT_READ, MAP_PRIVATE, fd, 0);
        ::close(fd);
        if (map == MAP_FAILED) return;
        const auto* base = static_cast<const unsigned char*>(map);
        auto inside = [&](std::uint64_t off, std::uint64_t n) { return off <= len && n <= len - off; };
        const auto* eh = reinterpret_cast<const Elf64_Ehdr*>(base);
        bool ok = std::memcmp(eh->e_ident, ELFMAG, SELFMAG) == 0 && eh->e_ident[EI_CLASS] == ELFCLASS64 &&
                  eh->e_shentsize == sizeof(Elf64_Shdr) &&
                  inside(eh->e_shoff, std::uint64_t(eh->e_shnum) * sizeof(Elf64_Shdr));
        if (ok) {
            const auto* sh = reinterpret_cast<const Elf64_Shdr*>(base + eh->e_shoff);
            for (int want : {SHT_SYMTAB, SHT_DYNSYM}) {
                for (unsigned i = 0; i < eh->e_shnum; ++i) {
                    if (sh[i].sh_type != static_cast<unsigned>(want) || sh[i].sh_link >= eh->e_shnum) continue;
                    const Elf64_Shdr& strs = sh[sh[i].sh_link];
                    if (!inside(sh[i].sh_offset, sh[i].sh_size) || !inside(strs.sh_offset, strs.sh_size)) continue;
                    const auto* syms = reinterpret_cast<const Elf64_Sym*>(base + sh[i].sh_offset);
                    std::size_t count = sh[i].sh_size / sizeof(Elf64_Sym);
                    const char* names = reinterpret_cast<const char*>(base + strs.sh_offset);
                    for (std::size_t k = 0; k < count; ++k) {
                        if (ELF64_ST_TYPE(syms[k].st_info) != STT_FUNC || syms[k].st_value == 0) continue;
                        if (syms[k].st_name >= strs.sh_size) continue;
                        const char* n = names + syms[k].st_name;
                        std::size_t max = strs.sh_size - syms[k].st_name;
                        symbols.push_back({syms[k].st_value, syms[k].st_size, std::string(n, strnlen(n, max))});
                    }
                }
                if (!symbols.empty()) break;
            }
        }
        ::munmap(map, len);
    }

    const std::string* find(std::uintptr_t addr) const {
        std::uintptr_t off = addr - bias;
        auto it = std::upper_bound(symbols.begin(), symbols.end(), off,
                                   [](std::uintptr_t a, const Symbol& s) { return a < s.start; });
        if (it == symbols.begin()) return nullptr;
        --it;
        if (it->size && off >= it->start + it->size) return nullptr;
        return &it->name;
    }
};

const ProgramSymbols& program_symbols() {
    // Never destroyed: the end-of-process phase renders traces after static
    // objects made later than its exit handler are gone.
    static const ProgramSymbols* syms = new ProgramSymbols();
    return *syms;
}

std::string demangle(const char* name) {
    int status = 0;
    std::unique_ptr<char, void (*)(void*)> out(abi::__cxa_demangle(name, nullptr, nullptr, &status), std::free);
    return status == 0 && out ? std::string(out.get()) : std::string(name);
}

struct Frame {
    std::string function;
    std::string where;
};

Frame describe(void* ret) {
    // A return address points after the call; look up the call itself.
    auto addr = reinterpret_cast<std::uintptr_t>(ret) - 1;
    Frame f;
    Dl_info info{};
    std::uintptr_t fbase = 0;
    std::string object = "?";
    if (dladdr(reinterpret_cast<void*>(addr), &info) && info.dli_fname) {
        fbase = reinterpret_cast<std::uintptr_t>(info.dli_fbase);
        object = info.dli_fname;
        if (auto slash = object.rfind('/'); slash != std::string::npos) object.erase(0, slash + 1);
        if (info.dli_sname) f.function = demangle(info.dli_sname);
    }
    if (f.function.empty()) {
        const ProgramSymbols& ps = program_symbols();
        if (!fbase || fbase == ps.bias)
            if (const std::string* n = ps.find(addr)) f.function = demangle(n->c_str());
    }
    if (f.function.empty()) f.function = "??";
    char off[32];
    std::snprintf(off, sizeof off, "+0x%zx", static_cast<std::size_t>(addr - fbase));
    f.where = (object.empty() ? std::string("?") : object) + off;
    return f;
}

std::vector<std::string>& internal_prefixes() {
    // Never destroyed: traces are rendered from the exit path too.
    static auto* prefixes = new std::vector<std::string>{"Velora::Carp::"};
    return *prefixes;
}

bool is_own_frame(const std::string& function) {
    for (const std::string& p : internal_prefixes())
        if (function.compare(0, p.size(), p) == 0) return true;
    return false;
}

// Appends the line with every quoted text as MASK (detail::_sanitize_line).
void append_masked(std::string& out, std::string_view line) {
    std::size_t copied = 0;
    for (std::size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (c != QUOTE_CHARACTERS[0] && c != QUOTE_CHARACTERS[1]) continue;
        if (i > 0 && is_word_byte(line[i - 1])) continue;
        std::size_t end = quoted_end(line, i);
        out.append(line, copied, i - copied);
        out += MASK;
        copied = end == std::string_view::npos ? line.size() : end;
        i = copied - 1;
    }
    out.append(line, copied, std::string_view::npos);
}

bool needs_mask(std::string_view line) noexcept {
    if (line.find_first_of(QUOTE_CHARACTERS) == std::string_view::npos) return false;
    return holds_sensitive_key(line, QUOTE_CHARACTERS[0]) || holds_sensitive_key(line, QUOTE_CHARACTERS[1]) ||
           holds_sensitive_function(line);
}

}  // namespace

[[gnu::noinline]] Trace Trace::here(int skip) noexcept {
    Trace t;
    try {
        int saved = errno;
        void* buf[kMaxFrames];
        int n = walk_stack(buf);
        errno = saved;
        // Start at the frame that called here(); found by its return address,
        // since the walk starts in its own helpers (and inlining may change how many).
        void* ret = __builtin_return_address(0);
        int first = 1;
        for (int i = 0; i < n; ++i)
            if (buf[i] == ret) {
                first = i;
                break;
            }
        first += skip > 0 ? skip : 0;
        for (int i = first; i < n; ++i) t.frames_.push_back(buf[i]);
    } catch (...) {
        t.frames_.clear();
    }
    return t;
}

std::string safe_longmess(const Trace& trace, std::string_view message) {
    int saved = errno;
    std::string out(message);
    if (!out.empty() && out.back() != '\n') out += '\n';
    for (void* ret : trace.frames()) {
        Frame f = describe(ret);
        if (is_own_frame(f.function)) continue;
        out += '\t';
        out += f.function;
        out += " called at ";
        out += f.where;
        out += '\n';
        // What lies below main is the C library's start code.
        if (f.function == "main") break;
    }
    out = sanitize_longmess(out);
    errno = saved;
    return out;
}

std::string sanitize_longmess(std::string_view trace) {
    int saved = errno;
    std::string out;
    out.reserve(trace.size() + 1);
    std::size_t end = trace.size();
    while (end > 0 && trace[end - 1] == '\n') --end;
    for (std::size_t pos = 0; pos < end;) {
        std::size_t nl = trace.find('\n', pos);
        if (nl == std::string_view::npos || nl > end) nl = end;
        std::string_view line = trace.substr(pos, nl - pos);
        if (needs_mask(line)) append_masked(out, line);
        else out += line;
        out += '\n';
        pos = nl + 1;
    }
    if (out.empty()) out += '\n';
    errno = saved;
    return out;
}

bool is_sensitive_key(std::string_view key) noexcept { return KEY_WORDS.in(key); }

void mark_internal(std::string_view function_prefix) {
    for (const std::string& p : internal_prefixes())
        if (p == function_prefix) return;
    internal_prefixes().emplace_back(function_prefix);
}

namespace detail {
void _sanitize_line(std::string& line) {
    std::string out;
    out.reserve(line.size());
    append_masked(out, line);
    line = std::move(out);
}
}  // namespace detail

std::string safe_longmess(std::string_view message) { return safe_longmess(Trace::here(), message); }

}  // namespace Velora::Carp
