#pragma once
// AreaTable: the areas this process has open, looked up by their base (the
// area handle callers hold), with the kernel handles of each: its file
// mapping and its area mutex. Process-local and thread-safe; its lock is
// held only for a lookup or a change of an entry.

#include "platform/kernel/Handle.h"

#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

namespace qvr::share {

struct AreaTableEntry {
    uint32_t base = 0; // 0: a free entry
    kernel::Handle mapping = kernel::kNullHandle;
    kernel::Handle mutex = kernel::kNullHandle;
};

class AreaTable {
public:
    // Takes the first free entry, growing the table by 16 when all are used.
    void add(const AreaTableEntry& entry);
    // The first entry of that base.
    std::optional<AreaTableEntry> find(uint32_t base) const;
    // Frees the first entry of that base and returns it.
    std::optional<AreaTableEntry> remove(uint32_t base);

private:
    mutable std::mutex m_lock;
    std::vector<AreaTableEntry> m_entries;
};

} // namespace qvr::share
