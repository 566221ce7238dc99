/*
 * Drives a simulated bus from the host's side and checks what its event log recorded. One test
 * fits two ports and shows that transfers and negotiations stay separate by port index; the other
 * switches a printer's trace on and off and checks which handshake events appear.
 */
#include "HostScript.h"

#include "platform/testing/TestMachine.h"

#include <gtest/gtest.h>

namespace qvr::sim {
namespace {

using testing::HostScript;

class BusTest : public qvr::testing::MachineTest {};

TEST_F(BusTest, TwoPortsKeepTheirOwnPrintersAndTheLogTellsThemApart) {
    PortConfigs ports;
    ports[0].emplace();
    ports[2].emplace();
    ports[2]->chip.kind = ChipKind::Standard;
    ports[2]->chip.base = 0x3BC;
    ports[2]->printer->accepted = {};
    Bus bus(ports);
    EXPECT_EQ(bus.bios_word(0x408), 0x378);
    EXPECT_EQ(bus.bios_word(0x40C), 0x3BC);
    HostScript lpt1(bus, 0x378), lpt3(bus, 0x3BC);

    EXPECT_EQ(lpt1.compat_write({1, 2}), 2u);
    EXPECT_EQ(lpt3.compat_write({3}), 1u);
    EXPECT_EQ(lpt1.negotiate(0x00), 0);
    // With its accepted list empty this printer refuses even request 0x00; -14 means refused,
    // while -13 would mean a handshake step timed out.
    EXPECT_EQ(lpt3.negotiate(0x00), -14);
    EXPECT_EQ(bus.log().received(0, kCompatibilityChannel), 2u);
    EXPECT_EQ(bus.log().received(2, kCompatibilityChannel), 1u);
    EXPECT_EQ(bus.log().received(kCompatibilityChannel), 3u);
    auto neg = bus.log().of_kind(EventKind::Negotiation);
    ASSERT_EQ(neg.size(), 2u);
    EXPECT_EQ(neg[0].port, 0);
    EXPECT_TRUE(neg[0].accepted);
    EXPECT_EQ(neg[1].port, 2);
    EXPECT_FALSE(neg[1].accepted);
    EXPECT_NE(neg[1].describe().find("LPT3"), std::string::npos);
}

TEST_F(BusTest, TracingLogsEveryAnswerWithItsEventNumber) {
    Bus bus;
    HostScript h(bus);
    bus.printer(0)->set_trace(Printer::Trace::On);
    ASSERT_EQ(h.negotiate(0x10), 0);
    ASSERT_EQ(h.ecp_setup(), 0);
    ASSERT_EQ(h.terminate(), 0);
    std::vector<int> events;
    for (const auto& e : bus.log().of_kind(EventKind::Handshake))
        events.push_back(e.ieee_event);
    // 2, 5 and 6 answer negotiate, 31 answers ecp_setup, 24 and 27 answer terminate; the host's
    // own steps are absent.
    EXPECT_EQ(events, (std::vector<int>{2, 5, 6, 31, 24, 27}));
    bus.printer(0)->set_trace(Printer::Trace::Off);
    ASSERT_EQ(h.negotiate(0x10), 0);
    EXPECT_EQ(bus.log().of_kind(EventKind::Handshake).size(), events.size());
}

} // namespace
} // namespace qvr::sim
