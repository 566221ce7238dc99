#pragma once
#include <cstdint>

namespace qvr::port_driver {

constexpr uint16_t kNoPortIndex = 0xFFFF;

// "LPT1" to "LPT3" in any case, optionally followed by one colon, give 0 to
// 2; anything else (COM ports included) gives kNoPortIndex. Reads no further
// than the first character that does not fit, so an unterminated or
// over-long name from user mode is never overrun beyond 6 characters.
uint16_t PortIndexFromName(const char* name);

} // namespace qvr::port_driver
