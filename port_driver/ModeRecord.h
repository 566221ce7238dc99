#pragma once
// The negotiation record of each link mode: the IEEE 1284 extensibility
// request byte (0xFF: the mode is not negotiated) and, for the request
// through the extensibility link, its link request bytes.

#include <cstdint>

namespace qvr::port_driver {

constexpr uint8_t kNotNegotiated = 0xFF;
constexpr uint8_t kRequestNibble = 0x00;
constexpr uint8_t kRequestNibbleDeviceId = 0x04;
constexpr uint8_t kRequestEcp = 0x10;
constexpr uint8_t kRequestExtensibilityLink = 0x80;

struct ModeRecord {
    uint8_t request;
    uint8_t zero;
    uint16_t link_count;
    uint8_t link_bytes[2];
};
static_assert(sizeof(ModeRecord) == 6);

// The record of `mode`, or nullptr for 12 and above.
const ModeRecord* GetModeRecord(uint16_t mode);

} // namespace qvr::port_driver
