#pragma once
// A scripted host for the simulator's tests and benchmarks: the IEEE 1284
// host side written plainly against the port registers, every wait bounded
// by model time (110 ms unless given), so a test never hangs on a printer
// that does not answer. It is test equipment, not the driver.

#include "sim/Bus.h"

#include <cstdint>
#include <vector>

namespace qvr::sim::testing {

enum class Wait { Met, TimedOut };

class HostScript {
public:
    explicit HostScript(Bus& bus, uint16_t base = 0x378) : m_bus(bus), m_base(base) {}

    uint8_t status() { return m_bus.in8(uint16_t(m_base + 1)); }
    uint8_t control() { return m_bus.in8(uint16_t(m_base + 2)) & 0x3F; }
    void control(uint8_t value) { m_bus.out8(uint16_t(m_base + 2), value); }
    void data(uint8_t value) { m_bus.out8(m_base, value); }
    uint8_t data() { return m_bus.in8(m_base); }
    uint8_t ecr() { return m_bus.in8(uint16_t(m_base + 0x402)); }
    void ecr(uint8_t value) { m_bus.out8(uint16_t(m_base + 0x402), value); }
    uint8_t fifo() { return m_bus.in8(uint16_t(m_base + 0x400)); }
    void fifo(uint8_t value) { m_bus.out8(uint16_t(m_base + 0x400), value); }

    // Polls until status & mask == value; after the limit one more poll decides.
    Wait wait(uint8_t mask, uint8_t value, uint32_t ms = 110);
    Wait wait_ecr(uint8_t mask, uint8_t value, uint32_t ms = 110);

    // Events 0 to 6 (and the link request bytes after 0x80): 0, -13 (time-out,
    // control back to 0x0C) or -14 (refused; the caller terminates).
    int negotiate(uint8_t request, const std::vector<uint8_t>& link = {}, uint8_t* status_out = nullptr);
    // Events 22 to 28: 0, -1113 (no event 24) or -1213 (no event 27).
    int terminate();

    // Nibble bytes until the printer has no more or `max` are read: 0 or -13.
    int nibble_read(std::vector<uint8_t>& out, size_t max);
    // Compatibility mode: strobe each byte while the printer is not busy; the count sent.
    size_t compat_write(const std::vector<uint8_t>& bytes, uint32_t busy_ms = 35);

    // ECP by programmed I/O. setup: events 30-31. Each returns 0 or the event it missed.
    int ecp_setup();
    int ecp_write(uint8_t byte, bool command = false);
    int ecp_to_reverse();          // events 38 to 40
    int ecp_read(uint8_t& byte);   // events 43 to 46
    int ecp_to_forward();          // events 47 to 49
    int ecp_recover();             // events 72 to 75

    Bus& bus() { return m_bus; }

private:
    Wait wait_on(uint16_t port, uint8_t mask, uint8_t value, uint32_t ms);

    Bus& m_bus;
    uint16_t m_base;
};

} // namespace qvr::sim::testing
