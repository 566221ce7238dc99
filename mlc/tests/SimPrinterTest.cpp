// The channel manager as the system runs it: QVRCHAN.DLL loaded by name in
// processes of their own, the host program polling, the kernel host with the
// driver and the simulated printer's MLC side on LPT1.

#include "mlc/Manager.h"
#include "mlc/tests/ClientExit.h"
#include "platform/kernel/Clock.h"
#include "platform/kernel/Event.h"
#include "platform/kernel/Process.h"
#include "platform/user/User.h"
#include "platform/kernel/Wait.h"
#include "platform/testing/TestMachine.h"
#include "sim/Journal.h"
#include "sim/PortConfig.h"
#include "sim/engine/tests/JobStreamBuilder.h"
#include "sim/engine/tests/PngFile.h"

#include <array>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>

using namespace qvr;

namespace {

constexpr uint32_t kWatchdogMs = 150000;

class SimPrinterTest : public qvr::testing::MachineTest {
protected:
    kernel::StartedProcess client(std::vector<std::string> steps) {
        auto started = kernel::start_process(QVR_CHAN_MODULE_CLIENT, steps);
        EXPECT_TRUE(started.ok());
        return started.ok() ? *started : kernel::StartedProcess{};
    }
    static uint32_t exit_code(const kernel::StartedProcess& p) { return mlc::client_exit_code(p, kWatchdogMs); }
    // The journal's events that hold `text`, once there are any (bounded).
    static std::vector<std::string> journaled(const std::string& text) {
        for (const uint32_t start = kernel::get_tick_count(); kernel::get_tick_count() - start < kWatchdogMs;) {
            if (auto found = sim::read_journal().events_with(text); !found.empty())
                return found;
            kernel::sleep_ms(20);
        }
        return {};
    }
};

using Rgb = std::array<uint8_t, 3>;

// A page of pixels that differ from their neighbours: a byte lost, doubled or
// out of order on the way moves every pixel after it.
constexpr int kPageX = 100, kPageY = 50, kPageWidth = 2400, kPageRows = 150;

Rgb page_pixel(int x, int y, int rows = kPageRows) {
    if (x < kPageX || x >= kPageX + kPageWidth || y < kPageY || y >= kPageY + rows)
        return {255, 255, 255};
    uint32_t h = uint32_t(x) * 73856093u ^ uint32_t(y) * 19349663u;
    h ^= h >> 13;
    h *= 0x5BD1E995u;
    h ^= h >> 15;
    return {uint8_t(h), uint8_t(h >> 8), uint8_t(h >> 16)};
}

sim::testing::JobStreamBuilder page_job(int rows = kPageRows) {
    sim::testing::JobStreamBuilder job;
    job.begin_job().page_size(2).page_header().config(0, kPageWidth).position(kPageX, kPageY);
    std::vector<uint8_t> row;
    for (int y = kPageY; y < kPageY + rows; ++y) {
        row.clear();
        for (int x = kPageX; x < kPageX + kPageWidth; ++x) {
            const Rgb c = page_pixel(x, y, rows);
            row.insert(row.end(), {c[0], c[1], c[2]}); // the stream's order: red, green, blue
        }
        job.row(row);
    }
    job.page_end().end_job();
    return job;
}

// The job stream of one page of at least `bytes` bytes.
int rows_for(size_t bytes) { return int((bytes + kPageWidth * 3 - 1) / (kPageWidth * 3)); }

// Bytes of each stream of the soak: QVR_SOAK_BYTES when set (the mlc_soak
// target runs 8 MB), else a megabyte.
size_t soak_bytes() {
    const char* set = std::getenv("QVR_SOAK_BYTES");
    return set && *set ? std::strtoull(set, nullptr, 10) : size_t(1) << 20;
}

} // namespace

// A megabyte of one page's raster through socket 2, far past the printer's
// opening credit: the print engine draws the page the bytes describe.
TEST_F(SimPrinterTest, AMegabyteJobThroughSocketTwoIsPrintedPixelForPixel) {
    const auto job = page_job();
    ASSERT_GE(job.bytes.size(), size_t(1) << 20);
    const auto path = machine_root() / "job.bin";
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(job.bytes.data()), std::streamsize(job.bytes.size()));
    ASSERT_EQ(exit_code(client({"print-file", path.string()})), 0u);
    const std::string complete =
        "job 1 complete: " + std::to_string(job.bytes.size()) + " bytes, 1 page (job0001-page001.png)";
    ASSERT_FALSE(journaled(complete).empty()) << complete;
    const auto png = sim::testing::PngFile::read(sim::pages_path(0) / "job0001-page001.png");
    ASSERT_TRUE(png);
    EXPECT_EQ(sim::testing::count_wrong_pixels(*png, [](int x, int y) { return page_pixel(x, y); }), 0);
}

