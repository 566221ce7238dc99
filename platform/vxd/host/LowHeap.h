#pragma once
// Memory below 4 GiB for the kernel host: the kernel heap the driver
// allocates from (its blocks' addresses travel in 32-bit slots; a port
// handle is one) and the host's copies of the buffers a parameter block
// points at. One reserved region, first-fit with coalescing; pages are
// taken from the system only when touched.
//
// Thread-safe. Failure injection applies to the driver's heap only: the
// k-th allocation counted from the last reset, and the n after it, fail.

#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <unordered_map>

namespace qvr::vxd::host {

class LowHeap {
public:
    LowHeap(const LowHeap&) = delete;
    LowHeap& operator=(const LowHeap&) = delete;
    ~LowHeap();

    // Reserves `bytes` below 4 GiB; aborts when the system has no room there.
    explicit LowHeap(size_t bytes);

    [[nodiscard]] void* allocate(size_t size);
    // Frees a block of this heap; false (and nothing changes) for any other
    // pointer, a block freed twice included.
    bool free(void* block);

    // Allocations counted from now: number `fail_from` (1-based; 0 never)
    // and the `fail_count` - 1 after it fail (fail_count 0: all after it).
    void inject_failures(uint32_t fail_from, uint32_t fail_count);
    // allocate(), subject to the injected failures.
    [[nodiscard]] void* allocate_injectable(size_t size);

    size_t bytes_in_use() const;

private:
    mutable std::mutex m_mutex;
    uint8_t* m_base = nullptr;
    size_t m_size = 0;
    std::map<size_t, size_t> m_free;                 // offset -> size, by address
    std::unordered_map<size_t, size_t> m_in_use;     // offset -> size
    size_t m_used = 0;
    uint32_t m_counted = 0;
    uint32_t m_fail_from = 0;
    uint32_t m_fail_count = 0;
};

} // namespace qvr::vxd::host
