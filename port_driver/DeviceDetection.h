#pragma once
// What the printer can do, found out at open by trying the IEEE 1284 modes
// that matter on it, and the default modes chosen from both capabilities.

#include "port_driver/PortContext.h"

namespace qvr::port_driver {

// Fills the device capabilities: the port's DeviceCapabilities setting when
// not 0 (nothing is probed then), otherwise one bit per mode the printer
// accepts of nibble (0x0001), ECP (0x0004) and ECP through the
// extensibility link (0x0200), tried in that order 1 ms apart. Always 0.
[[nodiscard]] P1284Result DetectDeviceCaps(PortContext& ctx);

// Negotiates `mode` (with the ECP setup phase for the ECP request) and
// terminates again. 0 when the printer accepted; the link is left in
// compatibility mode (current mode 2, phase 3) whatever happened.
[[nodiscard]] P1284Result ProbeMode(PortContext& ctx, uint16_t mode);

// Fills the default input and output modes from the capabilities and the
// port's DefaultInputMode and DefaultOutputMode settings. Always 0.
[[nodiscard]] P1284Result ChooseDefaultModes(PortContext& ctx, uint16_t port_caps, uint16_t device_caps);

} // namespace qvr::port_driver
