// What the driver finds out at open about each simulated chip and printer,
// and what the registry can replace.
#include "platform/testing/TestMachine.h"
#include "port_driver/DeviceDetection.h"
#include "port_driver/Negotiation.h"
#include "port_driver/PortDetection.h"
#include "port_driver/tests/CapabilitySets.h"
#include "port_driver/tests/SimulatedDriver.h"

#include <gtest/gtest.h>

namespace qvr::port_driver {
namespace {

using namespace testing;
using sim::ChipKind;
using sim::EventKind;

// Each test builds a simulated port from a chip kind and a printer configuration, then either
// opens it through SimulatedDriver or runs the probes on a DCB it fills in itself. The results are
// read from two sides: the DCB shows what the driver concluded, and the simulator's event log and
// the printer's mode show what happened on the cable. Registry values and chip settings have to be
// in place before the open, because the detection they influence runs inside it. The two large
// tables share expect_found, so their last columns mean the same thing.
class DetectionTest : public qvr::testing::MachineTest {};

// What an open found: capabilities, FIFO depth and the default modes, which
// the open also selects.
void expect_found(const DCB& dcb, uint16_t port_caps, uint16_t fifo_depth, uint16_t device_caps,
                  uint16_t input, uint16_t output) {
    EXPECT_EQ(dcb.port_caps, port_caps);
    EXPECT_EQ(dcb.fifo_depth, fifo_depth);
    EXPECT_EQ(dcb.device_caps, device_caps);
    EXPECT_EQ(dcb.default_input_mode, input);
    EXPECT_EQ(dcb.default_output_mode, output);
    EXPECT_EQ(dcb.input_mode, input);
    EXPECT_EQ(dcb.output_mode, output);
}

// The set holds the request bytes the printer will say yes to, and it replaces the default set as
// a whole. An empty set is still a connected printer, one that refuses every request, which is a
// different case from a port with no printer.
sim::PrinterConfig printer_accepting(std::set<uint8_t> requests) {
    sim::PrinterConfig printer;
    printer.accepted = std::move(requests);
    return printer;
}

// The device capabilities follow from the requests the printer accepts. Without 0x80 in the set,
// an ECP chip gives kEcp instead of kAll, and the default modes drop from 11/11 to 6/6. With only
// 0x00 and 0x04 they become 4/2, although the port itself is still a full kEcpPort.
TEST_F(DetectionTest, EachChipAndPrinterGivesItsCapabilitiesFifoAndDefaultModes) {
    struct Case {
        const char* what;
        ChipKind chip;
        // No value means nothing is connected. The expected result is the same as for a printer
        // that refuses everything: device capabilities 0 and modes 1/2.
        std::optional<sim::PrinterConfig> printer;
        uint16_t port_caps;
        uint16_t fifo_depth;
        uint16_t device_caps;
        uint16_t input;
        uint16_t output;
    };
    const sim::PrinterConfig full; // nibble, device ID, ECP, extensibility link
    const Case cases[] = {
        {"ECP chip, full printer", ChipKind::Ecp, full, kEcpPort, 16, kAll, 11, 11},
        {"standard chip, full printer", ChipKind::Standard, full, kStd, 0, kAll, 4, 8},
        {"PS/2 chip (not probed), full printer", ChipKind::Ps2, full, kStd, 0, kAll, 4, 8},
        {"wrong ECP implementation", ChipKind::EcpWrongImplementation, full, kStd, 0, kAll, 4, 8},
        {"broken FIFO", ChipKind::EcpBrokenFifo, full, kStd, 0, kAll, 4, 8},
        {"ECR only mirrors control", ChipKind::EcrMirrorsControl, full, kStd, 0, kAll, 4, 8},
        {"ECP chip, ECP printer without the link", ChipKind::Ecp, printer_accepting({0x00, 0x04, 0x10}),
         kEcpPort, 16, kEcp, 6, 6},
        {"ECP chip, nibble-only printer", ChipKind::Ecp, printer_accepting({0x00, 0x04}), kEcpPort, 16, kNib,
         4, 2},
        {"standard chip, nibble-only printer", ChipKind::Standard, printer_accepting({0x00, 0x04}), kStd, 0,
         kNib, 4, 2},
        {"ECP chip, printer that accepts nothing", ChipKind::Ecp, printer_accepting({}), kEcpPort, 16, 0, 1,
         2},
        {"ECP chip, no printer", ChipKind::Ecp, std::nullopt, kEcpPort, 16, 0, 1, 2},
        // An ECP printer that cannot do nibble mode on a port that cannot
        // turn its data lines: no input mode it cannot do.
        {"standard chip, ECP-only printer", ChipKind::Standard, printer_accepting({0x04, 0x10}), kStd, 0,
         kEcpOnly, 1, 8},
    };
    // Every row gets its own simulated port, so no mode, log entry or detected value carries over
    // from the row before.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        sim::PortConfig config = port_config(c.chip, c.printer);
        if (c.chip == ChipKind::EcpWrongImplementation)
            config.chip.implementation = 0;
        SimulatedDriver port(config);
        DCB& dcb = port.open();
        expect_found(dcb, c.port_caps, c.fifo_depth, c.device_caps, c.input, c.output);
        // The open negotiates the output mode: a FIFO mode leaves the ECR in ECP mode.
        bool fifo_mode = dcb.current_mode == P1284_MODE_ECP || dcb.current_mode == P1284_MODE_ECP_XLINK;
        // The expectation depends on the mode reached, not on the chip: an ECP chip whose printer
        // offers only nibble mode has a FIFO of depth 16 but must still end with ECR mode 0.
        EXPECT_EQ(dcb.ecr_mode, fifo_mode ? 3 : 0);
        EXPECT_TRUE(port.events(EventKind::Contention).empty()) << port.log().dump();
    }
}

// The rows run through all eight DMA codes and all eight interrupt codes. DMA codes 0 to 3 give
// width 1 and codes 4 to 7 give width 2. Codes 0 and 4 both give channel 0, so only the width
// tells them apart. The interrupt codes follow no arithmetic rule: 1 gives 7, 2 gives 9 and 7
// gives 5, so each needs its own row.
TEST_F(DetectionTest, ConfigurationRegistersGiveTheImplementationDmaAndInterrupt) {
    struct Case {
        ChipKind chip;
        uint8_t implementation;
        uint8_t dma;
        uint8_t irq;
        uint16_t dcb_implementation;
        uint16_t dma_channel;
        uint16_t dma_width;
        uint16_t interrupt;
    };
    const Case cases[] = {
        {ChipKind::Ecp, 1, 0, 0, 1, 0, 1, 0},
        {ChipKind::Ecp, 1, 3, 1, 1, 3, 1, 7},
        {ChipKind::Ecp, 1, 4, 2, 1, 0, 2, 9},
        {ChipKind::Ecp, 1, 5, 3, 1, 5, 2, 10},
        {ChipKind::Ecp, 1, 7, 4, 1, 7, 2, 11},
        {ChipKind::Ecp, 1, 1, 5, 1, 1, 1, 14},
        {ChipKind::Ecp, 1, 2, 6, 1, 2, 1, 15},
        {ChipKind::Ecp, 1, 6, 7, 1, 6, 2, 5},
        // The probe stops at the implementation code: DMA and interrupt stay as at open.
        {ChipKind::EcpWrongImplementation, 0, 5, 3, 0, 0, 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "cnfgB dma " << int(c.dma) << " irq " << int(c.irq));
        sim::PortConfig config = port_config(c.chip);
        // The chip's fields are set before the SimulatedDriver is built from the config, so the
        // open already sees them.
        config.chip.implementation = c.implementation;
        config.chip.dma = c.dma;
        config.chip.irq = c.irq;
        SimulatedDriver port(config);
        DCB& dcb = port.open();
        EXPECT_EQ(dcb.ecp_implementation, c.dcb_implementation);
        EXPECT_EQ(dcb.ecp_dma_channel, c.dma_channel);
        EXPECT_EQ(dcb.ecp_dma_width, c.dma_width);
        EXPECT_EQ(dcb.ecp_interrupt, c.interrupt);
    }
}

// The columns after the values are what the DCB must hold once the registry has been applied. A
// replaced capability also changes the modes derived from it: port capabilities 0x0001 on an ECP
// chip turn 11/11 into 4/8, while the FIFO depth found by the probe stays 16.
TEST_F(DetectionTest, RegistryValuesReplaceWhatWasFound) {
    struct Case {
        const char* what;
        ChipKind chip;
        std::set<uint8_t> accepted;
        // Value names carry the port's name, which is what lets the last row set values for LPT2
        // and expect no effect on LPT1.
        std::vector<std::pair<const char*, uint32_t>> values;
        uint16_t port_caps;
        uint16_t fifo_depth;
        uint16_t device_caps;
        uint16_t input;
        uint16_t output;
        bool probed; // the printer's log shows the trials
    };
    const std::set<uint8_t> all{0x00, 0x04, 0x10, 0x80};
    const Case cases[] = {
        {"nothing set", ChipKind::Ecp, all, {}, kEcpPort, 16, kAll, 11, 11, true},
        {"ECP port counted as standard keeps its FIFO depth",
         ChipKind::Ecp,
         all,
         {{"QVRPORT,LPT1PortCapabilities", 0x0001}},
         kStd,
         16,
         kAll,
         4,
         8,
         true},
        {"bidirectional lines on a standard chip",
         ChipKind::Standard,
         all,
         {{"QVRPORT,LPT1PortCapabilities", 0x0003}},
         kBidi,
         0,
         kAll,
         8,
         8,
         true},
        {"device capabilities taken without probing",
         ChipKind::Ecp,
         all,
         {{"QVRPORT,LPT1DeviceCapabilities", 0x0004}},
         kEcpPort,
         16,
         kEcpOnly,
         6,
         6,
         false},
        {"Tamber in place of ECP both ways",
         ChipKind::Ecp,
         all,
         {{"QVRPORT,LPT1DefaultInputMode", 8}, {"QVRPORT,LPT1DefaultOutputMode", 8}},
         kEcpPort,
         16,
         kAll,
         8,
         8,
         true},
        {"output 8 with a nibble-only printer",
         ChipKind::Standard,
         {0x00, 0x04},
         {{"QVRPORT,LPT1DefaultOutputMode", 8}},
         kStd,
         0,
         kNib,
         4,
         2,
         true},
        {"input 4 with a printer that offers nothing",
         ChipKind::Standard,
         {},
         {{"QVRPORT,LPT1DefaultInputMode", 4}},
         kStd,
         0,
         0,
         1,
         2,
         true},
        {"another port's values do not count",
         ChipKind::Ecp,
         all,
         {{"QVRPORT,LPT2PortCapabilities", 0x0001}, {"QVRPORT,LPT2DefaultOutputMode", 2}},
         kEcpPort,
         16,
         kAll,
         11,
         11,
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SimulatedDriver port(port_config(c.chip, printer_accepting(c.accepted)));
        for (auto [name, value] : c.values)
            port.services.set_registry_dword(TestServices::driver_key(), name, value);
        DCB& dcb = port.open();
        expect_found(dcb, c.port_caps, c.fifo_depth, c.device_caps, c.input, c.output);
        // A request of 0x00 serves as the mark of probing. Counting negotiations would not do,
        // because the open also negotiates its output mode when nothing is probed. Refused
        // requests are logged too, so the row whose printer accepts nothing still counts as
        // probed.
        bool nibble_trial = false;
        for (const sim::Event& e : port.events(EventKind::Negotiation))
            nibble_trial |= e.value == 0x00;
        EXPECT_EQ(nibble_trial, c.probed) << port.log().dump();
    }
}

TEST_F(DetectionTest, ProbingLeavesThePrinterInCompatibilityModeAfterEveryTrial) {
    SimulatedDriver port(port_config(ChipKind::Ecp));
    // The DCB is made by hand and no open takes place, so the log holds the probes' traffic alone
    // and not the negotiation of the output mode that ends an open.
    DCB dcb{};
    dcb.port_base = 0x378;
    PortContext ctx = port.context(dcb);
    ASSERT_EQ(DetectPortCaps(ctx), kP1284Ok);
    ASSERT_EQ(DetectDeviceCaps(ctx), kP1284Ok);
    EXPECT_EQ(dcb.device_caps, kAll);
    // Three modes are tried, and each trial must complete its own termination. A smaller second
    // count would mean that a trial started while the printer was still in the previous mode.
    EXPECT_EQ(port.events(EventKind::Negotiation).size(), 3u);
    EXPECT_EQ(port.events(EventKind::TerminationDone).size(), 3u) << port.log().dump();
    EXPECT_EQ(port.bus.printer(0)->mode(), sim::PeripheralMode::Compatibility);
    EXPECT_EQ(dcb.current_mode, P1284_MODE_COMPATIBILITY);
    EXPECT_EQ(dcb.phase, P1284_PHASE_FORWARD_IDLE);
}

TEST_F(DetectionTest, OpenTakesOverAPortThatAPreviousUserLeftInAMode) {
    struct Case {
        const char* what;
        bool stop_at_event_24;
    };
    const Case cases[] = {
        {"left in nibble mode", false},
        {"termination stopped with the printer at event 24", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SimulatedDriver port(port_config(ChipKind::Ecp));
        uint8_t status = 0;
        // Negotiating through the bare I/O layer, without a DCB, puts the printer in nibble mode
        // while the driver keeps no record of it. The open therefore has to find this out from the
        // port.
        ASSERT_EQ(P1284_Negotiate(port.driver.io(), 0x378, 0x00, 0, nullptr, &status), kP1284Ok);
        if (c.stop_at_event_24) {
            // Event 22, then the printer's event 24; the previous user went away before event 25.
            port.bus.out8(0x37A, 0x0C);
            // Every bus access advances the model clock, so these reads, whose values are dropped,
            // give the printer time to answer.
            for (int i = 0; i < 10; ++i)
                (void)port.bus.in8(0x379);
            // Bit 6 is nAck, which the printer pulls low at event 24. The check proves that the
            // termination is half done before the open begins.
            ASSERT_EQ(port.bus.in8(0x379) & 0xC8, 0x08);
        }
        // Without this the open would have nothing to take over, and the test would pass without
        // showing anything.
        ASSERT_NE(port.bus.printer(0)->mode(), sim::PeripheralMode::Compatibility);
        DCB& dcb = port.open();
        EXPECT_EQ(dcb.device_caps, kAll) << port.log().dump();
        // One termination ends the mode that was left behind and three follow the trials. The mode
        // negotiated at the end of the open stays active and adds none.
        EXPECT_EQ(port.events(EventKind::TerminationDone).size(), 4u) << port.log().dump();
    }
}

TEST_F(DetectionTest, AnEcpSetupThatTimesOutIsStillTerminatedSoTheNextTrialWorks) {
    sim::PrinterConfig printer;
    // Event 31 belongs to the ECP setup that follows an accepted negotiation. The printer has thus
    // already entered the mode when the probe times out, which makes the termination necessary.
    printer.faults.events.push_back(sim::EventFault{31, sim::FaultAction::Withhold, 0, 1});
    SimulatedDriver port(port_config(ChipKind::Ecp, printer));
    DCB dcb{};
    dcb.port_base = 0x378;
    PortContext ctx = port.context(dcb);
    ASSERT_EQ(DetectPortCaps(ctx), kP1284Ok);
    EXPECT_EQ(ProbeMode(ctx, P1284_MODE_ECP), kP1284HandshakeTimeout);
    EXPECT_EQ(port.bus.printer(0)->mode(), sim::PeripheralMode::Compatibility) << port.log().dump();
    // A printer still stuck in the failed setup could not answer a new negotiation, so success
    // here depends on the cleanup done by the probe before it.
    EXPECT_EQ(ProbeMode(ctx, P1284_MODE_ECP_XLINK), kP1284Ok) << port.log().dump();
    EXPECT_EQ(dcb.current_mode, P1284_MODE_COMPATIBILITY);
    EXPECT_EQ(dcb.phase, P1284_PHASE_FORWARD_IDLE);
}

} // namespace
} // namespace qvr::port_driver
