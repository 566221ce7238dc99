#pragma once
// The link operations' entry points into the hardware-ECP modes 6, 10 and
// 11 (the port's FIFO). Until those modes are built, every entry point
// answers kP1284NotImplemented and touches no register, so a negotiation of
// an ECP mode fails cleanly, the link stays in compatibility mode, and a
// caller can select one of the modes that are built (Tamber 8, nibble 4,
// compatibility 2) on the same port.

#include "port_driver/PortContext.h"

#include <cstdint>

namespace qvr::port_driver {

// Negotiates mode 6, 10 or 11 with its request byte and runs the ECP setup.
P1284Result ECP_Negotiate(PortContext& ctx, uint16_t mode, uint8_t request);
P1284Result ECP_READ(PortContext& ctx, uint8_t* buffer, int32_t length, uint32_t* count);
P1284Result ECP_Write(PortContext& ctx, const uint8_t* data, int32_t length, uint32_t* count);
// Back to compatibility mode; the caller records current mode 2, phase 3.
P1284Result ECP_Terminate(PortContext& ctx);
// Sends the stored channel address.
P1284Result ECP_SCA(PortContext& ctx);

} // namespace qvr::port_driver
