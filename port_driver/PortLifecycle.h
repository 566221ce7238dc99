#pragma once
// Opening and closing ports: claiming the port from the system's
// communications driver, detecting what port and printer can do, and the
// device ID of a port that is not open. Also the result mapping of code 1,
// which depends on a setting read at open.

#include "port_driver/Driver.h"

#include <cstdint>

namespace qvr::port_driver {

// Code 1: kP1284IoError for a negative value while MapErrorCodes is not 0,
// otherwise the value itself.
[[nodiscard]] P1284Result P1284_MapError(Driver& driver, int32_t value);

// Code 2: opens "LPT1" to "LPT3" (any case, optionally with a colon) and
// stores its handle. Results: 0; -1 for a bad name, a port the BIOS does not
// list, a port the system refuses or whose time-outs cannot be read; -2 for
// a port already open (in this driver or claimed by someone else); -4 when
// there is no memory for the context. A failed open leaves nothing behind.
[[nodiscard]] P1284Result P1284_Open(Driver& driver, uint32_t* handle, const char* name);

// Code 3: terminates the current mode, releases the port and its context
// (the handle is dead afterwards) and answers the termination's result.
[[nodiscard]] P1284Result P1284_Close(Driver& driver, DCB& ctx);

// Code 7: the raw device ID of a port that is not open, through a temporary
// context; -2 for a port that is open (code 6 serves it). *count is set
// only when the read succeeded.
[[nodiscard]] P1284Result P1284_OpenDeviceID(Driver& driver, const char* name, uint8_t* buffer, int32_t size,
                                             uint32_t* count);

} // namespace qvr::port_driver
