// The printer channel on its real road: QVRCHAN.DLL and QVRPORT.DLL loaded
// by name in the test's process, the host program polling and the kernel
// host with the driver and the simulated printer on LPT1. What the printer
// saw is read from its journal.

#include "language_monitor/ModuleRoad.h"
#include "platform/kernel/Clock.h"
#include "platform/settings/Profile.h"
#include "platform/testing/TestMachine.h"
#include "platform/user/tests/Watchdog.h"
#include "sim/ControlServer.h"
#include "sim/Journal.h"
#include "sim/PortConfig.h"
#include "sim/engine/tests/JobStreamBuilder.h"
#include "sim/engine/tests/PngFile.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <optional>
#include <thread>

#include <string>
#include <vector>

namespace qvr::monitor::testing {
namespace {

constexpr uint32_t kJournalWaitMs = 20000;
constexpr int kRawChannel = 0;

using Rgb = std::array<uint8_t, 3>;

std::vector<uint8_t> bytes_of(const std::string& text) { return {text.begin(), text.end()}; }

// A job of PJL lines the print engine keeps in order, under 1 KB.
std::string pjl_job(int lines) {
    std::string job = "\x1b%-12345X@PJL JOB NAME=\"channel\"\r\n";
    for (int i = 0; i < lines; ++i)
        job += "@PJL COMMENT LINE " + std::to_string(100 + i) + " OF THE CHANNEL'S JOB\r\n";
    return job + "@PJL EOJ\r\n\x1b%-12345X";
}

std::string expected_pjl(int lines) {
    std::string s = "[@PJL JOB NAME=\"channel\"]";
    for (int i = 0; i < lines; ++i)
        s += " [@PJL COMMENT LINE " + std::to_string(100 + i) + " OF THE CHANNEL'S JOB]";
    return s + " [@PJL EOJ]";
}

class PortChannelSimTest : public qvr::testing::MachineTest {
protected:
    void SetUp() override {
        MachineTest::SetUp();
        load_road();
    }
    // The road, on LPT1's printer as `printer` sets it up (the default one without).
    void load_road(const std::optional<sim::PortConfig>& printer = std::nullopt) {
        if (printer) {
            auto saved = sim::save_port_config(sim::port_config_path(0), *printer);
            ASSERT_TRUE(saved.ok()) << saved.error().describe();
        }
        auto loaded = ModuleRoad::load();
        ASSERT_TRUE(loaded.ok()) << loaded.error().describe();
        road = std::move(*loaded);
    }
    void TearDown() override {
        road.reset();
        MachineTest::TearDown();
    }

    // The first journal event holding `text`, waited for (bounded).
    static std::string journal_event(const std::string& text) {
        const uint32_t start = kernel::get_tick_count();
        while (kernel::get_tick_count() - start < kJournalWaitMs) {
            auto found = sim::read_journal().events_with(text);
            if (!found.empty())
                return found.front();
            kernel::sleep_ms(20);
        }
        return {};
    }
    static uint64_t wait_received(int channel, uint64_t at_least) {
        const uint32_t start = kernel::get_tick_count();
        uint64_t got = 0;
        while ((got = sim::read_journal().received_on(channel)) < at_least &&
               kernel::get_tick_count() - start < kJournalWaitMs)
            kernel::sleep_ms(20);
        return got;
    }
    // The printer's journal holds the page job (page_job) as its first job,
    // complete, and its page is the one sent.
    static void expect_page_job_printed(const std::vector<uint8_t>& job);
    static std::string printer(const std::string& command) {
        auto answer = sim::send_control_line(command);
        return answer.ok() ? *answer : "error: " + answer.error().describe();
    }

