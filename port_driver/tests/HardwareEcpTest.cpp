// Hardware ECP (modes 6, 10 and 11) against the simulated ECP chip and
// printer: the state each mode leaves after reads and writes, FIFO writes
// and their deadlines, stalls and host recovery, the read-ahead ring, and
// the aborts.
#include "port_driver/EcpEntryPoints.h"
#include "port_driver/HardwareEcp.h"
#include "port_driver/ModeRecord.h"
#include "port_driver/ReadAheadRing.h"
#include "port_driver/LinkModes.h"
#include "port_driver/tests/ScriptedBus.h"
#include "port_driver/tests/SimulatedOpenPort.h"
#include "port_driver/tests/SimulatedDriver.h"

#include <gtest/gtest.h>

#include <memory>
#include <numeric>
#include <string>
#include <vector>

namespace qvr::port_driver {
namespace {

using sim::EventKind;
using testing::SimulatedOpenPort;

std::vector<uint8_t> pattern(size_t n) {
    std::vector<uint8_t> data(n);
    for (size_t i = 0; i < n; ++i)
        data[i] = uint8_t(i * 7 + i / 251);
    return data;
}

std::vector<uint8_t> bytes_of(const std::string& text) { return {text.begin(), text.end()}; }

// An ECP port as open leaves it (FIFO depth measured, a ring of twice that),
// the link negotiated in `mode` and the channel address sent.
class HardwareEcpTest : public ::testing::Test {
protected:
    void open(uint16_t mode, sim::PortConfig config = sim::PortConfig{}) {
        config.chip.kind = sim::ChipKind::Ecp;
        port = std::make_unique<SimulatedOpenPort>(config);
        dcb().fifo_depth = config.chip.fifo_depth;
        ASSERT_EQ(Ring_Alloc(ctx(), uint16_t(2 * config.chip.fifo_depth)), kP1284Ok);
        const ModeRecord* record = GetModeRecord(mode);
        ASSERT_EQ(ECP_Negotiate(ctx(), mode, record->request), kP1284Ok) << port->dump();
        ASSERT_EQ(dcb().current_mode, mode);
        ASSERT_EQ(ECP_SCA(ctx()), kP1284Ok) << port->dump();
        port->log().clear();
    }
    // A printer that sends only what a test queues.
    static sim::PortConfig quiet() {
        sim::PortConfig config;
        config.printer->echo = false;
        return config;
    }
    ~HardwareEcpTest() override {
        if (port)
            Ring_Free(ctx());
    }

    PortContext& ctx() { return port->ctx(); }
    DCB& dcb() { return port->dcb(); }
    sim::PrinterConfig& printer() { return port->printer().config(); }
    const std::vector<uint8_t>& received() {
        (void)port->status(); // lets the printer take what the chip still sends
        return port->link().received(0);
    }

    P1284Result write(const std::vector<uint8_t>& data, uint32_t* count) {
        return ECP_Write(ctx(), data.data(), int32_t(data.size()), count);
    }
    P1284Result read(std::vector<uint8_t>& buffer, uint32_t* count) {
        return ECP_READ(ctx(), buffer.data(), int32_t(buffer.size()), count);
    }
    uint8_t ecr_field() { return uint8_t(port->bus().in8(uint16_t(dcb().port_base + 0x402)) >> 5); }

