/*
 * Guards a growable list of open areas with one lock. Lookups hand out copies, so a result stays
 * usable after the lock is released and the list changes.
 */
#include "shared_memory/AreaTable.h"

#include <algorithm>

namespace qvr::share {

void AreaTable::add(const AreaTableEntry& entry) {
    std::lock_guard guard(m_lock);
    auto it =
        std::find_if(m_entries.begin(), m_entries.end(), [](const AreaTableEntry& e) { return e.base == 0; });
    if (it == m_entries.end()) {
        const size_t used = m_entries.size();
        m_entries.resize(used + 16);
        // Growing may move the entries, so the old iterator is dead; this one points at the first
        // new entry.
        it = m_entries.begin() + static_cast<std::ptrdiff_t>(used);
    }
    *it = entry;
}

std::optional<AreaTableEntry> AreaTable::find(uint32_t base) const {
    std::lock_guard guard(m_lock);
    for (const AreaTableEntry& e : m_entries) {
        if (base != 0 && e.base == base)
            return e;
    }
    return std::nullopt;
}

std::optional<AreaTableEntry> AreaTable::remove(uint32_t base) {
    std::lock_guard guard(m_lock);
    for (AreaTableEntry& e : m_entries) {
        // Base 0 marks free entries, so asking for 0 must match nothing.
        if (base != 0 && e.base == base) {
            const AreaTableEntry found = e;
            e = {};
            return found;
        }
    }
    return std::nullopt;
}

} // namespace qvr::share
