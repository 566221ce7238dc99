#pragma once
// Which modes a caller may select for reads and for writes on a port, given
// what the port and the printer can do. Selecting only changes the port's
// selection; the next transfer negotiates the mode.

#include "port_driver/Dcb.h"
#include "port_driver/P1284Types.h"

#include <cstdint>

namespace qvr::port_driver {

// The acceptance rules of the two directions: true when a port with these
// capabilities and a printer with these may use the mode. Mode 0 (default)
// is not a mode of its own and is never accepted here.
bool input_mode_accepted(uint16_t mode, uint16_t port_caps, uint16_t device_caps);
bool output_mode_accepted(uint16_t mode, uint16_t port_caps, uint16_t device_caps);

// Code 8 and code 9. Mode 0 selects the port's default mode of that
// direction and answers 0; an accepted mode is selected and answers 0; any
// other answers kP1284BadArgument and leaves the selection as it was. No
// port access.
[[nodiscard]] P1284Result P1284_SetInputMode(DCB& ctx, uint16_t mode);
[[nodiscard]] P1284Result P1284_SetOutputMode(DCB& ctx, uint16_t mode);

} // namespace qvr::port_driver
