// The job writer's stream on the print road below the spooler: the monitor's
// parser writing to its printer channel, QVRCHAN.DLL and QVRPORT.DLL loaded
// by name, the host program polling, the kernel host with the driver and the
// simulated printer on LPT1. The printer's pages are the pictures encoded.

#include "host/jobwriter/tests/MonitorParser.h"
#include "host/jobwriter/tests/Pictures.h"
#include "language_monitor/ModuleRoad.h"
#include "language_monitor/PortChannel.h"
#include "platform/testing/TestMachine.h"
#include "platform/user/tests/Watchdog.h"
#include "platform/vxd/tests/HostTestSupport.h"
#include "sim/Journal.h"
#include "sim/PortConfig.h"

#include <gtest/gtest.h>

namespace qvr::jobwriter::testing {
namespace {

class JobWriterRoadTest : public qvr::testing::MachineTest {
protected:
    user::testing::Watchdog watchdog{std::chrono::seconds(200)};
};

TEST_F(JobWriterRoadTest, PagesAndCopiesComeOutOfTheSimulatedPrinterAsEncoded) {
    auto road = monitor::ModuleRoad::load();
    ASSERT_TRUE(road.ok()) << road.error().describe();
    auto channel = monitor::PortChannel::create("LPT1", **road);
    ASSERT_TRUE(channel);
    ASSERT_TRUE(channel->open());

    const std::vector<PageImage> pictures = {picture(300, 160, 7), picture(260, 140, 8)};
    const JobOptions options{2, Orientation::Portrait, 150};
    const auto stream = encode(pictures, options);
    const auto records = parse_job(stream, false, [&](std::span<const uint8_t> bytes) {
        uint32_t written = 0;
        return channel->write(bytes, written) && written == bytes.size();
    });
    EXPECT_EQ(records.back(), "JobEnd 0");
    EXPECT_GE(channel->close(), 0);

    // The printer gets each copy's bytes again: the monitor replays the page.
    ASSERT_TRUE(
        vxd::testing::eventually([] { return !sim::read_journal().events_with("job 1 complete:").empty(); },
                                 std::chrono::seconds(60)));
    const std::string printed = sim::read_journal().events_with("job 1 complete:").front();
    EXPECT_NE(printed.find(" bytes, 4 pages (job0001-page001.png job0001-page002.png job0001-page003.png "
                           "job0001-page004.png)"),
              std::string::npos)
        << printed;
    for (int page = 1; page <= 4; ++page) {
        const auto png = sim::testing::PngFile::read(sim::pages_path(0) /
                                                     ("job0001-page00" + std::to_string(page) + ".png"));
        ASSERT_TRUE(png);
        EXPECT_EQ(wrong_pixels(*png, pictures[(page - 1) / 2], options), 0) << "page " << page;
    }
}

} // namespace
} // namespace qvr::jobwriter::testing
