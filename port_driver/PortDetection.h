#pragma once
// What the port can do, found out at open: the port brought to a known
// state, the probe for an ECP extended control register with the FIFO depth
// and the configuration registers, and the reset to compatibility idle.
// The registry's PortCapabilities replaces the finding; the measured FIFO
// depth stays in the DCB either way.

#include "port_driver/PortContext.h"

namespace qvr::port_driver {

// ECP_DetectPort's answer for a port without a working ECP register set.
constexpr P1284Result kNotEcpPort = -59;

// Brings a port that a previous user left in an IEEE 1284 mode, or with the
// printer stopped at event 24 of a termination, back to compatibility idle.
void FixPortAtOpen(PortContext& ctx);

// Fills the port capabilities (0x0007 for a detected ECP port, else 0x0001,
// unless the port's PortCapabilities setting replaces them), the ECP fields
// and the FIFO depth, then resets the port. Always 0.
[[nodiscard]] P1284Result DetectPortCaps(PortContext& ctx);

// 0 when the port has a working ECR, an 8-bit ECP implementation and a FIFO
// that gives back what it took (depth recorded, interrupt and DMA fields
// read from cnfgB); kNotEcpPort otherwise. Every outcome leaves ECR 0x14 and
// control 0x0C.
[[nodiscard]] P1284Result ECP_DetectPort(PortContext& ctx);

// Control 0x0C, data 0 (the ECR passes PS/2 mode to standard on an ECP
// port); current mode 2, phase 3. Always 0.
[[nodiscard]] P1284Result PortReset(PortContext& ctx);

} // namespace qvr::port_driver
