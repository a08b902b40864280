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
#include "Velora/Transaction/File/Read/JSON.h"
#include "Velora/ZEZazuvodur/Endpoint.h"

namespace {

// The allocator's policy for this program. A request that reads a big token
// file (10,000 tokens: 2.5 MB, decoded into four times that in small blocks,
// with reading, encoding and writing buffers as much again) spends more on
// fresh 4 KiB pages than on the decoding: without this it takes twice as long.
// So when the request first reads a big file, the heap grows once by HEAP_ROOM
// of address space marked for 2 MiB pages where the system offers them
// (nothing is touched), big buffers come from the heap too (below
// MMAP_THRESHOLD) and stay there when freed, for the next one. It waits for a
// big file because the marking alone costs a process some 25 us (the kernel's
// huge-page scanner takes the process on), which a small request, nearly every
// request, must not pay.
constexpr int MMAP_THRESHOLD = 32 << 20;                  // the most malloc allows
constexpr std::size_t HEAP_ROOM = std::size_t{30} << 20;  // below it: taken from the heap
constexpr std::size_t HUGE_PAGE = std::size_t{2} << 20;
constexpr std::uintptr_t CHUNK_HEADER = 2 * sizeof(std::size_t);  // malloc's, before each block
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
void* g_below_huge_pages = nullptr;
#endif

void make_room_for_big_file(std::size_t) noexcept {
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    static bool made = false;
    if (made) return;
    made = true;
    ::mallopt(M_MMAP_THRESHOLD, MMAP_THRESHOLD);
    ::mallopt(M_TRIM_THRESHOLD, static_cast<int>(2 * HEAP_ROOM));
    // A block of the room's size makes the heap grow by about as much; malloc
    // writes only the headers around it, so no page of the room is touched
    // before it is marked.
    void* block = ::malloc(HEAP_ROOM);
    if (!block) return;
    const auto from = (reinterpret_cast<std::uintptr_t>(block) + HUGE_PAGE - 1) & ~(HUGE_PAGE - 1);
    const auto to = reinterpret_cast<std::uintptr_t>(::sbrk(0)) & ~(HUGE_PAGE - 1);
    if (to > from) ::madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);
    ::free(block);
    // Freed, the block joins the heap's free top again, which then starts below
    // the first 2 MiB page: the file's buffer would take its first megabytes
    // from small pages (a fault per 4 KiB). A block up to that page stays
    // taken (its pages untouched), so what comes next starts on the big pages.
    const auto top = reinterpret_cast<std::uintptr_t>(block) - CHUNK_HEADER;
    if (to > from && from > top + 4 * CHUNK_HEADER) {
        void* pad = ::malloc(from - CHUNK_HEADER - top - sizeof(std::size_t));
        if (pad == block) g_below_huge_pages = pad;  // kept: freed, it would join the top again
        else ::free(pad);
    }
#endif
}

}  // namespace

int main(int argc, char** argv) {
    Velora::Transaction::File::Read::set_big_file_hook(&make_room_for_big_file);
    Velora::Start::connection_layer();
    std::vector<std::string> arguments(argv + 1, argv + argc);
    Velora::BinCheck::run(argc, argv, [&arguments] { return Velora::ZEZazuvodur::Endpoint::main_flow(arguments); });
}
