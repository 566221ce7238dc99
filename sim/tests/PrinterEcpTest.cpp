/*
 * Takes the printer through IEEE 1284 ECP transfers, with the handshakes done by register writes
 * or by the chip's FIFO, and checks the bytes, the status lines and the event log. A typical test
 * calls make(), enters ECP, sends forward, turns the bus round, reads the reply and turns back.
 * The fixture helpers keep the order of control and ECR writes that the turnarounds need. Scripted
 * host calls return 0 or the number of the event that did not come, in the same numbering that is
 * used to inject faults.
 */
#include "SimFixture.h"

#include <gtest/gtest.h>

namespace qvr::sim::testing {
namespace {

class PrinterEcpTest : public SimTest {
protected:
    // Negotiates ECP (directly or through the link) and runs events 30 and 31 by hand.
    void enter_ecp(bool through_link = false) {
        // The link variant requests 0x80 first and then names ECP, 0x10, in a second byte. A
        // failed ASSERT leaves only this helper, and the calling test carries on.
        ASSERT_EQ(through_link ? host->negotiate(0x80, {0x10}) : host->negotiate(0x10), 0) << log().dump();
        ASSERT_EQ(host->ecp_setup(), 0) << log().dump();
        ASSERT_EQ(host->status() & 0xF0, 0xF0);
    }
    // The same, then hands the handshakes to the chip: ECR to ECP mode.
    void enter_hardware_ecp(bool through_link = false) {
        enter_ecp(through_link);
        // The control register has to release HostClk and HostAck before ECP mode, where the chip
        // drives them itself. 0x04 leaves nInit high and the other control bits clear.
        host->ecr(0x34);
        host->control(0x04);
        host->ecr(0x74);
    }
    // Pushes bytes through the FIFO, feeding it whenever it has room; the bytes it took.
    size_t fifo_write(const std::vector<uint8_t>& bytes, uint32_t ms = 50) {
        // The result counts bytes the FIFO accepted, which can be more than the printer has taken.
        // If the printer stalls, the full bit stays set and the time limit ends the loop. The
        // unsigned subtraction stays right when the millisecond counter wraps.
        size_t i = 0;
        uint32_t start = bus->milliseconds();
        while (i < bytes.size() && uint32_t(bus->milliseconds() - start) <= ms)
            if ((host->ecr() & 2) == 0)
                host->fifo(bytes[i++]);
        return i;
    }
    // Forward to reverse through the FIFO (events 38 to 40, then ECR to ECP mode).
    void fifo_to_reverse() {
        // The FIFO must be empty first, because the change to PS/2 mode discards what it still
        // holds.
        ASSERT_EQ(host->wait_ecr(0x01, 0x01), Wait::Met);
        host->ecr(0x34);
        // The direction bit 0x20 is set before reverse is requested, so the host has stopped
        // driving the data lines by the time the printer starts. 0x26 then lowers HostAck and 0x22
        // lowers nInit.
        host->control(0x24);
        host->control(0x26); // event 38
        host->control(0x22); // event 39
        ASSERT_EQ(host->wait(0x30, 0x10, 35), Wait::Met) << log().dump(); // event 40
        host->ecr(0x74);
        // Clears the HostAck bit now that the chip runs that line, and keeps nInit low, which
        // holds the bus in reverse.
        host->control(0x20);
    }
    // The 35 ms cover the whole read and not each byte, so a short result means that the printer
    // ran dry or was too slow.
    std::vector<uint8_t> fifo_read(size_t max) {
        std::vector<uint8_t> out;
        uint32_t start = bus->milliseconds();
        while (out.size() < max && uint32_t(bus->milliseconds() - start) <= 35)
            if ((host->ecr() & 1) == 0)
                out.push_back(host->fifo());
        return out;
    }
    // Reverse to forward in ECP mode (event 47, wait 49), leaving what the FIFO holds.
    void fifo_to_forward() {
        // Raises nInit but keeps the direction bit, so the host does not drive the data lines
        // before the printer has let go of them. The ECR mode is not touched, which is why the
        // FIFO keeps its bytes.
        host->control(0x24); // event 47
        ASSERT_EQ(host->wait(0xF0, 0xF0, 35), Wait::Met) << log().dump(); // event 49
    }
    // Hands the lines back to the registers before a termination.
    void to_spp() {
        // PS/2 mode hands the lines to the control register first; only then is the direction bit
        // cleared, for example 0x24 to 0x04. Scripted termination works through these registers.
        host->ecr(0x34);
        host->control(host->control() & 0x1F);
        host->ecr(0x14);
    }
};

// Steps of 7 run through all 256 byte values before repeating, so a lost, doubled or swapped byte
// shows up in a comparison.
std::vector<uint8_t> counting(size_t n) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i)
        v[i] = uint8_t(i * 7);
    return v;
}

