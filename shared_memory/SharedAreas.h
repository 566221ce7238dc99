#pragma once
// SharedAreas: this process's side of the shared areas: creating or opening
// an area under the system-wide mutex, releasing it, and running allocator
// and named-block calls under the area's own mutex.
//
// One instance per process (process()). Lock order: the system mutex
// "UniversalMMMCriticalMutex", then an area mutex "MAPMEM_<name>". Both are
// named kernel mutexes: re-entrant for the owning thread, and a holder that
// dies hands them on as abandoned, so a killed process never wedges the
// others. Waits have no time limit.

#include "shared_memory/AreaHeap.h"
#include "shared_memory/AreaTable.h"
#include "shared_memory/NamedBlocks.h"

#include <cstdint>
#include <string_view>

namespace qvr::share {

inline constexpr std::string_view kSystemMutexName = "UniversalMMMCriticalMutex";
inline constexpr std::string_view kAreaMutexPrefix = "MAPMEM_";
inline constexpr size_t kMaxAreaNameLength = 248;

class SharedAreas {
public:
    static SharedAreas& process();

    struct Opened {
        uint32_t base = 0; // 0: failed
        bool created = false;
    };
    // Creates or opens the area. The creator commits the first page and
    // writes the header before any other process can open it; when that
    // fails, nothing of the area is left.
    Opened create(uint32_t reserved_size, const char* name, uint32_t flags);

    // Unmaps the area and closes its handles; unknown areas are ignored.
    void release(uint32_t base);

    // Runs fn(AreaHeap&, NamedBlocks&) under the area mutex and returns its
    // result; fallback when this process has not opened the area.
    template <typename Fn, typename R> R with_area(uint32_t base, R fallback, Fn fn);

private:
    SharedAreas() = default;
    kernel::Handle system_mutex();

    AreaTable m_table;
};

// Owns a kernel mutex for a scope: waits without limit (an abandoned mutex
// is owned all the same) and releases it at the end.
class MutexHold {
public:
    explicit MutexHold(kernel::Handle mutex);
    ~MutexHold();
    MutexHold(const MutexHold&) = delete;
    MutexHold& operator=(const MutexHold&) = delete;
    bool held() const { return m_held; }

private:
    kernel::Handle m_mutex;
    bool m_held = false;
};

// PageBacking on the kernel's commit and decommit of the area's view.
class KernelPages final : public PageBacking {
public:
    bool commit(uint32_t page) override;
    void decommit(uint32_t page) override;
};

template <typename Fn, typename R> R SharedAreas::with_area(uint32_t base, R fallback, Fn fn) {
    const auto entry = m_table.find(base);
    if (!entry)
        return fallback;
    MutexHold hold(entry->mutex);
    if (!hold.held())
        return fallback;
    KernelPages pages;
    AreaHeap heap(*at<SharedAreaHeader>(base), pages);
    NamedBlocks named(heap);
    return fn(heap, named);
}

} // namespace qvr::share
