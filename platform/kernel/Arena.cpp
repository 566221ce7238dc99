/*
 * Reserves the arena's address space as the library loads and hands out parts of it in whole
 * units, first fit from the bottom. Which units are taken is recorded in arena_used of the Header
 * passed in. Neither allocate_range nor free_range takes a lock, so the caller must keep other
 * users of that header out.
 */
#include "platform/kernel/Segment.h"

#include <sys/mman.h>

namespace qvr::kernel::segment {
namespace {

// Runs when the library is loaded, before anything else can map memory
// there: the whole arena becomes inaccessible reserved address space.
const bool g_reserved = [] {
    void* p = ::mmap(from_address32(kArenaBase), kArenaEnd - kArenaBase, PROT_NONE,
                     MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_FIXED_NOREPLACE, -1, 0);
    return p == from_address32(kArenaBase);
}();

constexpr uint32_t kFirstUnit = kSegmentSize / kCommitGranularity;

} // namespace

bool arena_reserved() { return g_reserved; }

Result<uint32_t> allocate_range(Header& h, uint32_t size) {
    const uint32_t units = size / kCommitGranularity;
    uint32_t run = 0;
    for (uint32_t u = kFirstUnit; u < kArenaUnits; ++u) {
        run = h.arena_used[u] ? 0 : run + 1;
        if (run == units) {
            // u is the last unit of the run: if run reaches units = 2 at u = 300, first is 299.
            const uint32_t first = u + 1 - units;
            for (uint32_t i = first; i <= u; ++i)
                h.arena_used[i] = 1;
            return kArenaBase + first * kCommitGranularity;
        }
    }
    return Error::with(ENOMEM, "no room in the arena");
}

void free_range(Header& h, uint32_t base, uint32_t size) {
    const uint32_t first = (base - kArenaBase) / kCommitGranularity;
    for (uint32_t i = 0; i < size / kCommitGranularity; ++i)
        h.arena_used[first + i] = 0;
}

} // namespace qvr::kernel::segment
