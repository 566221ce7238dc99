/*
 * Keeps one growing nanosecond count from which the other readings derive; following real time can
 * lift it but does not pull it back.
 */
#include "sim/ModelClock.h"

namespace qvr::sim {

void ModelClock::tick() {
    m_now_ns += m_access_cost_ns;
    if (m_real_time == RealTime::Follow) {
        auto real = uint64_t(
            std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - m_real_base).count());
        if (m_model_base_ns + real > m_now_ns)
            m_now_ns = m_model_base_ns + real;
    }
}

void ModelClock::set_real_time(RealTime mode) {
    m_real_time = mode;
    m_real_base = std::chrono::steady_clock::now();
    m_model_base_ns = m_now_ns;
}

// After 5 ms of model time, asking for 2 stores 0xFFFFFFFD, and the sum wraps back to 2.
void ModelClock::set_milliseconds(uint32_t ms) { m_start_ms = uint32_t(ms - uint32_t(m_now_ns / 1'000'000)); }

} // namespace qvr::sim
