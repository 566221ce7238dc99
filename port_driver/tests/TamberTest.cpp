/*
 * Exercises negotiation, channel addressing, writing, reading, termination and abort in
 * P1284_MODE_TAMBER. The fixture's tests run once per chip kind on a simulated printer, and
 * compare what a call answers (result, count, mode and phase in the DCB) with what the printer saw
 * (bytes received, logged events). The table of abort statuses uses a ScriptedBus instead, since
 * it needs exact status bytes. In the fixture, open() has to come first: the other helpers go
 * through the port it creates.
 */
#include "port_driver/Tamber.h"
#include "port_driver/ModeRecord.h"
#include "port_driver/tests/ScriptedBus.h"
#include "port_driver/tests/SimulatedOpenPort.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace qvr::port_driver {
namespace {

using testing::ScriptedBus;
using testing::SimulatedOpenPort;
using testing::TestServices;

// No terminator is included, so "hello" gives 5 bytes, which the expected counts rely on.
std::vector<uint8_t> bytes_of(const std::string& text) {
    return std::vector<uint8_t>(text.begin(), text.end());
}

// Each event's value is the error point signalled. The log belongs to the port, so a new open()
// starts it afresh.
std::vector<sim::Event> aborts(SimulatedOpenPort& port) {
    return port.log().of_kind(sim::EventKind::AbortCode);
}

// Addresses in the order the printer logged them, including the one that open() sends.
std::vector<int> channel_addresses(SimulatedOpenPort& port) {
    std::vector<int> channels;
    for (const sim::Event& e : port.log().of_kind(sim::EventKind::ChannelAddress))
        channels.push_back(e.value);
    return channels;
}

// Each open() replaces the port and destroys the previous one, so references obtained from ctx(),
// dcb() or printer() must not be kept across it.
class TamberTest : public ::testing::TestWithParam<sim::ChipKind> {
protected:
    // A port in mode 8, forward idle, with `channel` already sent.
    void open(sim::PortConfig config, uint8_t channel = 1) {
        // Set before the port is built, because the SimulatedOpenPort constructor derives the port
        // capabilities from the chip kind. A kind chosen by the caller is overwritten.
        config.chip.kind = GetParam();
        port = std::make_unique<SimulatedOpenPort>(config);
        ASSERT_EQ(TMB_Negotiate(ctx(), P1284_MODE_TAMBER, kRequestEcp), kP1284Ok) << port->dump();
        dcb().channel_address = channel;
        // The constructor leaves an address pending. Sending it here keeps it out of a test's
        // first write, and makes it the printer's first forward cycle, which the tests that fault
        // the nth event count on.
        ASSERT_EQ(TMB_SetChanAddr(ctx()), kP1284Ok) << port->dump();
        ASSERT_EQ(dcb().phase, P1284_PHASE_FORWARD_IDLE);
    }
    void open() { open(sim::PortConfig{}); }
    PortContext& ctx() { return port->ctx(); }
    DCB& dcb() { return port->dcb(); }
    // The live configuration: faults assigned through it after open() act on the transfers that
    // follow.
    sim::PrinterConfig& printer() { return port->printer().config(); }

    P1284Result write(const std::vector<uint8_t>& data, uint32_t* count) {
        return TMB_Write(&ctx(), data.data(), int32_t(data.size()), count);
    }
    // The buffer's size is the length asked for, so a test picks the request by sizing the vector.
    P1284Result read(std::vector<uint8_t>& buffer, uint32_t* count) {
        return TMB_Read(&ctx(), buffer.data(), int32_t(buffer.size()), count);
    }

