/*
 * Passes register access to the backend under one lock and answers ports 0x40 to 0x43 itself when
 * the timer is emulated. A latch write in out8 stores the value of counter_now, and in8 hands it
 * out a byte at a time. Without a new latch, further reads of 0x40 repeat the old value.
 */
#include "platform/vxd/host/HostBus.h"

namespace qvr::vxd::host {
namespace {

constexpr uint64_t kTimerHz = 1193182;
constexpr uint32_t kTicksPerMs = kTimerHz / 1000;
constexpr uint32_t kSubTickStep = 4;

} // namespace

HostBus::HostBus(std::unique_ptr<PortIo> backend, TimerPorts timer) : m_backend(std::move(backend)), m_timer(timer) {}

// Runs with the lock held. Elapsed ticks are subtracted from 0x10000 to count down: 1 ms with no
// sub-ticks is 1193 ticks and gives 64343.
uint16_t HostBus::counter_now() {
    const uint32_t ms = m_backend->milliseconds();
    if (ms != m_last_ms) {
        m_last_ms = ms;
        m_sub_ticks = 0;
    } else if (m_sub_ticks + kSubTickStep < kTicksPerMs) {
        // Stops at 1192, below the 1193 or more ticks the next millisecond adds, so the count
        // cannot step back then.
        m_sub_ticks += kSubTickStep;
    }
    const uint64_t ticks = uint64_t(ms) * kTimerHz / 1000 + m_sub_ticks;
    return uint16_t(0x10000 - (ticks & 0xFFFF));
}

uint8_t HostBus::in8(uint16_t port) {
    std::lock_guard lock(m_mutex);
    if (!is_timer(port))
        return m_backend->in8(port);
    if (port != 0x40)
        return 0xFF;
    const bool high = m_high_next;
    m_high_next = !m_high_next;
    return high ? uint8_t(m_latched >> 8) : uint8_t(m_latched);
}

void HostBus::out8(uint16_t port, uint8_t value) {
    std::lock_guard lock(m_mutex);
    if (!is_timer(port))
        return m_backend->out8(port, value);
    // Counter 0 latch command; the low byte reads first.
    if (port == 0x43 && (value & 0xF0) == 0x00) {
        m_latched = counter_now();
        m_high_next = false;
    }
}

void HostBus::in_block(uint16_t port, uint8_t* buffer, size_t count) {
    std::lock_guard lock(m_mutex);
    // The lock is recursive, so a base version that calls in8 does not block on it.
    if (is_timer(port))
        return PortIo::in_block(port, buffer, count);
    m_backend->in_block(port, buffer, count);
}

void HostBus::out_block(uint16_t port, const uint8_t* data, size_t count) {
    std::lock_guard lock(m_mutex);
    if (is_timer(port))
        return PortIo::out_block(port, data, count);
    m_backend->out_block(port, data, count);
}

uint16_t HostBus::bios_word(uint32_t address) {
    std::lock_guard lock(m_mutex);
    return m_backend->bios_word(address);
}

uint32_t HostBus::milliseconds() {
    std::lock_guard lock(m_mutex);
    return m_backend->milliseconds();
}

} // namespace qvr::vxd::host
