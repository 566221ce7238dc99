#pragma once
// The I/O bus the kernel host gives its driver and its port devices: the
// backend's registers behind one lock (calls arrive from the threads of
// several connections), and, for a backend without one, the 8254 timer's
// counter 0 at ports 0x40 and 0x43 driven from the backend's clock.
//
// The timer: a write of 0x00 to 0x43 latches counter 0; two reads of 0x40
// give its low and high byte. The counter runs down at 1,193,182 Hz and
// wraps at 16 bits. Between two steps of the backend's millisecond clock it
// advances by a small step per read, so it never stands still or runs back.

#include "platform/vxd/PortIo.h"

#include <memory>
#include <mutex>

namespace qvr::vxd::host {

enum class TimerPorts { FromBackend, Emulated };

class HostBus final : public PortIo {
public:
    HostBus(std::unique_ptr<PortIo> backend, TimerPorts timer);

    uint8_t in8(uint16_t port) override;
    void out8(uint16_t port, uint8_t value) override;
    void in_block(uint16_t port, uint8_t* buffer, size_t count) override;
    void out_block(uint16_t port, const uint8_t* data, size_t count) override;
    uint16_t bios_word(uint32_t address) override;
    uint32_t milliseconds() override;

private:
    bool is_timer(uint16_t port) const { return m_timer == TimerPorts::Emulated && port >= 0x40 && port <= 0x43; }
    uint16_t counter_now();

    std::recursive_mutex m_mutex;
    std::unique_ptr<PortIo> m_backend;
    TimerPorts m_timer;
    uint16_t m_latched = 0;
    bool m_high_next = false;
    uint32_t m_last_ms = 0;
    uint32_t m_sub_ticks = 0;
};

} // namespace qvr::vxd::host
