#pragma once
// Driver: the driver-wide state of one load of QVRPORTK — its reach into the
// machine, the byte counters, the port table, the client count and the
// settings that hold for every port. Created at dynamic initialisation (or
// at the first message of a driver that was loaded without one) and
// destroyed at dynamic exit, so every load starts afresh.
//
// No lock: the kernel host delivers one call at a time per port, and the
// calls for one port are serialised by the port link library's callers.

#include "port_driver/DriverIo.h"
#include "port_driver/PerfRegistration.h"
#include "port_driver/PortContext.h"
#include "port_driver/PortTable.h"
#include "port_driver/TransferStatistics.h"

#include <cstdint>

namespace qvr::port_driver {

class Driver {
public:
    explicit Driver(vxd::VxdServices& services) : m_io(services) {}
    Driver(const Driver&) = delete;
    Driver& operator=(const Driver&) = delete;

    vxd::VxdServices& services() { return m_io.services(); }
    DriverIo& io() { return m_io; }
    TransferStatistics& stats() { return m_stats; }
    PortTable& ports() { return m_ports; }
    PerfRegistration& perf() { return m_perf; }

    PortContext context(DCB& dcb) { return PortContext{dcb, m_io, m_stats}; }

    // Driver-wide MapErrorCodes: 1 from load until the first open reads it.
    uint16_t map_error_codes() const { return m_map_error_codes; }
    void set_map_error_codes(uint16_t value) { m_map_error_codes = value; }

    // Open Win32 handles on the driver.
    int32_t client_count() const { return m_client_count; }
    void add_client() { ++m_client_count; }
    // Answers the count left.
    int32_t remove_client() { return --m_client_count; }

private:
    DriverIo m_io;
    TransferStatistics m_stats;
    PortTable m_ports;
    PerfRegistration m_perf;
    uint16_t m_map_error_codes = 1;
    int32_t m_client_count = 0;
};

} // namespace qvr::port_driver
