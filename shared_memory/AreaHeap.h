#pragma once
// AreaHeap: the block allocator of one shared area, working in place on the
// area's header and free list.
//
// It holds no lock: the caller holds the area mutex around every call (calls
// nest: reallocation allocates and frees, growing frees the new page). It
// keeps no state of its own beyond the header, so any number of processes
// may each wrap the same area in an AreaHeap.
//
// Blocks tile the committed pages from the end of the header: live blocks,
// free blocks (on the list), and pieces of fewer than 8 bytes that a page cut
// left off the list, whose size word the cut writes so that a walk steps over
// them. The free list is in address order and merged; the header keeps the largest
// free block so that a request that cannot fit grows the area at once. Pages
// are committed 64 KB at a time through PageBacking; with AreaPageTracking a
// page whose last used byte is freed leaves the free list and is decommitted.

#include "shared_memory/AreaLayout.h"

#include <cstdint>

namespace qvr::share {

// Commits and decommits one 64 KB page of an area's reservation.
class PageBacking {
public:
    virtual ~PageBacking() = default;
    // Makes the page usable by every process; it reads 0. False on failure.
    virtual bool commit(uint32_t page) = 0;
    // Returns the page's memory to the system.
    virtual void decommit(uint32_t page) = 0;
};

class AreaHeap {
public:
    AreaHeap(SharedAreaHeader& header, PageBacking& backing) : m_h(header), m_backing(backing) {}

    // Writes the header of a new area whose first page is committed. False
    // (and nothing written) when the reserved size has no room for the header
    // and a first block in page 0.
    static bool format(SharedAreaHeader& header, uint32_t reserved_size, uint32_t flags);

    // The caller's pointer (as an address) to at least size bytes, or 0 when
    // the area cannot grow enough; a failed call leaves the area as it was.
    uint32_t allocate(uint32_t size);

    // Frees a block that allocate() or reallocate() handed out. Any other
    // pointer (null, outside the area, into the middle of a block, or a block
    // already freed) is ignored: the blocks are walked from the first to find
    // the pointer's block among the live ones.
    void free(uint32_t pointer);

    // A new block of the new size holding the old block's bytes up to the
    // smaller size; the old block is then freed. 0 when no memory (the old
    // block stays) or when old is not a block of this area.
    uint32_t reallocate(uint32_t old_pointer, uint32_t size);

    // The bytes a caller may use in the block behind a pointer.
    uint32_t usable_size(uint32_t pointer) const;

    SharedAreaHeader& header() { return m_h; }

private:
    bool has(uint32_t flag) const { return (m_h.flags & flag) != 0; }
    uint32_t pointer_offset() const { return has(AreaGuardBytes) ? 4 + kGuardRun : 4; }
    uint32_t first_block() const { return m_h.base + m_h.header_size(); }
    uint32_t page_index(uint32_t address) const { return (address - m_h.base) / kPageSize; }
    uint32_t page_start(uint32_t index) const { return m_h.base + index * kPageSize; }

    uint32_t allocated_block(uint32_t pointer) const;
    bool is_block(uint32_t block) const;
    bool is_live_block(uint32_t block) const;
    bool in_committed_pages(uint32_t start, uint32_t size) const;
    bool grow_one_page(uint32_t& grown);
    void undo_growth(const uint32_t* pages, uint32_t count, uint32_t highest_before);
    void release_block(uint32_t block);
    void link_free(uint32_t block, uint32_t size);
    void cut_pages_from_free_list(const uint32_t* pages, uint32_t count);
    void find_largest();
    void walk_list() const;

    SharedAreaHeader& m_h;
    PageBacking& m_backing;
};

} // namespace qvr::share