TEST_F(PrinterEcpTest, ProgrammedForwardBytesGoToTheLastChannelAddress) {
    PrinterConfig p;
    p.echo = false;
    make(p);
    enter_ecp();
    EXPECT_EQ(host->ecp_write('a'), 0);
    // A command byte with bit 7 set is a channel address, here 0x82 for channel 2. With the bit
    // clear, as in 0x05 below, it is a run-length count. Data sent before any address goes to
    // channel 0.
    EXPECT_EQ(host->ecp_write(0x80 | 2, true), 0);
    EXPECT_EQ(host->ecp_write('b'), 0);
    EXPECT_EQ(host->ecp_write('c'), 0);
    EXPECT_EQ(host->ecp_write(0x05, true), 0); // run-length count: not supported, logged
    EXPECT_EQ(link().received(0), std::vector<uint8_t>{'a'});
    EXPECT_EQ(link().received(2), (std::vector<uint8_t>{'b', 'c'}));
    EXPECT_EQ(log().received(2), 2u);
    auto addr = log().of_kind(EventKind::ChannelAddress);
    ASSERT_EQ(addr.size(), 1u);
    EXPECT_EQ(addr[0].value, 2);
    EXPECT_EQ(log().of_kind(EventKind::EcpCommand).size(), 1u);
}

TEST_F(PrinterEcpTest, ProgrammedTurnaroundsCarryTheEchoBackAndForth) {
    make({}, ChipKind::Ps2);
    enter_ecp();
    EXPECT_EQ(host->status() & 0x08, 0x08) << "nothing to send yet";
    for (uint8_t b : {uint8_t(1), uint8_t(2), uint8_t(3)})
        ASSERT_EQ(host->ecp_write(b), 0);
    EXPECT_EQ(host->status() & 0x08, 0x00) << "nPeriphRequest low: the echo waits";
    ASSERT_EQ(host->ecp_to_reverse(), 0);
    std::vector<uint8_t> got;
    uint8_t b = 0;
    // The echo is read until a read misses its event, which is how the host learns that nothing
    // more is coming.
    while (host->ecp_read(b) == 0)
        got.push_back(b);
    EXPECT_EQ(got, (std::vector<uint8_t>{1, 2, 3}));
    EXPECT_EQ(host->status() & 0x38, 0x18) << "finished: nPeriphRequest high, XFlag high, nAckReverse low";
    ASSERT_EQ(host->ecp_to_forward(), 0);
    EXPECT_EQ(host->ecp_write(9), 0);
    EXPECT_TRUE(log().of_kind(EventKind::Contention).empty()) << log().dump();
    EXPECT_EQ(host->terminate(), 0);
}

TEST_F(PrinterEcpTest, FifoForwardTransferMovesEveryByteAndCommandsThroughTheAddressFifo) {
    PrinterConfig p;
    p.echo = false;
    make(p);
    enter_hardware_ecp();
    bus->out8(0x378, 0x80 | 5); // channel address 5 through the address FIFO
    // Far more than the FIFO holds, so the transfer depends on many refills while the printer is
    // taking bytes.
    auto bytes = counting(5000);
    EXPECT_EQ(fifo_write(bytes), bytes.size());
    EXPECT_EQ(host->wait_ecr(0x01, 0x01), Wait::Met);
    EXPECT_EQ(host->status() & 0xF0, 0xF0);
    EXPECT_EQ(link().received(5), bytes);
    EXPECT_EQ(printer().channel(), 5);
}

