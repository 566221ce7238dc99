#pragma once
// The driver's table of open ports, one entry per port index (LPT1 to
// LPT3), and the handles it gives out for them.
//
// A handle is a 32-bit token, never an address: the low two bits hold the
// port index plus one, the rest a serial number that grows with every open,
// so a handle of a closed port (or a made-up one) never finds a context.
// Owned by the driver object; not thread-safe (calls for one port arrive one
// at a time, see DeviceIoControl.h).

#include "port_driver/Dcb.h"

#include <array>
#include <cstdint>

namespace qvr::port_driver {

class PortTable {
public:
    PortTable() = default;
    PortTable(const PortTable&) = delete;
    PortTable& operator=(const PortTable&) = delete;

    bool is_open(uint16_t index) const { return index < kPortCount && m_entries[index].open != 0; }

    // Marks the port open with its context and answers its new handle.
    uint32_t mark_open(uint16_t index, DCB* dcb);
    void clear(uint16_t index);

    // The context of an open port's handle, or nullptr for any other value.
    DCB* find(uint32_t handle) const;
    // The context of the open port at `index`, or nullptr.
    DCB* at(uint16_t index) const { return is_open(index) ? m_contexts[index] : nullptr; }
    // The handle of the open port at `index`, or 0.
    uint32_t handle_at(uint16_t index) const { return is_open(index) ? m_entries[index].dcb : 0; }

private:
    std::array<PortTableEntry, kPortCount> m_entries{};
    std::array<DCB*, kPortCount> m_contexts{};
    uint32_t m_serial = 0;
};

} // namespace qvr::port_driver
