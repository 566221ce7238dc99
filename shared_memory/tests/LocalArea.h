#pragma once
// LocalArea: an area in this process's own memory (below 2 GiB, so its
// addresses fit the 32-bit fields), for tests of the allocator logic without
// the kernel. Commit and decommit change the page's protection and really
// drop its memory; a commit can be made to fail.

#include "shared_memory/AreaHeap.h"
#include "shared_memory/NamedBlocks.h"

#include <cstdint>
#include <set>
#include <vector>

namespace qvr::share::testing {

class LocalArea final : public PageBacking {
public:
    LocalArea(uint32_t reserved_size, uint32_t flags);
    ~LocalArea() override;
    LocalArea(const LocalArea&) = delete;
    LocalArea& operator=(const LocalArea&) = delete;

    SharedAreaHeader& header() { return *at<SharedAreaHeader>(m_base); }
    AreaHeap& heap() { return m_heap; }
    NamedBlocks& named() { return m_named; }
    uint32_t base() const { return m_base; }

    // The next n commits succeed, the one after fails (once).
    void fail_commit_after(int n) { m_fail_in = n; }
    const std::set<uint32_t>& committed_pages() const { return m_committed; }

    // Header and every committed page, for comparing the area before and
    // after a call that must change nothing.
    std::vector<uint8_t> snapshot() const;

    bool commit(uint32_t page) override;
    void decommit(uint32_t page) override;

private:
    uint32_t m_base = 0;
    uint32_t m_size = 0;
    int m_fail_in = -1;
    std::set<uint32_t> m_committed;
    AreaHeap m_heap;
    NamedBlocks m_named;
};

} // namespace qvr::share::testing
