#pragma once
// The driver's registration with the system-monitor statistics service: one
// server ("VH 1284 Protocol") and its five byte counters. Best effort: a
// missing service, a refused server or a refused statistic leaves the driver
// fully working, only without (some of) the counters.

#include "port_driver/TransferStatistics.h"
#include "platform/vxd/VxdServices.h"

#include <array>
#include <cstdint>

namespace qvr::port_driver {

constexpr uint32_t kPerfStatCount = 5;

class PerfRegistration {
public:
    PerfRegistration() = default;
    PerfRegistration(const PerfRegistration&) = delete;
    PerfRegistration& operator=(const PerfRegistration&) = delete;

    // Registers the server and the counters of `stats`, setting each
    // counter to 0 just before it is added. Does nothing when the service
    // is absent (version 0) or refuses the server.
    void register_with(vxd::VxdServices& services, TransferStatistics& stats);
    // Removes the statistics that were added, in order, then the server.
    void deregister(vxd::VxdServices& services);

    uint32_t server() const { return m_server; }
    const std::array<uint32_t, kPerfStatCount>& stat_handles() const { return m_stats; }

private:
    uint32_t m_server = 0;
    std::array<uint32_t, kPerfStatCount> m_stats{};
};

} // namespace qvr::port_driver
