#pragma once
// The default input and output modes of a port, chosen at open from what the
// port and the printer can do, and the registry's requests that may replace
// them.

#include "port_driver/P1284Types.h"

#include <cstdint>

namespace qvr::port_driver {

struct DefaultModes {
    uint16_t input;
    uint16_t output;
};

// The modes chosen for these capabilities, before the registry has a say.
// A printer that cannot do nibble mode never gets nibble as its input mode.
DefaultModes automatic_default_modes(uint16_t port_caps, uint16_t device_caps);

// The registry's requested modes (0 = automatic) applied to the automatic
// choice. A request is taken only where its rule allows it; an input mode
// the printer and port cannot do is never taken.
DefaultModes apply_requested_modes(DefaultModes automatic, uint16_t requested_input, uint16_t requested_output,
                                   uint16_t port_caps, uint16_t device_caps);

} // namespace qvr::port_driver