TEST_F(PrinterEcpTest, ASlowPrinterPacesTheFifoAndIsLoggedOnce) {
    PrinterConfig p;
    p.echo = false;
    // Occurrence 0 applies the delay every time event 36 comes up, yet the log gets a single
    // entry.
    p.faults.events.push_back({36, FaultAction::Delay, 20, 0}); // 20 us a byte
    make(p);
    enter_hardware_ecp();
    uint64_t t0 = bus->clock().now_ns();
    EXPECT_EQ(fifo_write(counting(200)), 200u);
    EXPECT_EQ(host->wait_ecr(0x01, 0x01), Wait::Met);
    // Only 199 delays are certain to be over, 3.98 ms in all, because the last byte may still be
    // with the printer when the FIFO reads empty.
    EXPECT_GE(bus->clock().now_ns() - t0, 199u * 20'000);
    // The FIFO empties when the chip takes the last byte, before the printer does.
    bus->advance_us(100);
    EXPECT_EQ(link().received(0), counting(200));
    EXPECT_EQ(log().of_kind(EventKind::FaultInjected).size(), 1u);
}

TEST_F(PrinterEcpTest, FifoReverseFillsAsThePrinterSendsAndLeftoversStayInTheFifo) {
    PrinterConfig p;
    p.echo = false;
    make(p);
    // Queued before ECP is entered, so nPeriphRequest is already low at the first status check.
    link().queue_reverse(counting(40));
    enter_hardware_ecp();
    EXPECT_EQ(host->status() & 0x08, 0x00);
    fifo_to_reverse();
    // The FIFO (16) fills and the printer waits with its next byte offered.
    EXPECT_EQ(host->ecr() & 3, 2);
    // 40 queued less the 16 in the FIFO. The byte on offer still counts as unsent, as the chip has
    // not taken it.
    EXPECT_EQ(link().reverse_left(), 24u);
    auto got = fifo_read(30);
    EXPECT_EQ(got.size(), 30u);
    // Ten more wait in the FIFO or on the wire; turning back keeps them.
    fifo_to_forward();
    size_t left = 0;
    while ((host->ecr() & 1) == 0 && left < 64) {
        got.push_back(host->fifo());
        ++left;
    }
    // How many bytes got across before the turn is left open. What must hold is that those read
    // and those still queued make 40, and that the ones read are the first of the sequence in
    // order.
    EXPECT_EQ(got.size() + link().reverse_left(), 40u);
    auto all = counting(40);
    EXPECT_EQ(got, std::vector<uint8_t>(all.begin(), all.begin() + long(got.size())));
    // Back to forward: a change to PS/2 mode with an empty FIFO drops nothing.
    host->ecr(0x34);
    host->control(0x04);
    host->ecr(0x74);
    EXPECT_TRUE(log().of_kind(EventKind::FifoDiscarded).empty());
}

TEST_F(PrinterEcpTest, HostRecoveryEndsAStalledForwardTransfer) {
    // By hand: event 36 never comes for the fourth byte.
    PrinterConfig p;
    p.faults.forward_stop = ForwardStop{3, 36};
    make(p);
    enter_ecp();
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(host->ecp_write(uint8_t(i)), 0);
    EXPECT_EQ(host->ecp_write(3), 36);
    // The strobe bit is still set, so the host is holding HostClk low, waiting for an answer to
    // its fourth byte.
    EXPECT_EQ(host->control() & 0x09, 0x01);
    EXPECT_EQ(host->status() & 0x60, 0x60);
    EXPECT_EQ(host->ecp_recover(), 0);
    EXPECT_EQ(host->status() & 0xF0, 0xF0);
    auto rec = log().of_kind(EventKind::HostRecovery);
    ASSERT_EQ(rec.size(), 1u);
    EXPECT_EQ(rec[0].value, 1) << "the stalled byte was dropped";
    auto f = log().of_kind(EventKind::FaultInjected);
    ASSERT_EQ(f.size(), 1u);
    EXPECT_EQ(f[0].ieee_event, 36);
    EXPECT_EQ(link().received(0).size(), 3u);

    // Through the FIFO: the chip holds HostClk low; the host takes the lines back in PS/2 mode.
    make(p);
    enter_hardware_ecp();
    EXPECT_EQ(fifo_write(counting(40)), 3u + 16u + 1u) << "3 taken, 1 on the wire, 16 in the FIFO";
    // Leaving ECP mode throws away the 16 bytes in the FIFO. The byte on the wire is no longer
    // among them, so the discard is logged as 16 and not 17.
    host->ecr(0x34);
    // Turns the data lines to input while keeping the other control bits as the chip left them.
    host->control(uint8_t((host->control() & 0x1F) | 0x20));
    EXPECT_EQ(host->control() & 0x2C, 0x24);
    // Clears only bit 2, which pulls nInit low while HostClk is still held.
    host->control(host->control() & 0x3B); // event 72
    EXPECT_EQ(host->wait(0x70, 0x50, 35), Wait::Met); // event 73
    // Raises nInit again and clears bits 0 and 1 in the same write, which releases HostClk and
    // HostAck.
    host->control(uint8_t((host->control() & 0x38) | 0x04)); // event 74
    EXPECT_EQ(host->wait(0x70, 0x70, 35), Wait::Met); // event 75
    auto dropped = log().of_kind(EventKind::FifoDiscarded);
    ASSERT_EQ(dropped.size(), 1u);
    EXPECT_EQ(dropped[0].value, 16);
    EXPECT_EQ(log().of_kind(EventKind::HostRecovery).size(), 1u);
}

TEST_F(PrinterEcpTest, ForwardStopAtEvent32LeavesPeriphAckHigh) {
    PrinterConfig p;
    p.faults.forward_stop = ForwardStop{2, 32};
    make(p);
    enter_ecp();
    ASSERT_EQ(host->ecp_write(1), 0);
    ASSERT_EQ(host->ecp_write(2), 0);
    // The second byte looks complete to the host. The missing event 32 is noticed only here, when
    // the next write finds PeriphAck still high.
    EXPECT_EQ(host->ecp_write(3), 32);
    EXPECT_EQ(host->status() & 0x80, 0x00);
    EXPECT_EQ(link().received(0), (std::vector<uint8_t>{1, 2}));
}

TEST_F(PrinterEcpTest, ModeElevenRequestsThenForwardAndReverseLikeEcp) {
    make();
    enter_hardware_ecp(true);
    EXPECT_EQ(printer().mode(), PeripheralMode::EcpLink);
    EXPECT_EQ(fifo_write({4, 5, 6}), 3u);
    EXPECT_EQ(host->wait_ecr(0x01, 0x01), Wait::Met);
    EXPECT_EQ(host->status() & 0x08, 0x00) << "the echo asks for the reverse channel";
    fifo_to_reverse();
    EXPECT_EQ(fifo_read(3), (std::vector<uint8_t>{4, 5, 6}));
    EXPECT_EQ(host->status() & 0x38, 0x18);
    fifo_to_forward();
    // The chip still owns the handshake lines after FIFO transfers, so they go back to the
    // registers before terminate().
    to_spp();
    EXPECT_EQ(host->terminate(), 0) << log().dump();
    // The 0x80 request is logged as the negotiation and the 0x10 that follows it as a separate
    // link request.
    auto neg = log().of_kind(EventKind::Negotiation);
    auto lk = log().of_kind(EventKind::LinkRequest);
    ASSERT_EQ(neg.size(), 1u);
    ASSERT_EQ(lk.size(), 1u);
    EXPECT_EQ(neg[0].value, 0x80);
    EXPECT_EQ(lk[0].value, 0x10);
    EXPECT_TRUE(lk[0].accepted);
}

TEST_F(PrinterEcpTest, EachInjectedFaultBitesWhereItWasInjected) {
    // Each case names a fault and the event the host should then miss. A fault holds the event,
    // the action, a delay in microseconds and the occurrence it applies to, so occurrence 2 lets
    // the first one through. The 20 ms delay is short enough for the host to wait out, while the
    // 50 ms one is reported as missed event 36.
    struct Case {
        EventFault fault;
        // -1 means that a step before the one under test failed, so it cannot be mistaken for a
        // missed event.
        std::function<int(HostScript&)> run; // the event the host missed, 0 when none
        int missed;
    } cases[] = {
        {{31, FaultAction::Withhold}, [](HostScript& h) { return h.negotiate(0x10) ? -1 : h.ecp_setup(); }, 31},
        {{36, FaultAction::Withhold, 0, 2},
         [](HostScript& h) {
             if (h.negotiate(0x10) || h.ecp_setup() || h.ecp_write(1))
                 return -1;
             return h.ecp_write(2);
         },
         36},
        {{36, FaultAction::Delay, 20'000},
         [](HostScript& h) { return h.negotiate(0x10) || h.ecp_setup() ? -1 : h.ecp_write(1); }, 0},
        {{36, FaultAction::Delay, 50'000},
         [](HostScript& h) { return h.negotiate(0x10) || h.ecp_setup() ? -1 : h.ecp_write(1); }, 36},
        {{40, FaultAction::Withhold},
         [](HostScript& h) { return h.negotiate(0x10) || h.ecp_setup() ? -1 : h.ecp_to_reverse(); }, 40},
        {{45, FaultAction::Withhold, 0, 2},
         [](HostScript& h) {
             uint8_t b;
             if (h.negotiate(0x10) || h.ecp_setup() || h.ecp_write(1) || h.ecp_write(2) || h.ecp_to_reverse() ||
                 h.ecp_read(b))
                 return -1;
             return h.ecp_read(b);
         },
         45},
        {{49, FaultAction::Withhold},
         [](HostScript& h) {
             return h.negotiate(0x10) || h.ecp_setup() || h.ecp_to_reverse() ? -1 : h.ecp_to_forward();
         },
         49},
        {{73, FaultAction::Withhold},
         [](HostScript& h) {
             // Recovery needs a stalled transfer to recover from, so the printer is also told to
             // stop at its very first byte.
             h.bus().printer(0)->config().faults.forward_stop = ForwardStop{0, 36};
             return h.negotiate(0x10) || h.ecp_setup() || h.ecp_write(1) != 36 ? -1 : h.ecp_recover();
         },
         73},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fault.event * 10 + int(c.fault.action));
        make(with_fault(c.fault));
        EXPECT_EQ(c.run(*host), c.missed) << log().dump();
        auto f = log().of_kind(EventKind::FaultInjected);
        ASSERT_FALSE(f.empty());
        // Looks at the last entry because the event 73 case sets a forward stop as well, which
        // comes into play before the injected fault.
        EXPECT_EQ(f.back().ieee_event, c.fault.event);
        // Whatever happened, termination brings the printer back.
        (void)host->terminate();
        EXPECT_EQ(host->status() & 0xF8, 0xD8) << log().dump();
    }
}

TEST_F(PrinterEcpTest, PeriphRequestWithoutDataAnnouncesAReverseByteThatNeverComes) {
    PrinterConfig p;
    p.echo = false;
    p.faults.periph_request_without_data = true;
    make(p);
    enter_ecp();
    // The echo is off and nothing is queued, so the request comes from the fault setting alone.
    EXPECT_EQ(host->status() & 0x08, 0x00);
    ASSERT_EQ(host->ecp_to_reverse(), 0);
    uint8_t b;
    // The turnaround itself succeeds; it is the read that fails, waiting for event 43.
    EXPECT_EQ(host->ecp_read(b), 43);
    EXPECT_EQ(host->status() & 0x08, 0x00);
}

TEST_F(PrinterEcpTest, AbortCodeOnTheDataLinesIsLoggedWithHowLongItStood) {
    make();
    enter_ecp();
    ASSERT_EQ(host->terminate(), 0);
    host->control(0x0C);
    // No strobe follows, and that is what sets an abort code apart from a compatibility byte.
    host->data(39);
    bus->advance_us(84);
    host->data(0);
    auto a = log().of_kind(EventKind::AbortCode);
    ASSERT_EQ(a.size(), 1u);
    EXPECT_EQ(a[0].value, 39);
    // The logged time comes to a little over the 84 us advanced above, so the text looked for is
    // 85 with a fraction.
    EXPECT_NE(a[0].detail.find("85."), std::string::npos) << a[0].detail;
    // A compatibility byte is no abort code, nor is a reset's clearing write.
    EXPECT_EQ(host->compat_write({0x55}), 1u);
    host->data(0);
    EXPECT_EQ(log().of_kind(EventKind::AbortCode).size(), 1u);
}

TEST_F(PrinterEcpTest, ReverseOnAChipThatIgnoresTheDirectionBitIsContention) {
    make({}, ChipKind::Standard);
    enter_ecp();
    // The echo of this byte gives the printer something to send, so it drives the lines after the
    // turn while the chip still drives 0x33.
    ASSERT_EQ(host->ecp_write(0x33), 0);
    ASSERT_EQ(host->ecp_to_reverse(), 0);
    auto c = log().of_kind(EventKind::Contention);
    ASSERT_EQ(c.size(), 1u);
    EXPECT_EQ(c[0].value, 0x33) << "the host still drives its last byte";

    // The same steps on a chip that honours the direction bit: the echo arrives intact and no
    // contention is logged.
    make({}, ChipKind::Ps2);
    enter_ecp();
    ASSERT_EQ(host->ecp_write(0x33), 0);
    ASSERT_EQ(host->ecp_to_reverse(), 0);
    uint8_t b = 0;
    EXPECT_EQ(host->ecp_read(b), 0);
    EXPECT_EQ(b, 0x33);
    EXPECT_TRUE(log().of_kind(EventKind::Contention).empty());
}

} // namespace
} // namespace qvr::sim::testing
