// The printer channel over a scripted printer: the open's arguments, the
// chunks and the retry schedule of a write, a cancel while the printer takes
// nothing, the switch to the direct port, the statistics and the control gate.

#include "language_monitor/PortChannel.h"
#include "platform/machine/Machine.h"
#include "platform/settings/Profile.h"
#include "platform/testing/TestMachine.h"
#include "platform/user/tests/Watchdog.h"

#include <gtest/gtest.h>

#include <deque>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace qvr::monitor::testing {
namespace {

// Plays the printer behind a channel: it notes what the channel passes in and answers from a
// script. Both write calls go through take, so one queue of answers serves the MLC road and the
// direct road alike.
class ScriptedRoad : public PrinterRoad {
public:
    int32_t mlc_open(uint8_t port, uint8_t socket, uint8_t type, uint16_t* size, uint16_t* handle,
                     uint32_t user_value, uint8_t* status_level) override {
        // Copies the values behind size and status_level as they came in, and does so before the
        // port check, so a refused open is recorded too.
        opened = {port, socket, type, *size, user_value, *status_level};
        // Ports count from 0: LPT1 arrives as 0 and LPT4 as 3, which is refused with the handle
        // left unset.
        if (port > 2)
            return -3; // the channel manager serves LPT1 to LPT3
        *handle = 7;
        return 0;
    }
    int32_t mlc_write(uint16_t handle, const uint8_t* data, int32_t length, uint32_t) override {
        return take(data, length, mlc_bytes);
    }
    int32_t mlc_read(uint16_t, uint8_t*, int32_t, uint32_t) override { return 0; }
    int32_t mlc_close(uint16_t handle) override {
        ++mlc_closes;
        // The channel's close hands this 1 on to its caller, which lets a test tell an MLC close
        // from a direct one, where the result is 0.
        return 1;
    }
    // Only this control call notes the output size; the direct one records just its code.
    int32_t mlc_control(uint16_t, uint32_t code, void*, uint32_t, void*, uint32_t out_size, uint32_t*) override {
        controls.push_back(code);
        out_sizes.push_back(out_size);
        return 1;
    }
    // A handle of 0 means the open failed, so the good ones start at 40.
    uint32_t direct_open(uint8_t port) override { return direct_ok ? 40 + port : 0; }
    int32_t direct_write(uint32_t, const uint8_t* data, int32_t length) override {
        return take(data, length, direct_bytes);
    }
    void direct_close(uint32_t) override { ++direct_closes; }
    int32_t direct_control(uint32_t, uint32_t code, void*, uint32_t, void*, uint32_t, uint32_t*) override {
        controls.push_back(code);
        return 1;
    }

    // Each write takes the next scripted answer (-1: all of it), then all.
    int32_t take(const uint8_t* data, int32_t length, std::vector<uint8_t>& to) {
        // Noted before the answer is chosen, so tries that move nothing are counted as well.
        calls.push_back(length);
        int32_t n = length;
        if (!answers.empty()) {
            n = answers.front() == -1 ? length : answers.front();
            // With repeat_last the final answer stays in the queue: {0} then refuses every write,
            // however many come.
            if (!repeat_last || answers.size() > 1)
                answers.pop_front();
        }
        // Zero and negative answers store nothing. The smaller of answer and length keeps the copy
        // inside the caller's chunk, even when the script names a larger number.
        if (n > 0)
            to.insert(to.end(), data, data + std::min(n, length));
        return n;
    }

