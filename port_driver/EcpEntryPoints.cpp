#include "port_driver/EcpEntryPoints.h"

// Placeholder until the hardware-ECP modes are built: every entry point
// refuses without port access.

namespace qvr::port_driver {

P1284Result ECP_Negotiate(PortContext&, uint16_t, uint8_t) { return kP1284NotImplemented; }

P1284Result ECP_READ(PortContext&, uint8_t*, int32_t, uint32_t* count) {
    if (count != nullptr)
        *count = 0;
    return kP1284NotImplemented;
}

P1284Result ECP_Write(PortContext&, const uint8_t*, int32_t, uint32_t* count) {
    if (count != nullptr)
        *count = 0;
    return kP1284NotImplemented;
}

P1284Result ECP_Terminate(PortContext&) { return kP1284NotImplemented; }

P1284Result ECP_SCA(PortContext&) { return kP1284NotImplemented; }

} // namespace qvr::port_driver
