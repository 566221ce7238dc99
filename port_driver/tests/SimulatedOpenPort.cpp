/*
 * Builds the state of an open LPT1 by hand: it fills the DCB from the configured chip and fixed
 * defaults, then resets the port so that the registers match it.
 */
#include "port_driver/tests/SimulatedOpenPort.h"

#include "port_driver/PortDetection.h"
#include "port_driver/Settings.h"

namespace qvr::port_driver::testing {

// Members are built in declaration order, so the driver and the zeroed DCB exist before the
// context that refers to them.
SimulatedOpenPort::SimulatedOpenPort(const sim::PortConfig& config) : m_port(config), m_ctx(m_port.driver.context(m_dcb)) {
    m_dcb.port_base = config.chip.base;
    m_dcb.port_index = 0;
    // Capabilities add up: an ECP chip is also bidirectional and standard.
    switch (config.chip.kind) {
    case sim::ChipKind::Ecp:
        m_dcb.port_caps = P1284_PORT_STANDARD | P1284_PORT_BIDIRECTIONAL | P1284_PORT_ECP;
        break;
    case sim::ChipKind::Ps2:
        m_dcb.port_caps = P1284_PORT_STANDARD | P1284_PORT_BIDIRECTIONAL;
        break;
    default:
        m_dcb.port_caps = P1284_PORT_STANDARD;
        break;
    }
    // Set whatever requests the configured printer accepts.
    m_dcb.device_caps = P1284_DEVICE_NIBBLE | P1284_DEVICE_ECP;
    m_dcb.current_mode = P1284_MODE_COMPATIBILITY;
    m_dcb.phase = P1284_PHASE_FORWARD_IDLE;
    m_dcb.channel_pending = 1;
    m_dcb.ecp_dma_width = 1;
    m_dcb.ecp_implementation = 1;
    m_dcb.output_timeout = kDefaultTimeoutMs;
    m_dcb.input_timeout = kDefaultTimeoutMs;
    // The port's known state after open: compatibility idle, standard mode.
    (void)PortReset(m_ctx); // it answers kP1284Ok whatever the port
}

} // namespace qvr::port_driver::testing
