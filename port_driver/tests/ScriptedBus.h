#pragma once
// ScriptedBus: a port bus for the driver's timing tests. Registers are plain
// bytes, except the status register of the port under test, which a script
// answers from the model time. Time advances by a fixed step at every access
// (clock reads included), so waits are deterministic; both clocks can be
// placed anywhere, next to their wraps too. The 8254's counter 0 counts down
// at 1,193,182 Hz and is read through its latch (command 0 to 0x43).

#include "platform/vxd/PortIo.h"

#include <cstdint>
#include <functional>
#include <map>
#include <utility>
#include <vector>

namespace qvr::port_driver::testing {

class ScriptedBus : public vxd::PortIo {
public:
    using StatusScript = std::function<uint8_t(uint32_t ms)>;

    explicit ScriptedBus(uint16_t base = 0x378) : m_base(base) {}

    uint16_t base() const { return m_base; }
    void set_status_script(StatusScript script) { m_status = std::move(script); }
    void set_step_us(uint32_t us) { m_step_us = us; }
    // Places the millisecond clock at `ms` now.
    void set_ms(uint32_t ms) { m_ms_offset = ms - uint32_t(m_now_us / 1000); }
    // Places counter 0 at `counter` now.
    void set_pit_counter(uint16_t counter) { m_pit_offset = uint16_t(counter + pit_ticks()); }
    uint64_t now_us() const { return m_now_us; }
    uint32_t accesses() const { return m_accesses; }
    // Every value written to `port`, in order.
    std::vector<uint8_t> writes_to(uint16_t port) const {
        std::vector<uint8_t> values;
        for (auto& [p, v] : m_writes)
            if (p == port)
                values.push_back(v);
        return values;
    }
    uint8_t reg(uint16_t port) const {
        auto it = m_regs.find(port);
        return it == m_regs.end() ? 0 : it->second;
    }

    uint8_t in8(uint16_t port) override {
        tick();
        if (port == uint16_t(m_base + 1) && m_status)
            return m_status(ms_now());
        if (port == 0x40) {
            uint8_t byte = m_latch_high ? uint8_t(m_latch >> 8) : uint8_t(m_latch);
            m_latch_high = !m_latch_high;
            return byte;
        }
        return reg(port);
    }
    void out8(uint16_t port, uint8_t value) override {
        tick();
        if (port == 0x43 && value == 0x00) {
            m_latch = uint16_t(m_pit_offset - pit_ticks());
            m_latch_high = false;
            return;
        }
        m_regs[port] = value;
        m_writes.emplace_back(port, value);
    }
    uint16_t bios_word(uint32_t address) override { return address == 0x408 ? m_base : 0; }
    uint32_t milliseconds() override {
        tick();
        return ms_now();
    }

private:
    void tick() {
        m_now_us += m_step_us;
        ++m_accesses;
    }
    uint32_t ms_now() const { return uint32_t(m_now_us / 1000) + m_ms_offset; }
    uint16_t pit_ticks() const { return uint16_t(m_now_us * 1193182 / 1000000); }

    uint16_t m_base;
    StatusScript m_status;
    std::map<uint16_t, uint8_t> m_regs;
    std::vector<std::pair<uint16_t, uint8_t>> m_writes;
    uint64_t m_now_us = 0;
    uint32_t m_step_us = 10;
    uint32_t m_accesses = 0;
    uint32_t m_ms_offset = 0;
    uint16_t m_pit_offset = 0;
    uint16_t m_latch = 0;
    bool m_latch_high = false;
};

} // namespace qvr::port_driver::testing
