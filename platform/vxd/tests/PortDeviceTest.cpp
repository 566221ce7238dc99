// The system's port devices: exclusive claims between the driver (through
// VCOMM) and user-mode opens of LPTn from other processes, time-outs, and
// the compatibility-mode write against the simulated printer.

#include "platform/testing/TestMachine.h"
#include "platform/vxd/Device.h"
#include "platform/vxd/tests/HostTestSupport.h"

#include <cstring>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

using namespace qvr::vxd;
using namespace qvr::vxd::testing;
namespace sim = qvr::sim;

namespace {

constexpr const char* kTestDriver = "\\\\.\\TESTDRV.VXD";

// Gives upper-case digits without a prefix, so 0x37A becomes "37A". A 16-bit value needs at most
// four digits and the terminator, which the buffer holds.
std::string to_hex(uint16_t v) {
    char text[8];
    std::snprintf(text, sizeof text, "%X", v);
    return text;
}

// Sets two routes to a port against each other: driver_open goes through the test driver to VCOMM,
// while direct_open_and_hold opens the port by name from a child process. Both must meet the same
// claim.
class PortDeviceTest : public qvr::testing::MachineTest {
protected:
    // Code 2 of the test driver: slot 0 and the handle.
    static std::pair<int32_t, uint32_t> driver_open(Device& d, const char* name) {
        // The array starts as zeros and the copy stops at 15 characters, so the name stays
        // terminated even when it is cut.
        char text[16] = {};
        std::strncpy(text, name, sizeof text - 1);
        // Slot 0 starts at 0xFFFF, which is neither 0 nor one of the driver's negative results, so
        // an unwritten slot can't pass for an outcome. Slot 2 stays 0 because the name's full
        // address travels in the address table.
        uint32_t block[3] = {0xFFFF, 0, 0};
        void* addresses[3] = {nullptr, nullptr, text};
        auto answer = d.io_control_wide(2, block, sizeof block, nullptr, 0, nullptr, addresses);
        // This checks only that the driver answered. Code 2 returns 0 even when VCOMM refuses the
        // open; that outcome is in slot 0, and slot 1 then keeps its 0 as the handle.
        EXPECT_EQ(answer.value_or(99), 0u);
        return {int32_t(block[0]), block[1]};
    }
    static void driver_close(Device& d, uint32_t handle) {
        uint32_t block[2] = {0xFFFF, handle};
        ASSERT_EQ(d.io_control(3, block, sizeof block, nullptr, 0, nullptr).value_or(99), 0u);
    }
    // The child reports "open" or the error code as decimal text. After a successful open it keeps
    // the port until it is told to go or is killed; after a failed one it ends at once. The lambda
    // captures the name as a bare pointer, so the text must outlive the child.
    static Child direct_open_and_hold(const char* name) {
        return Child([name](Child& c) {
            auto port = Device::open(name);
            c.report(port ? "open" : std::to_string(port.error().code));
            if (port)
                c.wait_for_go();
            return 0;
        });
    }
};

TEST_F(PortDeviceTest, ClaimIsExclusiveBetweenDriverAndDirectOpen) {
    auto driver = Device::open(kTestDriver);
    ASSERT_TRUE(driver.ok()) << driver.error().describe();
    auto [result, handle] = driver_open(*driver, "LPT1");
    ASSERT_EQ(result, 0);
    {
        Child other = direct_open_and_hold("LPT1");
        EXPECT_EQ(other.next_report(), std::to_string(kErrorAccessDenied));
    }
    // The driver's claim has to go first, or the next child would be refused as the last one was.
    driver_close(*driver, handle);

    // Lower case here and the trailing colon below name the same port as "LPT1", so neither
    // spelling gets round the claim.
    Child holder = direct_open_and_hold("lpt1");
    ASSERT_EQ(holder.next_report(), "open");
    EXPECT_EQ(driver_open(*driver, "LPT1").first, kCommPortClaimed);
    {
        Child second = direct_open_and_hold("LPT1:");
        EXPECT_EQ(second.next_report(), std::to_string(kErrorAccessDenied));
    }
    holder.kill();  // its death releases the claim
    // The open is retried because the release follows the child's death at no fixed moment. The
    // first success ends the polling and leaves the port claimed by the driver.
    EXPECT_TRUE(eventually([&] {
        auto [r, h] = driver_open(*driver, "LPT1");
        return r == 0;
    }));
}

TEST_F(PortDeviceTest, CloseReleasesTheClaimBeforeItReturns) {
    auto keep_host = Device::open(kTestDriver);
    ASSERT_TRUE(keep_host.ok());
    // Each pass destroys its port and the next one opens again without a retry, so a release that
    // lagged behind the close would show up as a refused open.
    for (int i = 0; i < 20; ++i) {
        auto port = Device::open("LPT1");
        ASSERT_TRUE(port.ok()) << i << ": " << port.error().describe();
    }
    {
        auto port = Device::open("LPT1");
        ASSERT_TRUE(port.ok());
        auto [result, handle] = driver_open(*keep_host, "LPT1");
        EXPECT_EQ(result, kCommPortClaimed);
    }
    // The direct port went out of scope just above, so a single attempt has to succeed.
    EXPECT_EQ(driver_open(*keep_host, "LPT1").first, 0);
}

TEST_F(PortDeviceTest, PortsWithoutBaseDoNotExist) {
    sim::PortConfig lpt2;
    lpt2.chip.base = 0x278;
    // Ports count from 0 here, so index 1 is LPT2. With only that one written, LPT1 is expected to
    // be missing as well, though tests that write no port can open it.
    write_port(1, lpt2);
    EXPECT_EQ(Device::open("LPT3").error().code, kErrorFileNotFound);
    auto driver = Device::open(kTestDriver);
    ASSERT_TRUE(driver.ok());
    EXPECT_EQ(driver_open(*driver, "LPT3").first, kCommNoSuchPort);
    EXPECT_EQ(driver_open(*driver, "LPT1").first, kCommNoSuchPort);
    EXPECT_EQ(driver_open(*driver, "LPT2").first, 0);
}

// LPT2 on LPT1's registers would drive LPT1's chip past LPT1's claim.
TEST_F(PortDeviceTest, PortsThatShareRegistersAreRefusedAtStartWithAClearMessage) {
    // The pairs are the same base twice, a base inside the other port's registers (0x37A is 0x378
    // + 2), and a base 0x400 above the other, where an ECP port has its extended registers.
    struct Case {
        uint16_t lpt1, lpt2;
    } cases[] = {{0x378, 0x378}, {0x378, 0x37A}, {0x278, 0x678}};
    for (const Case& c : cases) {
        sim::PortConfig lpt1, lpt2;
        lpt1.chip.base = c.lpt1;
        lpt2.chip.base = c.lpt2;
        write_port(0, lpt1);
        write_port(1, lpt2);
        auto port = Device::open("LPT1");
        ASSERT_FALSE(port.ok()) << std::hex << c.lpt2;
        EXPECT_EQ(port.error().code, kErrorHostUnavailable);
        // For the second pair the text must contain "LPT1 (base 0x378) and LPT2 (base 0x37A) share
        // registers".
        EXPECT_THAT(port.error().what, ::testing::HasSubstr("LPT1 (base 0x" + to_hex(c.lpt1) + ") and LPT2 (base 0x" +
                                                            to_hex(c.lpt2) + ") share registers"));
    }
    // Bases 0x100 apart don't overlap, so the same open now succeeds, even after the refused
    // starts above.
    sim::PortConfig lpt1, lpt2;
    lpt1.chip.base = 0x378;
    lpt2.chip.base = 0x278;
    write_port(0, lpt1);
    write_port(1, lpt2);
    EXPECT_TRUE(Device::open("LPT1").ok());
}

TEST_F(PortDeviceTest, ClaimsADriverLeavesBehindAreReleasedWhenItUnloads) {
    {
        auto driver = Device::open(kTestDriver);
        ASSERT_TRUE(driver.ok());
        // The handle is dropped on purpose. The driver's exit handler doesn't close its open
        // ports, so the claim has to be released from outside the driver.
        ASSERT_EQ(driver_open(*driver, "LPT1").first, 0);
    }
    // The driver prints this line when it is told to exit; opening LPT1 before then could still
    // meet the old claim.
    ASSERT_TRUE(eventually([] { return debug_lines("TESTDRV: exit").size() == 1; }));
    auto port = Device::open("LPT1");
    EXPECT_TRUE(port.ok()) << port.error().describe();
}

TEST_F(PortDeviceTest, TimeoutsRoundTripAndGetCanBeMadeToFail) {
    auto port = Device::open("LPT1");
    ASSERT_TRUE(port.ok());
    auto initial = port->get_timeouts();
    ASSERT_TRUE(initial.ok());
    EXPECT_EQ(initial->write_total_constant, 0u);
    // The first field is the read interval and the last the constant part of the write time-out,
    // the two values read back below.
    ASSERT_TRUE(port->set_timeouts(CommTimeouts{0xFFFFFFFF, 0, 0, 0, 2000}).ok());
    auto now = port->get_timeouts();
    ASSERT_TRUE(now.ok());
    EXPECT_EQ(now->read_interval, 0xFFFFFFFFu);
    EXPECT_EQ(now->write_total_constant, 2000u);

    // The setting acts on the port that is already open, and on reading the time-outs alone:
    // setting them still works.
    write_host_settings("comm_get_timeouts_fails=1\n");
    EXPECT_FALSE(port->get_timeouts().ok());
    EXPECT_TRUE(port->set_timeouts(CommTimeouts{}).ok());
}

TEST_F(PortDeviceTest, WriteWithoutTimeoutEndsWhenTheWriterDies) {
    sim::PortConfig busy;
    busy.printer->condition = sim::Condition::StuckBusy;
    write_port(0, busy);
    Child writer([](Child& c) {
        auto port = Device::open("LPT1");
        // Reported before the write, since a write to a stuck printer without a time-out doesn't
        // return to report anything.
        c.report(port ? "writing" : "failed");
        const uint8_t byte = 0x1B;
        (void)port->write(&byte, 1);  // no time-out set: waits for the printer
        return 0;
    });
    ASSERT_EQ(writer.next_report(), "writing");
    writer.kill();
    // The host gives up the write for the dead writer and releases its claim.
    EXPECT_TRUE(eventually([] { return Device::open("LPT1").ok(); }));
}

// One row serves both write routes. The ok field is checked on the direct route only, since the
// driver shows failure through its error flags.
struct WriteCase {
    const char* name;
    sim::Condition condition;
    bool ok;
    uint32_t written;
    uint32_t errors;