    std::unique_ptr<ModuleRoad> road;
    user::testing::Watchdog watchdog{std::chrono::seconds(180)};
};

// A page of 64 KB of raster whose every pixel differs from the next: a byte
// lost, doubled or out of order moves the pixels after it.
constexpr int kPageX = 40, kPageY = 20, kPageWidth = 200, kPageRows = 110;

Rgb page_pixel(int x, int y) {
    if (x < kPageX || x >= kPageX + kPageWidth || y < kPageY || y >= kPageY + kPageRows)
        return {255, 255, 255};
    return {uint8_t(x * 7 + y * 3), uint8_t((x * 5) ^ y), uint8_t(y * 11 + x * 17)};
}

std::vector<uint8_t> page_job() {
    sim::testing::JobStreamBuilder job;
    job.begin_job().page_size(2).page_header().config(0, kPageWidth).position(kPageX, kPageY);
    std::vector<uint8_t> row;
    for (int y = kPageY; y < kPageY + kPageRows; ++y) {
        row.clear();
        for (int x = kPageX; x < kPageX + kPageWidth; ++x) {
            const Rgb c = page_pixel(x, y);
            row.insert(row.end(), {c[0], c[1], c[2]}); // red, green, blue
        }
        job.row(row);
    }
    job.page_end().end_job();
    return job.bytes;
}

void PortChannelSimTest::expect_page_job_printed(const std::vector<uint8_t>& job) {
    const std::string complete =
        "job 1 complete: " + std::to_string(job.size()) + " bytes, 1 page (job0001-page001.png)";
    ASSERT_FALSE(journal_event(complete).empty()) << complete;
    const auto png = sim::testing::PngFile::read(sim::pages_path(0) / "job0001-page001.png");
    ASSERT_TRUE(png);
    EXPECT_EQ(sim::testing::count_wrong_pixels(*png, page_pixel), 0);
}

TEST_F(PortChannelSimTest, AJobArrivesWholeAndInOrderOnThePrintSocketAndTheStatisticsAreWritten) {
    auto channel = PortChannel::create("LPT1", *road);
    ASSERT_TRUE(channel);
    ASSERT_TRUE(channel->open());
    const auto job = page_job();
    ASSERT_GE(job.size(), 64u * 1024);
    uint32_t written = 0;
    ASSERT_TRUE(channel->write(job, written));
    EXPECT_EQ(written, job.size());
    const uint32_t short_wait = channel->short_wait_time();
    const uint32_t long_waits = channel->long_waits();
    EXPECT_GE(channel->close(), 0);
    expect_page_job_printed(job);

    // The close wrote the job's waits.
    EXPECT_EQ(GetPrivateProfileIntA("STATS", "ShortWaitTime", -1, "qvrio.ini"), short_wait);
    EXPECT_EQ(GetPrivateProfileIntA("STATS", "LongWaits", -1, "qvrio.ini"), long_waits);
}

TEST_F(PortChannelSimTest, TheDeviceIdRequestGoesThroughTheChannelManager) {
    auto channel = PortChannel::create("LPT1", *road);
    ASSERT_TRUE(channel);
    ASSERT_TRUE(channel->open());
    uint32_t length = 0;
    uint32_t returned = 0;
    char id[260] = {};
    ASSERT_EQ(channel->control(PortChannel::kDeviceIdCode, &length, sizeof length, id, sizeof id, &returned), 1);
    EXPECT_EQ(std::string(id, returned), sim::PrinterConfig{}.device_id);
    EXPECT_EQ(length, returned);
    EXPECT_GE(channel->close(), 0);
}

TEST_F(PortChannelSimTest, AFirmwareDownloadGoesToTheRawPort) {
    auto channel = PortChannel::create("lpt1", *road);
    ASSERT_TRUE(channel);
    ASSERT_TRUE(channel->open());
    // The raw port's bytes go on the printer's plain data channel (address 0).
    const uint64_t before = wait_received(kRawChannel, 1);
    ASSERT_TRUE(channel->switch_to_direct());
    EXPECT_EQ(channel->mode(), PortChannel::Mode::Direct);
    std::vector<uint8_t> image(3000);
    for (size_t i = 0; i < image.size(); ++i)
        image[i] = static_cast<uint8_t>(i * 7 + 1);
    uint32_t written = 0;
    ASSERT_TRUE(channel->write(image, written));
    EXPECT_EQ(written, image.size());
    EXPECT_EQ(channel->close(), 0);
    EXPECT_EQ(wait_received(kRawChannel, before + image.size()), before + image.size());
}

// A printer whose door is open from the start: it buffers one packet of 250
// bytes of socket 2 and gives no more credit until the door closes.
class HeldPrinterTest : public PortChannelSimTest {
protected:
    void SetUp() override {
        MachineTest::SetUp();
        sim::PortConfig config;
        config.printer->layers.mlc.sockets[2] = sim::MlcSocketSizes{0x0100, 0x0406, std::nullopt};
        config.printer->layers.mlc.print_buffer_packets = 1;
        config.printer->layers.conditions.push_back("door open");
        load_road(config);
    }
};

TEST_F(HeldPrinterTest, ACancelWhileThePrinterGivesNoCreditEndsTheWrite) {
    auto channel = PortChannel::create("LPT1", *road);
    ASSERT_TRUE(channel);
    ASSERT_TRUE(channel->open());
    std::atomic<bool> waiting{false}, cancelled{false};
    channel->set_cancelled_function([&] {
        waiting = true;
        return cancelled.load();
    });
    const auto job = bytes_of(pjl_job(16));
    uint32_t written = 0;
    bool done = true;
    std::thread writer([&] { done = channel->write(job, written); });
    // Once the printer's one packet is taken, the write waits for credit.
    const uint32_t start = kernel::get_tick_count();
    while (!waiting && kernel::get_tick_count() - start < kJournalWaitMs)
        kernel::sleep_ms(5);
    EXPECT_TRUE(waiting);
    cancelled = true;
    writer.join();
    EXPECT_FALSE(done);
    EXPECT_LT(written, job.size());
    EXPECT_GE(channel->close(), 0);
}

TEST_F(HeldPrinterTest, APrinterThatWithholdsCreditAndThenGivesItCompletesTheJob) {
    auto channel = PortChannel::create("LPT1", *road);
    ASSERT_TRUE(channel);
    ASSERT_TRUE(channel->open());
    std::atomic<bool> waiting{false};
    channel->set_cancelled_function([&] {
        waiting = true;
        return false;
    });
    const auto job = bytes_of(pjl_job(16));
    uint32_t written = 0;
    bool done = false;
    std::thread writer([&] { done = channel->write(job, written); });
    const uint32_t start = kernel::get_tick_count();
    while (!waiting && kernel::get_tick_count() - start < kJournalWaitMs)
        kernel::sleep_ms(5);
    EXPECT_TRUE(waiting);
    EXPECT_EQ(printer("door closed").rfind("ok", 0), 0u);
    writer.join();
    EXPECT_TRUE(done);
    EXPECT_EQ(written, job.size());
    const uint32_t short_wait = channel->short_wait_time();
    const uint32_t long_waits = channel->long_waits();
    EXPECT_GE(channel->close(), 0);
    const std::string printed = journal_event("PJL: [@PJL JOB NAME=\"channel\"]");
    EXPECT_NE(printed.find(std::to_string(job.size()) + " bytes"), std::string::npos) << printed;
    EXPECT_NE(printed.find(expected_pjl(16)), std::string::npos) << printed;
    EXPECT_EQ(GetPrivateProfileIntA("STATS", "ShortWaitTime", -1, "qvrio.ini"), short_wait);
    EXPECT_EQ(GetPrivateProfileIntA("STATS", "LongWaits", -1, "qvrio.ini"), long_waits);
}

// A slow printer (100 rows a second): when the channel closes it still holds
// rows of the page it has taken in, and prints them.
class SlowPrinterTest : public PortChannelSimTest {
protected:
    void SetUp() override {
        MachineTest::SetUp();
        sim::PortConfig config;
        config.printer->layers.engine.rows_per_second = 100;
        load_road(config);
    }
};

TEST_F(SlowPrinterTest, ThePageItHadTakenInWhenTheChannelClosedIsPrintedWhole) {
    auto channel = PortChannel::create("LPT1", *road);
    ASSERT_TRUE(channel);
    ASSERT_TRUE(channel->open());
    const auto job = page_job();
    uint32_t written = 0;
    ASSERT_TRUE(channel->write(job, written));
    EXPECT_EQ(written, job.size());
    EXPECT_GE(channel->close(), 0);
    expect_page_job_printed(job);
}

} // namespace
} // namespace qvr::monitor::testing
