#include "shared_memory/AreaHeap.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace qvr::share {
namespace {

FreeBlock& free_block(uint32_t address) {
    return *at<FreeBlock>(address);
}
uint32_t block_size(uint32_t address) {
    return at<BlockHeader>(address)->size;
}

// The block size for a request: size word and bytes, up to a multiple of 8.
uint64_t block_need(uint32_t size, bool guard_bytes) {
    uint64_t need = (uint64_t{size} + 4 + 7) & ~uint64_t{7};
    return guard_bytes ? need + 2 * kGuardRun : need;
}

// Calls fn(page index, bytes of the block in that page) for each page that
// [block, block + size) covers.
template <typename Fn> void for_each_page_part(uint32_t base, uint32_t block, uint32_t size, Fn fn) {
    uint32_t pos = block;
    const uint32_t end = block + size;
    while (pos < end) {
        const uint32_t index = (pos - base) / kPageSize;
        const uint32_t page_end = base + (index + 1) * kPageSize;
        const uint32_t part = std::min(end, page_end) - pos;
        fn(index, part);
        pos += part;
    }
}

} // namespace

bool AreaHeap::format(SharedAreaHeader& h, uint32_t reserved_size, uint32_t flags) {
    const uint32_t tracked = (flags & AreaPageTracking) ? reserved_size / kPageSize : 0;
    const uint64_t header_size = sizeof(SharedAreaHeader) + 4 * uint64_t{tracked};
    if (reserved_size < kPageSize || header_size + sizeof(FreeBlock) > kPageSize)
        return false;

    const uint32_t base = address_of(&h);
    h.reserved_size = reserved_size;
    h.committed_bytes = kPageSize;
    h.base = base;
    h.tracked_pages = tracked;
    h.root = {};
    h.level1_table = 0;
    h.level2_table = 0;
    h.highest_committed_page = base;
    h.flags = flags;
    int32_t* states = h.page_states();
    for (uint32_t i = 0; i < tracked; ++i)
        states[i] = i == 0 ? static_cast<int32_t>(header_size) : PageNotCommitted;

    const uint32_t first = base + static_cast<uint32_t>(header_size);
    free_block(first) = {kPageSize - static_cast<uint32_t>(header_size), 0};
    h.free_list_head = first;
    h.largest_free_block = first;
    h.free_bytes = kPageSize - static_cast<uint32_t>(header_size);
    return true;
}

uint32_t AreaHeap::allocate(uint32_t size) {
    const uint64_t wanted = block_need(size, has(AreaGuardBytes));
    if (wanted > m_h.reserved_size)
        return 0;
    uint32_t need = static_cast<uint32_t>(wanted);

    // Grow until the largest free block fits; a growth that finally fails
    // takes back every page this call committed.
    std::vector<uint32_t> grown;
    const uint32_t highest_before = m_h.highest_committed_page;
    while (m_h.largest_free_block == 0 || block_size(m_h.largest_free_block) < need) {
        uint32_t page = 0;
        if (!grow_one_page(page)) {
            undo_growth(grown.data(), static_cast<uint32_t>(grown.size()), highest_before);
            return 0;
        }
        grown.push_back(page);
    }

    // Choose: first fit, or the smallest that fits (first among equals).
    uint32_t* link = &m_h.free_list_head;
    uint32_t* chosen_link = nullptr;
    for (; *link != 0; link = &free_block(*link).next) {
        const uint32_t s = block_size(*link);
        if (s < need)
            continue;
        if (!has(AreaBestFit)) {
            chosen_link = link;
            break;
        }
        if (!chosen_link || s < block_size(*chosen_link))
            chosen_link = link;
    }
    const uint32_t block = *chosen_link;
    const FreeBlock taken = free_block(block);

    // Split when the rest can hold a free block of more than 8 bytes.
    if (taken.size - 8 > need) {
        const uint32_t rest = block + need;
        free_block(rest) = {taken.size - need, taken.next};
        *chosen_link = rest;
    } else {
        need = taken.size;
        *chosen_link = taken.next;
    }
    at<BlockHeader>(block)->size = need;
    m_h.free_bytes -= need;

    uint8_t* bytes = at(block);
    if (has(AreaZeroFill))
        std::memset(bytes + 4, 0, need - 4);
    if (has(AreaGuardBytes)) {
        std::memset(bytes + 4, kGuardHead, kGuardRun);
        std::memset(bytes + need - kGuardRun, kGuardTail, kGuardRun);
    }
    if (has(AreaPageTracking)) {
        int32_t* states = m_h.page_states();
        for_each_page_part(m_h.base, block, need,
                           [&](uint32_t page, uint32_t part) { states[page] += static_cast<int32_t>(part); });
    }
    if (m_h.largest_free_block == block)
        find_largest();
    walk_list();
    return block + pointer_offset();
}

