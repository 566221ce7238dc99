/*
 * Checks that model time moves with port accesses and explicit advances, and shows up alike in the
 * timer counter and the millisecond count. Both wrap, so elapsed time is taken as an unsigned
 * difference of the counter's own width.
 */
#include "sim/Bus.h"

#include "platform/testing/TestMachine.h"

#include <gtest/gtest.h>
#include <thread>

namespace qvr::sim {
namespace {

class ModelClockTest : public qvr::testing::MachineTest {};

// Writing 0 to port 0x43 latches counter 0; port 0x40 then gives the low byte first, then the
// high.
uint16_t read_pit(Bus& bus) {
    bus.out8(0x43, 0x00);
    uint8_t lo = bus.in8(0x40);
    uint8_t hi = bus.in8(0x40);
    return uint16_t(lo | hi << 8);
}

TEST_F(ModelClockTest, TimerCounterCountsDownAndWrapsAt16Bits) {
    Bus bus;
    uint16_t a = read_pit(bus);
    bus.advance_us(100); // about 119 ticks
    uint16_t b = read_pit(bus);
    uint16_t elapsed = uint16_t(a - b);
    // At 1.193 ticks per us, 100 us are 119 ticks; the upper bound leaves room for read_pit's own
    // accesses.
    EXPECT_GE(elapsed, 119);
    EXPECT_LE(elapsed, 125);

    // 16 - 60 ticks is below zero and wraps to about 0xFFD4.
    bus.clock().set_pit_counter(0x0010);
    uint16_t before = read_pit(bus);
    bus.advance_us(50); // about 60 ticks: through 0 to 0xFFxx
    uint16_t after = read_pit(bus);
    EXPECT_LT(before, 0x0010);
    EXPECT_GT(after, 0xFF00);
}

TEST_F(ModelClockTest, LatchedCounterHoldsUntilBothBytesAreRead) {
    Bus bus;
    bus.out8(0x43, 0x00);
    uint8_t lo = bus.in8(0x40);
    bus.advance_ms(10); // the counter moves on; the latch does not
    uint8_t hi = bus.in8(0x40);
    uint16_t latched = uint16_t(lo | hi << 8);
    uint16_t now = read_pit(bus);
    EXPECT_NE(now, latched);
    EXPECT_NEAR(double(uint16_t(latched - now)), 11932.0, 20.0);
}

TEST_F(ModelClockTest, MillisecondsAdvanceWithAccessesAndWrapAt32Bits) {
    Bus bus;
    bus.clock().set_milliseconds(0xFFFFFFFE);
    uint32_t a = bus.milliseconds();
    for (int i = 0; i < 5000; ++i) // 5,000 accesses at 1 us each
        (void)bus.in8(0x379);
    uint32_t b = bus.milliseconds();
    // 0xFFFFFFFE + 5 wraps to 3.
    EXPECT_EQ(uint32_t(b - a), 5u);
    EXPECT_LT(b, 10u);

    bus.clock().set_access_cost_ns(0);
    uint32_t c = bus.milliseconds();
    for (int i = 0; i < 5000; ++i)
        (void)bus.in8(0x379);
    EXPECT_EQ(bus.milliseconds(), c);
}

TEST_F(ModelClockTest, FollowingRealTimeNeverRunsBehindIt) {
    Bus bus;
    bus.clock().set_access_cost_ns(0);
    bus.clock().set_real_time(RealTime::Follow);
    uint32_t a = bus.milliseconds();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_GE(uint32_t(bus.milliseconds() - a), 20u);
}

} // namespace
} // namespace qvr::sim
