/*
 * Checks the bookkeeping of a shared memory area against itself and returns each contradiction as
 * a line of text, so an empty result means that none was found. One pass runs over the page
 * states, the free list, the named block directories and the caller's own blocks. The free list
 * comes first among the block checks because its spans are what later blocks are tested against
 * for overlap. Blocks that pass are collected and finally compared with one another and with the
 * byte counts kept per page.
 */
#include "shared_memory/AreaChecker.h"

#include "shared_memory/NamedBlocks.h"

#include <algorithm>
#include <cstring>
#include <map>

namespace qvr::share {
namespace {

// Half-open address range. The fields are 64 bits wide so that a 32-bit start plus a size cannot
// wrap to a small end.
struct Span {
    uint64_t start;
    uint64_t end;
};

class Checker {
public:
    // The cast drops const, but the code of this class only reads through m_h; keep it that way.
    explicit Checker(const SharedAreaHeader& h) : m_h(const_cast<SharedAreaHeader&>(h)) {}

    // No list and an empty list differ: without a list, user blocks are unknown and page counts
    // get only an upper limit, while an empty list states that there are none, so the counts must
    // match exactly.
    std::vector<std::string> run(std::optional<std::span<const uint32_t>> user) {
        // The later checks compute page numbers and limits from base, so with a wrong base they
        // would report nonsense; this problem is returned alone.
        if (m_h.base != address_of(&m_h)) {
            problem("base " + hex(m_h.base) + " is not the area's address " + hex(address_of(&m_h)));
            return m_problems;
        }
        check_pages();
        check_free_list();
        check_directories();
        if (user) {
            for (uint32_t p : *user)
                add_block(p, "user block");
        }
        check_blocks(user.has_value());
        return m_problems;
    }

private:
    bool tracking() const { return (m_h.flags & AreaPageTracking) != 0; }
    // Distance from the start of a block to the pointer handed out for it: the 4 bytes of the
    // size, plus a run of guard bytes when the area uses them.
    uint32_t pointer_offset() const { return (m_h.flags & AreaGuardBytes) ? 4 + kGuardRun : 4; }
    uint64_t limit() const { return uint64_t{m_h.base} + m_h.reserved_size; }
    // The address must not lie below base, or the subtraction wraps; in_committed_pages tests the
    // bounds before it calls this.
    uint32_t page_of(uint64_t address) const {
        return static_cast<uint32_t>((address - m_h.base) / kPageSize);
    }

    static std::string hex(uint64_t v) {
        char buf[24];
        std::snprintf(buf, sizeof buf, "0x%llx", static_cast<unsigned long long>(v));
        return buf;
    }
    void problem(std::string text) { m_problems.push_back(std::move(text)); }

    // With tracking, a state of zero or more means committed. Without it, pages are committed in
    // one run from base, and highest_committed_page is the address of the last one, hence the
    // inclusive comparison.
    bool committed(uint32_t page) const {
        if (tracking())
            return page < m_h.tracked_pages && m_h.page_states()[page] >= 0;
        return uint64_t{m_h.base} + uint64_t{page} * kPageSize <= m_h.highest_committed_page;
    }
    bool in_committed_pages(Span s) const {
        if (s.start < uint64_t{m_h.base} + m_h.header_size() || s.end > limit() || s.end <= s.start)
            return false;
        // The end is exclusive, so a span that stops exactly on a page boundary does not need the
        // next page.
        for (uint32_t p = page_of(s.start); p <= page_of(s.end - 1); ++p) {
            if (!committed(p))
                return false;
        }
        return true;
    }

    void check_pages() {
        if (m_h.committed_bytes % kPageSize != 0 || m_h.committed_bytes > m_h.reserved_size)
            problem("committed bytes " + hex(m_h.committed_bytes) +
                    " not whole pages within the reservation");
        if (!tracking()) {
            // With a single page committed, highest_committed_page equals base and the sum is one
            // kPageSize.
            if (m_h.committed_bytes != m_h.highest_committed_page - m_h.base + kPageSize)
                problem("committed bytes do not reach the highest committed page");
            return;
        }
        uint32_t pages = 0;
        for (uint32_t i = 0; i < m_h.tracked_pages; ++i) {
            // A state of zero or more counts the bytes in use on the page; PageNotCommitted is the
            // one negative value accepted here.
            const int32_t s = m_h.page_states()[i];
            if (s >= 0)
                ++pages;
            else if (s != PageNotCommitted)
                problem("page " + std::to_string(i) + " left in state " + std::to_string(s));
        }
        if (uint64_t{pages} * kPageSize != m_h.committed_bytes)
            problem(std::to_string(pages) + " pages committed but committed bytes " +
                    hex(m_h.committed_bytes));
        if (m_h.page_states()[0] < static_cast<int32_t>(m_h.header_size()))
            problem("page 0 does not count the header");
    }