// The printer has echo data waiting while the other process writes and
// answers its Credits on socket 2: the link turns forward between packets.
TEST_F(SimPrinterTest, TwoProcessesEchoAndPrintThroughOneLinkAtOnce) {
    auto echo = client({"echo", "65536"});
    auto print = client({"print", "200000"});
    EXPECT_EQ(exit_code(echo), 0u);
    EXPECT_EQ(exit_code(print), 0u);
    // Both closed their channels: the next process starts a fresh link.
    EXPECT_EQ(exit_code(client({"echo", "3000"})), 0u);
}

TEST_F(SimPrinterTest, AKilledChannelOwnerLeavesTheLinkToTheOthers) {
    auto holder = client({"open-hold", "2"});
    auto echo = client({"echo", "20000"});
    EXPECT_EQ(exit_code(echo), 0u);
    ::kill(static_cast<pid_t>(holder.id), SIGKILL);
    auto w = kernel::wait_for_single(holder.handle, kWatchdogMs);
    ASSERT_TRUE(w.ok() && w->status == kernel::WaitStatus::Signalled);
    // The dead owner's channel on socket 2 is given back at the next open.
    EXPECT_EQ(exit_code(client({"print", "4000", "echo", "5000"})), 0u);
}

// The host killed in the middle of a transfer: the owner's next calls start a
// new one, the transfer goes on and every byte comes back once, in order.
// The transfer runs on without a host (the client polls itself, and its
// reads and writes start no host under the port's mutex); the next channel
// opened starts a new host in place of the one killed.
TEST_F(SimPrinterTest, AKilledHostLeavesATransferRunningAndTheNextOpenReplacesIt) {
    auto attached = mlc::Manager::attach(nullptr);
    ASSERT_TRUE(attached.ok());
    mlc::Manager& m = **attached;
    auto echo = client({"echo", "150000"});
    // Once the client's channel is open (its link start registered a host),
    // the host is killed (watched for, bounded).
    HWND first = 0;
    for (uint32_t start = kernel::get_tick_count(); !first && kernel::get_tick_count() - start < 20000;) {
        if (m.global().channels_open > 0 && m.global().setup && IsWindow(m.global().host_window))
            first = m.global().host_window;
        else
            kernel::sleep_ms(5);
    }
    ASSERT_NE(first, 0u);
    DWORD pid = 0;
    GetWindowThreadProcessId(first, &pid);
    ::kill(static_cast<pid_t>(pid), SIGKILL);
    EXPECT_EQ(exit_code(echo), 0u);
    auto next = client({"echo", "1000"});
    EXPECT_EQ(exit_code(next), 0u);
    const HWND now = m.global().host_window;
    EXPECT_NE(now, first);
    EXPECT_TRUE(now == 0 || IsWindow(now)) << "a new host, or none once the channel closed";
    EXPECT_TRUE(m.global().setup == 0 || now != 0) << "the next open registered a new host";
    mlc::Manager::detach();
}

// Soak: a job through socket 2 and an echo through socket 6, each of the
// soak's size, in two processes at once, while a third sends management
// messages on socket 1 until both are done. Every byte arrives once and in
// order: the echo comes back as it went, the page is drawn pixel for pixel,
// and each management reply is its own request's.
TEST_F(SimPrinterTest, SoakTwoStreamsAndManagementMessagesShareTheLinkAndEveryByteArrivesOnceInOrder) {
    const size_t bytes = soak_bytes();
    const int rows = rows_for(bytes);
    const auto job = page_job(rows);
    const auto path = machine_root() / "soak.bin";
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(job.bytes.data()), std::streamsize(job.bytes.size()));
    auto done = kernel::create_event("Soak.done", kernel::Reset::Manual, kernel::InitialState::Clear);
    ASSERT_TRUE(done.ok());
    auto management = client({"pml-until", "Soak.done"});
    auto print = client({"print-file", path.string()});
    auto echo = client({"echo", std::to_string(bytes)});
    // As long as the clients' own watchdogs, and a little more.
    auto soak_exit_code = [watchdog = kWatchdogMs + uint32_t(bytes >> 20) * 30000](const kernel::StartedProcess& p) {
        return mlc::client_exit_code(p, watchdog);
    };
    EXPECT_EQ(soak_exit_code(print), 0u);
    // Looked for at once: the journal keeps the newest events, and every
    // management request is one.
    const std::string complete =
        "job 1 complete: " + std::to_string(job.bytes.size()) + " bytes, 1 page (job0001-page001.png)";
    EXPECT_FALSE(journaled(complete).empty()) << complete;
    EXPECT_EQ(soak_exit_code(echo), 0u);
    ASSERT_TRUE(kernel::set_event(done->handle).ok());
    EXPECT_EQ(soak_exit_code(management), 0u);
    const auto png = sim::testing::PngFile::read(sim::pages_path(0) / "job0001-page001.png");
    ASSERT_TRUE(png);
    EXPECT_EQ(sim::testing::count_wrong_pixels(*png, [rows](int x, int y) { return page_pixel(x, y, rows); }), 0);
}
