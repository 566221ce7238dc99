#include "port_driver/ModeRecord.h"

#include "port_driver/P1284Types.h"

namespace qvr::port_driver {

namespace {

constexpr ModeRecord kModeRecords[kP1284ModeCount] = {
    {kNotNegotiated, 0, 0, {0, 0}},                      // 0 default
    {kNotNegotiated, 0, 0, {0, 0}},                      // 1 null
    {kNotNegotiated, 0, 0, {0, 0}},                      // 2 compatibility
    {kNotNegotiated, 0, 0, {0, 0}},                      // 3
    {kRequestNibble, 0, 0, {0, 0}},                      // 4 nibble
    {0x01, 0, 0, {0, 0}},                                // 5 byte
    {kRequestEcp, 0, 0, {0, 0}},                         // 6 ECP
    {0x30, 0, 0, {0, 0}},                                // 7 ECP with run-length encoding
    {kRequestEcp, 0, 0, {0, 0}},                         // 8 Tamber
    {0x40, 0, 0, {0, 0}},                                // 9 EPP
    {kRequestEcp, 0, 0, {0, 0}},                         // 10 ECP, programmed reverse
    {kRequestExtensibilityLink, 0, 1, {kRequestEcp, 0}}, // 11 ECP through the extensibility link
};

} // namespace

const ModeRecord* GetModeRecord(uint16_t mode) {
    return mode < kP1284ModeCount ? &kModeRecords[mode] : nullptr;
}

} // namespace qvr::port_driver
