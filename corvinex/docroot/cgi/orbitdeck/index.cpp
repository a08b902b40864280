// The OrbitDeck dashboard-connection endpoint (CGI): the process's start and
// end are Velora::BinCheck's; the request is the endpoint's main flow.
#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include "Velora/BinCheck.h"
#include "Velora/Start/Connection.h"
#include "Velora/ZEZazuvodur/Endpoint.h"

namespace {

// The allocator's policy for this program. A request that reads a big token
// file (10,000 tokens: 2.5 MB, decoded into four times that in small blocks,
// with reading, encoding and writing buffers as much again) spends more on
// fresh 4 KiB pages than on the decoding: without this it takes twice as long.
// So the heap grows once, now, by HEAP_ROOM of address space marked for 2 MiB
// pages where the system offers them (nothing is touched, so a small request
// pays only for what it uses), big buffers come from the heap too (below
// MMAP_THRESHOLD) and stay there when freed, for the next one.
constexpr int MMAP_THRESHOLD = 32 << 20;                  // the most malloc allows
constexpr std::size_t HEAP_ROOM = std::size_t{30} << 20;  // below it: taken from the heap
constexpr std::size_t HUGE_PAGE = std::size_t{2} << 20;
// What a small request takes of the heap stays on small pages: its blocks come
// from the heap's free top, below the first 2 MiB page. Left as it falls, that
// part is anywhere up to 2 MiB long, and a big file's buffer, the first big
// block a request takes, would lie on it for as much (a fault per 4 KiB). A
// block that stays taken (its pages untouched) moves the free top to this far
// below the first 2 MiB page: room for a small request (a status takes under
// 200 KiB), and a big buffer starts near the 2 MiB pages.
constexpr std::size_t SMALL_AREA = std::size_t{512} << 10;
constexpr std::uintptr_t CHUNK_HEADER = 2 * sizeof(std::size_t);  // malloc's, before each block
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
void* g_below_small_area = nullptr;
#endif

void set_allocator_policy() {
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    ::mallopt(M_MMAP_THRESHOLD, MMAP_THRESHOLD);
    ::mallopt(M_TRIM_THRESHOLD, static_cast<int>(2 * HEAP_ROOM));
    // A block of the room's size makes the heap grow by about as much; malloc
    // writes only the headers around it, so no page of the room is touched
    // before it is marked. Freed, it stays in the heap for what comes.
    void* block = ::malloc(HEAP_ROOM);
    if (!block) return;
    const auto from = (reinterpret_cast<std::uintptr_t>(block) + HUGE_PAGE - 1) & ~(HUGE_PAGE - 1);
    const auto to = reinterpret_cast<std::uintptr_t>(::sbrk(0)) & ~(HUGE_PAGE - 1);
    if (to > from) ::madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);
    ::free(block);
    const auto top = reinterpret_cast<std::uintptr_t>(block) - CHUNK_HEADER;  // where the free top starts again
    if (to > from && from - top > SMALL_AREA + 4 * CHUNK_HEADER) {
        void* pad = ::malloc(from - SMALL_AREA - top - sizeof(std::size_t));
        if (pad == block) g_below_small_area = pad;  // kept: freed, it would join the top again
        else ::free(pad);
    }
#endif
}

}  // namespace

int main(int argc, char** argv) {
    set_allocator_policy();
    Velora::Start::connection_layer();
    std::vector<std::string> arguments(argv + 1, argv + argc);
    Velora::BinCheck::run(argc, argv, [&arguments] { return Velora::ZEZazuvodur::Endpoint::main_flow(arguments); });
}