void AreaHeap::free(uint32_t pointer) {
    if (const uint32_t block = allocated_block(pointer))
        release_block(block);
}

uint32_t AreaHeap::reallocate(uint32_t old_pointer, uint32_t size) {
    if (old_pointer != 0 && allocated_block(old_pointer) == 0)
        return 0;
    const uint32_t fresh = allocate(size);
    if (fresh == 0 || old_pointer == 0)
        return fresh;
    std::memcpy(at(fresh), at(old_pointer), std::min(size, usable_size(old_pointer)));
    free(old_pointer);
    return fresh;
}

uint32_t AreaHeap::usable_size(uint32_t pointer) const {
    const uint32_t block = pointer - pointer_offset();
    return block_size(block) - (has(AreaGuardBytes) ? 4 + 2 * kGuardRun : 4);
}

uint32_t AreaHeap::allocated_block(uint32_t pointer) const {
    if (pointer < pointer_offset())
        return 0;
    const uint32_t block = pointer - pointer_offset();
    return is_block(block) && is_live_block(block) ? block : 0;
}

// Walks the blocks in address order up to `block`: free blocks are known by
// the list (also in address order), pieces cut off the list by their short
// size word, and pages that are not committed are stepped over whole.
bool AreaHeap::is_live_block(uint32_t block) const {
    const uint64_t end = uint64_t{m_h.highest_committed_page} + kPageSize;
    uint32_t next_free = m_h.free_list_head;
    uint64_t pos = first_block();
    while (pos <= block && pos + sizeof(BlockHeader) <= end) {
        const auto here = static_cast<uint32_t>(pos);
        if (!in_committed_pages(here, sizeof(BlockHeader))) {
            if ((here - m_h.base) % kPageSize != 0)
                return false; // a block ran into a page that is gone
            pos += kPageSize;
            continue;
        }
        while (next_free != 0 && next_free < here)
            next_free = free_block(next_free).next;
        const uint32_t size = block_size(here);
        if (size == 0 || size % 4 != 0)
            return false; // not a block boundary: the area is damaged
        if (here == next_free) {
            pos += size;
            continue;
        }
        if (size < sizeof(FreeBlock)) {
            pos += size; // a piece a page cut left off the list
            continue;
        }
        if (here == block)
            return true;
        pos += size;
    }
    return false;
}

// A block that lies wholly in committed pages of the area, after the header.
// Its size word is read only once the word is known to be committed.
bool AreaHeap::is_block(uint32_t block) const {
    const uint64_t limit = uint64_t{m_h.base} + m_h.reserved_size;
    if (block < first_block() || block % 4 != 0 || uint64_t{block} + sizeof(FreeBlock) > limit ||
        !in_committed_pages(block, sizeof(FreeBlock)))
        return false;
    const uint32_t size = block_size(block);
    return size >= sizeof(FreeBlock) && uint64_t{block} + size <= limit && in_committed_pages(block, size);
}

bool AreaHeap::in_committed_pages(uint32_t start, uint32_t size) const {
    const uint64_t end = uint64_t{start} + size;
    if (!has(AreaPageTracking))
        return end <= uint64_t{m_h.highest_committed_page} + kPageSize;
    const int32_t* states = m_h.page_states();
    for (uint32_t page = page_index(start); page <= page_index(static_cast<uint32_t>(end - 1)); ++page) {
        if (page >= m_h.tracked_pages || states[page] < PageFresh)
            return false;
    }
    return true;
}

bool AreaHeap::grow_one_page(uint32_t& grown) {
    if (uint64_t{m_h.committed_bytes} + kPageSize > m_h.reserved_size)
        return false;
    uint32_t page = m_h.highest_committed_page + kPageSize;
    int32_t* states = m_h.page_states();
    if (has(AreaPageTracking)) {
        for (uint32_t i = 0; i < m_h.tracked_pages; ++i) {
            if (states[i] <= PageEmpty) {
                page = page_start(i);
                break;
            }
        }
    }
    if (uint64_t{page} + kPageSize > uint64_t{m_h.base} + m_h.reserved_size || !m_backing.commit(page))
        return false;

    m_h.highest_committed_page = std::max(m_h.highest_committed_page, page);
    if (has(AreaPageTracking))
        states[page_index(page)] = PageFresh;
    m_h.committed_bytes += kPageSize;
    free_block(page) = {kPageSize, 0};
    if (has(AreaGuardBytes)) {
        std::memset(at(page) + 4, kGuardHead, kGuardRun);
        std::memset(at(page) + kPageSize - kGuardRun, kGuardTail, kGuardRun);
    }
    release_block(page);
    grown = page;
    return true;
}

