// A soak of the kernel host: hostile clients of every kind seen so far run
// against one host while a well-behaved client writes to LPT1 through the
// driver. The well-behaved client must never be held up: each of its steps
// has a watchdog, and the test asserts on its progress and on every byte
// reaching the printer, never on timings. Bounded by the well-behaved
// client's fixed amount of work.

#include "platform/machine/Machine.h"
#include "platform/testing/TestMachine.h"
#include "platform/vxd/Device.h"
#include "platform/vxd/host/KernelHost.h"
#include "platform/vxd/tests/HostTestSupport.h"
#include "sim/Journal.h"

#include <cstring>
#include <deque>
#include <fcntl.h>
#include <gtest/gtest.h>

using namespace qvr::vxd;
using namespace qvr::vxd::testing;
namespace fs = std::filesystem;

namespace {

constexpr const char* kTestDriver = "\\\\.\\TESTDRV.VXD";
constexpr int kSteps = 8;
constexpr int kWritesPerStep = 40;
constexpr uint32_t kWriteBytes = 128;
constexpr int kHostileProcesses = 4;

// One I/O-control request by hand.
wire::Writer io_control(int32_t code, std::span<const uint32_t> block) {
    wire::Writer w;
    w.u32(uint32_t(code)).bytes({reinterpret_cast<const uint8_t*>(block.data()), block.size() * 4}).u32(0);
    return w;
}

// Code 7 for a reply of `size` bytes, which a client that never reads leaves in the host's hands.
wire::Writer big_device_id(uint32_t size) {
    const uint32_t block[5] = {0, 1, 2, size, 0};
    wire::Writer w = io_control(7, block);
    w.u32(1).text("LPT1").u32(1).bytes(std::vector<uint8_t>(size, 0));
    return w;
}

// Each round runs every hostile kind once; connections are held for a few
// rounds, so held, idle and stalled connections pile up to the caps.
void hostile_round(int round, std::deque<RawClient>& held) {
    auto hold = [&](RawClient raw) {
        held.push_back(std::move(raw));
        if (held.size() > 48)
            held.pop_front();
    };
    {   // a header claiming 17 MiB of I/O control, and nothing after it
        RawClient raw;
        if (raw.open(kTestDriver) == 0)
            raw.send_header(wire::kMaxBody, uint32_t(wire::Kind::IoControl));
        hold(std::move(raw));
    }
    {   // pipelined requests whose replies it never reads: the first whole,
        // the others as far as the socket takes them at once
        RawClient raw;
        if (raw.open(kTestDriver) == 0) {
            const wire::Writer w = big_device_id(1u << 20);
            (void)raw.send(wire::Kind::IoControl, w);
            ::fcntl(raw.fd(), F_SETFL, O_NONBLOCK);
            for (int i = 0; i < 3; ++i)
                (void)raw.send(wire::Kind::IoControl, w);
        }
        hold(std::move(raw));
    }
    {   // the host's own open and close codes, and port handles it never got
        RawClient raw;
        if (raw.open(kTestDriver) == 0) {
            const uint32_t bare[2] = {0, 0};
            raw.send(wire::Kind::IoControl, io_control(-1, bare));
            raw.send(wire::Kind::IoControl, io_control(0, bare));
            for (uint32_t guess = 0x20000000; guess < 0x20000000 + 64; guess += 8) {
                const uint32_t close[2] = {0, guess};
                raw.send(wire::Kind::IoControl, io_control(3, close));
            }
            for (int i = 0; i < 2 + 8; ++i)
                (void)raw.receive(std::chrono::seconds(5));
        }
    }
    // Opens that fail: unknown names (each new), a library that is no
    // driver, the claimed port, a kind that is no open.
    for (const std::string& name : {"\\\\.\\N" + std::to_string(round % 100000) + ".VXD",
                                    std::string("\\\\.\\TESTHOOK.VXD"), std::string("LPT1")}) {
        RawClient raw;
        (void)raw.open(name);
    }
    {
        RawClient raw;
        raw.send_header(0, 99);
    }
    {   // connect and go at once, without a word
        RawClient raw;
    }
    {   // an idle connection that never opens
        hold(RawClient());
    }
}

int run_hostile(Child& c) {
    std::deque<RawClient> held;
    for (int round = 0;; ++round) {
        hostile_round(round, held);
        if (round == 0)
            c.report("hostile");
    }
}

// The well-behaved client: opens LPT1 through the driver, then writes one
// step of writes for each go, reporting each step.
int run_well_behaved(Child& c) {
    auto driver = Device::open(kTestDriver);
    if (!driver)
        return 1;
    char name[8] = "LPT1";
    uint32_t open[3] = {0xFFFF, 0, 0};
    void* open_addresses[3] = {nullptr, nullptr, name};
    if (driver->io_control_wide(2, open, sizeof open, nullptr, 0, nullptr, open_addresses).value_or(99) != 0 ||
        open[0] != 0)
        return 2;
    c.report("open");
    std::vector<uint8_t> data(kWriteBytes, 0x5A);
    for (int step = 0; step < kSteps; ++step) {
        c.wait_for_go();
        for (int i = 0; i < kWritesPerStep; ++i) {
            uint32_t block[5] = {0xFFFF, open[1], 0, kWriteBytes, 0};
            void* addresses[5] = {nullptr, nullptr, data.data(), nullptr, nullptr};
            if (driver->io_control_wide(5, block, sizeof block, nullptr, 0, nullptr, addresses).value_or(99) != 0 ||
                block[0] != 0 || block[4] != kWriteBytes)
                return 3;
        }
        c.report("step " + std::to_string(step));
    }
    c.wait_for_go();
    return 0;
}

class HostSoakTest : public qvr::testing::MachineTest {};

TEST_F(HostSoakTest, AWellBehavedClientKeepsWritingWhileHostileClientsRun) {
    write_host_settings("reply_stall_limit_ms=3000\n");
    Child good(run_well_behaved);
    ASSERT_EQ(good.next_report(), "open");
    std::vector<std::unique_ptr<Child>> hostile;
    for (int i = 0; i < kHostileProcesses; ++i)
        hostile.push_back(std::make_unique<Child>(run_hostile));
    for (auto& h : hostile)
        ASSERT_EQ(h->next_report(), "hostile");
    // Each step must end within the watchdog of next_report (10 s).
    for (int step = 0; step < kSteps; ++step) {
        good.go();
        ASSERT_EQ(good.next_report(), "step " + std::to_string(step)) << "the well-behaved client was held up";
    }
    for (auto& h : hostile)
        h->kill();
    good.go();
    EXPECT_EQ(good.wait(), 0);
    const uint64_t total = uint64_t(kSteps) * kWritesPerStep * kWriteBytes;
    EXPECT_TRUE(eventually([&] { return qvr::sim::read_journal().received_on(-1) == total; }))
        << qvr::sim::read_journal().received_on(-1) << " of " << total << " bytes reached the printer";
    // The host outlived them all and serves a newcomer.
    auto after = Device::open(kTestDriver);
    EXPECT_TRUE(after.ok()) << after.error().describe();
}

} // namespace
