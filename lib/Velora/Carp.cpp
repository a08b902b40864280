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

#include "Velora/Regex.h"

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

// A quoted key naming an item, as an argument or a map key ('api_key' => ...).
constexpr std::string_view KEY_PATTERN_BEGIN = R"((?i)(?:^|[^A-Za-z0-9_'])'[A-Za-z0-9_.-]*?(?:)";
constexpr std::string_view KEY_PATTERN_END = R"()[A-Za-z0-9_.-]*'[ \t]*(?:=>|,|:|\)|$))";
// A function name with an item as one of its parts.
constexpr std::string_view FUNCTION_PATTERN_BEGIN = R"((?i)(?:^|::|_|[^A-Za-z0-9_:])[A-Za-z0-9]*?(?:)";
constexpr std::string_view FUNCTION_PATTERN_END = R"()[A-Za-z0-9]*(?:_|::|$))";
constexpr std::string_view ITEM_SEPARATOR = "|";
// Only lines holding one of these are examined; the double-quote key pattern
// is the key pattern with the first turned into the second.
constexpr std::string_view QUOTE_CHARACTERS = "'\"";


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

std::string join_items(std::string_view begin, const auto& items, std::string_view end) {
    std::string out(begin);
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i) out += ITEM_SEPARATOR;
        out += items[i];
    }
    out += end;
    return out;
}

struct Patterns {
    Regex::Pattern key, double_quote_key, function, function_name, sensitive_key;
    static std::string key_text() {
        return join_items(KEY_PATTERN_BEGIN, SAFE_LONGMESS_KEY_REGEXP_ITEMS, KEY_PATTERN_END);
    }
    static std::string double_quoted(std::string text) {
        for (char& c : text)
            if (c == QUOTE_CHARACTERS[0]) c = QUOTE_CHARACTERS[1];
        return text;
    }
    Patterns()
        : key(key_text()),
          double_quote_key(double_quoted(key_text())),
          function(join_items(FUNCTION_PATTERN_BEGIN, SAFE_LONGMESS_FUNCTION_REGEXP_ITEMS, FUNCTION_PATTERN_END)),
          function_name(R"(^[ \t]*([^\(]+)\()"),
          sensitive_key(join_items("(?i)(?:", SAFE_LONGMESS_KEY_REGEXP_ITEMS, ")")) {}
};

// Built on first need (_build_regexes), kept for the process.
const Patterns& patterns() {
    static const Patterns* p = new Patterns();
    return *p;
}

// Without the pattern library every quoted string of the line is masked:
// more than needed, never less.
void mask_all_quoted(std::string& line) {
    std::string out;
    for (std::size_t i = 0; i < line.size();) {
        char q = line[i];
        if (q != QUOTE_CHARACTERS[0] && q != QUOTE_CHARACTERS[1]) {
            out += line[i++];
            continue;
        }
        std::size_t j = i + 1;
        while (j < line.size() && line[j] != q) j += line[j] == '\\' ? 2 : 1;
        if (j >= line.size()) {
            out.append(line, i, std::string::npos);
            break;
        }
        out += MASK;
        i = j + 1;
    }
    line = std::move(out);
}

bool needs_mask(const std::string& line) {
    if (line.find_first_of(QUOTE_CHARACTERS) == std::string::npos) return false;
    if (!Regex::available()) return true;
    const Patterns& p = patterns();
    if (p.key.matches(line) || p.double_quote_key.matches(line)) return true;
    std::string_view name;
    if (!p.function_name.capture(line, 1, name)) name = {};
    return p.function.matches(name);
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
        std::string line(trace.substr(pos, nl - pos));
        try {
            if (needs_mask(line)) detail::_sanitize_line(line);
        } catch (...) {
            mask_all_quoted(line);
        }
        out += line;
        out += '\n';
        pos = nl + 1;
    }
    if (out.empty()) out += '\n';
    errno = saved;
    return out;
}

bool is_sensitive_key(std::string_view key) {
    try {
        if (Regex::available()) return patterns().sensitive_key.matches(key);
    } catch (...) {
    }
    return true;  // undecidable: masked
}

void mark_internal(std::string_view function_prefix) {
    for (const std::string& p : internal_prefixes())
        if (p == function_prefix) return;
    internal_prefixes().emplace_back(function_prefix);
}

namespace detail {
void _sanitize_line(std::string& line) {
    if (!Regex::available()) return mask_all_quoted(line);
    if (line.find(QUOTE_CHARACTERS[0]) != std::string::npos) line = Regex::singlequotedstring().replace_all(line, MASK);
    if (line.find(QUOTE_CHARACTERS[1]) != std::string::npos) line = Regex::doublequotedstring().replace_all(line, MASK);
}
}  // namespace detail

std::string safe_longmess(std::string_view message) { return safe_longmess(Trace::here(), message); }

}  // namespace Velora::Carp