    // Null until open() has run.
    std::unique_ptr<SimulatedOpenPort> port;
};

// One link is kept for the whole sequence, so each step starts from the phase the step before it
// left, and the totals at the end cover all of them.
TEST_P(TamberTest, RoundTripForwardAndReverseOnChannelAddresses) {
    open(); // the printer echoes what it receives
    uint32_t count = 0;
    const std::vector<uint8_t> hello = bytes_of("hello");
    // Differs from the channel 1 that open() sent, so bytes arriving on channel 2 prove that the
    // write sent the new address.
    dcb().channel_address = 2;
    dcb().channel_pending = 1;
    // The pending address goes out first, then the data.
    ASSERT_EQ(write(hello, &count), kP1284Ok) << port->dump();
    EXPECT_EQ(count, 5u);
    EXPECT_EQ(dcb().channel_pending, 0u);
    EXPECT_EQ(port->link().received(2), hello);

    // The printer requests the reverse channel: the read turns the link round.
    std::vector<uint8_t> back(5);
    ASSERT_EQ(read(back, &count), kP1284Ok) << port->dump();
    EXPECT_EQ(count, 5u);
    EXPECT_EQ(back, hello);
    EXPECT_EQ(dcb().phase, P1284_PHASE_REVERSE_IDLE);
    // Nothing more waiting: 0 bytes, still reverse idle.
    ASSERT_EQ(read(back, &count), kP1284Ok);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(dcb().phase, P1284_PHASE_REVERSE_IDLE);

    // A write in reverse idle turns the link forward first.
    const std::vector<uint8_t> again = bytes_of("again");
    ASSERT_EQ(write(again, &count), kP1284Ok) << port->dump();
    EXPECT_EQ(count, 5u);
    // Received bytes accumulate per channel. No address was pending this time, so the data stays
    // on channel 2.
    EXPECT_EQ(port->link().received(2), bytes_of("helloagain"));

    // A longer read than the printer has: the bytes there, then 0x200.
    std::vector<uint8_t> more(8);
    // Finding nothing at all was a success with count 0, but running dry after 5 of 8 bytes is a
    // time-out. The 5 bytes are still counted and stored, and the link stays usable.
    EXPECT_EQ(read(more, &count), kP1284Timeout) << port->dump();
    EXPECT_EQ(count, 5u);
    EXPECT_EQ(std::vector<uint8_t>(more.begin(), more.begin() + 5), again);
    EXPECT_EQ(dcb().phase, P1284_PHASE_REVERSE_IDLE);

    // A new channel address from reverse idle: turned forward, then sent.
    dcb().channel_address = 5;
    dcb().channel_pending = 1;
    ASSERT_EQ(TMB_SetChanAddr(ctx()), kP1284Ok) << port->dump();
    EXPECT_EQ(dcb().phase, P1284_PHASE_FORWARD_IDLE);
    ASSERT_EQ(write(bytes_of("world"), &count), kP1284Ok);
    EXPECT_EQ(port->link().received(5), bytes_of("world"));

    // 1 comes from open(), 2 from the first write and 5 from the explicit call; the second and
    // third writes add none.
    EXPECT_EQ(channel_addresses(*port), (std::vector<int>{1, 2, 5}));
    // Three writes of 5 bytes make 15, without the address bytes; two reads of 5 make 10, as the
    // echo of "world" is never read.
    EXPECT_EQ(port->stats().tamber_forward, 15u);
    EXPECT_EQ(port->stats().tamber_reverse, 10u);
    EXPECT_TRUE(aborts(*port).empty()) << port->dump();

    ASSERT_EQ(TMB_Terminate(ctx()), kP1284Ok) << port->dump();
    EXPECT_EQ(dcb().current_mode, P1284_MODE_COMPATIBILITY);
    EXPECT_EQ(dcb().phase, P1284_PHASE_FORWARD_IDLE);
    EXPECT_EQ(port->printer().mode(), sim::PeripheralMode::Compatibility);
    // The mask drops bit 4, the interrupt enable, and keeps bit 5, so this also checks that the
    // port drives forward again.
    EXPECT_EQ(port->control() & 0x2F, 0x0C);
}

TEST_P(TamberTest, AReadWithoutAPeripheralRequestStaysForward) {
    sim::PortConfig config;
    config.printer->echo = false;
    open(config);
    std::vector<uint8_t> buffer(4);
    uint32_t count = 99;
    EXPECT_EQ(read(buffer, &count), kP1284Ok);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(dcb().phase, P1284_PHASE_FORWARD_IDLE);
    // The phase is only the driver's record; the direction bit shows that the port itself was not
    // turned either.
    EXPECT_EQ(port->control() & kCtlDirection, 0) << "no turnaround";
}

TEST_P(TamberTest, EntryPointsCheckArgumentsModeAndPhase) {
    open();
    uint8_t buffer[4] = {};
    uint32_t count = 99;
    EXPECT_EQ(TMB_Write(&ctx(), buffer, 4, nullptr), kP1284BadArgument);
    EXPECT_EQ(TMB_Write(nullptr, buffer, 4, &count), kP1284BadArgument);
    // The count is cleared even when the context is null, so it no longer holds 99.
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(TMB_Read(&ctx(), nullptr, 4, &count), kP1284BadArgument);
    EXPECT_EQ(TMB_Read(&ctx(), buffer, -1, &count), kP1284BadArgument);
    // A length of 0 is a valid request that succeeds without sending anything, unlike a negative
    // one.
    EXPECT_EQ(TMB_Write(&ctx(), buffer, 0, &count), kP1284Ok);
    // A foreign mode is reported first, as a wrong direction, although its phase would be fine.
    // Within the right mode, a transfer in progress gets a different result from other unsuitable
    // phases.
    const struct {
        uint16_t mode, phase;
        P1284Result result;
    } cases[] = {
        {P1284_MODE_NIBBLE, P1284_PHASE_FORWARD_IDLE, kP1284WrongDirection},
        {P1284_MODE_TAMBER, P1284_PHASE_FORWARD_TRANSFER, kP1284InTransfer},
        {P1284_MODE_TAMBER, P1284_PHASE_REVERSE_TRANSFER, kP1284InTransfer},
        {P1284_MODE_TAMBER, P1284_PHASE_SETUP, kP1284WrongPhase},
        {P1284_MODE_TAMBER, P1284_PHASE_NONE, kP1284WrongPhase},
    };
    for (const auto& c : cases) {
        // Only the DCB is changed while the printer stays as open() left it, so the refusals rest
        // on the recorded state.
        dcb().current_mode = c.mode;
        dcb().phase = c.phase;
        EXPECT_EQ(TMB_Write(&ctx(), buffer, 4, &count), c.result) << c.mode << "/" << c.phase;
        EXPECT_EQ(TMB_Read(&ctx(), buffer, 4, &count), c.result) << c.mode << "/" << c.phase;
        EXPECT_EQ(TMB_SetChanAddr(ctx()), c.result) << c.mode << "/" << c.phase;
    }
    EXPECT_TRUE(port->link().received(1).empty());
}

TEST_P(TamberTest, NegotiationRefusedOrSetupUnansweredEndsInCompatibility) {
    struct Case {
        const char* what;
        std::set<uint8_t> accepted;
        std::vector<sim::EventFault> faults;
        P1284Result result;
    };
    // The first row leaves 0x10, the ECP request, out of what the printer accepts. The other two
    // accept it but lose one event: 2 during negotiation, 31 during the setup that follows.
    const Case cases[] = {
        {"ECP refused", {0x00, 0x04}, {}, kP1284Refused},
        {"no event 2",
         {0x00, 0x04, 0x10},
         {sim::EventFault{2, sim::FaultAction::Withhold, 0, 0}},
         kP1284HandshakeTimeout},
        {"no event 31",
         {0x00, 0x04, 0x10},
         {sim::EventFault{31, sim::FaultAction::Withhold, 0, 0}},
         kP1284HandshakeTimeout},
    };
    for (const Case& c : cases) {
        sim::PortConfig config;
        config.chip.kind = GetParam();
        config.printer->accepted = c.accepted;
        config.printer->faults.events = c.faults;
        // Built directly because open() asserts that the negotiation succeeds.
        SimulatedOpenPort refused(config);
        EXPECT_EQ(TMB_Negotiate(refused.ctx(), P1284_MODE_TAMBER, kRequestEcp), c.result) << c.what << "\n"
                                                                                          << refused.dump();
        EXPECT_EQ(refused.dcb().current_mode, P1284_MODE_COMPATIBILITY) << c.what;
        EXPECT_EQ(refused.dcb().phase, P1284_PHASE_FORWARD_IDLE) << c.what;
        // The printer has to be back as well as the DCB, or the two would disagree at the next
        // negotiation.
        EXPECT_EQ(refused.printer().mode(), sim::PeripheralMode::Compatibility) << c.what << "\n"
                                                                                << refused.dump();
        // Only from compatibility forward idle.
        refused.dcb().current_mode = P1284_MODE_NIBBLE;
        EXPECT_EQ(TMB_Negotiate(refused.ctx(), P1284_MODE_TAMBER, kRequestEcp), kP1284WrongPhase) << c.what;
    }
}

// The call that meets the fault. WriteFromReverse is a write that starts in reverse idle, so it
// has to turn the link forward before it can send data.
enum class Step { Write, Read, WriteFromReverse, ChannelAddress };

// Each injected fault, as the printer's faults give it, against the step
// that meets it: the result, the count of bytes that went through, and
// where the link stands.
TEST_P(TamberTest, InjectedFaultsGiveTheirResultCountAndPhase) {
    // Events 40, 48 and 49 belong to the turnarounds, 45 to a reverse byte, 36 to a forward byte
    // or address, and 73 to the recovery after a stalled one.
    const sim::EventFault no40{40, sim::FaultAction::Withhold, 0, 0};
    const sim::EventFault no45{45, sim::FaultAction::Withhold, 0, 0};
    const sim::EventFault no48{48, sim::FaultAction::Withhold, 0, 0};
    const sim::EventFault no49{49, sim::FaultAction::Withhold, 0, 0};
    const sim::EventFault no36{36, sim::FaultAction::Withhold, 0, 0};
    const sim::EventFault no73{73, sim::FaultAction::Withhold, 0, 0};
    struct Case {
        const char* what;
        Step step;
        // The number of bytes let through, then the event at which the next one stops: {2, 36}
        // passes two bytes and stalls the third before it is taken, so the count is 2.
        std::optional<sim::ForwardStop> forward_stop;
        std::vector<sim::EventFault> faults;
        uint32_t relax_state32;
        P1284Result result;
        uint32_t count;
        uint16_t mode, phase;
        int abort_code; // 0: none
    };
    // Three outcomes recur. A recovered stall returns to forward idle and can be retried; a stall
    // without recovery stays in a transfer phase; a failed turnaround aborts, which logs an error
    // point and ends in compatibility mode.
    const Case cases[] = {
        {"event 36 missing for the first byte, the printer recovers",
         Step::Write,
         sim::ForwardStop{0, 36},
         {},
         0,
         kP1284Timeout,
         0,
         P1284_MODE_TAMBER,
         P1284_PHASE_FORWARD_IDLE,
         0},
        {"event 36 missing for the third byte",
         Step::Write,
         sim::ForwardStop{2, 36},
         {},
         0,
         kP1284Timeout,
         2,
         P1284_MODE_TAMBER,
         P1284_PHASE_FORWARD_IDLE,
         0},
        {"event 36 missing and no event 73 in the recovery",
         Step::Write,
         sim::ForwardStop{0, 36},
         {no73},
         0,
         kP1284HandshakeTimeout,
         0,
         P1284_MODE_TAMBER,
         P1284_PHASE_FORWARD_TRANSFER,
         0},
        {"event 32 missing",
         Step::Write,
         sim::ForwardStop{2, 32},
         {},
         0,
         kP1284HandshakeTimeout,
         2,
         P1284_MODE_TAMBER,
         P1284_PHASE_FORWARD_TRANSFER,
         0},
        // The printer latched the third byte at event 36: it counts, so a
        // retry of the time-out does not send it twice.
        {"event 32 missing with RelaxState32Timeout",
         Step::Write,
         sim::ForwardStop{2, 32},
         {},
         1,
         kP1284Timeout,
         3,
         P1284_MODE_TAMBER,
         P1284_PHASE_FORWARD_IDLE,
         0},
        {"channel address: event 36 missing",
         Step::ChannelAddress,
         std::nullopt,
         {no36},
         0,
         kP1284Timeout,
         0,
         P1284_MODE_TAMBER,
         P1284_PHASE_FORWARD_TRANSFER,
         0},
        // A failed turnaround never reads as success, even when the printer
        // looks ready after the abort.
        {"event 40 missing",
         Step::Read,
         std::nullopt,
         {no40},
         0,
         kP1284HandshakeTimeout,
         0,
         P1284_MODE_COMPATIBILITY,
         P1284_PHASE_FORWARD_IDLE,
         TMB_EP_FTR_NO_EVENT40},
        {"event 45 missing: a reverse byte stalls",
         Step::Read,
         std::nullopt,
         {no45},
         0,
         kP1284HandshakeTimeout,
         0,
         P1284_MODE_TAMBER,
         P1284_PHASE_REVERSE_TRANSFER,
         0},
        {"event 48 missing",
         Step::WriteFromReverse,
         std::nullopt,
         {no48},
         0,
         kP1284HandshakeTimeout,
         0,
         P1284_MODE_COMPATIBILITY,
         P1284_PHASE_FORWARD_IDLE,
         TMB_EP_RFP_NO_EVENT48},
        {"event 49 missing",
         Step::WriteFromReverse,
         std::nullopt,
         {no49},
         0,
         kP1284HandshakeTimeout,
         0,
         P1284_MODE_COMPATIBILITY,
         P1284_PHASE_FORWARD_IDLE,
         TMB_EP_RFP_NO_EVENT49},
    };
    const std::vector<uint8_t> data = bytes_of("ABCD");
    for (const Case& c : cases) {
        // A new port for each row, so faults, log and statistics of the row before do not carry
        // over.
        open();
        dcb().relax_state32 = c.relax_state32;
        uint32_t count = 99;
        if (c.step == Step::Read || c.step == Step::WriteFromReverse) {
            // The printer echoes these, so it has data to send.
            ASSERT_EQ(write(data, &count), kP1284Ok) << c.what;
        }
        // Reading all four echoed bytes leaves the link in reverse idle, where this step has to
        // begin.
        if (c.step == Step::WriteFromReverse) {
            std::vector<uint8_t> back(4);
            ASSERT_EQ(read(back, &count), kP1284Ok) << c.what << port->dump();
        }
        // Armed only now, so that the negotiation and the preparing transfers run undisturbed.
        printer().faults.forward_stop = c.forward_stop;
        printer().faults.events = c.faults;
        // Taken after the preparing write, whose bytes must not count towards the difference
        // checked below.
        const uint32_t forward_before = port->stats().tamber_forward;
        std::vector<uint8_t> buffer(4);
        P1284Result result = 0;
        switch (c.step) {
        case Step::Write:
        case Step::WriteFromReverse:
            result = write(data, &count);
            break;
        case Step::Read:
            result = read(buffer, &count);
            break;
        case Step::ChannelAddress:
            dcb().channel_address = 9;
            dcb().channel_pending = 1;
            result = TMB_SetChanAddr(ctx());
            // TMB_SetChanAddr reports no count, so it is set to the 0 that the row expects.
            count = 0;
            break;
        }
        EXPECT_EQ(result, c.result) << c.what << "\n" << port->dump();
        EXPECT_EQ(count, c.count) << c.what;
        EXPECT_EQ(dcb().current_mode, c.mode) << c.what;
        EXPECT_EQ(dcb().phase, c.phase) << c.what;
        std::vector<sim::Event> seen = aborts(*port);
        if (c.abort_code) {
            // Exactly one: a failed turnaround must not signal its error point twice. The
            // assertion also guards the seen[0] below.
            ASSERT_EQ(seen.size(), 1u) << c.what << "\n" << port->dump();
            EXPECT_EQ(seen[0].value, c.abort_code) << c.what;
        } else {
            EXPECT_TRUE(seen.empty()) << c.what << "\n" << port->dump();
        }
        // Without event 36 the byte was not taken, so count and received bytes agree. The event-32
        // rows are left out, because there the printer has already latched a byte that the count
        // may omit.
        if (c.forward_stop && c.forward_stop->event == 36) {
            EXPECT_EQ(port->link().received(1), std::vector<uint8_t>(data.begin(), data.begin() + c.count))
                << c.what << ": the printer has exactly the bytes counted";
        }
        if (c.forward_stop && c.forward_stop->event == 32) {
            // Both rows give 3 although their counts are 2 and 3: the statistic includes the
            // latched byte whether or not relax_state32 is set.
            EXPECT_EQ(port->stats().tamber_forward - forward_before, 3u)
                << c.what << ": the statistic has the byte";
        }
        if (c.step == Step::ChannelAddress) {
            // A later call can then send the address again.
            EXPECT_EQ(dcb().channel_pending, 1u) << c.what << ": the address stays pending";
        }
        // A link left in a transfer phase refuses everything until terminated.
        if (c.phase == P1284_PHASE_FORWARD_TRANSFER || c.phase == P1284_PHASE_REVERSE_TRANSFER) {
            // Forward and reverse calls are refused alike, whichever direction the stalled
            // transfer had.
            EXPECT_EQ(write(data, &count), kP1284InTransfer) << c.what;
            EXPECT_EQ(read(buffer, &count), kP1284InTransfer) << c.what;
            EXPECT_EQ(TMB_SetChanAddr(ctx()), kP1284InTransfer) << c.what;
        }
    }
}

// The printer takes the third byte at event 36 but releases it (event 32)
// only after the write has given up; the caller retries the time-out from
// the count it got, and the printer ends up with every byte once.
TEST_P(TamberTest, ARetryAfterAnEvent32TimeoutDoesNotSendTheLatchedByteAgain) {
    open(); // its channel-address cycle is the printer's first event 32
    // Without it the missing event 32 would leave the link in a transfer phase, where the retry
    // would be refused.
    dcb().relax_state32 = 1;
    // Occurrence 1 is the address, 2 and 3 are A and B, so 4 is C. Its 400,000 us delay outlasts
    // the 330 ms output time-out.
    printer().faults.events = {sim::EventFault{32, sim::FaultAction::Delay, 400000, 4}};
    const std::vector<uint8_t> data = bytes_of("ABCDE");
    uint32_t count = 0;
    ASSERT_EQ(write(data, &count), kP1284Timeout) << port->dump();
    EXPECT_EQ(count, 3u);
    EXPECT_EQ(dcb().phase, P1284_PHASE_FORWARD_IDLE);
    // 330 ms of waiting plus these 100 ms pass the 400 ms delay, so the printer has released C
    // before the retry starts.
    port->bus().advance_ms(100);
    // With a count of 3 the retry sends D and E; a count of 2 would have sent C again and given
    // "ABCCDE".
    std::vector<uint8_t> rest(data.begin() + count, data.end());
    ASSERT_EQ(write(rest, &count), kP1284Ok) << port->dump();
    EXPECT_EQ(count, 2u);
    EXPECT_EQ(port->link().received(1), data);
}

// EnableTimeouts 0 makes the event-36 wait last until the printer answers;
// with 1 the output time-out ends it and the link recovers.
TEST_P(TamberTest, EnableTimeoutsDecidesWhetherASlowPrinterIsWaitedFor) {
    struct Case {
        uint16_t enable_timeouts;
        P1284Result result;
        uint32_t count;
    };
    // With time-outs on, only W gets through before X stalls; with them off, the same delay is
    // waited out and all four bytes arrive.
    const Case cases[] = {{1, kP1284Timeout, 1}, {0, kP1284Ok, 4}};
    for (const Case& c : cases) {
        open();
        // Set after open(), because each open() builds a new driver with its own I/O object.
        port->io().set_enable_timeouts(c.enable_timeouts);
        // The second data byte's event 36 (the printer's third: the channel address came first) comes after 2
        // s.
        printer().faults.events = {sim::EventFault{36, sim::FaultAction::Delay, 2000000, 3}};
        uint32_t count = 0;
        uint64_t before = port->bus().clock().now_ns();
        EXPECT_EQ(write(bytes_of("WXYZ"), &count), c.result) << c.enable_timeouts << "\n" << port->dump();
        EXPECT_EQ(count, c.count) << c.enable_timeouts;
        EXPECT_EQ(dcb().phase, P1284_PHASE_FORWARD_IDLE) << c.enable_timeouts;
        uint64_t took_ms = (port->bus().clock().now_ns() - before) / 1000000;
        // Only lower bounds are checked: the time-out must have run its full 330 ms, or the wait
        // must have covered the whole 2 s delay.
        EXPECT_GE(took_ms, c.enable_timeouts ? 330u : 2000u) << c.enable_timeouts;
    }
}

TEST_P(TamberTest, TerminateFromAForwardTransferAbortsWithCode39) {
    open();
    // Lets x through and holds y at event 32. relax_state32 is still 0 from the zeroed DCB, so the
    // write ends inside the transfer phase this test needs.
    printer().faults.forward_stop = sim::ForwardStop{1, 32};
    uint32_t count = 0;
    ASSERT_EQ(write(bytes_of("xyz"), &count), kP1284HandshakeTimeout);
    ASSERT_EQ(dcb().phase, P1284_PHASE_FORWARD_TRANSFER);
    // Lifted so that the printer answers the termination normally.
    printer().faults.forward_stop.reset();

    // The abort: termination, then 39 on the data lines for 100 ticks, then
    // the printer's status: ready (0xD8 under 0xF8) gives 0.
    EXPECT_EQ(TMB_Terminate(ctx()), kP1284Ok) << port->dump();
    std::vector<sim::Event> seen = aborts(*port);
    ASSERT_EQ(seen.size(), 1u) << port->dump();
    EXPECT_EQ(seen[0].value, TMB_EP_TERMINATE);
    // The held time in microseconds follows the first space of the event's text. Without a space,
    // npos + 1 is 0 and the whole text is parsed.
    double held_us = std::stod(seen[0].detail.substr(seen[0].detail.find(' ') + 1));
    // 100 ticks at 1,193,182 Hz last about 83.8 us; the upper bound leaves room for the bus
    // accesses around the wait.
    EXPECT_GE(held_us, 83.0) << "100 ticks of the 8254";
    EXPECT_LT(held_us, 120.0);
    EXPECT_EQ(dcb().current_mode, P1284_MODE_COMPATIBILITY);
    EXPECT_EQ(dcb().phase, P1284_PHASE_FORWARD_IDLE);
    EXPECT_EQ(port->status() & 0xF8, 0xD8);
    EXPECT_EQ(port->printer().mode(), sim::PeripheralMode::Compatibility);
}

// The abort's status classes, from the status the printer shows after the
// error point, and -64 when no IEEE 1284 mode was active to abort.
TEST(TamberAbort, ClassifiesThePrintersStatusAndSignalsTheErrorPoint) {
    struct Case {
        uint8_t control;
        uint8_t status;
        P1284Result result;
    };
    // Only the upper five bits matter to the ready test: 0xDF and 0xD8 both give 0xD8 under 0xF8.
    // The last row has that ready status too, but bit 3 of its control value means no mode was
    // active, and this decides the result.
    const Case cases[] = {
        {0x04, 0xDF, kP1284Ok},
        {0x04, 0xD8, kP1284Ok},
        {0x04, 0x87, kP1284AbortStatus54},
        {0x04, 0x80, kP1284AbortStatus54},
        {0x04, 0x4F, kP1284AbortStatus54},
        {0x04, 0x7F, kP1284AbortStatus61},
        {0x04, 0x5F, kP1284BadStatus},
        {0x04, 0xFF, kP1284BadStatus},
        {0x0C, 0xDF, kP1284BadControl},
    };
    for (const Case& c : cases) {
        ScriptedBus bus;
        TestServices services(bus);
        DriverIo io(services);
        TransferStatistics stats;
        DCB dcb{};
        dcb.port_base = bus.base();
        dcb.port_caps = P1284_PORT_STANDARD | P1284_PORT_ECP;
        dcb.current_mode = P1284_MODE_TAMBER;
        dcb.phase = P1284_PHASE_FORWARD_TRANSFER;
        // The context refers to the DCB rather than copying it, so the checks below see what the
        // abort changed.
        PortContext ctx{dcb, io, stats};
        // Placed before the abort, which finds this value when it reads the control register.
        bus.out8(uint16_t(bus.base() + 2), c.control);
        // The same status at every model time, so a row does not depend on when the abort looks.
        bus.set_status_script([&](uint32_t) { return c.status; });
        EXPECT_EQ(TMB_Abort(ctx, 17), c.result) << std::hex << int(c.control) << " " << int(c.status);
        // This holds for the 0x0C row as well: the error point is signalled even when the answer
        // is kP1284BadControl.
        EXPECT_EQ(bus.writes_to(bus.base()), (std::vector<uint8_t>{17, 0})) << "the error point, then 0";
        // The ECP extended control register has its mode in bits 7 to 5: 0x34 selects 001,
        // bidirectional, and 0x14 then selects 000, standard, which matches the ecr_mode of 0
        // checked next.
        EXPECT_EQ(bus.writes_to(uint16_t(bus.base() + 0x402)), (std::vector<uint8_t>{0x34, 0x14}));
        EXPECT_EQ(dcb.ecr_mode, 0);
        EXPECT_EQ(dcb.current_mode, P1284_MODE_COMPATIBILITY);
        EXPECT_EQ(dcb.phase, P1284_PHASE_FORWARD_IDLE);
    }
}

// The names become part of the test names and have to be unique. Any kind other than Ecp is called
// Ps2 here, so adding a third one needs a name of its own.
INSTANTIATE_TEST_SUITE_P(Chips, TamberTest, ::testing::Values(sim::ChipKind::Ecp, sim::ChipKind::Ps2),
                         [](const auto& info) { return info.param == sim::ChipKind::Ecp ? "Ecp" : "Ps2"; });

} // namespace
} // namespace qvr::port_driver
