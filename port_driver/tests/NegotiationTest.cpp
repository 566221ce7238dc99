/*
 * Runs the negotiation and termination handshakes directly, by port address and request byte,
 * without the mode selection above them. Most tests use a simulated printer, whose accepted
 * requests and event faults are fixed before the port is built. The last test replaces it with a
 * status register scripted by time, to reach the edge of the timeout. Besides the result, the
 * tests look at the status byte handed back and the control register left behind, since the next
 * operation starts from those lines.
 */
#include "port_driver/Negotiation.h"
#include "port_driver/ModeRecord.h"
#include "port_driver/tests/ScriptedBus.h"
#include "port_driver/tests/SimulatedOpenPort.h"
#include "port_driver/tests/TestServices.h"

#include <gtest/gtest.h>

namespace qvr::port_driver {
namespace {

using testing::ScriptedBus;
using testing::SimulatedOpenPort;
using testing::TestServices;

// The event never comes, so a driver waiting for it runs into its timeout.
sim::EventFault withheld(int event) {
    return sim::EventFault{event, sim::FaultAction::Withhold, 0, 0};
}
// The delay is in microseconds: in the table below 105000 (105 ms) still succeeds and 115000 (115
// ms) times out.
sim::EventFault delayed(int event, uint64_t us) {
    return sim::EventFault{event, sim::FaultAction::Delay, us, 0};
}

// Each row: the request byte against what the printer does, giving the
// result and the control register the negotiation leaves behind.
TEST(Negotiation, EachRequestByteAgainstThePrintersAnswer) {
    const uint8_t link_byte = kRequestEcp;
    struct Case {
        const char* what;
        uint8_t request;
        std::set<uint8_t> accepted;
        // Consulted after the 0x80 request itself is accepted. An extensibility link therefore has
        // two chances to be refused, and the rows empty one set at a time.
        std::set<uint8_t> link_accepted;
        std::vector<sim::EventFault> faults;
        bool reverse_data;
        bool present;
        P1284Result result;
        // Bit 3 set means nSelectIn low. A timeout goes back to 0x0C, compatibility idle, but a
        // refusal leaves 0x04 just as an acceptance does, so the link still has to be terminated.
        // 0x06 also pulls nAutoFd low, for nibble mode with nothing to send.
        uint8_t control;
    };
    // Holds neither 0x01 nor 0x40, which is why byte mode and EPP are refused even with this set.
    const std::set<uint8_t> all = {0x00, 0x04, 0x10, 0x80};
    const Case cases[] = {
        {"nibble, nothing to send", 0x00, all, {0x10}, {}, false, true, kP1284Ok, 0x06},
        {"nibble, data ready", 0x00, all, {0x10}, {}, true, true, kP1284Ok, 0x04},
        {"nibble refused", 0x00, {0x04, 0x10}, {0x10}, {}, false, true, kP1284Refused, 0x04},
        {"device ID", 0x04, all, {0x10}, {}, false, true, kP1284Ok, 0x04},
        {"device ID refused", 0x04, {0x00}, {0x10}, {}, false, true, kP1284Refused, 0x04},
        {"ECP", 0x10, all, {0x10}, {}, false, true, kP1284Ok, 0x04},
        {"ECP refused", 0x10, {0x00, 0x04}, {0x10}, {}, false, true, kP1284Refused, 0x04},
        {"byte mode, not offered", 0x01, all, {0x10}, {}, false, true, kP1284Refused, 0x04},
        {"EPP, not offered", 0x40, all, {0x10}, {}, false, true, kP1284Refused, 0x04},
        {"no event 2", 0x10, all, {0x10}, {withheld(2)}, false, true, kP1284HandshakeTimeout, 0x0C},
        {"no event 6", 0x10, all, {0x10}, {withheld(6)}, false, true, kP1284HandshakeTimeout, 0x0C},
        {"event 2 late but within the limit",
         0x10,
         all,
         {0x10},
         {delayed(2, 105000)},
         false,
         true,
         kP1284Ok,
         0x04},
        {"event 2 well past the limit",
         0x10,
         all,
         {0x10},
         {delayed(2, 115000)},
         false,
         true,
         kP1284HandshakeTimeout,
         0x0C},
        {"no printer", 0x10, all, {0x10}, {}, false, false, kP1284HandshakeTimeout, 0x0C},
        {"extensibility link", 0x80, all, {0x10}, {}, false, true, kP1284Ok, 0x04},
        {"extensibility link, link byte refused", 0x80, all, {}, {}, false, true, kP1284Refused, 0x04},
        {"extensibility link itself refused",
         0x80,
         {0x00, 0x10},
         {0x10},
         {},
         false,
         true,
         kP1284Refused,
         0x04},
        {"link byte: no nAck low",
         0x80,
         all,
         {0x10},
         {withheld(sim::kLinkAckEvent)},
         false,
         true,
         kP1284HandshakeTimeout,
         0x0C},
        {"link byte: no nAck high",
         0x80,
         all,
         {0x10},
         {withheld(sim::kLinkDoneEvent)},
         false,
         true,
         kP1284HandshakeTimeout,
         0x0C},
        {"link byte: nAck low late, within the limit",
         0x80,
         all,
         {0x10},
         {delayed(sim::kLinkAckEvent, 105000)},
         false,
         true,
         kP1284Ok,
         0x04},
        {"link byte: nAck low past the limit",
         0x80,
         all,
         {0x10},
         {delayed(sim::kLinkAckEvent, 115000)},
         false,
         true,
         kP1284HandshakeTimeout,
         0x0C},
    };
    for (const Case& c : cases) {
        sim::PortConfig config;
        // A default PortConfig already has a printer, so its fields can be set directly; an absent
        // printer is made by resetting it.
        if (c.present) {
            config.printer->accepted = c.accepted;
            config.printer->link_accepted = c.link_accepted;
            config.printer->faults.events = c.faults;
            // Without the echo, nothing the printer receives comes back as reverse data and upsets
            // the difference between the two nibble rows.
            config.printer->echo = false;
        } else {
            config.printer.reset();
        }
        SimulatedOpenPort port(config);
        // Queued before the negotiation, because the printer reports whether it has data while
        // answering the request.
        if (c.reverse_data)
            port.link().queue_reverse({0x41, 0x42});
        uint8_t status = 0xAA;
        P1284Result result =
            P1284_Negotiate(port.io(), port.dcb().port_base, c.request, 1, &link_byte, &status);
        EXPECT_EQ(result, c.result) << c.what << "\n" << port.dump();
        EXPECT_EQ(port.control(), c.control) << c.what;
        // After a timeout the 0xAA marker must have become 0, so that a caller cannot take an old
        // value for the printer's answer.
        if (c.result == kP1284HandshakeTimeout)
            EXPECT_EQ(status, 0) << c.what;
        else
            EXPECT_EQ(bool(status & 0x10), c.result == kP1284Ok) << c.what << ": the status byte taken";
    }
}

// The link bytes can be missing in two ways, a count of 0 or a null pointer, and either one is
// enough for the refusal.
TEST(Negotiation, ExtensibilityLinkRequestWithoutLinkBytesTouchesNothing) {
    SimulatedOpenPort port;
    const uint8_t link_byte = kRequestEcp;
    // Port accesses take simulated time, so a clock that has not moved proves there were none.
    uint64_t before = port.bus().clock().now_ns();
    uint8_t status = 0xAA;
    EXPECT_EQ(P1284_Negotiate(port.io(), port.dcb().port_base, 0x80, 0, &link_byte, &status),
              kP1284NoLinkBytes);
    EXPECT_EQ(P1284_Negotiate(port.io(), port.dcb().port_base, 0x80, 1, nullptr, &status), kP1284NoLinkBytes);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(port.bus().clock().now_ns(), before) << "no port access";
}

TEST(Termination, EndsInCompatibilityIdleOrTellsWhichEventWasMissing) {
    struct Case {
        std::vector<sim::EventFault> faults;
        P1284Result result;
    };
    const Case cases[] = {
        {{}, kP1284Ok},
        {{withheld(24)}, kP1284TerminateTimeout24},
        {{withheld(27)}, kP1284TerminateTimeout27},
    };
    for (const Case& c : cases) {
        sim::PortConfig config;
        config.printer->faults.events = c.faults;
        SimulatedOpenPort port(config);
        uint8_t status = 0;
        // Events 24 and 27 belong to the termination, so withholding them does not disturb this
        // negotiation. Without an established mode there would be nothing to terminate.
        ASSERT_EQ(P1284_Negotiate(port.io(), port.dcb().port_base, kRequestNibble, 0, nullptr, &status),
                  kP1284Ok);
        EXPECT_EQ(P1284_Terminate(port.io(), port.dcb().port_base), c.result) << port.dump();
        // The driver puts its own lines back to compatibility idle even when the printer did not
        // answer.
        EXPECT_EQ(port.control(), 0x0C);
        // The printer's side is checked only on success, as a printer that withheld an event may
        // not have finished.
        if (c.result == kP1284Ok) {
            EXPECT_EQ(port.printer().mode(), sim::PeripheralMode::Compatibility);
            EXPECT_EQ(port.log().of_kind(sim::EventKind::TerminationDone).size(), 1u);
        }
    }
}

// One bus access per millisecond. The negotiation writes the data and the
// control register, then starts the event-2 wait, whose polls and clock
// reads alternate: the last poll within the limit comes 109 ms into the
// wait, the further poll after the limit 111 ms into it.
TEST(NegotiationTiming, AnEventAnsweredJustAfterTheLimitIsStillSeen) {
    struct Case {
        uint32_t answer_ms; // event 2, after the wait began
        P1284Result result;
        uint8_t control;
    };
    // Traced for 111: the poll at 109 still reads idle, and the one at 111 reads event 2. For 113
    // that last poll still reads idle, so the wait fails.
    const Case cases[] = {
        {100, kP1284Ok, 0x04},
        {111, kP1284Ok, 0x04}, // only the poll after the limit sees it
        {113, kP1284HandshakeTimeout, 0x0C},
    };
    for (const Case& c : cases) {
        ScriptedBus bus;
        TestServices services(bus);
        DriverIo io(services);
        bus.set_step_us(1000);
        // The two register writes use up two steps and the wait begins at the third. An access
        // added before the wait would shift each row's timing. No status read may come earlier
        // either: t is unsigned and would wrap to a huge value.
        const uint32_t wait_start = uint32_t(bus.now_us() / 1000) + 3;
        bus.set_status_script([&](uint32_t now) -> uint8_t {
            uint32_t t = now - wait_start;
            if (t < c.answer_ms)
                return 0xDF; // compatibility idle
            // Polls come 2 ms apart, so a window of 2 ms is seen by exactly one: for an answer at
            // 100, by the poll at 101.
            if (t < c.answer_ms + 2)
                return 0xBF; // event 2: nAck low, PError, Select and nFault high
            return 0xFF;     // event 6: nAck high, XFlag high (ECP accepted)
        });
        uint8_t status = 0xAA;
        EXPECT_EQ(P1284_Negotiate(io, bus.base(), 0x10, 0, nullptr, &status), c.result) << c.answer_ms;
        EXPECT_EQ(bus.reg(uint16_t(bus.base() + 2)), c.control) << c.answer_ms;
        // 0xFF is the status read at event 6; a timeout clears the marker to 0.
        EXPECT_EQ(status, c.result == kP1284Ok ? 0xFF : 0x00) << c.answer_ms;
    }
}

} // namespace
} // namespace qvr::port_driver
