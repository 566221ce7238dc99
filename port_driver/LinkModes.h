#pragma once
// The link operations on an open port: reads and writes in the selected
// modes with lazy renegotiation, the device ID, the ECP channel address and
// ping, on top of the mode's negotiation and termination.
//
// Lazy renegotiation: a read or write compares the mode the caller selected
// for its direction with the mode the link is in; only when they differ is
// the current mode terminated and the selected one negotiated. Every
// termination and every failed negotiation leaves compatibility mode
// (current mode 2, phase 3), so the next transfer negotiates again.

#include "port_driver/PortContext.h"

#include <cstdint>

namespace qvr::port_driver {

// Negotiates `mode`: 0 for the modes that are not negotiated (1 to 3),
// -71 for 0 and 12 and above, -70 for the modes not implemented, else the
// mode's own negotiation (nibble: current mode 4, phase 6).
[[nodiscard]] P1284Result P1284_NegotiateMode(PortContext& ctx, uint16_t mode);

// Terminates the current mode; the link is in compatibility mode afterwards
// whatever the result (0, -64, -56, -69, -70, -1113, -1213 or the mode's
// own termination result).
[[nodiscard]] P1284Result P1284_TerminateMode(PortContext& ctx);

// Code 4 and code 5: *count (set to 0 first) is the bytes moved.
[[nodiscard]] P1284Result P1284_Read(PortContext& ctx, uint8_t* buffer, int32_t length, uint32_t* count);
[[nodiscard]] P1284Result P1284_Write(PortContext& ctx, const uint8_t* data, int32_t length, uint32_t* count);

// Code 6: the raw device ID of the open port, by the selected input mode;
// 0x8000 for a negative size. Leaves compatibility mode in every case.
[[nodiscard]] P1284Result P1284_DeviceID(PortContext& ctx, uint8_t* buffer, int32_t size, uint32_t* count);

// Code 10: stores the channel (0 to 0x7F) as pending and sends it in the
// selected output mode; 0x8000 for a printer without ECP or a channel above
// 0x7F, with no port access.
[[nodiscard]] P1284Result P1284_SetECPChanAddr(PortContext& ctx, uint8_t channel);

// Code 11: re-establishes the current mode.
[[nodiscard]] P1284Result P1284_Ping(PortContext& ctx);

} // namespace qvr::port_driver
