/*
 * Checks the way back to compatibility mode: from each mode entered here, with event 24 or 27
 * withheld, and after a termination that the host abandoned. The host's return code is compared
 * with the printer's state and with the begun and done entries of the log, which show how far a
 * termination got.
 */
#include "SimFixture.h"

#include <gtest/gtest.h>

namespace qvr::sim::testing {
namespace {

class PrinterTerminationTest : public SimTest {
protected:
    // The open-time fix-up a driver makes for a printer left at event 24.
    void finish_stuck_termination() {
        // Control 0x0C with Busy high and nAck low and nFault high on the status lines marks a
        // printer that has reached event 24 and waits for the host.
        if ((host->control() & 0x0F) == 0x0C && (host->status() & 0xC8) == 0x08) {
            // Pulls HostBusy low, the step the printer is waiting for, and gives it time to
            // answer.
            host->control(0x0E);
            bus->advance_ms(35);
        }
        // Tested apart from the first step, so a port already left at control 0x0E is finished
        // too. Once nAck is high again, HostBusy is released.
        if ((host->control() & 0x0F) == 0x0E && (host->status() & 0xC0) == 0x40)
            host->control(0x0C);
    }
};

TEST_F(PrinterTerminationTest, TerminationReturnsToCompatibilityFromEveryMode) {
    struct Case {
        const char* name;
        std::function<void(HostScript&)> enter;
        PeripheralMode mode;
    } cases[] = {
        {"nibble idle", [](HostScript& h) { ASSERT_EQ(h.negotiate(0x00), 0); }, PeripheralMode::Nibble},
        {"device ID mid-way",
         [](HostScript& h) {
             ASSERT_EQ(h.negotiate(0x04), 0);
             std::vector<uint8_t> b;
             // Three bytes take in the length field and one byte of text, so the termination cuts
             // the ID short.
             ASSERT_EQ(h.nibble_read(b, 3), 0);
         },
         PeripheralMode::DeviceId},
        {"refused", [](HostScript& h) { ASSERT_EQ(h.negotiate(0x40), -14); }, PeripheralMode::Other},
        {"ECP forward idle",
         [](HostScript& h) {
             ASSERT_EQ(h.negotiate(0x10), 0);
             ASSERT_EQ(h.ecp_setup(), 0);
         },
         PeripheralMode::Ecp},
        {"ECP reverse idle",
         [](HostScript& h) {
             ASSERT_EQ(h.negotiate(0x10), 0);
             ASSERT_EQ(h.ecp_setup(), 0);
             ASSERT_EQ(h.ecp_to_reverse(), 0);
         },
         PeripheralMode::Ecp},
        {"link accepted, before setup", [](HostScript& h) { ASSERT_EQ(h.negotiate(0x80, {0x10}), 0); },
         PeripheralMode::EcpLink},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        make();
        // A failed ASSERT inside enter leaves only the lambda; the checks below still run for that
        // case.
        c.enter(*host);
        EXPECT_EQ(host->terminate(), 0) << log().dump();
        EXPECT_EQ(host->status() & 0xF8, 0xD8);
        EXPECT_STREQ(printer().state_name(), "CompatIdle");
        auto begun = log().of_kind(EventKind::TerminationBegun);
        auto done = log().of_kind(EventKind::TerminationDone);
        ASSERT_EQ(begun.size(), 1u);
        ASSERT_EQ(done.size(), 1u);
        // The begun entry carries the mode being left, so the printer must log it before it falls
        // back to compatibility.
        EXPECT_EQ(begun[0].value, int(c.mode));
        // The printer is usable again.
        EXPECT_EQ(host->compat_write({7}), 1u);
    }
}

TEST_F(PrinterTerminationTest, MissingEvent24Or27FailsTheTermination) {
    make(with_fault({24, FaultAction::Withhold}));
    ASSERT_EQ(host->negotiate(0x00), 0);
    // The code tells which event was missing: -1113 for event 24, -1213 for event 27.
    EXPECT_EQ(host->terminate(), -1113);

    make(with_fault({27, FaultAction::Withhold}));
    ASSERT_EQ(host->negotiate(0x00), 0);
    EXPECT_EQ(host->terminate(), -1213);
    auto f = log().of_kind(EventKind::FaultInjected);
    ASSERT_EQ(f.size(), 1u);
    EXPECT_EQ(f[0].ieee_event, 27);
}

TEST_F(PrinterTerminationTest, TerminationLeftAtEvent24IsFinishedByTheNextOpen) {
    // Event 24 comes after the host gave up: the printer then waits there.
    make(with_fault({24, FaultAction::Delay, 200'000}));
    ASSERT_EQ(host->negotiate(0x04), 0);
    EXPECT_EQ(host->terminate(), -1113);
    // Lets the delayed event 24 arrive. The printer must then stay in the termination, since the
    // host is no longer answering.
    bus->advance_ms(100);
    EXPECT_STREQ(printer().state_name(), "Terminating");
    EXPECT_EQ(host->status() & 0xC8, 0x08);
    EXPECT_TRUE(log().of_kind(EventKind::TerminationDone).empty());

    finish_stuck_termination();
    // Shows that both steps of the fix-up ran: control went to 0x0E and came back.
    EXPECT_EQ(host->control(), 0x0C);
    EXPECT_STREQ(printer().state_name(), "CompatIdle");
    EXPECT_EQ(log().of_kind(EventKind::TerminationDone).size(), 1u);
    EXPECT_EQ(host->negotiate(0x04), 0);
}

} // namespace
} // namespace qvr::sim::testing
