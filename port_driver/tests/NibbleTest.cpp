/*
 * Drives NIBBLE_ReadBlock against a simulated printer. A test queues reverse bytes on the link,
 * negotiates a mode, reads, and then checks the result and count together with the control lines,
 * the DCB and the statistics. enter_nibble has to run before a read that is meant to succeed,
 * because it brings both the printer and the DCB into nibble mode. The printer's echo is off, so
 * the reverse bytes are just those a test queues.
 */
#include "port_driver/Nibble.h"
#include "port_driver/ModeRecord.h"
#include "port_driver/Negotiation.h"
#include "port_driver/tests/SimulatedOpenPort.h"

#include <gtest/gtest.h>

#include <numeric>

namespace qvr::port_driver {
namespace {

using testing::SimulatedOpenPort;

// Consecutive values make a lost, repeated or swapped byte show up in a comparison: first 0x30 and
// count 5 give 0x30 to 0x34.
std::vector<uint8_t> bytes_from(uint8_t first, size_t count) {
    std::vector<uint8_t> bytes(count);
    std::iota(bytes.begin(), bytes.end(), first);
    return bytes;
}

sim::PortConfig quiet_printer() {
    sim::PortConfig config;
    // The printer is dereferenced unchecked, which relies on a default PortConfig having one.
    config.printer->echo = false;
    return config;
}

// Negotiates nibble mode as a mode-4 read would, with `queued` bytes the
// printer has to send.
void enter_nibble(SimulatedOpenPort& port, const std::vector<uint8_t>& queued) {
    // Queued before negotiating, so the printer already has its data when nibble mode is entered.
    port.link().queue_reverse(queued);
    uint8_t status = 0;
    // A failed assertion returns from this helper alone; the calling test runs on, with the DCB
    // still in compatibility mode.
    ASSERT_EQ(P1284_Negotiate(port.io(), port.dcb().port_base, kRequestNibble, 0, nullptr, &status),
              kP1284Ok);
    // The negotiation gets the I/O object and the port base but not the DCB, so mode and phase are
    // recorded by hand.
    port.dcb().current_mode = P1284_MODE_NIBBLE;
    port.dcb().phase = P1284_PHASE_REVERSE_IDLE;
}

// Each row: what the printer has, how much is asked, what comes back and
// where HostBusy is left (control 0x06: reverse idle; 0x04: data still
// available).
TEST(NibbleReadBlock, ReadsWhatThePrinterHasAndLeavesHostBusyToMatch) {
    struct Case {
        const char* what;
        size_t queued;
        int32_t length;
        uint32_t count;
        uint8_t control;
    };
    // The length is cut to 16 bits: 65,536 is 0x10000 and leaves 0, while 65,538 is 0x10002 and
    // leaves 2. In both rows the printer keeps unread bytes, hence 0x04.
    const Case cases[] = {
        {"nothing to read in reverse idle", 0, 16, 0, 0x06},
        {"the printer ends early", 5, 100, 5, 0x06},
        {"exactly what the printer has", 8, 8, 8, 0x06},
        {"the count runs out first", 10, 4, 4, 0x04},
        {"a length of 65,536 reads nothing", 3, 65536, 0, 0x04},
        {"only the low 16 bits of the length count", 10, 65536 + 2, 2, 0x04},
    };
    for (const Case& c : cases) {
        SimulatedOpenPort port(quiet_printer());
        const std::vector<uint8_t> queued = bytes_from(0x30, c.queued);
        enter_nibble(port, queued);
        // One guard byte beyond the requested length. The queued values end at 0x39 at the latest,
        // so 0xEE cannot have come from the printer.
        std::vector<uint8_t> buffer(size_t(c.length) + 1, 0xEE);
        // No row expects 99, so a matching count was written by the read.
        uint32_t count = 99;
        EXPECT_EQ(NIBBLE_ReadBlock(port.ctx(), buffer.data(), c.length, &count), kP1284Ok)
            << c.what << port.dump();
        EXPECT_EQ(count, c.count) << c.what;
        EXPECT_EQ(std::vector<uint8_t>(buffer.begin(), buffer.begin() + count),
                  std::vector<uint8_t>(queued.begin(), queued.begin() + count))
            << c.what;
        EXPECT_EQ(buffer[count], 0xEE) << c.what << ": nothing beyond the count is written";
        EXPECT_EQ(port.control(), c.control) << c.what;
        EXPECT_EQ(port.dcb().current_mode, P1284_MODE_NIBBLE) << c.what;
        EXPECT_EQ(port.dcb().phase, P1284_PHASE_REVERSE_IDLE) << c.what;
        EXPECT_EQ(port.stats().nibble_reverse, c.count) << c.what;
    }
}

TEST(NibbleReadBlock, AReadStoppedWithDataLeftGoesOnAtOnce) {
    SimulatedOpenPort port(quiet_printer());
    const std::vector<uint8_t> queued = bytes_from(0x61, 10);
    enter_nibble(port, queued);
    uint8_t buffer[16] = {};
    uint32_t count = 0;
    ASSERT_EQ(NIBBLE_ReadBlock(port.ctx(), buffer, 4, &count), kP1284Ok);
    ASSERT_EQ(count, 4u);
    ASSERT_EQ(port.control(), 0x04);
    // Asks for 12 with 6 left, so the printer ends this read. The count is for this call alone,
    // while the statistic below adds up both: 4 + 6.
    ASSERT_EQ(NIBBLE_ReadBlock(port.ctx(), buffer + 4, 12, &count), kP1284Ok) << port.dump();
    EXPECT_EQ(count, 6u);
    EXPECT_EQ(std::vector<uint8_t>(buffer, buffer + 10), queued);
    EXPECT_EQ(port.control(), 0x06);
    EXPECT_EQ(port.stats().nibble_reverse, 10u);
}

TEST(NibbleReadBlock, RefusesALinkThatIsNotInANibblePhase) {
    struct Case {
        const char* what;
        uint8_t request; // negotiated first; 0xFF: none
        int32_t length;
        P1284Result result;
    };
    const Case cases[] = {
        {"compatibility idle (nSelectIn low)", 0xFF, 4, kP1284BadControl},
        {"the printer is in ECP mode (XFlag high)", kRequestEcp, 4, kP1284BadStatus},
        {"a negative length", kRequestNibble, -1, kP1284BadArgument},
    };
    for (const Case& c : cases) {
        SimulatedOpenPort port(quiet_printer());
        port.link().queue_reverse({1, 2, 3});
        uint8_t status = 0;
        // Only the link is negotiated. The DCB keeps compatibility mode and forward idle in every
        // row, so the differing results do not come from its mode or phase.
        if (c.request != 0xFF) {
            ASSERT_EQ(P1284_Negotiate(port.io(), port.dcb().port_base, c.request, 0, nullptr, &status),
                      kP1284Ok);
        }
        uint8_t buffer[4];
        uint32_t count = 99;
        EXPECT_EQ(NIBBLE_ReadBlock(port.ctx(), buffer, c.length, &count), c.result) << c.what;
        // The count is cleared on a refusal too, so a caller never sees the 99.
        EXPECT_EQ(count, 0u) << c.what;
        EXPECT_EQ(port.link().reverse_left(), 3u) << c.what << ": nothing was read";
    }
}

TEST(NibbleReadBlock, AHandshakeTimeoutKeepsTheBytesStoredAndDropsToCompatibility) {
    // Event 9 of the third nibble: the second byte's low nibble.
    sim::PortConfig config = quiet_printer();
    // Two nibbles make a byte: the first two deliver 0x11 whole, and the third belongs to 0x22,
    // which therefore never reaches the buffer.
    config.printer->faults.events.push_back(sim::EventFault{9, sim::FaultAction::Withhold, 0, 3});
    SimulatedOpenPort port(config);
    enter_nibble(port, {0x11, 0x22, 0x33});
    uint8_t buffer[8] = {};
    uint32_t count = 0;
    EXPECT_EQ(NIBBLE_ReadBlock(port.ctx(), buffer, 8, &count), kP1284HandshakeTimeout) << port.dump();
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(buffer[0], 0x11);
    // Bit 3 (nSelectIn low) is set again, unlike the 0x04 and 0x06 of nibble mode, so another read
    // needs a new negotiation.
    EXPECT_EQ(port.control(), 0x0C);
    EXPECT_EQ(port.dcb().current_mode, P1284_MODE_COMPATIBILITY);
    EXPECT_EQ(port.dcb().phase, P1284_PHASE_FORWARD_IDLE);
}

} // namespace
} // namespace qvr::port_driver
