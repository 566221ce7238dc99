#pragma once
// IEEE 1284 negotiation (events 0 to 6, and the extensibility-link request
// bytes) and termination back to compatibility mode (events 22 to 28). Both
// are hand-timed: each wait gives up after 110 ms (see DriverIo), whatever
// EnableTimeouts says.

#include "port_driver/DriverIo.h"
#include "port_driver/P1284Types.h"

#include <cstdint>

namespace qvr::port_driver {

// Negotiates `request` on the port at `base`. For the extensibility-link
// request 0x80 the `link_count` bytes at `link_bytes` follow, one cycle each.
// Results:
//   0    accepted; *status holds the status byte taken (bit 4 inverted for
//        the nibble request 0x00). For 0x00 with no data ready the control
//        register is left at 0x06 (reverse idle), otherwise at 0x04.
//   -14  refused; *status holds the refusing status, control stays 0x04 and
//        the caller terminates.
//   -13  a handshake wait ran out; control 0x0C, *status 0.
//   -60  0x80 without link bytes; no port access, *status 0.
[[nodiscard]] P1284Result P1284_Negotiate(DriverIo& io, uint16_t base, uint8_t request, uint16_t link_count,
                                          const uint8_t* link_bytes, uint8_t* status);

// Terminates the active IEEE 1284 mode: 0, or -1113 (no event 24) or -1213
// (no event 27), each with control 0x0C. Changes no DCB field: the caller
// records compatibility mode.
[[nodiscard]] P1284Result P1284_Terminate(DriverIo& io, uint16_t base);
// P1284_Terminate on a path that goes on whatever it answers (a refused
// negotiation, an abort, leaving a mode that is failing already).
void P1284_TerminateAllowFailure(DriverIo& io, uint16_t base);

} // namespace qvr::port_driver
