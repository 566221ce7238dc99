// The printer's device ID against the simulated printer: right and wrong
// length fields into buffers of several sizes, pauses, refusals, and the
// device ID of a port that is not open.
#include "port_driver/DeviceId.h"
#include "platform/testing/TestMachine.h"
#include "port_driver/LinkModes.h"
#include "port_driver/tests/SimulatedDriver.h"

#include <gtest/gtest.h>

namespace qvr::port_driver {
namespace {

using namespace testing;
using sim::EventKind;

// These tests read the ID along three routes: P1284_DeviceID on an open port, P1284_ReadDeviceID
// on a DCB made by hand, and P1284_OpenDeviceID by port name. Buffers are filled with a sentinel
// beforehand, so a byte stored past the reported count shows up. Times are model time taken from
// the simulated bus, so waits of ten seconds cost little real time. After a read the port is
// expected back in compatibility mode, whether or not the read succeeded.
class DeviceIdTest : public qvr::testing::MachineTest {};

// The value does not occur in the ASCII test texts, so a stored byte cannot be mistaken for an
// untouched one.
constexpr uint8_t kSentinel = 0xEE;
// The length field counts its own two bytes, so 38 + 2 = 40 = 0x28.
const std::string kText38 = "MFG:VH;MDL:Lumora Photo;CLS:PRINTER;X:"; // 38 bytes: length field 0x0028

// Without a length the printer sends the correct one. A given length goes out as it is, even when
// it contradicts the text.
sim::PrinterConfig printer_with_id(const std::string& text, std::optional<uint16_t> length = std::nullopt) {
    sim::PrinterConfig printer;
    printer.device_id = text;
    printer.device_id_length = length;
    return printer;
}

struct Read {
    P1284Result result;
    uint32_t count;
    std::vector<uint8_t> buffer; // the whole buffer plus a guard of 8 bytes
};

// Code 6 on the open LPT1 with a buffer of `size`.
Read read_on_open_port(SimulatedDriver& port, int32_t size) {
    // Coarse model time, so that a 10 s wait takes few polls.
    port.bus.clock().set_access_cost_ns(10'000);
    DCB& dcb = port.open();
    PortContext ctx = port.context(dcb);
    // The 8 bytes beyond `size` are not announced to the driver. They catch an overrun, and they
    // keep the vector non-empty when the size is 0.
    Read read{0, 0, std::vector<uint8_t>(size_t(size) + 8, kSentinel)};
    read.result = P1284_DeviceID(ctx, read.buffer.data(), size, &read.count);
    EXPECT_EQ(dcb.current_mode, P1284_MODE_COMPATIBILITY);
    EXPECT_EQ(dcb.phase, P1284_PHASE_FORWARD_IDLE);
    return read;
}

// The expected count is the smaller of the buffer size and the length field, where a field below 2
// counts as 2 because the field itself has already been read. A field of 20 with a 12-byte buffer
// gives 12, and a field of 0 with a large buffer gives 2. The exception is a printer that runs out
// of text first: with a field of 100 and room for 1024, the 40 bytes that came are kept and the
// result is a timeout.
TEST_F(DeviceIdTest, ReadsNoMoreThanTheBufferNorTheLengthFieldAsks) {
    const std::string text300(300, 'x');
    struct Case {
        const char* what;
        std::string text;
        std::optional<uint16_t> length;
        int32_t size;
        P1284Result result;
        uint32_t count;
    };
    const Case cases[] = {
        {"right length, large buffer", kText38, std::nullopt, 1024, kP1284Ok, 40},
        {"right length, exact buffer", kText38, std::nullopt, 40, kP1284Ok, 40},
        {"right length, 10-byte buffer", kText38, std::nullopt, 10, kP1284Ok, 10},
        {"right length, 2-byte buffer", kText38, std::nullopt, 2, kP1284Ok, 2},
        {"right length, 1-byte buffer", kText38, std::nullopt, 1, kP1284Ok, 1},
        {"right length, no buffer", kText38, std::nullopt, 0, kP1284Ok, 0},
        {"ID longer than the buffer", text300, std::nullopt, 256, kP1284Ok, 256},
        {"length field too short", kText38, 20, 1024, kP1284Ok, 20},
        {"length field too short, smaller buffer", kText38, 20, 12, kP1284Ok, 12},
        // The printer runs out of text before the length is reached: it has
        // no data for 10 s.
        {"length field over-long", kText38, 100, 1024, kP1284Timeout, 40},
        {"length field over-long, buffer smaller than the text", kText38, 100, 30, kP1284Ok, 30},
        {"length field below 2", kText38, 1, 1024, kP1284Ok, 2},
        {"length field 0", kText38, 0, 1024, kP1284Ok, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        sim::PrinterConfig printer = printer_with_id(c.text, c.length);
        std::vector<uint8_t> sent = printer.device_id_bytes();
        SimulatedDriver port(port_config(sim::ChipKind::Ecp, printer));
        Read read = read_on_open_port(port, c.size);
        EXPECT_EQ(read.result, c.result);
        // This one is an assertion because the count is used as a bound just below: a count that
        // is too large would make the comparison run past the end of `sent`.
        ASSERT_EQ(read.count, c.count);
        EXPECT_TRUE(std::equal(read.buffer.begin(), read.buffer.begin() + c.count, sent.begin()));
        for (size_t i = c.count; i < read.buffer.size(); ++i)
            ASSERT_EQ(read.buffer[i], kSentinel) << "byte " << i << " written past what was stored";
        EXPECT_EQ(port.bus.printer(0)->mode(), sim::PeripheralMode::Compatibility) << port.log().dump();
        EXPECT_EQ(port.driver.stats().nibble_reverse, 0u) << "device-ID bytes counted as nibble reads";
    }
}

// The limit applies to the pause: 9000 ms is within ten seconds and all 40 bytes arrive, while
// 10500 ms is not and the 20 bytes sent before it remain. EnableTimeouts 0 makes other waits
// endless, so the last row shows that this wait keeps its own limit.
TEST_F(DeviceIdTest, APrinterThatPausesGetsTenSecondsWhateverEnableTimeoutsSays) {
    struct Case {
        uint32_t pause_ms;
        uint16_t enable_timeouts;
        P1284Result result;
        uint32_t count;
    };
    const Case cases[] = {
        {9000, 1, kP1284Ok, 40},
        {10500, 1, kP1284Timeout, 20},
        {10500, 0, kP1284Timeout, 20},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.pause_ms << " ms, EnableTimeouts " << c.enable_timeouts);
        sim::PrinterConfig printer = printer_with_id(kText38);
        printer.device_id_pause_after = 20;
        printer.device_id_pause_ms = c.pause_ms;
        SimulatedDriver port(port_config(sim::ChipKind::Ecp, printer));
        // The value is set before read_on_open_port, which performs the open.
        port.services.set_registry_dword(TestServices::driver_key(), "EnableTimeouts", c.enable_timeouts);
        uint32_t start = port.bus.milliseconds();
        Read read = read_on_open_port(port, 1024);
        uint32_t took = port.bus.milliseconds() - start;
        EXPECT_EQ(read.result, c.result);
        EXPECT_EQ(read.count, c.count);
        // The measured time also includes the open, so the bound leaves 2 s above the ten-second
        // wait.
        EXPECT_LT(took, 12000u) << "the wait for more data is not bounded";
    }
}

TEST_F(DeviceIdTest, ARefusedOrUnansweredNegotiationReadsNothing) {
    struct Case {
        const char* what;
        std::optional<sim::PrinterConfig> printer;
        P1284Result result;
    };
    sim::PrinterConfig refusing;
    refusing.faults.refused = {0x04};
    const Case cases[] = {
        {"printer refuses the device-ID request", refusing, kP1284IoError},
        {"no printer", std::nullopt, kP1284IoError},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SimulatedDriver port(port_config(sim::ChipKind::Ecp, c.printer));
        DCB dcb{};
        dcb.port_base = 0x378;
        PortContext ctx = port.context(dcb);
        std::vector<uint8_t> buffer(64, kSentinel);
        // The count goes in as the size of the buffer and comes back as the number of bytes
        // stored, so it must drop from 64 to 0 even on failure.
        int32_t count = 64;
        EXPECT_EQ(P1284_ReadDeviceID(ctx, buffer.data(), &count), c.result);
        EXPECT_EQ(count, 0);
        EXPECT_EQ(buffer, std::vector<uint8_t>(64, kSentinel));
        EXPECT_EQ(dcb.current_mode, P1284_MODE_COMPATIBILITY);
    }
}

TEST_F(DeviceIdTest, APortThatIsNotOpenIsReadThroughATemporaryContext) {
    SimulatedDriver port(port_config(sim::ChipKind::Ecp, printer_with_id(kText38)));
    std::vector<uint8_t> buffer(64, kSentinel);
    uint32_t count = 0;
    // The name is in lower case here and in upper case below: both must find the port.
    ASSERT_EQ(P1284_OpenDeviceID(port.driver, "lpt1", buffer.data(), 64, &count), kP1284Ok);
    EXPECT_EQ(count, 40u);
    // The length field arrives high byte first and is kept in the buffer, so the text starts at
    // offset 2.
    EXPECT_EQ(buffer[0], 0x00);
    EXPECT_EQ(buffer[1], 0x28);
    EXPECT_EQ(std::string(buffer.begin() + 2, buffer.begin() + 40), kText38);
    // The temporary context must be gone again: no memory block held, no port claimed and no entry
    // left in the driver's table.
    EXPECT_EQ(port.services.live_blocks(), 0u);
    EXPECT_EQ(port.services.open_comm_ports(), 0);
    EXPECT_FALSE(port.driver.ports().is_open(0));
    // Only the device-ID request: no trials of the printer's modes.
    auto negotiations = port.events(EventKind::Negotiation);
    ASSERT_EQ(negotiations.size(), 1u) << port.log().dump();
    EXPECT_EQ(negotiations[0].value, 0x04);

    // A size of 0 reads nothing and asks the printer nothing.
    count = 7;
    EXPECT_EQ(P1284_OpenDeviceID(port.driver, "LPT1", buffer.data(), 0, &count), kP1284Ok);
    EXPECT_EQ(count, 0u);
    // The count is still the one from the first read, which shows that the call with size 0 never
    // reached the printer.
    EXPECT_EQ(port.events(EventKind::Negotiation).size(), 1u);

    EXPECT_EQ(P1284_OpenDeviceID(port.driver, "LPT2", buffer.data(), 64, &count), kP1284BadPort);
    (void)port.open();
    // Once the port has a real context, a temporary one is refused. This check comes last because
    // the open changes the state that the earlier checks rely on.
    EXPECT_EQ(P1284_OpenDeviceID(port.driver, "LPT1", buffer.data(), 64, &count), kP1284PortOpen);
}

} // namespace
} // namespace qvr::port_driver
