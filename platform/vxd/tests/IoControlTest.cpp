// Device I/O control through the kernel host: the parameter block and the
// buffers its slots point at cross into the host and back, the caller's
// addresses are kept, unknown codes get the driver's answer, and port
// handles the driver does not hold never reach it.

#include "platform/testing/TestMachine.h"
#include "platform/vxd/Device.h"
#include "platform/vxd/tests/HostTestSupport.h"

#include <cstring>
#include <gtest/gtest.h>
#include <sys/mman.h>

using namespace qvr::vxd;
using namespace qvr::vxd::testing;

namespace {

constexpr const char* kTestDriver = "\\\\.\\TESTDRV.VXD";
constexpr uint32_t kUntouched = 0xC0FFEE00;

uint32_t low(const void* p) { return uint32_t(uintptr_t(p)); }

class IoControlTest : public qvr::testing::MachineTest {
protected:
    void SetUp() override {
        auto d = Device::open(kTestDriver);
        ASSERT_TRUE(d.ok()) << d.error().describe();
        m_device.emplace(std::move(*d));
        // Memory below 4 GiB, so the plain form's 32-bit slots can name it.
        m_low = static_cast<uint8_t*>(::mmap(nullptr, 1 << 20, PROT_READ | PROT_WRITE,
                                             MAP_PRIVATE | MAP_ANONYMOUS | MAP_32BIT, -1, 0));
        ASSERT_NE(m_low, MAP_FAILED);
    }
    void TearDown() override { ::munmap(m_low, 1 << 20); }

    Device& device() { return *m_device; }

    // Opens `name` through code 2; the handle, or 0 with slot 0 in `result`.
    uint32_t open_port(const char* name, int32_t* result = nullptr) {
        char* text = reinterpret_cast<char*>(m_low + 4096);
        std::strcpy(text, name);
        uint32_t block[3] = {kUntouched, 0, low(text)};
        auto answer = device().io_control(2, block, sizeof block, nullptr, 0, nullptr);
        EXPECT_EQ(answer.value_or(99), kErrorSuccess);
        EXPECT_EQ(block[2], low(text)) << "the caller's address comes back";
        if (result)
            *result = int32_t(block[0]);
        return int32_t(block[0]) == 0 ? block[1] : 0;
    }

    std::optional<Device> m_device;
    uint8_t* m_low = nullptr;
};

TEST_F(IoControlTest, BuffersCrossBothWaysAndSlotsKeepTheCallersAddresses) {
    // Code 7: a name in, a buffer out, the count written back.
    char* name = reinterpret_cast<char*>(m_low);
    std::strcpy(name, "LPT2");
    uint8_t* buffer = m_low + 256;
    std::memset(buffer, '.', 16);
    uint32_t block[5] = {kUntouched, low(name), low(buffer), 16, 0};
    ASSERT_EQ(device().io_control(7, block, sizeof block, nullptr, 0, nullptr).value_or(99), kErrorSuccess);
    EXPECT_EQ(block[0], 0u);
    EXPECT_EQ(block[1], low(name));
    EXPECT_EQ(block[2], low(buffer));
    EXPECT_EQ(block[4], 7u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), 16), "ID:LPT2.........");

    // The wide form: full addresses beside the block, the slots left as they are.
    std::vector<uint8_t> wide(5000, 0);
    const uint32_t handle = open_port("lpt1:");
    ASSERT_NE(handle, 0u);
    uint32_t read[5] = {kUntouched, handle, 0xAAAAAAAA, uint32_t(wide.size()), 0};
    void* addresses[5] = {nullptr, nullptr, wide.data(), nullptr, nullptr};
    ASSERT_EQ(device().io_control_wide(4, read, sizeof read, nullptr, 0, nullptr, addresses).value_or(99), 0u);
    EXPECT_EQ(read[2], 0xAAAAAAAAu);
    EXPECT_EQ(read[4], 5000u);
    EXPECT_EQ(wide[4999], uint8_t(4999 ^ 0x5A));

    // Fixed buffers: the capability word, the 80-byte context copy.
    uint16_t* word = reinterpret_cast<uint16_t*>(m_low + 512);
    uint32_t caps[3] = {kUntouched, handle, low(word)};
    ASSERT_EQ(device().io_control(12, caps, sizeof caps, nullptr, 0, nullptr).value_or(99), 0u);
    EXPECT_EQ(*word, 0x1234);
    uint8_t* context = m_low + 1024;
    uint32_t copy[3] = {kUntouched, handle, low(context)};
    ASSERT_EQ(device().io_control(15, copy, sizeof copy, nullptr, 0, nullptr).value_or(99), 0u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(context) + 4), "lpt1:");
}