    sim::PortConfig port() const {
        sim::PortConfig p;
        p.chip.kind = sim::ChipKind::Standard;
        p.printer->condition = condition;
        return p;
    }
};

class CompatibilityWriteTest : public PortDeviceTest, public ::testing::WithParamInterface<WriteCase> {};

TEST_P(CompatibilityWriteTest, DirectWriteGivesCountAndErrorFlags) {
    const WriteCase& c = GetParam();
    write_port(0, c.port());
    auto port = Device::open("LPT1");
    ASSERT_TRUE(port.ok()) << port.error().describe();
    // The 100 in the last field bounds the write; without it the rows with a busy printer would
    // wait without end.
    ASSERT_TRUE(port->set_timeouts(CommTimeouts{0, 0, 0, 0, 100}).ok());
    std::vector<uint8_t> data(600, 0x55);
    auto w = port->write(data.data(), uint32_t(data.size()));
    // The call itself succeeds even when the write times out; the failure shows in the inner ok
    // flag and the count.
    ASSERT_TRUE(w.ok());
    EXPECT_EQ(w->ok, c.ok);
    EXPECT_EQ(w->written, c.written);
    // 0xDEAD stands in when the call fails, so a failure can't be taken for the expected flags or
    // for 0.
    EXPECT_EQ(port->clear_error().value_or(0xDEAD), c.errors);
    EXPECT_EQ(port->clear_error().value_or(0xDEAD), 0u) << "cleared by the first call";
}

TEST_P(CompatibilityWriteTest, DriverWriteThroughVcommGivesCountAndErrorFlags) {
    const WriteCase& c = GetParam();
    write_port(0, c.port());
    auto driver = Device::open(kTestDriver);
    ASSERT_TRUE(driver.ok());
    // No time-outs are set in this test because the driver sets its own, with a write constant of
    // 200, when it opens the port.
    auto [result, handle] = driver_open(*driver, "LPT1");
    ASSERT_EQ(result, 0);
    std::vector<uint8_t> data(600, 0xAA);
    uint32_t block[5] = {0xFFFF, handle, 0, uint32_t(data.size()), 0};
    void* addresses[5] = {nullptr, nullptr, data.data(), nullptr, nullptr};
    ASSERT_EQ(driver->io_control_wide(5, block, sizeof block, nullptr, 0, nullptr, addresses).value_or(99), 0u);
    EXPECT_EQ(block[4], c.written);
    // The driver fetches the error flags only after a failed write and otherwise stores 0, which
    // is what the Ready row expects.
    EXPECT_EQ(block[0], c.errors);
}

// The simulated printer stays busy in every condition but ready; besides,
// offline drops Select, paper out raises PError and a fault drops nFault.
INSTANTIATE_TEST_SUITE_P(Printers, CompatibilityWriteTest,
                         ::testing::Values(WriteCase{"Ready", sim::Condition::Ready, true, 600, 0},
                                           WriteCase{"Busy", sim::Condition::StuckBusy, false, 0, CE_PTO},
                                           WriteCase{"Offline", sim::Condition::Offline, false, 0, CE_PTO | CE_DNS},
                                           WriteCase{"PaperOut", sim::Condition::PaperOut, false, 0, CE_PTO | CE_OOP},
                                           WriteCase{"Fault", sim::Condition::Fault, false, 0, CE_PTO | CE_IOE}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