    struct Opened {
        uint8_t port, socket, type;
        uint16_t size;
        uint32_t user_value;
        uint8_t level;
    } opened{};
    std::deque<int32_t> answers;
    bool repeat_last = false;
    std::vector<int32_t> calls;
    std::vector<uint8_t> mlc_bytes;
    std::vector<uint8_t> direct_bytes;
    std::vector<uint32_t> controls;
    std::vector<uint32_t> out_sizes;
    int mlc_closes = 0;
    int direct_closes = 0;
    bool direct_ok = true;
};

class PortChannelTest : public qvr::testing::MachineTest {
protected:
    // Returns a copy of the open channel, still tied to the fixture's road. It uses EXPECT because
    // gtest's ASSERT macros can't be used in a function that returns a value.
    PortChannel opened() {
        auto channel = PortChannel::create("LPT1", road);
        EXPECT_TRUE(channel && channel->open());
        return *channel;
    }
    ScriptedRoad road;
    user::testing::Watchdog watchdog{std::chrono::seconds(60)};
};

TEST_F(PortChannelTest, PortNamesAndTheOpen) {
    // The accepted names are LPT and one digit from 1 to 4: this covers both ends of the range,
    // another device, a missing digit and one too many.
    for (const char* bad : {"LPT5", "LPT0", "COM1", "LPT", "LPT12"})
        EXPECT_FALSE(PortChannel::create(bad, road)) << bad;
    auto lower = PortChannel::create("lpt1", road);
    ASSERT_TRUE(lower);
    EXPECT_EQ(lower->port_index(), 0);
    ASSERT_TRUE(lower->open());
    EXPECT_EQ(lower->mode(), PortChannel::Mode::Mlc);
    EXPECT_EQ(road.opened.socket, 2);
    EXPECT_EQ(road.opened.type, 1);
    EXPECT_EQ(road.opened.size, 4096);
    EXPECT_EQ(road.opened.user_value, 2u);
    EXPECT_EQ(road.opened.level, 0xFF);

    // LPT4 is a port of the monitor the channel manager does not serve.
    auto fourth = PortChannel::create("LPT4", road);
    ASSERT_TRUE(fourth);
    EXPECT_FALSE(fourth->open());
    EXPECT_EQ(fourth->mode(), PortChannel::Mode::Closed);
    // Starts at 9 so that the 0 below must come from the failed write itself.
    uint32_t written = 9;
    const uint8_t byte = 1;
    EXPECT_FALSE(fourth->write({&byte, 1}, written));
    EXPECT_EQ(written, 0u);
}

TEST_F(PortChannelTest, WritesGoInChunksAndWaitWhileThePrinterHasNoRoom) {
    PortChannel channel = opened();
    std::vector<uint8_t> job(70'000);
    for (size_t i = 0; i < job.size(); ++i)
        job[i] = static_cast<uint8_t>(i * 13);
    uint32_t written = 0;
    ASSERT_TRUE(channel.write(job, written));
    EXPECT_EQ(written, job.size());
    // 2 x 32,767 + 4,466 = 70,000. The byte pattern repeats every 256 bytes, which doesn't divide
    // 32,767, so a chunk sent from a wrong offset would show in the comparison below.
    EXPECT_EQ(road.calls, (std::vector<int32_t>{32'767, 32'767, 4'466}));
    EXPECT_EQ(road.mlc_bytes, job);

    road.calls.clear();
    road.answers = {0, 0, -1};
    ASSERT_TRUE(channel.write(std::vector<uint8_t>(3000, 1), written));
    // Each refused try of this 3000-byte write adds 10, and two were refused.
    EXPECT_EQ(channel.short_wait_time(), 20u);
    EXPECT_EQ(channel.long_waits(), 0u);

    // After 15 tries that move nothing, each further one is a long wait.
    road.answers.assign(17, 0);
    road.answers.push_back(-1);
    // The counters add up over writes; without this the 20 from the write before would still be in
    // the sum.
    channel.clear_wait_counters();
    ASSERT_TRUE(channel.write(std::vector<uint8_t>(3000, 1), written));
    // Of 17 refusals the first 15 add 10 each, 150 in all, and the other 2 count as long waits.
    EXPECT_EQ(channel.short_wait_time(), 150u);
    EXPECT_EQ(channel.long_waits(), 2u);

    // A negative result ends the write with what went before.
    road.answers = {1000, -5};
    EXPECT_FALSE(channel.write(std::vector<uint8_t>(3000, 1), written));
    EXPECT_EQ(written, 1000u);
}

TEST_F(PortChannelTest, ACancelledJobStopsWaitingForAPrinterThatTakesNothing) {
    PortChannel channel = opened();
    road.answers = {0};
    road.repeat_last = true;
    int asked = 0;
    // Says yes at the 21st question. An exact count of 21 shows that the channel stops asking at
    // the first yes.
    channel.set_cancelled_function([&] { return ++asked > 20; });
    uint32_t written = 0;
    EXPECT_FALSE(channel.write(std::vector<uint8_t>(5000, 1), written));
    EXPECT_EQ(written, 0u);
    EXPECT_EQ(asked, 21);
}

TEST_F(PortChannelTest, SwitchToDirectCloseAndStatistics) {
    PortChannel channel = opened();
    std::vector<std::pair<uint32_t, uint32_t>> stats;
    channel.set_stats_function([&](uint32_t short_wait, uint32_t long_waits) { stats.emplace_back(short_wait, long_waits); });
    // One refusal of a 600-byte write adds 2, where 3000 bytes add 10: the short wait grows with
    // the length.
    road.answers = {0, -1};
    uint32_t written = 0;
    ASSERT_TRUE(channel.write(std::vector<uint8_t>(600, 1), written));
    ASSERT_TRUE(channel.switch_to_direct());
    EXPECT_EQ(road.mlc_closes, 1);
    EXPECT_EQ(channel.mode(), PortChannel::Mode::Direct);
    const std::vector<uint8_t> image(40'000, 0x5A);
    ASSERT_TRUE(channel.write(image, written));
    EXPECT_EQ(road.direct_bytes, image);
    EXPECT_EQ(channel.close(), 0);
    EXPECT_EQ(road.direct_closes, 1);
    EXPECT_EQ(channel.mode(), PortChannel::Mode::Closed);
    // Closing in mode 0 still hands on the statistics, and returns 0.
    EXPECT_EQ(channel.close(), 0);
    // The switch to direct hands on nothing and keeps the 2. The first close reports and clears
    // it, so the second reports zeros.
    EXPECT_EQ(stats, (std::vector<std::pair<uint32_t, uint32_t>>{{2, 0}, {0, 0}}));

    road.direct_ok = false;
    PortChannel failing = opened();
    EXPECT_FALSE(failing.switch_to_direct());
    // A failed switch doesn't fall back to MLC: the channel ends up closed.
    EXPECT_EQ(failing.mode(), PortChannel::Mode::Closed);
}

TEST_F(PortChannelTest, TheCloseWritesTheWaitStatisticsToTheSettingsFile) {
    PortChannel channel = opened();
    // 16 refusals make 15 short waits of 10 and one long wait, the 150 and 1 looked for in the
    // file.
    road.answers.assign(16, 0);
    road.answers.push_back(-1);
    uint32_t written = 0;
    ASSERT_TRUE(channel.write(std::vector<uint8_t>(3000, 1), written));
    EXPECT_EQ(channel.close(), 1);
    std::ifstream file(machine::windows_dir() / "qvrio.ini");
    std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("[STATS]"), std::string::npos) << text;
    EXPECT_NE(text.find("ShortWaitTime=150"), std::string::npos) << text;
    EXPECT_NE(text.find("LongWaits=1"), std::string::npos) << text;
    // Cleared at the close: the next close writes zeros.
    EXPECT_EQ(channel.close(), 0);
    // A missing key would give the default of -1, so a 0 shows that the close wrote it.
    EXPECT_EQ(GetPrivateProfileIntA("STATS", "ShortWaitTime", -1, "qvrio.ini"), 0u);
    EXPECT_EQ(GetPrivateProfileIntA("STATS", "LongWaits", -1, "qvrio.ini"), 0u);
}

TEST_F(PortChannelTest, OnlyTheDeviceIdRequestPassesWithCheckedBuffers) {
    PortChannel channel = opened();
    uint8_t out[1024];
    uint32_t returned = 0;
    uint32_t zero = 0;
    EXPECT_EQ(channel.control(18, &zero, 0, out, sizeof out, &returned), 1);
    // These codes are refused before they reach the road, which is why its list below holds only
    // the two requests that passed.
    for (uint32_t code : {15u, 16u, 17u, 0u, 23u})
        EXPECT_EQ(channel.control(code, &zero, 4, out, sizeof out, &returned), 0) << code;
    EXPECT_EQ(channel.control(18, &zero, 0, nullptr, 1024, &returned), 0);
    EXPECT_EQ(channel.control(18, nullptr, 4, out, sizeof out, &returned), 0);
    // A larger output buffer passes, with what the road may fill bounded.
    std::vector<uint8_t> large(1 << 20);
    EXPECT_EQ(channel.control(18, &zero, 0, large.data(), uint32_t(large.size()), &returned), 1);
    EXPECT_EQ(road.controls, (std::vector<uint32_t>{18, 18}));
    // The 1,048,576-byte buffer is announced to the road as 1024, the same as the small one.
    EXPECT_EQ(road.out_sizes, (std::vector<uint32_t>{1024, 1024}));
}

} // namespace
} // namespace qvr::monitor::testing