TEST_F(IoControlTest, CodesTheDriverDoesNotKnowGetItsAnswer) {
    struct Case {
        int32_t code;
        uint32_t answer;
    } cases[] = {{16, kErrorSuccess}, {17, kErrorSuccess}, {18, kErrorNotSupported},
                 {-2, kErrorNotSupported}, {0x7FFFFFFF, kErrorNotSupported}};
    for (const Case& c : cases) {
        uint32_t block[5] = {kUntouched, 1, 2, 3, 4};
        auto answer = device().io_control(c.code, block, sizeof block, nullptr, 0, nullptr);
        ASSERT_TRUE(answer.ok()) << c.code;
        EXPECT_EQ(*answer, c.answer) << c.code;
        EXPECT_EQ(block[0], kUntouched) << c.code;
    }
    // A call without a block: the driver still answers and nothing is copied back.
    auto bare = device().io_control(16, nullptr, 0, nullptr, 0, nullptr);
    ASSERT_TRUE(bare.ok()) << bare.error().describe();
    EXPECT_EQ(*bare, kErrorSuccess);
}

TEST_F(IoControlTest, PortHandlesTheDriverDoesNotHoldAreRefused) {
    const uint32_t handle = open_port("LPT1");
    ASSERT_NE(handle, 0u);
    uint32_t close_block[2] = {kUntouched, handle};
    ASSERT_EQ(device().io_control(3, close_block, sizeof close_block, nullptr, 0, nullptr).value_or(99), 0u);
    ASSERT_EQ(close_block[0], 0u);

    // Stale (closed just now), foreign (a value the driver never gave), and 0:
    // each would be dereferenced by the driver, which would bring the host down.
    for (uint32_t bad : {handle, handle + 16, 0x10u, 0u}) {
        for (int32_t code : {3, 5, 11, 15}) {
            uint8_t* buffer = m_low;
            uint32_t block[5] = {kUntouched, bad, low(buffer), 4, 0};
            auto answer = device().io_control(code, block, sizeof block, nullptr, 0, nullptr);
            ASSERT_TRUE(answer.ok());
            EXPECT_EQ(*answer, kErrorInvalidHandle) << code << " " << bad;
            EXPECT_EQ(block[0], kUntouched);
        }
    }
    // The host survived and still serves.
    EXPECT_NE(open_port("LPT1"), 0u);
}

TEST_F(IoControlTest, HandleFromAnotherProcessIsValidWhileTheDriverHoldsIt) {
    const uint32_t handle = open_port("LPT1");
    ASSERT_NE(handle, 0u);
    Child other([handle](Child& c) {
        auto d = Device::open(kTestDriver);
        uint32_t block[2] = {kUntouched, handle};
        auto answer = d ? d->io_control(11, block, sizeof block, nullptr, 0, nullptr) : qvr::Result<uint32_t>(99u);
        c.report(std::to_string(answer.value_or(98)));
        return 0;
    });
    EXPECT_EQ(other.next_report(), "0");
}

TEST_F(IoControlTest, SizesBeyondTheBoundsAreRefusedUntouched) {
    const uint32_t handle = open_port("LPT1");
    ASSERT_NE(handle, 0u);
    struct Case {
        int32_t length;
    } cases[] = {{-1}, {int32_t(0x80000000)}, {int32_t((16u << 20) + 1)}};
    for (const Case& c : cases) {
        uint32_t block[5] = {kUntouched, handle, low(m_low), uint32_t(c.length), 0};
        EXPECT_EQ(device().io_control(4, block, sizeof block, nullptr, 0, nullptr).value_or(99), kErrorInvalidParameter)
            << c.length;
        EXPECT_EQ(block[0], kUntouched);
    }
    uint32_t big[100] = {};
    EXPECT_EQ(device().io_control(1, big, sizeof big, nullptr, 0, nullptr).value_or(99), kErrorInvalidParameter);
    // A block shorter than its code needs reaches the driver padded with 0:
    // a read of length 0 into no buffer.
    uint32_t short_read[2] = {kUntouched, handle};
    EXPECT_EQ(device().io_control(4, short_read, sizeof short_read, nullptr, 0, nullptr).value_or(99), 0u);
    EXPECT_EQ(short_read[0], 0u);
}

} // namespace
