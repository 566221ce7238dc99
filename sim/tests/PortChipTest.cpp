/*
 * Talks to a simulated parallel port through its registers and checks that each chip kind behaves
 * as its configuration says. Most tests build a ChipConfig with kind(), wrap it in a one-port Bus
 * with bus_with() and drive it through a HostScript. probe() runs a whole ECP detection and
 * returns its verdict together with the step that ended it, so a table of chips can be compared
 * with it. The remaining tests write ECR modes directly to look at FIFO state, the direction bit
 * and floating lines.
 */
#include "HostScript.h"

#include "platform/testing/TestMachine.h"

#include <gtest/gtest.h>

namespace qvr::sim {
namespace {

using testing::HostScript;

class PortChipTest : public qvr::testing::MachineTest {};

// A default port configuration comes with a printer, so leaving it out takes an explicit reset.
Bus bus_with(ChipConfig chip, bool printer = true) {
    PortConfigs ports;
    ports[0].emplace();
    ports[0]->chip = chip;
    if (!printer)
        ports[0]->printer = std::nullopt;
    return Bus(ports);
}

// EcpWrongImplementation forces the implementation to 0 whatever the caller passed, because
// probe() accepts only 1 and must turn this chip away.
ChipConfig kind(ChipKind k, uint16_t depth = 16, uint8_t implementation = 1) {
    ChipConfig c;
    c.kind = k;
    c.fifo_depth = depth;
    c.implementation = k == ChipKind::EcpWrongImplementation ? 0 : implementation;
    return c;
}

struct Probe {
    bool ecp = false;
    int depth = 0;
    // -1 means the probe never read the register, which keeps it apart from a register that read
    // 0.
    int implementation = -1;
    int cnfgb = -1;
    const char* stopped = "";
};

// The ECP port probe a driver runs: ECR presence, mirror test, FIFO empty
// after reset, cnfgA implementation, test-mode FIFO depth, cnfgB.
Probe probe(HostScript& h) {
    Probe p;
    // Early exits go through here so that a rejected chip is also left in standard mode with the
    // idle control value 0x0C. The lambda captures p by reference, so fields filled in before the
    // failure are returned too.
    auto not_ecp = [&](const char* why) {
        h.ecr(0x14);
        h.control(0x0C);
        p.stopped = why;
        return p;
    };
    h.control(0x0E);
    uint8_t e = h.ecr();
    // Bits 0 and 1 are FIFO empty and FIFO full, which cannot both hold. An address that nothing
    // answers floats to 0xFF and shows both.
    if ((e & 3) == 3 || e == 0xFF)
        return not_ecp("no ECR");
    // Low bits of 2 may just be the 0x0E written to control. If they turn to 0 after writing 0x0C,
    // the address echoes the control register and is no ECR.
    if ((e & 3) == 2) {
        h.control(0x0C);
        if ((h.ecr() & 3) == 0)
            return not_ecp("mirrors control");
    }
    h.ecr(0x14);
    if ((h.ecr() & 3) != 1)
        return not_ecp("not empty");
    // 0xF4 selects configuration mode, where the FIFO address reads cnfgA. The implementation sits
    // in bits 4 to 6, so 0x10 gives 1.
    h.ecr(0xF4);
    p.implementation = (h.fifo() >> 4) & 7;
    h.ecr(0x14);
    if (p.implementation != 1)
        return not_ecp("implementation");
    h.ecr(0xD4);
    if ((h.ecr() & 3) != 1)
        return not_ecp("test mode not empty");
    int in = 0;
    // The number of writes until the full bit appears is the depth, 16 for a 16-byte FIFO. The cap
    // ends the loop on a chip that never reports full.
    while ((h.ecr() & 3) != 2 && in < 4099)
        h.fifo(uint8_t(in++));
    int out = 0;
    while ((h.ecr() & 3) != 1 && out < 4099) {
        // Values wrap at 256, so the cast keeps the comparison right for deeper FIFOs.
        if (h.fifo() != uint8_t(out))
            return not_ecp("FIFO data");
        ++out;
    }
    if (in != out)
        return not_ecp("FIFO count");
    p.depth = in;
    // Goes through standard mode between test and configuration mode; cnfgB then answers at the
    // address just below the ECR.
    h.ecr(0x14);
    h.ecr(0xF4);
    p.cnfgb = h.bus().in8(0x378 + 0x401);
    h.ecr(0x14);
    h.control(0x0C);
    p.ecp = true;
    return p;
}

TEST_F(PortChipTest, EachChipKindAnswersTheEcpProbeAsItsHardwareWould) {
    struct Case {
        ChipConfig chip;
        bool ecp;
        int depth;
        const char* stopped;
    } cases[] = {
        {kind(ChipKind::Standard), false, 0, "no ECR"},
        {kind(ChipKind::Ps2), false, 0, "no ECR"},
        {kind(ChipKind::EcrMirrorsControl), false, 0, "mirrors control"},
        {kind(ChipKind::Ecp, 16), true, 16, ""},
        {kind(ChipKind::Ecp, 64), true, 64, ""},
        {kind(ChipKind::EcpWrongImplementation), false, 0, "implementation"},
        {kind(ChipKind::EcpBrokenFifo), false, 0, "FIFO count"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.chip.kind));
        Bus bus = bus_with(c.chip);
        HostScript h(bus);
        Probe p = probe(h);
        EXPECT_EQ(p.ecp, c.ecp);
        EXPECT_EQ(p.depth, c.depth);
        EXPECT_STREQ(p.stopped, c.stopped);
        // Every probe leaves the port in compatibility idle.
        EXPECT_EQ(h.control(), 0x0C);
    }
}

TEST_F(PortChipTest, ConfigurationRegistersReportImplementationDmaAndIrq) {
    ChipConfig c = kind(ChipKind::Ecp);
    c.dma = 5;
    c.irq = 7;
    Bus bus = bus_with(c);
    HostScript h(bus);
    Probe p = probe(h);
    ASSERT_TRUE(p.ecp);
    EXPECT_EQ(p.implementation, 1);
    // IRQ 7 goes in bits 3 to 5 and DMA 5 in bits 0 to 2, giving 61. The two values differ, so
    // swapped fields would show as 47.
    EXPECT_EQ(p.cnfgb, (7 << 3) | 5);

    Bus wrong = bus_with(kind(ChipKind::EcpWrongImplementation));
    HostScript w(wrong);
    w.ecr(0xF4);
    EXPECT_EQ((w.fifo() >> 4) & 7, 0);
}

TEST_F(PortChipTest, ChangeToStandardOrPs2ModeEmptiesTheFifoAndCountsWhatItDropped) {
    // 0x14 is standard mode and 0x34 is PS/2 mode. Each gets a fresh bus, so the log can hold only
    // that one change.
    for (uint8_t to : {uint8_t(0x14), uint8_t(0x34)}) {
        Bus bus = bus_with(kind(ChipKind::Ecp, 16));
        HostScript h(bus);
        h.ecr(0xD4);
        for (int i = 0; i < 5; ++i)
            h.fifo(uint8_t(i));
        EXPECT_EQ(h.ecr() & 3, 0); // neither empty nor full
        h.ecr(to);
        EXPECT_EQ(h.ecr() & 3, 1);
        auto dropped = bus.log().of_kind(EventKind::FifoDiscarded);
        ASSERT_EQ(dropped.size(), 1u);
        EXPECT_EQ(dropped[0].value, 5);
    }
    // A change between modes that keep the FIFO drops nothing.
    Bus bus = bus_with(kind(ChipKind::Ecp, 16));
    HostScript h(bus);
    h.ecr(0xD4);
    h.fifo(1);
    h.ecr(0xF4);
    h.ecr(0xD4);
    EXPECT_EQ(h.fifo(), 1);
    EXPECT_TRUE(bus.log().of_kind(EventKind::FifoDiscarded).empty());
}

TEST_F(PortChipTest, FifoReportsFullAtItsDepthAndDropsWhatOverflows) {
    Bus bus = bus_with(kind(ChipKind::Ecp, 4));
    HostScript h(bus);
    h.ecr(0xD4);
    for (int i = 0; i < 4; ++i)
        h.fifo(uint8_t(10 + i));
    EXPECT_EQ(h.ecr() & 3, 2);
    // The fifth byte must not displace any of the four held ones, so 10 to 13 come out in order
    // below.
    h.fifo(99); // lost
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(h.fifo(), 10 + i);
    EXPECT_EQ(h.ecr() & 3, 1);
}

TEST_F(PortChipTest, DirectionBitTurnsTheDataLinesOnlyWhereTheChipHonoursIt) {
    struct Case {
        ChipKind kind;
        uint8_t ecr; // 0: not written
        bool honoured;
    } cases[] = {
        {ChipKind::Standard, 0, false},      {ChipKind::EcrMirrorsControl, 0, false},
        {ChipKind::Ps2, 0, true},            {ChipKind::Ecp, 0x14, false},
        {ChipKind::Ecp, 0x34, true},         {ChipKind::Ecp, 0x74, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.kind) * 1000 + c.ecr);
        Bus bus = bus_with(kind(c.kind), false);
        HostScript h(bus);
        if (c.ecr)
            h.ecr(c.ecr);
        h.data(0x5A);
        // 0x2C is the idle value 0x0C plus the direction bit 0x20. A chip that ignores the bit
        // keeps driving its latch, so 0x5A reads back.
        h.control(0x2C);
        // Turned to input with nothing driving, the lines float high.
        EXPECT_EQ(h.data(), c.honoured ? 0xFF : 0x5A);
    }
}

TEST_F(PortChipTest, RegistersWithoutAPrinterOrChipFloatHigh) {
    PortConfigs ports;
    ports[1].emplace();
    ports[1]->chip = kind(ChipKind::Standard);
    ports[1]->chip.base = 0x278;
    ports[1]->printer = std::nullopt;
    Bus bus(ports);
    // The BIOS words from 0x408 hold one base address per port slot, two bytes apart. Only slot 1
    // is filled, and the empty slots around it must read 0 rather than close up.
    EXPECT_EQ(bus.bios_word(0x408), 0);
    EXPECT_EQ(bus.bios_word(0x40A), 0x278);
    EXPECT_EQ(bus.bios_word(0x40C), 0);
    EXPECT_EQ(bus.in8(0x379), 0xFF);        // no chip at 0x378
    EXPECT_EQ(bus.in8(0x279) & 0xF8, 0x78); // status lines float high: Busy reads 0
    EXPECT_EQ(bus.in8(0x27A) & 0xC0, 0xC0);
    // This is where an ECR would be, and a standard chip does not answer there.
    EXPECT_EQ(bus.in8(0x278 + 0x402), 0xFF);
}

} // namespace
} // namespace qvr::sim