    void check_free_list() {
        uint64_t sum = 0;
        uint32_t largest = 0;
        uint64_t previous_end = 0;
        // Each block takes at least sizeof(FreeBlock) bytes, so a list with more steps than this
        // must run in a circle.
        const uint64_t bound = m_h.committed_bytes / sizeof(FreeBlock) + 1;
        uint64_t steps = 0;
        for (uint32_t f = m_h.free_list_head; f != 0; f = at<FreeBlock>(f)->next) {
            if (++steps > bound) {
                problem("free list does not end");
                return;
            }
            // The block's own fields must be readable before size and next are used. A bad block
            // ends the walk, and the totals are then not compared.
            if (!in_committed_pages({f, uint64_t{f} + sizeof(FreeBlock)})) {
                problem("free block " + hex(f) + " outside committed pages");
                return;
            }
            const uint32_t size = at<FreeBlock>(f)->size;
            const Span s{f, uint64_t{f} + size};
            if (size < sizeof(FreeBlock) || !in_committed_pages(s)) {
                problem("free block " + hex(f) + " of " + std::to_string(size) +
                        " bytes outside committed blocks");
                return;
            }
            // Blocks must ascend with a gap between them: after a block ending at 0x1040, one at
            // 0x1040 is reported and one at 0x1048 is not. add_block's binary search relies on
            // this order.
            if (f <= previous_end && previous_end != 0)
                problem("free block " + hex(f) + " out of order or touching the one before");
            previous_end = s.end;
            sum += size;
            // The first of equally large blocks wins: for sizes 64, 128 and 128 the header must
            // name the second block. An empty list requires 0.
            if (largest == 0 || size > at<FreeBlock>(largest)->size)
                largest = f;
            m_free.push_back(s);
            // Shares the block out over its pages: one that starts 100 bytes before a page
            // boundary and is 300 long adds 100 to the first page and 200 to the next.
            for (uint32_t p = page_of(s.start); p <= page_of(s.end - 1); ++p)
                m_free_in_page[p] += std::min<uint64_t>(s.end, m_h.base + uint64_t{p + 1} * kPageSize) -
                                     std::max<uint64_t>(s.start, m_h.base + uint64_t{p} * kPageSize);
        }
        if (sum != m_h.free_bytes)
            problem("free bytes " + std::to_string(m_h.free_bytes) + " but the list holds " +
                    std::to_string(sum));
        if (largest != m_h.largest_free_block)
            problem("largest free block is " + hex(m_h.largest_free_block) + ", should be " + hex(largest));
    }

    void check_directories() {
        if (m_h.level1_table)
            add_block(m_h.level1_table, "level-1 table");
        if (m_h.level2_table) {
            add_block(m_h.level2_table, "level-2 table");
            for (uint32_t l = 0; l < kLevel2Slots; ++l) {
                if (uint32_t b = at<uint32_t>(m_h.level2_table)[l])
                    add_block(b, "directory block");
            }
        }
        for_each_directory(m_h, [&](NamedBlockDirectory& dir, KeyParts where) {
            const std::string name =
                "directory " + std::to_string(where.level2) + "/" + std::to_string(where.directory);
            if (dir.table == 0)
                return false;
            add_block(dir.table, name + " table");
            uint32_t offset = 0;
            uint32_t in_use = 0;
            // Entries lie end to end, and a length of 0 ends them early.
            while (offset < kEntryTableRoom) {
                const NamedBlockEntry e = read_entry(dir.table, offset);
                if (e.length == 0)
                    break;
                // An entry needs its fixed fields and at least a terminating zero. The length is
                // tested first so that memchr stays inside the table; the walk stops here because
                // the next offset depends on this length.
                if (e.length < kEntryFieldBytes + 1 || offset + e.length > kEntryTableRoom ||
                    !std::memchr(at(dir.table + offset + kEntryFieldBytes), 0, e.length - kEntryFieldBytes)) {
                    problem(name + ": bad entry at " + std::to_string(offset));
                    return false;
                }
                // An entry without data still takes up table space but counts as free. With 40
                // bytes in use and 24 without data, used_bytes must be 64 and free_bytes
                // kEntryTableSize - 40.
                if (e.data != 0) {
                    in_use += e.length;
                    if (e.ref_count < 1)
                        problem(name + ": entry in use with reference count " + std::to_string(e.ref_count));
                    add_block(e.data, name + " data");
                }
                offset += e.length;
            }
            if (offset != dir.used_bytes)
                problem(name + ": used bytes " + std::to_string(dir.used_bytes) + ", entries " +
                        std::to_string(offset));
            if (kEntryTableSize - dir.free_bytes != in_use)
                problem(name + ": free bytes " + std::to_string(dir.free_bytes) + " but " +
                        std::to_string(in_use) + " in use");
            return false;
        });
    }

