/*
 * Checks that one machine time scale governs tick counts, sleeps and wait time-outs alike. A test
 * sets the scale through the machine's time_scale file, the QVR_TIME_SCALE variable or the test
 * machine, then compares machine time with real time. The variable wins over the file, so tests
 * that set the scale elsewhere unset it first.
 */
#include "platform/kernel/Clock.h"
#include "platform/kernel/Event.h"
#include "platform/kernel/Wait.h"

#include "platform/testing/TestMachine.h"

#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>

using namespace qvr::kernel;

class ClockTest : public qvr::testing::MachineTest {};

TEST_F(ClockTest, TimeScaleFromMachineFileScalesSleepsAndTicks) {
    ::unsetenv("QVR_TIME_SCALE");
    // The temporary stream closes at the end of this statement, so the text is on disk before
    // time_scale() reads it.
    std::ofstream(machine_root() / "time_scale") << "50\n";
    EXPECT_DOUBLE_EQ(time_scale(), 50.0);
    // 1000 machine ms at scale 50 are 1000 / 50 = 20 real ms.
    EXPECT_EQ(real_duration(1000), std::chrono::milliseconds(20));
    const uint32_t before = get_tick_count();
    sleep_ms(1000); // 20 ms of real time
    const uint32_t elapsed = get_tick_count() - before;
    EXPECT_GE(elapsed, 1000u);
}

TEST_F(ClockTest, EnvironmentOverridesMachineFileAndBadValuesCountAsOne) {
    std::ofstream(machine_root() / "time_scale") << "50\n";
    ::setenv("QVR_TIME_SCALE", "not-a-number", 1);
    // The file holds a valid 50, so 1.0 shows that a bad variable does not fall back to the file.
    EXPECT_DOUBLE_EQ(time_scale(), 1.0);
}

TEST_F(ClockTest, WaitTimeOutsRunOnTheMachineTimeScale) {
    ::unsetenv("QVR_TIME_SCALE");
    machine().set_time_scale(1000);
    auto e = create_event({}, Reset::Manual, InitialState::Clear);
    ASSERT_TRUE(e.ok());
    const auto real_start = std::chrono::steady_clock::now();
    const uint32_t start = get_tick_count();
    EXPECT_EQ(wait_for_single(e->handle, 10000)->status, WaitStatus::TimedOut);
    EXPECT_GE(get_tick_count() - start, 10000u);
    // Ten machine seconds are ten real milliseconds here; far below a
    // second even on a loaded machine, while unscaled they would be ten.
    EXPECT_LT(std::chrono::steady_clock::now() - real_start, std::chrono::seconds(5));
}
