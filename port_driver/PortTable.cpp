/*
 * Ties each open port to its context and to a handle that changes with every open, so a handle
 * kept from an earlier open fails the comparison in find.
 */
#include "port_driver/PortTable.h"

namespace qvr::port_driver {

namespace {

constexpr uint32_t kIndexBits = 2;
constexpr uint32_t kIndexMask = (1u << kIndexBits) - 1;

} // namespace

uint32_t PortTable::mark_open(uint16_t index, DCB* dcb) {
    // Serial numbers skip 0 so that no handle is 0 or has an empty serial.
    m_serial = (m_serial + 1) & (~0u >> kIndexBits);
    if (m_serial == 0)
        m_serial = 1;
    // Index 0 with serial 1 gives 5; opened again with serial 2, it gives 9.
    uint32_t handle = (m_serial << kIndexBits) | uint32_t(index + 1);
    m_entries[index] = PortTableEntry{1, handle};
    m_contexts[index] = dcb;
    return handle;
}

void PortTable::clear(uint16_t index) {
    m_entries[index] = PortTableEntry{};
    m_contexts[index] = nullptr;
}

DCB* PortTable::find(uint32_t handle) const {
    uint32_t slot = handle & kIndexMask;
    if (handle == 0 || slot == 0)
        return nullptr;
    uint16_t index = uint16_t(slot - 1);
    // The whole handle is compared, serial included.
    if (!is_open(index) || m_entries[index].dcb != handle)
        return nullptr;
    return m_contexts[index];
}

} // namespace qvr::port_driver
