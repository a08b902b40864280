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

bool is_own_frame(const std::string& function) {
    return function.rfind("Velora::Carp::", 0) == 0;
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
    while (out.size() >= 2 && out[out.size() - 1] == '\n' && out[out.size() - 2] == '\n') out.pop_back();
    if (out.empty() || out.back() != '\n') out += '\n';
    errno = saved;
    return out;
}

std::string safe_longmess(std::string_view message) { return safe_longmess(Trace::here(), message); }

}  // namespace Velora::Carp