// Takes back pages that one allocation committed before it failed; nothing
// was allocated from them, so the free list returns to what it was.
void AreaHeap::undo_growth(const uint32_t* pages, uint32_t count, uint32_t highest_before) {
    if (count == 0)
        return;
    cut_pages_from_free_list(pages, count);
    for (uint32_t i = 0; i < count; ++i) {
        m_backing.decommit(pages[i]);
        if (has(AreaPageTracking))
            m_h.page_states()[page_index(pages[i])] = PageNotCommitted;
        m_h.committed_bytes -= kPageSize;
    }
    m_h.highest_committed_page = highest_before;
    find_largest();
}

void AreaHeap::release_block(uint32_t block) {
    const uint32_t size = block_size(block);
    if (has(AreaFillFreed))
        std::memset(at(block) + 4, kFreedFill, size - 4);

    // Pages whose last used byte this block held become empty. A fresh page
    // (state -1) takes state 0 and stays: nothing in it was used yet.
    std::vector<uint32_t> empty;
    if (has(AreaPageTracking)) {
        int32_t* states = m_h.page_states();
        for_each_page_part(m_h.base, block, size, [&](uint32_t page, uint32_t part) {
            if (states[page] == PageFresh) {
                states[page] = 0;
                return;
            }
            states[page] -= static_cast<int32_t>(part);
            if (states[page] == 0) {
                states[page] = PageEmpty;
                empty.push_back(page_start(page));
            }
        });
    }

    link_free(block, size);
    if (!empty.empty()) {
        cut_pages_from_free_list(empty.data(), static_cast<uint32_t>(empty.size()));
        for (uint32_t page : empty) {
            m_backing.decommit(page);
            m_h.page_states()[page_index(page)] = PageNotCommitted;
            m_h.committed_bytes -= kPageSize;
        }
    }
    find_largest();
    walk_list();
}

// Puts [block, block + size) on the list in address order, merged with a free
// block that ends where it begins and one that begins where it ends.
void AreaHeap::link_free(uint32_t block, uint32_t size) {
    uint32_t prev = 0;
    uint32_t next = m_h.free_list_head;
    while (next != 0 && next < block) {
        prev = next;
        next = free_block(next).next;
    }
    FreeBlock& b = free_block(block);
    b.size = size;
    b.next = next;
    if (next != 0 && block + size == next) {
        b.size += block_size(next);
        b.next = free_block(next).next;
    }
    if (prev != 0 && prev + block_size(prev) == block) {
        free_block(prev).size += b.size;
        free_block(prev).next = b.next;
    } else if (prev != 0) {
        free_block(prev).next = block;
    } else {
        m_h.free_list_head = block;
    }
    m_h.free_bytes += size;
}

// Removes the given pages from every free block that reaches into them. The
// pieces outside them stay on the list; a piece shorter than a free block
// header cannot be listed and is lost until its page is emptied.
void AreaHeap::cut_pages_from_free_list(const uint32_t* pages, uint32_t count) {
    const auto in_cut_page = [&](uint32_t address) {
        return std::find(pages, pages + count, page_start(page_index(address))) != pages + count;
    };
    uint32_t* link = &m_h.free_list_head;
    while (*link != 0) {
        const uint32_t f = *link;
        const FreeBlock fb = free_block(f);
        bool touched = false;
        for_each_page_part(m_h.base, f, fb.size, [&](uint32_t page, uint32_t) {
            touched = touched || in_cut_page(page_start(page));
        });
        if (!touched) {
            link = &free_block(f).next;
            continue;
        }
        // Re-lay the block as its runs of bytes outside the cut pages.
        m_h.free_bytes -= fb.size;
        uint32_t run_start = 0;
        uint32_t run_size = 0;
        const auto close_run = [&] {
            if (run_size >= sizeof(FreeBlock)) {
                free_block(run_start) = {run_size, 0};
                *link = run_start;
                link = &free_block(run_start).next;
                m_h.free_bytes += run_size;
            } else if (run_size > 0) {
                at<BlockHeader>(run_start)->size = run_size; // stays walkable
            }
            run_size = 0;
        };
        for_each_page_part(m_h.base, f, fb.size, [&](uint32_t page, uint32_t part) {
            const uint32_t start = std::max(f, page_start(page));
            if (in_cut_page(start)) {
                close_run();
                return;
            }
            if (run_size == 0)
                run_start = start;
            run_size += part;
        });
        close_run();
        *link = fb.next;
    }
}

void AreaHeap::find_largest() {
    uint32_t largest = 0;
    for (uint32_t f = m_h.free_list_head; f != 0; f = free_block(f).next) {
        if (largest == 0 || block_size(f) > block_size(largest))
            largest = f;
    }
    m_h.largest_free_block = largest;
}

// AreaListCheck: one walk of the list after every allocation and free.
void AreaHeap::walk_list() const {
    if (!has(AreaListCheck))
        return;
    volatile uint32_t blocks = 0;
    for (uint32_t f = m_h.free_list_head; f != 0; f = free_block(f).next)
        blocks = blocks + 1;
}

} // namespace qvr::share
