#pragma once
// PortContext: what a link routine works on — the port's DCB, the driver's
// reach into the machine and the driver-wide byte counters. A cheap view,
// made per call; the DCB and the driver object own the state.

#include "port_driver/Dcb.h"
#include "port_driver/DriverIo.h"
#include "port_driver/Registers.h"
#include "port_driver/TransferStatistics.h"

namespace qvr::port_driver {

struct PortContext {
    DCB& dcb;
    DriverIo& io;
    TransferStatistics& stats;

    uint16_t base() const { return dcb.port_base; }
    uint16_t status_port() const { return uint16_t(dcb.port_base + kStatusOffset); }
    bool is_ecp_port() const { return (dcb.port_caps & P1284_PORT_ECP) != 0; }

    uint8_t data() { return io.PortIn8(dcb.port_base); }
    void set_data(uint8_t value) { io.PortOut8(dcb.port_base, value); }
    uint8_t status() { return io.PortIn8(status_port()); }
    uint8_t control() { return io.PortIn8(uint16_t(dcb.port_base + kControlOffset)); }
    void set_control(uint8_t value) { io.PortOut8(uint16_t(dcb.port_base + kControlOffset), value); }
    uint8_t ecr() { return io.PortIn8(uint16_t(dcb.port_base + kEcrOffset)); }
    // Writes the extended control register and records its mode field.
    void set_ecr(uint8_t value) {
        io.PortOut8(uint16_t(dcb.port_base + kEcrOffset), value);
        dcb.ecr_mode = uint16_t(value >> 5);
    }

    // Where the link stands after a termination, an abort or a failed negotiation.
    void enter_compatibility() {
        dcb.current_mode = P1284_MODE_COMPATIBILITY;
        dcb.phase = P1284_PHASE_FORWARD_IDLE;
    }
};

} // namespace qvr::port_driver