    std::unique_ptr<SimulatedOpenPort> port;
};

TEST_F(HardwareEcpTest, EachModeLeavesItsPhaseAndEcrModeAfterWritesAndReads) {
    struct Case {
        uint16_t mode;
        uint16_t phase_after_read;
        uint8_t ecr_after_read;
        bool reverse_is_tamber; // which statistic the bytes read count in
    };
    const Case cases[] = {
        {P1284_MODE_ECP, P1284_PHASE_REVERSE_IDLE, 3, false},
        {P1284_MODE_ECP_SW_REVERSE, P1284_PHASE_REVERSE_IDLE, 1, true},
        // The printer has sent everything, so mode 11 is back in forward idle.
        {P1284_MODE_ECP_XLINK, P1284_PHASE_FORWARD_IDLE, 3, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        open(c.mode); // the printer echoes what it receives
        const std::vector<uint8_t> hello = bytes_of("hello");
        uint32_t count = 0;
        ASSERT_EQ(write(hello, &count), kP1284Ok) << port->dump();
        EXPECT_EQ(count, 5u);
        EXPECT_EQ(dcb().phase, P1284_PHASE_FORWARD_IDLE);
        EXPECT_EQ(ecr_field(), 3);

        std::vector<uint8_t> in(5);
        ASSERT_EQ(read(in, &count), kP1284Ok) << port->dump();
        EXPECT_EQ(count, 5u);
        EXPECT_EQ(in, hello);
        EXPECT_EQ(dcb().phase, c.phase_after_read);
        EXPECT_EQ(ecr_field(), c.ecr_after_read);
        EXPECT_EQ(port->stats().tamber_reverse, c.reverse_is_tamber ? 5u : 0u);
        EXPECT_EQ(port->stats().ecp_reverse, c.reverse_is_tamber ? 0u : 5u);

        // The next write turns the link to forward first where needed.
        ASSERT_EQ(write(hello, &count), kP1284Ok) << port->dump();
        EXPECT_EQ(count, 5u);
        EXPECT_EQ(dcb().phase, P1284_PHASE_FORWARD_IDLE);
        EXPECT_EQ(ecr_field(), 3);
        EXPECT_EQ(received(), bytes_of("hellohello"));
        EXPECT_EQ(port->stats().ecp_forward, 10u);
        EXPECT_TRUE(port->log().of_kind(EventKind::Contention).empty()) << port->dump();
        EXPECT_TRUE(port->log().of_kind(EventKind::FifoDiscarded).empty()) << port->dump();
    }
}

TEST_F(HardwareEcpTest, FiveThousandBytesThroughASixteenByteFifoArriveWhole) {
    struct Case {
        const char* what;
        uint64_t event36_delay_us; // 0: a printer that takes each byte at once
    };
    const Case cases[] = {{"fast printer", 0}, {"slow printer", 3}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        sim::PortConfig config = quiet();
        if (c.event36_delay_us != 0)
            config.printer->faults.events.push_back({36, sim::FaultAction::Delay, c.event36_delay_us, 0});
        open(P1284_MODE_ECP, config);
        const std::vector<uint8_t> data = pattern(5000);
        uint32_t count = 0;
        ASSERT_EQ(write(data, &count), kP1284Ok);
        EXPECT_EQ(count, 5000u);
        EXPECT_EQ(port->stats().ecp_forward, 5000u);
        ASSERT_EQ(ECP_WaitFifoEmpty(ctx()), kP1284Ok);
        EXPECT_EQ(received(), data);
    }
}

TEST_F(HardwareEcpTest, APrinterThatStallsAfterOneHundredBytesEndsTheWritesInTime) {
    sim::PortConfig config = quiet();
    config.printer->faults.forward_stop = sim::ForwardStop{100, 36};
    open(P1284_MODE_ECP, config);
    const std::vector<uint8_t> data = pattern(5000);
    uint32_t count = 0;
    // After the output time-out: what went into the FIFO, the stalled byte
    // and a full FIFO behind it.
    ASSERT_EQ(write(data, &count), kP1284Ok) << port->dump();
    EXPECT_EQ(count, 100u + 1 + 16);
    EXPECT_EQ(received().size(), 100u);
    EXPECT_EQ(dcb().phase, P1284_PHASE_FORWARD_IDLE);

    // The next write meets a full FIFO: nothing moves, and the caller is told.
    std::vector<uint8_t> rest(data.begin() + count, data.end());
    ASSERT_EQ(write(rest, &count), kP1284Timeout);
    EXPECT_EQ(count, 0u);

}

TEST_F(HardwareEcpTest, APrinterThatPausesGetsEveryByteTheWritesReported) {
    sim::PortConfig config = quiet();
    // Data byte 101 (after the channel address's event 36) waits 400 ms for
    // its event 36, longer than a write lasts.
    config.printer->faults.events.push_back({36, sim::FaultAction::Delay, 400'000, 102});
    open(P1284_MODE_ECP, config);
    const std::vector<uint8_t> data = pattern(5000);
    size_t sent = 0;
    std::vector<uint32_t> counts;
    while (sent < data.size() && counts.size() < 10) {
        uint32_t count = 0;
        P1284Result r = ECP_Write(ctx(), data.data() + sent, int32_t(data.size() - sent), &count);
        ASSERT_TRUE(r == kP1284Ok || (r == kP1284Timeout && count == 0)) << r;
        sent += count;
        counts.push_back(count);
    }
    EXPECT_EQ(counts.front(), 117u) << "the first write ends after the output time-out";
    ASSERT_EQ(sent, data.size());
    ASSERT_EQ(ECP_WaitFifoEmpty(ctx()), kP1284Ok);
    EXPECT_EQ(received(), data);
}

TEST_F(HardwareEcpTest, AStalledPrinterStopsATerminationFromDroppingBytesSilently) {
    sim::PortConfig config = quiet();
    config.printer->faults.forward_stop = sim::ForwardStop{10, 36};
    open(P1284_MODE_ECP, config);
    uint32_t count = 0;
    ASSERT_EQ(write(pattern(40), &count), kP1284Ok);
    ASSERT_GT(count, 10u);
    // The FIFO never empties: the termination still leaves ECP mode, and
    // says that written bytes did not go.
    EXPECT_EQ(ECP_Terminate(ctx()), kP1284Timeout);
    EXPECT_EQ(dcb().current_mode, P1284_MODE_COMPATIBILITY);
    EXPECT_EQ(port->printer().mode(), sim::PeripheralMode::Compatibility);
}

TEST_F(HardwareEcpTest, HostRecoveryLetsTheChannelAddressAnswerTimeoutInForwardIdle) {
    sim::PortConfig config = quiet();
    config.printer->faults.forward_stop = sim::ForwardStop{20, 36};
    open(P1284_MODE_ECP, config);
    uint32_t count = 0;
    ASSERT_EQ(write(pattern(60), &count), kP1284Ok);
    dcb().channel_address = 5;
    dcb().channel_pending = 1;
    // The FIFO does not empty for the address: host recovery (events 72 to
    // 75) frees the link, the address stays pending.
    EXPECT_EQ(ECP_SCA(ctx()), kP1284Timeout) << port->dump();
    EXPECT_EQ(dcb().phase, P1284_PHASE_FORWARD_IDLE);
    EXPECT_EQ(dcb().channel_pending, 1u);
    EXPECT_EQ(ecr_field(), 3);
    EXPECT_EQ(port->log().of_kind(EventKind::HostRecovery).size(), 1u) << port->dump();

    // Once the printer takes bytes again the address and data go out.
    printer().faults.forward_stop.reset();
    const std::vector<uint8_t> more = bytes_of("more");
    ASSERT_EQ(write(more, &count), kP1284Ok) << port->dump();
    EXPECT_EQ(count, 4u);
    EXPECT_EQ(dcb().channel_pending, 0u);
    (void)port->status();
    EXPECT_EQ(port->link().received(5), more);
}

TEST_F(HardwareEcpTest, BytesLeftInTheFifoAtTheTurnAreTheNextReadsFirst) {
    open(P1284_MODE_ECP, quiet());
    const std::vector<uint8_t> sent = pattern(10);
    port->link().queue_reverse(sent);
    std::vector<uint8_t> first(7);
    uint32_t count = 0;
    ASSERT_EQ(read(first, &count), kP1284Ok) << port->dump();
    ASSERT_EQ(count, 7u);
    // The write turns the link: the three bytes the FIFO holds go to the ring.
    uint32_t written = 0;
    ASSERT_EQ(write(bytes_of("x"), &written), kP1284Ok) << port->dump();
    EXPECT_EQ(port->link().reverse_left(), 0u);
    std::vector<uint8_t> second(10);
    ASSERT_EQ(read(second, &count), kP1284Ok) << port->dump();
    ASSERT_EQ(count, 3u);
    first.insert(first.end(), second.begin(), second.begin() + 3);
    EXPECT_EQ(first, sent);
    EXPECT_EQ(port->stats().ecp_reverse, 10u);
}

TEST_F(HardwareEcpTest, ModeElevenReadsTheRingFirstAndStaysForwardWithoutARequest) {
    open(P1284_MODE_ECP_XLINK, quiet());
    for (uint8_t b : {1, 2, 3, 4, 5})
        Ring_Put(dcb(), b);
    std::vector<uint8_t> buffer(100);
    uint32_t count = 0;
    uint64_t before = port->bus().clock().now_ns();
    ASSERT_EQ(read(buffer, &count), kP1284Ok);
    EXPECT_EQ(count, 5u);
    EXPECT_EQ(std::vector<uint8_t>(buffer.begin(), buffer.begin() + 5), (std::vector<uint8_t>{1, 2, 3, 4, 5}));
    EXPECT_EQ(port->bus().clock().now_ns(), before) << "the ring is read without port access";
    EXPECT_EQ(port->stats().ecp_reverse, 5u);

    // An empty ring and a printer with nothing to send: no turn.
    ASSERT_EQ(read(buffer, &count), kP1284Ok);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(dcb().phase, P1284_PHASE_FORWARD_IDLE);
    EXPECT_TRUE(port->log().of_kind(EventKind::FaultInjected).empty());
    EXPECT_EQ(port->printer().state_name(), std::string("EcpFwdIdle"));
}

TEST_F(HardwareEcpTest, AFullRingStopsTheTurnWithoutWedgingTheLink) {
    // A ring of 16 behind a FIFO of 16: a read that leaves a few bytes in
    // the ring, then a full FIFO at the turn, overflows it.
    open(P1284_MODE_ECP, quiet());
    ASSERT_EQ(Ring_Alloc(ctx(), 16), kP1284Ok);
    const std::vector<uint8_t> sent = pattern(40);
    port->link().queue_reverse(sent);
    std::vector<uint8_t> got;
    std::vector<uint8_t> buffer(8);
    uint32_t count = 0;
    ASSERT_EQ(read(buffer, &count), kP1284Ok);
    got.insert(got.end(), buffer.begin(), buffer.begin() + count);
    uint32_t written = 0;
    // First turn: the FIFO's 16 bytes fit the ring.
    ASSERT_EQ(write(bytes_of("a"), &written), kP1284Ok) << port->dump();
    ASSERT_EQ(Ring_IsFull(dcb()), true);
    // A read takes 4 ring bytes, and the FIFO fills again behind them.
    buffer.resize(4);
    ASSERT_EQ(read(buffer, &count), kP1284Ok);
    got.insert(got.end(), buffer.begin(), buffer.begin() + count);
    port->bus().advance_ms(1);
    ASSERT_EQ(ECP_FifoRead(ctx(), buffer.data(), &(count = 0), WaitFirst::No), kP1284Ok);
    // The second turn finds no room for all of the FIFO.
    EXPECT_EQ(write(bytes_of("b"), &written), kP1284RingFull) << port->dump();
    EXPECT_EQ(dcb().phase, P1284_PHASE_REVERSE_TO_FORWARD);
    EXPECT_EQ(written, 0u);
    // Reads deliver everything in order and finish the turn.
    buffer.resize(64);
    ASSERT_EQ(read(buffer, &count), kP1284Ok) << port->dump();
    got.insert(got.end(), buffer.begin(), buffer.begin() + count);
    EXPECT_EQ(dcb().phase, P1284_PHASE_FORWARD_IDLE);
    ASSERT_EQ(write(bytes_of("b"), &written), kP1284Ok) << port->dump();
    while (read(buffer, &count) == kP1284Ok && count > 0)
        got.insert(got.end(), buffer.begin(), buffer.begin() + count);
    EXPECT_EQ(got, sent);
    EXPECT_TRUE(port->log().of_kind(EventKind::FifoDiscarded).empty()) << port->dump();
}

} // namespace
} // namespace qvr::port_driver

namespace qvr::port_driver {
namespace {

using sim::EventKind;
using testing::ScriptedBus;
using testing::SimulatedDriver;
using testing::TestServices;

TEST(ReadAheadRingTest, KeepsItsBytesInOrderAndDropsWhatFindsNoRoom) {
    ScriptedBus bus;
    TestServices services{bus};
    DriverIo io{services};
    TransferStatistics stats;
    DCB dcb{};
    PortContext ctx{dcb, io, stats};
    // Without storage the ring is both empty and full.
    EXPECT_TRUE(Ring_IsEmpty(dcb));
    EXPECT_TRUE(Ring_IsFull(dcb));
    services.fail_allocation(1);
    EXPECT_EQ(Ring_Alloc(ctx, 32), kRingNoStorage);
    EXPECT_EQ(dcb.ring_storage, 0u);

    ASSERT_EQ(Ring_Alloc(ctx, 32), kP1284Ok);
    // Wrap once so the indices cross the end.
    for (int i = 0; i < 20; ++i)
        Ring_Put(dcb, 0xEE);
    for (int i = 0; i < 20; ++i)
        (void)Ring_Get(dcb);
    for (int i = 0; i < 33; ++i)
        Ring_Put(dcb, uint8_t(i));
    EXPECT_TRUE(Ring_IsFull(dcb));
    std::vector<uint8_t> out(40);
    uint32_t count = 0;
    ASSERT_EQ(ECP_ReadRing(ctx, out.data(), uint32_t(out.size()), &count), kP1284Ok);
    ASSERT_EQ(count, 32u);
    for (uint32_t i = 0; i < count; ++i)
        EXPECT_EQ(out[i], i);
    EXPECT_TRUE(Ring_IsEmpty(dcb));
    EXPECT_EQ(stats.ecp_reverse, 32u);
    Ring_Free(ctx);
    EXPECT_EQ(services.live_blocks(), 0u);
}

TEST(HardwareEcpFifoTest, AFifoReportingEmptyAndFullEndsTheTransfer) {
    ScriptedBus bus;
    TestServices services{bus};
    DriverIo io{services};
    TransferStatistics stats;
    DCB dcb{};
    dcb.port_base = bus.base();
    dcb.port_caps = 0x0007;
    dcb.fifo_depth = 16;
    dcb.output_timeout = dcb.input_timeout = 330;
    PortContext ctx{dcb, io, stats};
    struct Case {
        const char* what;
        uint8_t control;
        uint8_t status;
        bool forward;
    };
    const Case cases[] = {
        {"write in forward idle", 0x04, 0xF8, true},
        {"read in reverse idle", 0x20, 0x18, false},
    };
    uint8_t buffer[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        io.PortOut8(uint16_t(bus.base() + kControlOffset), c.control);
        io.PortOut8(uint16_t(bus.base() + kEcrOffset), 0x77); // ECP mode, empty and full
        bus.set_status_script([s = c.status](uint32_t) { return s; });
        uint32_t count = sizeof buffer;
        P1284Result r = c.forward ? ECP_FifoWrite(ctx, buffer, &count)
                                  : ECP_FifoRead(ctx, buffer, &count, WaitFirst::Yes);
        EXPECT_EQ(r, kP1284FifoImpossible);
        EXPECT_EQ(count, 0u);
        EXPECT_EQ(dcb.phase, c.forward ? P1284_PHASE_FORWARD_IDLE : P1284_PHASE_REVERSE_IDLE);
        EXPECT_TRUE(bus.writes_to(uint16_t(bus.base() + kEcpFifoOffset)).empty());
    }
}

// A printer that takes a byte every 20 us: a write returns while the FIFO
// still holds bytes for it.
sim::PortConfig slow_ecp_printer() {
    sim::PortConfig config = testing::port_config(sim::ChipKind::Ecp);
    config.printer->echo = false;
    config.printer->faults.events.push_back({36, sim::FaultAction::Delay, 20, 0});
    return config;
}

TEST(HardwareEcpLinkTest, AWriteFollowedAtOnceByACloseOrADeviceIdReadLosesNoByte) {
    for (bool close : {true, false}) {
        SCOPED_TRACE(close ? "close" : "device ID");
        SimulatedDriver port(slow_ecp_printer());
        DCB& dcb = port.open();
        ASSERT_EQ(dcb.current_mode, P1284_MODE_ECP_XLINK);
        PortContext ctx = port.context(dcb);
        const std::vector<uint8_t> data = pattern(200);
        uint32_t count = 0;
        ASSERT_EQ(P1284_Write(ctx, data.data(), int32_t(data.size()), &count), kP1284Ok);
        ASSERT_EQ(count, 200u);
        ASSERT_LT(port.bus.byte_link(0)->received(0).size(), 200u) << "the FIFO still holds bytes";
        if (close) {
            EXPECT_EQ(P1284_Close(port.driver, dcb), kP1284Ok);
        } else {
            uint8_t id[128];
            EXPECT_EQ(P1284_DeviceID(ctx, id, sizeof id, &count), kP1284Ok);
        }
        EXPECT_EQ(port.bus.byte_link(0)->received(0), data);
        EXPECT_TRUE(port.events(EventKind::FifoDiscarded).empty()) << port.log().dump();
    }
}

TEST(HardwareEcpLinkTest, NegotiationFailuresLeaveCompatibilityMode) {
    struct Case {
        const char* what;
        uint16_t mode;
        sim::PrinterConfig printer;
        P1284Result result;
    };
    sim::PrinterConfig refusing;
    refusing.faults.refused = {0x10};
    sim::PrinterConfig no_setup;
    no_setup.faults.events.push_back({31, sim::FaultAction::Withhold, 0, 0});
    sim::PrinterConfig no_link;
    no_link.link_accepted = {};
    const Case cases[] = {
        {"mode 6 refused", P1284_MODE_ECP, refusing, kP1284Refused},
        {"mode 10 without event 31", P1284_MODE_ECP_SW_REVERSE, no_setup, kP1284HandshakeTimeout},
        {"mode 11 link byte refused", P1284_MODE_ECP_XLINK, no_link, kP1284Refused},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        testing::SimulatedOpenPort port(sim::PortConfig{sim::ChipConfig{}, c.printer});
        EXPECT_EQ(ECP_Negotiate(port.ctx(), c.mode, GetModeRecord(c.mode)->request), c.result) << port.dump();
        EXPECT_EQ(port.dcb().current_mode, P1284_MODE_COMPATIBILITY);
        EXPECT_EQ(port.dcb().phase, P1284_PHASE_FORWARD_IDLE);
        EXPECT_EQ(port.printer().mode(), sim::PeripheralMode::Compatibility) << port.dump();
        // A negotiation needs compatibility forward idle.
        port.dcb().phase = P1284_PHASE_REVERSE_IDLE;
        EXPECT_EQ(ECP_Negotiate(port.ctx(), c.mode, GetModeRecord(c.mode)->request), kP1284WrongPhase);
    }
}

TEST(HardwareEcpLinkTest, ATerminationFromATransferPhaseAbortsWithCodeOne) {
    testing::SimulatedOpenPort port;
    ASSERT_EQ(ECP_Negotiate(port.ctx(), P1284_MODE_ECP, kRequestEcp), kP1284Ok);
    port.dcb().phase = P1284_PHASE_FORWARD_TRANSFER;
    uint32_t count = 0;
    uint8_t byte = 1;
    EXPECT_EQ(ECP_Write(port.ctx(), &byte, 1, &count), kP1284InTransfer);
    // The printer is ready after the abort: its status class is 0.
    EXPECT_EQ(ECP_Terminate(port.ctx()), kP1284Ok);
    auto aborts = port.log().of_kind(EventKind::AbortCode);
    ASSERT_EQ(aborts.size(), 1u) << port.dump();
    EXPECT_EQ(aborts[0].value, ECP_EP_TERMINATE);
    EXPECT_EQ(port.dcb().current_mode, P1284_MODE_COMPATIBILITY);
    EXPECT_EQ(port.printer().mode(), sim::PeripheralMode::Compatibility);
    // Outside the FIFO modes the entry points refuse.
    EXPECT_EQ(ECP_Write(port.ctx(), &byte, 1, &count), kP1284WrongDirection);
    EXPECT_EQ(ECP_SCA(port.ctx()), kP1284WrongDirection);
}

} // namespace
} // namespace qvr::port_driver
