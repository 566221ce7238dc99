#pragma once
// Mode 2: the compatibility-mode write, handed to the system's
// communications driver (VCOMM), which runs the strobe/busy/acknowledge
// handshake under the port's write time-out (200 ms total, set at open).

#include "port_driver/PortContext.h"

#include <cstdint>

namespace qvr::port_driver {

// Writes `length` bytes through the port's VCOMM handle after waiting up to
// 35 ms for the printer to stop being busy. *count is what VCOMM reports
// written. Results: 0; the printer's error bits (MapStatusToCommError) for a
// length of 0 or a printer still busy; VCOMM's error flags when it wrote
// nothing; 0x8000 for no count address, a null buffer or a negative length.
[[nodiscard]] P1284Result LPT_Write(PortContext* ctx, const uint8_t* data, int32_t length, uint32_t* count);

// The printer's status lines as communications error bits, from one read of
// `status_port`: 0x400 nFault low, 0x800 Select low, 0x1000 PError high;
// 0x200 when none of those holds and the printer is busy; otherwise 0.
uint32_t MapStatusToCommError(DriverIo& io, uint16_t status_port);

} // namespace qvr::port_driver
