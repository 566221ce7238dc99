#pragma once
// SimulatedOpenPort: LPT1 of a simulated machine as the driver's link
// routines see it after an open and before any negotiation, without running
// the open: a SimulatedDriver (bus, services, driver-wide state) and a DCB
// filled as a port open leaves it (compatibility mode, forward idle, channel
// pending, 330 ms time-outs, the chip's capabilities), so a test drives the
// primitives (negotiation, transfers, phase routines) on their own. Tests of
// the open itself and of the link operations use SimulatedDriver.
//
// The sim's higher layer is its byte link: forward bytes per channel are
// kept there, and reverse bytes queued on it are what the printer sends.

#include "port_driver/PortContext.h"
#include "port_driver/tests/SimulatedDriver.h"

#include <string>

namespace qvr::port_driver::testing {

class SimulatedOpenPort {
public:
    explicit SimulatedOpenPort(const sim::PortConfig& config = sim::PortConfig{});
    SimulatedOpenPort(const SimulatedOpenPort&) = delete;
    SimulatedOpenPort& operator=(const SimulatedOpenPort&) = delete;

    sim::Bus& bus() { return m_port.bus; }
    sim::EventLog& log() { return m_port.bus.log(); }
    sim::Printer& printer() { return *m_port.bus.printer(0); }
    sim::ByteLink& link() { return *m_port.bus.byte_link(0); }
    TestServices& services() { return m_port.services; }
    DriverIo& io() { return m_port.driver.io(); }
    TransferStatistics& stats() { return m_port.driver.stats(); }
    DCB& dcb() { return m_dcb; }
    PortContext& ctx() { return m_ctx; }

    // Control bits 0 to 5 and the status register, as the port shows them now.
    uint8_t control() { return uint8_t(bus().in8(uint16_t(m_dcb.port_base + 2)) & 0x3F); }
    uint8_t status() { return bus().in8(uint16_t(m_dcb.port_base + 1)); }
    // The event log, one line per event, for failure messages.
    std::string dump() { return log().dump(); }

private:
    SimulatedDriver m_port;
    DCB m_dcb{};
    PortContext m_ctx;
};

} // namespace qvr::port_driver::testing
