// QVRPORTK loaded in the kernel host and driven from other processes: the
// codes without an operation, the client count with two handles, a killed
// client, and the last close releasing the ports and unloading the driver.
#include "platform/testing/TestMachine.h"
#include "platform/vxd/Device.h"
#include "platform/vxd/tests/HostTestSupport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <sys/mman.h>
#include <thread>
#include <unistd.h>

namespace {

using namespace qvr::vxd;
using namespace qvr::vxd::testing;

constexpr const char* kDriver = "\\\\.\\QVRPORTK.VXD";
constexpr uint32_t kUntouched = 0xC0FFEE00u;

// A page below 4 GiB for the name and buffers that slots point at.
class LowPage {
public:
    LowPage()
        : m_page(static_cast<uint8_t*>(::mmap(nullptr, 4096, PROT_READ | PROT_WRITE,
                                              MAP_PRIVATE | MAP_ANONYMOUS | MAP_32BIT, -1, 0))) {}
    ~LowPage() { ::munmap(m_page, 4096); }
    LowPage(const LowPage&) = delete;
    LowPage& operator=(const LowPage&) = delete;

    uint32_t text(const char* s) {
        std::strcpy(reinterpret_cast<char*>(m_page), s);
        return uint32_t(uintptr_t(m_page));
    }

private:
    uint8_t* m_page;
};

Device open_driver() {
    auto d = Device::open(kDriver);
    if (!d.ok())
        ADD_FAILURE() << d.error().describe();
    return std::move(*d);
}

uint32_t call(Device& d, int32_t code, std::vector<uint32_t>& block) {
    auto answer = d.io_control(code, block.data(), uint32_t(block.size() * 4), nullptr, 0, nullptr);
    EXPECT_TRUE(answer.ok()) << answer.error().describe();
    return answer.value_or(0xFFFFFFFFu);
}

// Code 2 for LPT1: the port handle, or 0.
uint32_t open_lpt1(Device& d) {
    LowPage page;
    std::vector<uint32_t> block{kUntouched, 0, page.text("LPT1")};
    EXPECT_EQ(call(d, 2, block), kErrorSuccess);
    EXPECT_EQ(block[0], 0u) << "open answered " << int32_t(block[0]);
    return block[0] == 0 ? block[1] : 0;
}

// Code 12 on a port handle through `d`: the call's answer.
uint32_t query_caps(Device& d, uint32_t port) {
    uint16_t* caps = static_cast<uint16_t*>(
        ::mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_32BIT, -1, 0));
    std::vector<uint32_t> block{kUntouched, port, uint32_t(uintptr_t(caps))};
    uint32_t answer = call(d, 12, block);
    ::munmap(caps, 4096);
    return answer;
}

bool lpt1_claimable() {
    return Device::open("LPT1").ok();
}

// Whether the drivers' debug log holds `text`. Searched as text: the line of
// code 0 ends in a line feed and a carriage return, so the next line begins
// with that carriage return.
bool logged(const std::string& text) {
    return read_file(debug_log_path()).find(text) != std::string::npos;
}

bool driver_unloaded() {
    return logged("QVRPORTK.VXD: Dynamic Exit\r\n");
}

class HostedDriverTest : public qvr::testing::MachineTest {};

TEST_F(HostedDriverTest, CodesWithoutAnOperationAreAcceptedOrRefusedWithoutTouchingTheBlock) {
    Device d = open_driver();
    struct Case {
        int32_t code;
        uint32_t answer;
    };
    const Case cases[] = {
        {16, kErrorSuccess}, {17, kErrorSuccess}, {18, kErrorNotSupported}, {1000, kErrorNotSupported}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        std::vector<uint32_t> block(5, kUntouched);
        EXPECT_EQ(call(d, c.code, block), c.answer);
        EXPECT_EQ(block, std::vector<uint32_t>(5, kUntouched));
    }
    // Code 1 does reach the driver: a negative result maps to an I/O error.
    std::vector<uint32_t> map{kUntouched, uint32_t(-13)};
    EXPECT_EQ(call(d, 1, map), kErrorSuccess);
    EXPECT_EQ(map[0], 0x400u);
    EXPECT_TRUE(eventually([] { return logged("QVRPORTK.VXD: W32_P1284MapErrorProc\r\n"); }));
}

TEST_F(HostedDriverTest, APortStaysOpenUntilTheLastClientHandleCloses) {
    Device second = open_driver();
    Child first([](Child& c) {
        Device d = open_driver();
        uint32_t port = open_lpt1(d);
        c.report(std::to_string(port));
        c.wait_for_go();
        return 0; // the handle closes as the child ends
    });
    uint32_t port = uint32_t(std::stoul(first.next_report()));
    ASSERT_NE(port, 0u);
    EXPECT_EQ(query_caps(second, port), kErrorSuccess) << "a port is the driver's, not one handle's";
    EXPECT_FALSE(lpt1_claimable());

    first.go();
    ASSERT_EQ(first.wait(), 0);
    // The first handle's close (give the host time to see it) leaves the
    // port open for the second.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(query_caps(second, port), kErrorSuccess);
    EXPECT_FALSE(lpt1_claimable());
    EXPECT_FALSE(driver_unloaded());

    { Device gone = std::move(second); }
    EXPECT_TRUE(eventually(driver_unloaded));
    EXPECT_TRUE(eventually(lpt1_claimable)) << "the last close left LPT1 claimed";
}

TEST_F(HostedDriverTest, AKilledClientCountsAsAClose) {
    Device mine = open_driver();
    Child victim([](Child& c) {
        Device d = open_driver();
        uint32_t port = open_lpt1(d);
        c.report(std::to_string(port));
        for (;;)
            ::pause();
        return 0;
    });
    uint32_t port = uint32_t(std::stoul(victim.next_report()));
    ASSERT_NE(port, 0u);
    victim.kill();
    (void)victim.wait();
    // Still one client: the port and the driver stay.
    EXPECT_EQ(query_caps(mine, port), kErrorSuccess);
    EXPECT_FALSE(driver_unloaded());

    Child last([](Child& c) {
        Device d = open_driver();
        std::vector<uint32_t> block{kUntouched};
        c.report(call(d, 16, block) == kErrorSuccess ? "open" : "failed");
        for (;;)
            ::pause();
        return 0;
    });
    ASSERT_EQ(last.next_report(), "open");
    { Device gone = std::move(mine); }
    last.kill();
    (void)last.wait();
    EXPECT_TRUE(eventually(driver_unloaded)) << "the killed last client did not count as the last close";
    EXPECT_TRUE(eventually(lpt1_claimable));
}

TEST_F(HostedDriverTest, AStaleHandleNeverReachesAPortOpenedAfterIt) {
    Device d = open_driver();
    uint32_t port = open_lpt1(d);
    ASSERT_NE(port, 0u);
    std::vector<uint32_t> close{kUntouched, port};
    ASSERT_EQ(call(d, 3, close), kErrorSuccess);
    EXPECT_EQ(close[0], 0u);
    uint32_t again = open_lpt1(d);
    ASSERT_NE(again, 0u);
    EXPECT_NE(again, port);
    EXPECT_EQ(query_caps(d, port), kErrorInvalidHandle);
    EXPECT_EQ(query_caps(d, again), kErrorSuccess);
}

} // namespace
