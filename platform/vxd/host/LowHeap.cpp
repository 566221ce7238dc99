#include "platform/vxd/host/LowHeap.h"

#include <cstdio>
#include <cstdlib>
#include <sys/mman.h>

namespace qvr::vxd::host {
namespace {

constexpr size_t kAlign = 16;
// Below the shared arena (0x20000000 up), clear of the sanitizers' shadow.
constexpr uintptr_t kPreferredBase = 0x10000000;

} // namespace

LowHeap::LowHeap(size_t bytes) : m_size(bytes) {
    void* p = ::mmap(reinterpret_cast<void*>(kPreferredBase), bytes, PROT_READ | PROT_WRITE,
                     MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_FIXED_NOREPLACE, -1, 0);
    if (p == MAP_FAILED)
        p = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_32BIT, -1, 0);
    if (p == MAP_FAILED || uintptr_t(p) + bytes > 0x100000000ull) {
        std::fprintf(stderr, "kernel host: no room for the kernel heap below 4 GiB\n");
        std::abort();
    }
    m_base = static_cast<uint8_t*>(p);
    m_free.emplace(0, bytes);
}

LowHeap::~LowHeap() { ::munmap(m_base, m_size); }

void* LowHeap::allocate(size_t size) {
    const size_t need = size == 0 ? kAlign : (size + kAlign - 1) & ~(kAlign - 1);
    std::lock_guard lock(m_mutex);
    for (auto it = m_free.begin(); it != m_free.end(); ++it) {
        if (it->second < need)
            continue;
        const size_t offset = it->first;
        const size_t rest = it->second - need;
        m_free.erase(it);
        if (rest > 0)
            m_free.emplace(offset + need, rest);
        m_in_use.emplace(offset, need);
        m_used += need;
        return m_base + offset;
    }
    return nullptr;
}

bool LowHeap::free(void* block) {
    auto* p = static_cast<uint8_t*>(block);
    if (p < m_base || p >= m_base + m_size)
        return false;
    std::lock_guard lock(m_mutex);
    const size_t offset = size_t(p - m_base);
    auto used = m_in_use.find(offset);
    if (used == m_in_use.end())
        return false;
    size_t start = offset;
    size_t size = used->second;
    const size_t freed = size;
    m_used -= size;
    m_in_use.erase(used);
    // Coalesce with the free neighbours on both sides.
    auto next = m_free.lower_bound(start);
    if (next != m_free.end() && next->first == start + size) {
        size += next->second;
        next = m_free.erase(next);
    }
    if (next != m_free.begin()) {
        auto prev = std::prev(next);
        if (prev->first + prev->second == start) {
            start = prev->first;
            size += prev->second;
            m_free.erase(prev);
        }
    }
    m_free.emplace(start, size);
    // Give the pages of a large block back to the system. Only the block's
    // own: the free space it joins is mostly pages never touched, and
    // dropping pages of the whole region at every free of a small block's
    // neighbour would cost each call a walk of the region and a flush of
    // every thread's mappings.
    if (freed >= (1u << 20)) {
        const size_t first = (offset + 4095) & ~size_t(4095);
        const size_t last = (offset + freed) & ~size_t(4095);
        ::madvise(m_base + first, last - first, MADV_DONTNEED);
    }
    return true;
}

void LowHeap::inject_failures(uint32_t fail_from, uint32_t fail_count) {
    std::lock_guard lock(m_mutex);
    m_counted = 0;
    m_fail_from = fail_from;
    m_fail_count = fail_count;
}

void* LowHeap::allocate_injectable(size_t size) {
    {
        std::lock_guard lock(m_mutex);
        const uint32_t n = ++m_counted;
        if (m_fail_from != 0 && n >= m_fail_from && (m_fail_count == 0 || n < m_fail_from + m_fail_count))
            return nullptr;
    }
    return allocate(size);
}

size_t LowHeap::bytes_in_use() const {
    std::lock_guard lock(m_mutex);
    return m_used;
}

} // namespace qvr::vxd::host
