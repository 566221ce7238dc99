#pragma once
// The model clock of a simulated bus. Model time advances by a fixed cost with
// every register access and by explicit jumps (tests), and can also be made to
// follow real time (a bus inside the kernel host): it then never runs behind
// the real time elapsed since it was switched on. It gives the driver's two
// time bases: a 32-bit wrapping millisecond count and the 8254's counter 0.
//
// Not thread-safe by itself; the bus serialises every use.

#include <chrono>
#include <cstdint>

namespace qvr::sim {

enum class RealTime { Off, Follow };

class ModelClock {
public:
    // The 8254's input clock: 1,193,182 Hz (one tick is about 838 ns).
    static constexpr uint64_t kPitHz = 1'193'182;

    // Model time in nanoseconds since the clock began.
    uint64_t now_ns() const { return m_now_ns; }

    // One register access: advances by the access cost (and to real time when following it).
    void tick();
    void advance_ns(uint64_t ns) { m_now_ns += ns; }
    void advance_us(uint64_t us) { m_now_ns += us * 1000; }
    void advance_ms(uint64_t ms) { m_now_ns += ms * 1'000'000; }

    void set_access_cost_ns(uint64_t ns) { m_access_cost_ns = ns; }
    uint64_t access_cost_ns() const { return m_access_cost_ns; }
    void set_real_time(RealTime mode);

    // The millisecond count: the start value plus model milliseconds, wrapping at 32 bits.
    uint32_t milliseconds() const { return uint32_t(m_start_ms + m_now_ns / 1'000'000); }
    // Shifts the millisecond count so that it reads `ms` now (for wrap tests).
    void set_milliseconds(uint32_t ms);

    // 8254 ticks since the clock began, and counter 0 as the chip shows it:
    // counting down from the start value through 0 to 0xFFFF.
    uint64_t pit_ticks() const { return uint64_t((unsigned __int128)m_now_ns * kPitHz / 1'000'000'000u); }
    uint16_t pit_counter() const { return uint16_t(m_pit_start - pit_ticks()); }
    void set_pit_counter(uint16_t value) { m_pit_start = uint16_t(value + pit_ticks()); }

private:
    uint64_t m_now_ns = 0;
    uint64_t m_access_cost_ns = 1000;
    uint32_t m_start_ms = 0;
    uint16_t m_pit_start = 0xFFFF;
    RealTime m_real_time = RealTime::Off;
    std::chrono::steady_clock::time_point m_real_base;
    uint64_t m_model_base_ns = 0;
};

} // namespace qvr::sim
