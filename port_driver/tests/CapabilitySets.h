#pragma once
// Short names for the port and printer capability sets the tests use.

#include "port_driver/P1284Types.h"

namespace qvr::port_driver::testing {

constexpr uint16_t kStd = P1284_PORT_STANDARD;
constexpr uint16_t kBidi = P1284_PORT_STANDARD | P1284_PORT_BIDIRECTIONAL;
constexpr uint16_t kEcpPort = P1284_PORT_STANDARD | P1284_PORT_BIDIRECTIONAL | P1284_PORT_ECP;

constexpr uint16_t kNib = P1284_DEVICE_NIBBLE;
constexpr uint16_t kEcpOnly = P1284_DEVICE_ECP;
constexpr uint16_t kEcp = P1284_DEVICE_NIBBLE | P1284_DEVICE_ECP;
constexpr uint16_t kXlink = P1284_DEVICE_NIBBLE | P1284_DEVICE_ECP_XLINK;
constexpr uint16_t kAll = P1284_DEVICE_NIBBLE | P1284_DEVICE_ECP | P1284_DEVICE_ECP_XLINK;

} // namespace qvr::port_driver::testing
