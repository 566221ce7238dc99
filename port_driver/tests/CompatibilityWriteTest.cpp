/*
 * Checks how a compatibility-mode write reports the printer's state, first in the status mapping
 * alone and then in the whole write. The mapping test feeds fixed status bytes through a scripted
 * bus, so no printer model is involved. The write tests run against a simulated printer and need a
 * VCOMM handle stored in the port's DCB before LPT_Write is called. They compare the result, the
 * byte count, the number of VCOMM writes and the bytes that reached the printer.
 */
#include "port_driver/CompatibilityWrite.h"
#include "port_driver/tests/ScriptedBus.h"
#include "port_driver/tests/SimulatedOpenPort.h"
#include "port_driver/tests/TestServices.h"

#include <gtest/gtest.h>

#include <optional>

namespace qvr::port_driver {
namespace {

using testing::ScriptedBus;
using testing::SimulatedOpenPort;
using testing::TestServices;

TEST(MapStatusToCommError, GivesTheErrorLinesAndBusyOnlyWhenNoneIsUp) {
    struct Case {
        uint8_t status;
        uint32_t errors;
    };
    // Bit 7 clear means busy, bit 5 set is PError, and bits 4 and 3 clear are Select and nFault
    // low. So 0x67 is busy with all three error lines up, and CE_PTO is left out because busy
    // counts only when no error line is up.
    const Case cases[] = {
        {0xDF, 0},                                       // ready: not busy, Select high, nFault high
        {0x5F, vxd::CE_PTO},                             // busy, nothing else
        {0x97, vxd::CE_IOE},                             // nFault low
        {0xCF, vxd::CE_DNS},                             // Select low
        {0xFF, vxd::CE_OOP},                             // PError high
        {0x7F, vxd::CE_OOP},                             // busy and out of paper: no 0x200
        {0x67, vxd::CE_IOE | vxd::CE_DNS | vxd::CE_OOP}, // all three, busy
        {0x07, vxd::CE_IOE | vxd::CE_DNS},               // every line low
    };
    for (const Case& c : cases) {
        ScriptedBus bus;
        TestServices services(bus);
        DriverIo io(services);
        // The script ignores its argument, so every status read in a case sees the same byte
        // however often the port is polled.
        bus.set_status_script([&](uint32_t) { return c.status; });
        EXPECT_EQ(MapStatusToCommError(io, uint16_t(bus.base() + 1)), c.errors) << std::hex << int(c.status);
    }
}

// LPT1 opened through VCOMM with the time-outs a port open sets.
void open_comm(SimulatedOpenPort& port) {
    // The handle is signed and must be positive, so it is checked before the cast to the DCB's
    // unsigned field.
    int32_t handle = port.services().comm_open("LPT1");
    ASSERT_GT(handle, 0);
    vxd::CommTimeouts timeouts{200, 0, 200, 0, 200};
    ASSERT_TRUE(port.services().comm_set_timeouts(handle, timeouts));
    port.dcb().vcomm_handle = uint32_t(handle);
}

// Each row: the printer's condition and what it does with the bytes,
// against the result, the count and what the printer received.
TEST(LptWrite, HandsTheDataToVcommOrReportsThePrintersLines) {
    struct Case {
        const char* what;
        sim::Condition condition;
        std::optional<sim::ForwardStop> stop;
        int32_t length;
        P1284Result result;
        uint32_t count;
        // Tells apart rows that otherwise look alike: a stuck-busy printer and one that takes no
        // byte both give CE_PTO and count 0, but only the second reaches VCOMM.
        bool vcomm_called;
    };
    const Case cases[] = {
        {"ready", sim::Condition::Ready, std::nullopt, 5, 0, 5, true},
        {"busy and out of paper", sim::Condition::PaperOut, std::nullopt, 5, vxd::CE_OOP, 0, false},
        {"busy and offline", sim::Condition::Offline, std::nullopt, 5, vxd::CE_DNS, 0, false},
        {"busy with a fault", sim::Condition::Fault, std::nullopt, 5, vxd::CE_IOE, 0, false},
        {"stuck busy", sim::Condition::StuckBusy, std::nullopt, 5, vxd::CE_PTO, 0, false},
        {"nothing to write, ready", sim::Condition::Ready, std::nullopt, 0, 0, 0, false},
        {"nothing to write, out of paper", sim::Condition::PaperOut, std::nullopt, 0, vxd::CE_OOP, 0, false},
        // VCOMM wrote some: its count, and success.
        {"the printer stops after 3 bytes", sim::Condition::Ready, sim::ForwardStop{3, 36}, 5, 0, 3, true},
        // VCOMM wrote nothing: its error flags.
        {"the printer takes no byte", sim::Condition::Ready, sim::ForwardStop{0, 36}, 5, vxd::CE_PTO, 0,
         true},
    };
    const std::vector<uint8_t> data = {'h', 'e', 'l', 'l', 'o'};
    for (const Case& c : cases) {
        sim::PortConfig config;
        config.printer->condition = c.condition;
        config.printer->faults.forward_stop = c.stop;
        SimulatedOpenPort port(config);
        open_comm(port);
        // Starts nonzero so that the rows expecting 0 prove that LPT_Write stores the count
        // itself.
        uint32_t count = 99;
        EXPECT_EQ(LPT_Write(&port.ctx(), data.data(), c.length, &count), c.result) << c.what << "\n"
                                                                                   << port.dump();
        EXPECT_EQ(count, c.count) << c.what;
        EXPECT_EQ(port.services().comm_write_calls(), c.vcomm_called ? 1u : 0u) << c.what;
        // The printer must hold exactly the counted prefix: with a stop after 3 bytes that is
        // "hel", and with count 0 it is nothing.
        EXPECT_EQ(port.link().received(sim::kCompatibilityChannel),
                  std::vector<uint8_t>(data.begin(), data.begin() + c.count))
            << c.what;
    }
}

TEST(LptWrite, RefusesBadArguments) {
    SimulatedOpenPort port;
    open_comm(port);
    uint8_t byte = 1;
    uint32_t count = 99;
    EXPECT_EQ(LPT_Write(&port.ctx(), &byte, 1, nullptr), kP1284BadArgument);
    EXPECT_EQ(LPT_Write(&port.ctx(), nullptr, 1, &count), kP1284BadArgument);
    // The count was 99, so a refused call with a valid count address still clears it.
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(LPT_Write(&port.ctx(), &byte, -1, &count), kP1284BadArgument);
    EXPECT_EQ(LPT_Write(nullptr, &byte, 1, &count), kP1284BadArgument);
    // The port is open and the printer ready, so zero calls shows that the arguments are rejected
    // before VCOMM is used.
    EXPECT_EQ(port.services().comm_write_calls(), 0u);
}

} // namespace
} // namespace qvr::port_driver
