#include "port_driver/DriverIo.h"
#include "port_driver/tests/ScriptedBus.h"
#include "port_driver/tests/TestServices.h"

#include <gtest/gtest.h>

namespace qvr::port_driver {
namespace {

using testing::ScriptedBus;
using testing::TestServices;

class DriverIoTest : public ::testing::Test {
protected:
    uint16_t status_port() const { return uint16_t(bus.base() + 1); }
    // The model time in ms, read without advancing it.
    uint32_t ms() const { return uint32_t(bus.now_us() / 1000); }

    ScriptedBus bus;
    TestServices services{bus};
    DriverIo io{services};
};

TEST(OutsideWindow, IsCircularAtBothCountersWraps) {
    struct Case {
        uint32_t start, end, now;
        bool outside;
    };
    const Case cases16[] = {
        {0xFFF0, 0x0010, 0x0000, false}, {0xFFF0, 0x0010, 0xFFF0, false}, {0xFFF0, 0x0010, 0x0010, false},
        {0xFFF0, 0x0010, 0x0011, true},  {0xFFF0, 0x0010, 0xFFEF, true},  {0x0010, 0x0020, 0x000F, true},
        {0x0010, 0x0020, 0x0010, false}, {0x0010, 0x0020, 0x0020, false}, {0x0010, 0x0020, 0x0021, true},
        {0x0005, 0x0005, 0x0005, false}, {0x0005, 0x0005, 0x0006, true},
    };
    for (const Case& c : cases16)
        EXPECT_EQ(OutsideWindow<uint16_t>(uint16_t(c.now), uint16_t(c.start), uint16_t(c.end)), c.outside)
            << std::hex << c.start << ".." << c.end << " at " << c.now;
    const Case cases32[] = {
        {0xFFFFFFF0u, 0x10, 0, false},           {0xFFFFFFF0u, 0x10, 0x10, false},
        {0xFFFFFFF0u, 0x10, 0x11, true},         {0xFFFFFFF0u, 0x10, 0xFFFFFFEFu, true},
        {0xFFFFFFF0u, 0x10, 0xFFFFFFFFu, false}, {7, 7, 8, true},
    };
    for (const Case& c : cases32)
        EXPECT_EQ(OutsideWindow<uint32_t>(c.now, c.start, c.end), c.outside)
            << std::hex << c.start << ".." << c.end << " at " << c.now;
}

TEST_F(DriverIoTest, PitCounterReadsUpwardThroughTheLatch) {
    bus.set_pit_counter(0x1234); // the down-counter
    uint16_t first = io.PIT_ReadCounter();
    EXPECT_NEAR(first, uint16_t(~0x1234), 40); // the latch command itself takes a little time
    EXPECT_GT(io.PIT_ReadCounter(), first);    // counts up as time passes
}

TEST_F(DriverIoTest, PitDelayLastsItsTicksAcrossTheCounterWrap) {
    // Upward count just below 0xFFFF, so the window of the delay wraps past 0.
    bus.set_pit_counter(uint16_t(~0xFFF0));
    uint64_t before = bus.now_us();
    io.PIT_Delay(600); // 600 ticks of 1,193,182 Hz: 503 us
    uint64_t took = bus.now_us() - before;
    EXPECT_GE(took, 500u);
    EXPECT_LT(took, 600u);
}

TEST_F(DriverIoTest, MsDelayLastsItsTimeAcrossTheClockWrap) {
    bus.set_ms(0xFFFFFFF0u);
    uint32_t before = ms();
    io.MS_Delay(40);
    uint32_t took = ms() - before;
    EXPECT_GE(took, 40u);
    EXPECT_LE(took, 43u);
}

TEST_F(DriverIoTest, MsDeadlineAcrossTheClockWrapExpiresOnlyAfterItsTime) {
    bus.set_ms(0xFFFFFFFAu);
    MsDeadline deadline = io.MS_StartDeadline(20);
    EXPECT_LT(deadline.end, deadline.start); // the window wraps
    bus.set_ms(0);
    EXPECT_FALSE(io.MS_Expired(deadline));
    bus.set_ms(deadline.end + 1);
    EXPECT_TRUE(io.MS_Expired(deadline));
}

// Each row: EnableTimeouts, the wait's ms, when the condition comes true
// (ms after the call), and what the wait answers after how long. A wait that
// should give up sees its condition come true late (the watchdog), so a
// wait that wrongly lasts shows as a failure, not a hang.
TEST_F(DriverIoTest, WaitStatusObeysEnableTimeoutsExceptForZeroMillisecondPolls) {
    constexpr uint32_t kWatchdog = 10000;
    struct Case {
        uint16_t enable_timeouts;
        uint32_t wait_ms;
        uint32_t met_after_ms;
        bool met;
        uint32_t min_ms, max_ms;
    };
    const Case cases[] = {
        {1, 5, kWatchdog, false, 5, 8}, // the deadline expires
        {1, 5, 3, true, 3, 4},          // met in time
        {0, 5, 2000, true, 2000, 2001}, // endless: outlasts its deadline until met
        {0, 0, kWatchdog, false, 0, 3}, // a 0 ms poll comes back even so
        {1, 0, kWatchdog, false, 0, 3}, {0, 330, 60000, true, 60000, 60001},
    };
    for (const Case& c : cases) {
        io.set_enable_timeouts(c.enable_timeouts);
        uint32_t start = ms();
        bus.set_status_script(
            [&](uint32_t now) -> uint8_t { return now - start >= c.met_after_ms ? 0x80 : 0x00; });
        bool met = io.WaitStatus(status_port(), 0x80, 0x80, kWaitSpins, c.wait_ms, "test wait");
        uint32_t took = ms() - start;
        EXPECT_EQ(met, c.met) << "EnableTimeouts " << c.enable_timeouts << ", " << c.wait_ms << " ms";
        EXPECT_GE(took, c.min_ms) << "EnableTimeouts " << c.enable_timeouts << ", " << c.wait_ms << " ms";
        EXPECT_LE(took, c.max_ms) << "EnableTimeouts " << c.enable_timeouts << ", " << c.wait_ms << " ms";
    }
}

TEST_F(DriverIoTest, WaitStatusEitherAnswersWhichConditionWasMetAndComesBackFromZeroMs) {
    const uint16_t other = uint16_t(bus.base() + 0x402);
    io.set_enable_timeouts(0);
    // A met: 1.
    bus.set_status_script([](uint32_t) -> uint8_t { return 0x18; });
    EXPECT_TRUE(io.WaitStatusEither(status_port(), 0x38, 0x18, other, 0x01, 0x00, kWaitSpins, 0, "either"));
    // B met (port B reads 0): 0.
    bus.set_status_script([](uint32_t) -> uint8_t { return 0x38; });
    EXPECT_FALSE(io.WaitStatusEither(status_port(), 0x38, 0x18, other, 0x01, 0x00, kWaitSpins, 0, "either"));
    EXPECT_EQ(io.last_timeout_label(), nullptr);
    // Neither, with EnableTimeouts 0 and 0 ms: comes back all the same.
    bus.out8(other, 0x01);
    uint32_t start = ms();
    EXPECT_FALSE(io.WaitStatusEither(status_port(), 0x38, 0x18, other, 0x01, 0x00, kWaitSpins, 0, "either"));
    EXPECT_LE(ms() - start, 3u);
    EXPECT_STREQ(io.last_timeout_label(), "either");
}

TEST_F(DriverIoTest, MsDelayAndHandTimedWaitsIgnoreEnableTimeouts) {
    io.set_enable_timeouts(0);
    uint32_t start = ms();
    io.MS_Delay(30);
    EXPECT_GE(ms() - start, 30u);
    EXPECT_LE(ms() - start, 33u);
    bus.set_status_script([](uint32_t) -> uint8_t { return 0; });
    start = ms();
    EXPECT_FALSE(io.HandTimedWait(status_port(), 0x40, 0x40, kHandshakeLimitMs, AfterLimit::PollOnceMore));
    EXPECT_GE(ms() - start, 110u);
    EXPECT_LE(ms() - start, 112u);
}

// One access per millisecond, so the wait's polls and clock reads
// alternate: the clock read that finds 110 ms passed is followed by one
// more poll (PollOnceMore) or by none (Fail).
TEST_F(DriverIoTest, HandTimedWaitSeesAnAnswerJustAfterTheLimitOnlyWithTheFurtherPoll) {
    bus.set_step_us(1000);
    struct Case {
        uint32_t answer_ms; // after the wait's start
        bool poll_once_more, fail;
    };
    const Case cases[] = {
        {100, true, true},   // in time
        {110, true, false},  // after the last poll within the limit
        {111, true, false},  // seen only by the poll made after the limit
        {113, false, false}, // too late for both
    };
    for (const Case& c : cases) {
        for (AfterLimit after : {AfterLimit::PollOnceMore, AfterLimit::Fail}) {
            uint32_t start = ms() + 1; // the wait's first access reads the clock
            bus.set_status_script(
                [&](uint32_t now) -> uint8_t { return now - start >= c.answer_ms ? 0x40 : 0x00; });
            bool met = io.HandTimedWait(status_port(), 0x40, 0x40, kHandshakeLimitMs, after);
            EXPECT_EQ(met, after == AfterLimit::PollOnceMore ? c.poll_once_more : c.fail)
                << "answer at " << c.answer_ms << " ms, "
                << (after == AfterLimit::Fail ? "Fail" : "PollOnceMore");
        }
    }
}

TEST_F(DriverIoTest, PortBaseComesFromTheBiosTable) {
    EXPECT_EQ(io.P1284_GetPortBase(0), 0x378);
    EXPECT_EQ(io.P1284_GetPortBase(1), 0);
    EXPECT_EQ(io.P1284_GetPortBase(3), 0);
}

} // namespace
} // namespace qvr::port_driver
