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
// fresh 4 KiB pages than on the decoding. So the heap grows once, now, by
// HEAP_ROOM of address space marked for 2 MiB pages where the system offers
// them (nothing is touched, so a small request pays for what it uses only),
// big buffers come from the heap too and stay there when freed, and nothing
// is given back to the system before the process ends.
constexpr std::size_t HEAP_ROOM = std::size_t{64} << 20;
constexpr std::size_t HUGE_PAGE = std::size_t{2} << 20;

void set_allocator_policy() {
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    ::mallopt(M_MMAP_THRESHOLD, 32 << 20);  // the largest malloc takes
    ::mallopt(M_TRIM_THRESHOLD, static_cast<int>(2 * HEAP_ROOM));
    // One block more than the heap's free top holds makes it grow, by the room
    // as padding; malloc writes only the headers around that block, so no page
    // of the room is touched before it is marked.
    const std::size_t first = ::mallinfo2().keepcost + 4096;
    ::mallopt(M_TOP_PAD, static_cast<int>(HEAP_ROOM));
    void* block = ::malloc(first);
    ::mallopt(M_TOP_PAD, 128 * 1024);  // malloc's own
    if (!block) return;
    const auto from = (reinterpret_cast<std::uintptr_t>(block) + first + 64 + HUGE_PAGE - 1) & ~(HUGE_PAGE - 1);
    const auto to = reinterpret_cast<std::uintptr_t>(::sbrk(0)) & ~(HUGE_PAGE - 1);
    if (to > from) ::madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);
    ::free(block);
#endif
}

}  // namespace

int main(int argc, char** argv) {
    set_allocator_policy();
    Velora::Start::connection_layer();
    std::vector<std::string> arguments(argv + 1, argv + argc);
    Velora::BinCheck::run(argc, argv, [&arguments] { return Velora::ZEZazuvodur::Endpoint::main_flow(arguments); });
}
