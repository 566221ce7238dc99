/*
 * Checks the lookup from a mode number to its negotiation record, and that numbers past the table
 * give null.
 */
#include "port_driver/ModeRecord.h"
#include "port_driver/P1284Types.h"

#include <gtest/gtest.h>

namespace qvr::port_driver {
namespace {

TEST(GetModeRecord, GivesEachModesRequestAndOnlyModeElevenLinkBytes) {
    // Indexed by mode number. Modes 6, 8 and 10 differ but share request 0x10; mode 11 sends 0x80
    // and then names 0x10 in its link byte.
    const uint8_t requests[kP1284ModeCount] = {0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x01,
                                               0x10, 0x30, 0x10, 0x40, 0x10, 0x80};
    for (uint16_t mode = 0; mode < kP1284ModeCount; ++mode) {
        const ModeRecord* record = GetModeRecord(mode);
        ASSERT_NE(record, nullptr) << mode;
        EXPECT_EQ(record->request, requests[mode]) << mode;
        EXPECT_EQ(record->link_count, mode == 11 ? 1 : 0) << mode;
    }
    EXPECT_EQ(GetModeRecord(11)->link_bytes[0], 0x10);
    EXPECT_EQ(GetModeRecord(12), nullptr);
    EXPECT_EQ(GetModeRecord(0xFFFF), nullptr);
}

} // namespace
} // namespace qvr::port_driver
