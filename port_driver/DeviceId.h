#pragma once
// The printer's IEEE 1284 device ID, read in nibble mode: a 16-bit
// big-endian length that counts its own two bytes, then the text, returned
// raw, exactly as the printer sends it.

#include "port_driver/PortContext.h"

#include <cstdint>

namespace qvr::port_driver {

// How long the read waits for the printer to have more data, whatever
// EnableTimeouts says.
constexpr uint32_t kDeviceIdPauseLimitMs = 10000;

// Reads the device ID into `buffer`; *count is the buffer size on the way in
// (nothing is read for a size of 0 or less) and the bytes stored on the way
// out. Reads no more than the size, nor more than the length field asks for.
// Results:
//   0      the whole ID, or as much as fits; the link terminated.
//   0x200  the printer stopped sending for 10 s, or the termination timed
//          out; *count holds the bytes stored so far.
//   0x400  the device-ID negotiation was refused or timed out; nothing read.
// The link is in compatibility mode (current mode 2, phase 3) afterwards.
// Device-ID bytes are not counted in the nibble statistic.
[[nodiscard]] P1284Result P1284_ReadDeviceID(PortContext& ctx, uint8_t* buffer, int32_t* count);

} // namespace qvr::port_driver
