// The services the host gives its drivers, seen from client processes: the
// statistics service, the kernel heap's failure injection, registry reads
// from the machine's registry, and the backends.

#include "platform/settings/Registry.h"
#include "platform/testing/TestMachine.h"
#include "platform/vxd/Device.h"
#include "platform/vxd/tests/HostTestSupport.h"

#include <cstring>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sys/prctl.h>

using namespace qvr::vxd;
using namespace qvr::vxd::testing;
using ::testing::HasSubstr;

namespace {

constexpr const char* kTestDriver = "\\\\.\\TESTDRV.VXD";

class HostServicesTest : public qvr::testing::MachineTest {
protected:
    // Sends code 2 with the name's address in the third slot. The driver answers in the block: its
    // status in block[0], which starts as 0xFFFF so that an untouched block does not pass for
    // success, and the port handle in block[1].
    static int32_t open_lpt1(Device& d, uint32_t* handle) {
        char name[] = "LPT1";
        uint32_t block[3] = {0xFFFF, 0, 0};
        void* addresses[3] = {nullptr, nullptr, name};
        // 99 stands in for a call that got no answer, so that fails the check as well. The
        // driver's own status is separate and goes back to the caller.
        EXPECT_EQ(d.io_control_wide(2, block, sizeof block, nullptr, 0, nullptr, addresses).value_or(99), 0u);
        *handle = block[1];
        // The cast makes negative statuses readable: 0xFFFFFFFC comes back as -4.
        return int32_t(block[0]);
    }
    // Sends n bytes with code 5 and returns the count the driver puts in block[4]. That word
    // starts at 0, so a write that reports nothing comes back as 0 and the callers' comparison
    // with n fails.
    static uint32_t write_bytes(Device& d, uint32_t handle, uint32_t n) {
        std::vector<uint8_t> data(n, 1);
        uint32_t block[5] = {0xFFFF, handle, 0, n, 0};
        void* addresses[5] = {nullptr, nullptr, data.data(), nullptr, nullptr};
        EXPECT_EQ(d.io_control_wide(5, block, sizeof block, nullptr, 0, nullptr, addresses).value_or(99), 0u);
        return block[4];
    }
};

TEST_F(HostServicesTest, StatisticsCountersAreReadOutWhileRegistered) {
    auto d = Device::open(kTestDriver);
    ASSERT_TRUE(d.ok());
    uint32_t handle = 0;
    ASSERT_EQ(open_lpt1(*d, &handle), 0);
    ASSERT_EQ(write_bytes(*d, handle, 300), 300u);
    ASSERT_EQ(write_bytes(*d, handle, 200), 200u);
    auto stats = read_perf_statistics();
    ASSERT_TRUE(stats.ok());
    ASSERT_EQ(stats->size(), 1u);
    EXPECT_EQ((*stats)[0].server, "Test driver");
    EXPECT_EQ((*stats)[0].name, "Bytes written");
    EXPECT_EQ((*stats)[0].node_name, "BytesWritten");
    // 300 + 200: the counter adds up over writes. The driver handle is still open here, so the
    // counter is still registered.
    EXPECT_EQ((*stats)[0].value, 500u);
}

TEST_F(HostServicesTest, DriverWorksWithoutStatisticsService) {
    // The setting has to be in place before the open below, which brings in the driver.
    write_host_settings("perf=0\n");
    auto d = Device::open(kTestDriver);
    ASSERT_TRUE(d.ok());
    uint32_t handle = 0;
    ASSERT_EQ(open_lpt1(*d, &handle), 0);
    EXPECT_EQ(write_bytes(*d, handle, 100), 100u);
    auto stats = read_perf_statistics();
    ASSERT_TRUE(stats.ok());
    // Without the service the read still succeeds and gives an empty list, not an error.
    EXPECT_TRUE(stats->empty());
}

TEST_F(HostServicesTest, KernelHeapFailsWhereInjected) {
    auto d = Device::open(kTestDriver);
    ASSERT_TRUE(d.ok());
    uint32_t handle = 0;
    // Written after the driver is open, so loading it is not affected and the failure falls on the
    // next allocation, inside open_lpt1. This also shows that a running host picks up changed
    // settings.
    write_host_settings("heap_fail_from=1\nheap_fail_count=1\n");
    EXPECT_EQ(open_lpt1(*d, &handle), -4);
    // Only the first allocation after the change failed; the claim was undone.
    EXPECT_EQ(open_lpt1(*d, &handle), 0);
}

TEST_F(HostServicesTest, RegistryReadsSeeTheMachineRegistry) {
    auto d = Device::open(kTestDriver);
    ASSERT_TRUE(d.ok());
    uint32_t block[2] = {};
    ASSERT_EQ(d->io_control(1, block, sizeof block, nullptr, 0, nullptr).value_or(99), 0u);
    // The block went in as zeros, so the driver wrote this value itself; it is the answer while
    // the key does not exist.
    EXPECT_EQ(block[1], 0xFFFFFFFFu);

    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\QVRTEST", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                              nullptr),
              0);
    const DWORD number = 1000;
    ASSERT_EQ(RegSetValueExA(key, "Number", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&number), 4), 0);
    RegCloseKey(key);
    ASSERT_EQ(d->io_control(1, block, sizeof block, nullptr, 0, nullptr).value_or(99), 0u);
    // The same open handle now sees 1000, so the driver reads the registry on the call and does
    // not keep the value from before.
    EXPECT_EQ(block[1], 1000u);
}

TEST_F(HostServicesTest, RealPortsWithoutPrivilegeRefuseCleanly) {
    write_host_settings("backend=ports\n");
    // A dropped capability cannot be put back into the bounding set, so a forked child gives it up
    // and the test process keeps its own. The host started from the child inherits the limit.
    Child unprivileged([](Child& c) {
        // Whatever this test runs as, the host it starts has no I/O privilege.
        ::prctl(PR_CAPBSET_DROP, CAP_SYS_RAWIO, 0, 0, 0);
        auto d = Device::open(kTestDriver);
        c.report(d ? "opened" : std::to_string(d.error().code) + " " + d.error().what);
        return 0;
    });
    const std::string report = unprivileged.next_report();
    EXPECT_THAT(report, HasSubstr(std::to_string(kErrorHostUnavailable)));
    EXPECT_THAT(report, HasSubstr("no I/O privilege"));
    // The client's error and the host's log must give the same reason.
    EXPECT_THAT(read_file(host_log_path()), HasSubstr("no I/O privilege"));
}

} // namespace