    // Turns a handed-out pointer into its block's span and records it for check_blocks. A block
    // outside committed pages is reported and left out; one that overlaps free space is reported
    // but still recorded.
    void add_block(uint32_t pointer, const std::string& what) {
        const uint32_t block = pointer - pointer_offset();
        if (!in_committed_pages({block, uint64_t{block} + 8})) {
            problem(what + " " + hex(pointer) + " is not in committed pages");
            return;
        }
        const Span s{block, uint64_t{block} + at<BlockHeader>(block)->size};
        if (!in_committed_pages(s)) {
            problem(what + " " + hex(pointer) + " runs outside committed pages");
            return;
        }
        // Finds the last free span starting below the block's end. With free spans 0x100-0x140 and
        // 0x200-0x240, a block at 0x130-0x180 is tested against the first, whose end 0x140 lies
        // above 0x130.
        const auto it = std::lower_bound(m_free.begin(), m_free.end(), s.end,
                                         [](const Span& f, uint64_t end) { return f.start < end; });
        if (it != m_free.begin() && std::prev(it)->end > s.start)
            problem(what + " " + hex(pointer) + " overlaps a free block");
        m_blocks.push_back(s);
    }

    void check_blocks(bool complete) {
        std::sort(m_blocks.begin(), m_blocks.end(),
                  [](const Span& a, const Span& b) { return a.start < b.start; });
        // Once sorted, any overlap shows in at least one neighbouring pair. A pointer recorded
        // twice is reported here too.
        for (size_t i = 1; i < m_blocks.size(); ++i) {
            if (m_blocks[i].start < m_blocks[i - 1].end)
                problem("blocks at " + hex(m_blocks[i - 1].start) + " and " + hex(m_blocks[i].start) +
                        " overlap");
        }
        if (!tracking())
            return;
        std::map<uint32_t, uint64_t> used;
        used[0] = m_h.header_size();
        for (const Span& s : m_blocks) {
            for (uint32_t p = page_of(s.start); p <= page_of(s.end - 1); ++p)
                used[p] += std::min<uint64_t>(s.end, m_h.base + uint64_t{p + 1} * kPageSize) -
                           std::max<uint64_t>(s.start, m_h.base + uint64_t{p} * kPageSize);
        }
        for (uint32_t p = 0; p < m_h.tracked_pages; ++p) {
            const int32_t state = m_h.page_states()[p];
            if (state < 0)
                continue;
            // Holds even when user blocks are unknown: a page with 1000 free bytes can count at
            // most kPageSize - 1000 as used.
            const uint64_t not_free = kPageSize - m_free_in_page[p];
            if (uint64_t(state) > not_free)
                problem("page " + std::to_string(p) + " state " + std::to_string(state) + " exceeds its " +
                        std::to_string(not_free) + " bytes not free");
            // With all blocks known the count must be exact: past page 0, a page holding just a
            // 64-byte and a 32-byte block must have state 96.
            if (complete && uint64_t(state) != used[p])
                problem("page " + std::to_string(p) + " state " + std::to_string(state) + " but " +
                        std::to_string(used[p]) + " bytes allocated");
        }
    }

    SharedAreaHeader& m_h;
    std::vector<std::string> m_problems;
    std::vector<Span> m_free;
    std::map<uint32_t, uint64_t> m_free_in_page;
    std::vector<Span> m_blocks;
};

} // namespace

// The header must be the live one at its mapped address; a copy elsewhere yields only the base
// problem.
std::vector<std::string> check_area(const SharedAreaHeader& header,
                                    std::optional<std::span<const uint32_t>> user) {
    return Checker(header).run(user);
}

} // namespace qvr::share
