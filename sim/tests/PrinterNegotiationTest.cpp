/*
 * Takes the scripted host through IEEE 1284 negotiation with the simulated printer and checks the
 * host's result, the status lines, the printer's mode and the event log against each other. Every
 * make() builds a new bus, so counts of log entries start again from there. A result of 0 means
 * accepted, -14 refused by the printer, and -13 that an expected answer did not come in time.
 */
#include "SimFixture.h"

#include <gtest/gtest.h>

namespace qvr::sim::testing {
namespace {

class PrinterNegotiationTest : public SimTest {};

TEST_F(PrinterNegotiationTest, EachRequestByteIsAcceptedOrRefusedWithTheRightXFlag) {
    struct Case {
        uint8_t request;
        std::vector<uint8_t> link;
        std::set<uint8_t> refused; // fault: refuse these
        int result;
        uint8_t xflag; // status bit 4 after event 6 (before the host's nibble inversion)
        PeripheralMode mode;
    } cases[] = {
        {0x00, {}, {}, 0, 0x00, PeripheralMode::Nibble},
        {0x04, {}, {}, 0, 0x10, PeripheralMode::DeviceId},
        {0x10, {}, {}, 0, 0x10, PeripheralMode::Ecp},
        {0x80, {0x10}, {}, 0, 0x10, PeripheralMode::EcpLink},
        {0x80, {0x20}, {}, -14, 0x00, PeripheralMode::Other},
        {0x01, {}, {}, -14, 0x00, PeripheralMode::Other},
        {0x30, {}, {}, -14, 0x00, PeripheralMode::Other},
        {0x40, {}, {}, -14, 0x00, PeripheralMode::Other},
        {0x00, {}, {0x00}, -14, 0x10, PeripheralMode::Other},
        {0x10, {}, {0x10}, -14, 0x00, PeripheralMode::Other},
        {0x80, {0x10}, {0x80}, -14, 0x00, PeripheralMode::Other},
    };
    for (const auto& c : cases) {
        // Packs the row into one number: request 0x80 with link 0x10 and a refusal fault gives
        // 128000 + 16 + 500 = 128516.
        SCOPED_TRACE(c.request * 1000 + (c.link.empty() ? 0 : c.link[0]) + (c.refused.empty() ? 0 : 500));
        PrinterConfig p;
        p.faults.refused = c.refused;
        make(p);
        uint8_t status = 0;
        EXPECT_EQ(host->negotiate(c.request, c.link, &status), c.result);
        EXPECT_EQ(status & 0x10, c.xflag);
        EXPECT_EQ(printer().mode(), c.mode);
        auto neg = log().of_kind(EventKind::Negotiation);
        ASSERT_EQ(neg.size(), 1u);
        EXPECT_EQ(neg[0].value, c.request);
        bool link_refused = c.request == 0x80 && c.result != 0;
        // Request 0x80 is answered in two steps. With link byte 0x20 the request itself is logged
        // as accepted and only the link byte is refused, though the host's result is -14. When a
        // fault refuses 0x80, the first step already fails and no link byte is checked.
        EXPECT_EQ(neg[0].accepted, c.result == 0 || (link_refused && c.refused.empty()));
        if (c.request == 0x80 && c.refused.empty()) {
            auto link = log().of_kind(EventKind::LinkRequest);
            ASSERT_EQ(link.size(), 1u);
            EXPECT_EQ(link[0].value, c.link[0]);
            EXPECT_EQ(link[0].accepted, c.result == 0);
        }
        EXPECT_EQ(log().of_kind(EventKind::FaultInjected).size(), c.refused.size());
        EXPECT_EQ(host->terminate(), 0) << log().dump();
        EXPECT_EQ(printer().mode(), PeripheralMode::Compatibility);
    }
}

TEST_F(PrinterNegotiationTest, NibbleWithNoDataGoesToReverseIdle) {
    make();
    EXPECT_EQ(host->negotiate(0x00), 0);
    // Bits 1 and 3 are inverted on the wire, so 0x06 leaves HostBusy low, with nInit and nSelectIn
    // high.
    EXPECT_EQ(host->control(), 0x06);
    EXPECT_EQ(host->status() & 0x38, 0x28); // nDataAvail high, AckDataReq high, XFlag low
}

TEST_F(PrinterNegotiationTest, AnEventAnsweredJustAfterTheLimitIsStillSeenAndOneWithheldFails) {
    make(with_fault({2, FaultAction::Delay, 110'500}));
    // The late event still counts, so the negotiation succeeds, and the fault is logged all the
    // same.
    EXPECT_EQ(host->negotiate(0x10), 0) << log().dump();
    auto f = log().of_kind(EventKind::FaultInjected);
    ASSERT_EQ(f.size(), 1u);
    EXPECT_EQ(f[0].ieee_event, 2);

    make(with_fault({6, FaultAction::Withhold}));
    EXPECT_EQ(host->negotiate(0x10), -13);
    f = log().of_kind(EventKind::FaultInjected);
    ASSERT_EQ(f.size(), 1u);
    EXPECT_EQ(f[0].ieee_event, 6);
    // The host left with control 0x0C: the printer began terminating and waits at event 24.
    EXPECT_EQ(host->status() & 0xC8, 0x08);
}

TEST_F(PrinterNegotiationTest, HostGivingUpBeforeEvent2LeavesThePrinterInCompatibilityMode) {
    make(with_fault({2, FaultAction::Withhold, 0, 1}));
    EXPECT_EQ(host->negotiate(0x04), -13);
    EXPECT_STREQ(printer().state_name(), "CompatIdle");
    // Back to an idle, ready printer: not busy, with nAck, Select and nFault high and paper out
    // low.
    EXPECT_EQ(host->status() & 0xF8, 0xD8);
    // Only the first occurrence was withheld.
    EXPECT_EQ(host->negotiate(0x04), 0);
}

// Offline is as a printer turned off: no request byte gets its event 2, until
// it is back.
TEST_F(PrinterNegotiationTest, AnOfflinePrinterAnswersNoNegotiation) {
    PrinterConfig p;
    p.condition = Condition::Offline;
    make(p);
    for (const uint8_t request : {0x00, 0x04, 0x10})
        EXPECT_EQ(host->negotiate(request), -13) << int(request);
    EXPECT_STREQ(printer().state_name(), "CompatIdle");
    // Changed on the running printer without a new make(), so the unanswered attempts must have
    // left nothing behind that blocks the next one.
    printer().config().condition = Condition::Ready;
    EXPECT_EQ(host->negotiate(0x04), 0);
}

TEST_F(PrinterNegotiationTest, ExtensibilityLinkByteHandshakeCanBeDelayedPastTheLimit) {
    make(with_fault({kLinkAckEvent, FaultAction::Delay, 200'000}));
    // The fault is on the link byte's acknowledgement, not on the request, and the result is the
    // time-out, -13, not a refusal.
    EXPECT_EQ(host->negotiate(0x80, {0x10}), -13);
    auto f = log().of_kind(EventKind::FaultInjected);
    ASSERT_EQ(f.size(), 1u);
    EXPECT_EQ(f[0].ieee_event, kLinkAckEvent);
}

} // namespace
} // namespace qvr::sim::testing
