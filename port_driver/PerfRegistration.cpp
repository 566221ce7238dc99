/*
 * Publishes the transfer byte counters to the system monitor and withdraws them again. A constant
 * table pairs the texts of a statistic with a member pointer to its counter, and registration
 * walks it to build the service's records. The handles it stores are all that deregister works
 * from, with 0 standing for nothing registered.
 */
#include "port_driver/PerfRegistration.h"

namespace qvr::port_driver {

namespace {

constexpr uint32_t kPerfFlags = 2;

struct StatDescription {
    const char* name;
    const char* node_name;
    const char* description;
    volatile uint32_t TransferStatistics::*counter;
};

// A row's position is also its index in m_stats. If kPerfStatCount grows without a new row, the
// missing entry is zero-filled and register_with would go through a null member pointer.
constexpr StatDescription kStats[kPerfStatCount] = {
    {"Tamber forward bytes/sec", "TamberFwdBsec", "Host to Peripheral bytes per second in tamber.",
     &TransferStatistics::tamber_forward},
    {"ECP forward bytes/sec", "ECPFwdBsec", "Host to Peripheral bytes per second in ECP.",
     &TransferStatistics::ecp_forward},
    {"Nibble reverse bytes/sec", "NibbleRevBsec", "Pheripheral to Host bytes per second in nibble.",
     &TransferStatistics::nibble_reverse},
    {"Tamber reverse bytes/sec", "TamberRevBsec", "Pheripheral to Host bytes per second in tamber.",
     &TransferStatistics::tamber_reverse},
    {"ECP reverse bytes/sec", "ECPRevBsec", "Pheripheral to Host bytes per second in ECP.",
     &TransferStatistics::ecp_reverse},
};

} // namespace

void PerfRegistration::register_with(vxd::VxdServices& services, TransferStatistics& stats) {
    if (services.perf_get_version() == 0)
        return;
    vxd::PerfServerRecord server{0, kPerfFlags, "VH 1284 Protocol", "1284"};
    m_server = services.perf_server_register(server);
    if (m_server == 0)
        return;
    for (uint32_t i = 0; i < kPerfStatCount; ++i) {
        // The record carries this counter's address, not its value, so the TransferStatistics
        // object has to stay in place until deregister.
        volatile uint32_t* counter = &(stats.*kStats[i].counter);
        *counter = 0;
        vxd::PerfStatRecord stat{0, kPerfFlags, kStats[i].name, kStats[i].node_name, nullptr, kStats[i].description,
                                 counter};
        m_stats[i] = services.perf_add_stat(m_server, stat);
    }
}

void PerfRegistration::deregister(vxd::VxdServices& services) {
    if (m_server == 0)
        return;
    for (uint32_t& stat : m_stats) {
        if (stat != 0)
            services.perf_remove_stat(stat);
        stat = 0;
    }
    services.perf_server_deregister(m_server);
    // With the handle cleared, a second deregister returns at once.
    m_server = 0;
}

} // namespace qvr::port_driver
