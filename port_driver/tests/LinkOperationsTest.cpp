// Link operations against the simulated printer: lazy renegotiation as the
// printer sees it, an ECP printer on an ECP port in each mode, the channel
// address, ping and close.
#include "platform/testing/TestMachine.h"
#include "port_driver/LinkModes.h"
#include "port_driver/ModeAcceptance.h"
#include "port_driver/tests/SimulatedDriver.h"

#include <gtest/gtest.h>

namespace qvr::port_driver {
namespace {

using namespace testing;
using sim::EventKind;

class LinkOperationsTest : public qvr::testing::MachineTest {};

// The printer's view of the link: negotiations (with their request byte),
// finished terminations and channel addresses, in order.
std::vector<std::string> link_events(sim::EventLog& log) {
    std::vector<std::string> out;
    for (const sim::Event& e : log.events()) {
        char text[40];
        if (e.kind == EventKind::Negotiation)
            std::snprintf(text, sizeof text, "negotiate 0x%02X%s", e.value, e.accepted ? "" : " refused");
        else if (e.kind == EventKind::TerminationDone)
            std::snprintf(text, sizeof text, "terminate");
        else if (e.kind == EventKind::ChannelAddress)
            std::snprintf(text, sizeof text, "channel %d", e.value);
        else
            continue;
        out.push_back(text);
    }
    return out;
}

std::vector<uint8_t> bytes(const char* text) {
    return std::vector<uint8_t>(text, text + std::strlen(text));
}

TEST_F(LinkOperationsTest, ReadsAndWritesNegotiateOnlyWhenTheModeChanges) {
    SimulatedDriver port(port_config(sim::ChipKind::Standard));
    DCB& dcb = port.open();
    ASSERT_EQ(dcb.input_mode, P1284_MODE_NIBBLE);
    ASSERT_EQ(dcb.output_mode, P1284_MODE_TAMBER);
    PortContext ctx = port.context(dcb);
    // The open negotiated the output mode already.
    EXPECT_EQ(dcb.current_mode, P1284_MODE_TAMBER);
    port.log().clear();

    uint32_t count = 0;
    std::vector<uint8_t> hello = bytes("hello");
    ASSERT_EQ(P1284_Write(ctx, hello.data(), 5, &count), kP1284Ok);
    EXPECT_EQ(count, 5u);
    ASSERT_EQ(P1284_Write(ctx, hello.data(), 5, &count), kP1284Ok);
    uint8_t in[10] = {};
    ASSERT_EQ(P1284_Read(ctx, in, 4, &count), kP1284Ok);
    EXPECT_EQ(count, 4u);
    ASSERT_EQ(P1284_Read(ctx, in + 4, 6, &count), kP1284Ok);
    EXPECT_EQ(count, 6u);
    EXPECT_EQ(std::string(in, in + 10), "hellohello") << "the printer echoes what it received";
    ASSERT_EQ(P1284_Write(ctx, hello.data(), 5, &count), kP1284Ok);
    EXPECT_EQ(dcb.current_mode, P1284_MODE_TAMBER);

    const std::vector<std::string> expected{
        "channel 0",                   // pending since open, sent before the first data
        "terminate", "negotiate 0x00", // first read: out of Tamber, into nibble
        "terminate", "negotiate 0x10", // the write after the reads
    };
    EXPECT_EQ(link_events(port.log()), expected) << port.log().dump();
    EXPECT_EQ(port.bus.byte_link(0)->received(0).size(), 15u);
    EXPECT_EQ(port.driver.stats().tamber_forward, 15u);
    EXPECT_EQ(port.driver.stats().nibble_reverse, 10u);
}

TEST_F(LinkOperationsTest, AnEcpPrinterOnAnEcpPortWorksInEveryMode) {
    SimulatedDriver port(port_config(sim::ChipKind::Ecp));
    DCB& dcb = port.open();
    PortContext ctx = port.context(dcb);
    // Detection picks ECP through the extensibility link, and the open
    // negotiates it.
    ASSERT_EQ(dcb.output_mode, P1284_MODE_ECP_XLINK);
    EXPECT_EQ(dcb.current_mode, P1284_MODE_ECP_XLINK);
    std::vector<uint8_t> data = bytes("abc");
    uint32_t count = 9;
    ASSERT_EQ(P1284_Write(ctx, data.data(), 3, &count), kP1284Ok);
    EXPECT_EQ(count, 3u);
    uint8_t in[3] = {};
    ASSERT_EQ(P1284_Read(ctx, in, 3, &count), kP1284Ok);
    EXPECT_EQ(count, 3u);
    EXPECT_EQ(std::vector<uint8_t>(in, in + 3), data) << "the printer echoes what it received";
    EXPECT_EQ(port.bus.byte_link(0)->received(0), data);

    // The software ECP mode works both ways on the same port.
    port.bus.byte_link(0)->clear_received();
    ASSERT_EQ(P1284_SetOutputMode(dcb, P1284_MODE_TAMBER), kP1284Ok);
    ASSERT_EQ(P1284_SetInputMode(dcb, P1284_MODE_TAMBER), kP1284Ok);
    ASSERT_EQ(P1284_Write(ctx, data.data(), 3, &count), kP1284Ok);
    EXPECT_EQ(count, 3u);
    EXPECT_EQ(port.bus.byte_link(0)->received(0), data);
    ASSERT_EQ(P1284_Read(ctx, in, 3, &count), kP1284Ok);
    EXPECT_EQ(count, 3u);
    EXPECT_EQ(std::vector<uint8_t>(in, in + 3), data);
    // Nibble reads work as well, and so does the device ID.
    ASSERT_EQ(P1284_SetInputMode(dcb, P1284_MODE_NIBBLE), kP1284Ok);
    uint8_t id[64];
    ASSERT_EQ(P1284_DeviceID(ctx, id, sizeof id, &count), kP1284Ok);
    EXPECT_EQ(count, sizeof id);
    EXPECT_TRUE(port.events(EventKind::FifoDiscarded).empty()) << port.log().dump();
}

TEST_F(LinkOperationsTest, TheChannelAddressGoesOutInTheSelectedOutputMode) {
    SimulatedDriver port(port_config(sim::ChipKind::Standard));
    DCB& dcb = port.open();
    PortContext ctx = port.context(dcb);
    port.log().clear();
    ASSERT_EQ(P1284_SetECPChanAddr(ctx, 0x05), kP1284Ok);
    EXPECT_EQ(dcb.channel_pending, 0u);
    std::vector<uint8_t> data = bytes("xy");
    uint32_t count = 0;
    ASSERT_EQ(P1284_Write(ctx, data.data(), 2, &count), kP1284Ok);
    EXPECT_EQ(port.bus.byte_link(0)->received(5), data);
    EXPECT_EQ(link_events(port.log()), std::vector<std::string>{"channel 5"}) << port.log().dump();
}

TEST_F(LinkOperationsTest, PingReestablishesTheCurrentMode) {
    SimulatedDriver port(port_config(sim::ChipKind::Standard));
    DCB& dcb = port.open();
    PortContext ctx = port.context(dcb);
    port.log().clear();
    ASSERT_EQ(P1284_Ping(ctx), kP1284Ok);
    EXPECT_EQ(dcb.current_mode, P1284_MODE_TAMBER);
    EXPECT_EQ(link_events(port.log()), (std::vector<std::string>{"terminate", "negotiate 0x10"}));

    // In compatibility mode a ping wakes nibble mode; with the printer off it still answers 0.
    ASSERT_EQ(P1284_TerminateMode(ctx), kP1284Ok);
    ASSERT_EQ(P1284_Ping(ctx), kP1284Ok);
    EXPECT_EQ(dcb.current_mode, P1284_MODE_NIBBLE);

    SimulatedDriver off(port_config(sim::ChipKind::Standard, std::nullopt));
    DCB& off_dcb = off.open();
    PortContext off_ctx = off.context(off_dcb);
    EXPECT_EQ(P1284_Ping(off_ctx), kP1284Ok);
    EXPECT_EQ(off_dcb.current_mode, P1284_MODE_COMPATIBILITY);
}

TEST_F(LinkOperationsTest, CloseTerminatesTheLinkOnTheWire) {
    SimulatedDriver port(port_config(sim::ChipKind::Standard));
    DCB& dcb = port.open();
    ASSERT_EQ(dcb.current_mode, P1284_MODE_TAMBER);
    port.log().clear();
    EXPECT_EQ(P1284_Close(port.driver, dcb), kP1284Ok);
    EXPECT_EQ(link_events(port.log()), std::vector<std::string>{"terminate"});
    EXPECT_EQ(port.bus.printer(0)->mode(), sim::PeripheralMode::Compatibility);
    EXPECT_EQ(port.services.open_comm_ports(), 0);
    EXPECT_EQ(port.services.live_blocks(), 0u);
}

} // namespace
} // namespace qvr::port_driver
