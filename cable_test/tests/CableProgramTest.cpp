// qvrwire as the toolbox starts it: a process of its own, headless, against
// the simulated printer on LPT1.

#include "cable_test/tests/CableSimFixture.h"
#include "platform/kernel/Mutex.h"
#include "platform/kernel/Process.h"
#include "platform/kernel/Wait.h"

#include <csignal>
#include <cstdlib>

#include <gtest/gtest.h>

namespace qvr::cable::testing {
namespace {

constexpr uint32_t kWatchdogMs = 60000;

class CableProgramTest : public CableSimTest {
protected:
    void SetUp() override {
        // Without a display the program runs headless.
        ::unsetenv("DISPLAY");
        ::unsetenv("QT_QPA_PLATFORM");
    }
    static kernel::StartedProcess start(const std::string& command_line) {
        auto started = kernel::start_process(QVRWIRE_PROGRAM, std::vector<std::string>{command_line});
        EXPECT_TRUE(started.ok());
        return started.ok() ? *started : kernel::StartedProcess{};
    }
    static bool ended(const kernel::StartedProcess& p, uint32_t ms) {
        auto w = kernel::wait_for_single(p.handle, ms);
        return w.ok() && w->status == kernel::WaitStatus::Signalled;
    }
};

// Mode 0: the forward test first, silently; when it passes nothing is shown.
TEST_F(CableProgramTest, ASilentTestThatPassesEndsWithoutTheWizard) {
    const auto wire = start("0");
    ASSERT_TRUE(ended(wire, kWatchdogMs)) << "the wizard came up";
    EXPECT_EQ(*kernel::process_exit_code(wire.handle), 0u);
    EXPECT_NE(driver_value("AvgRate"), "(none)");
    EXPECT_NE(driver_value("Compression"), "(none)");
}

// One cable test per port: of two started for LPT1 one ends at once, while
// the other waits in its wizard for the person.
TEST_F(CableProgramTest, ASecondStartForTheSamePortEndsAtOnce) {
    const auto first = start("01");
    const auto second = start("01");
    const kernel::Handle both[] = {first.handle, second.handle};
    auto w = kernel::wait_for_multiple(both, kWatchdogMs);
    ASSERT_TRUE(w.ok() && w->status == kernel::WaitStatus::Signalled) << "neither ended";
    EXPECT_EQ(*kernel::process_exit_code(both[w->index]), 0u);
    const auto& running = w->index == 0 ? second : first;
    EXPECT_FALSE(ended(running, 200)) << "the one holding the port's test waits in its wizard";
    ::kill(static_cast<pid_t>(running.id), SIGKILL);
    EXPECT_TRUE(ended(running, kWatchdogMs));
}

} // namespace
} // namespace qvr::cable::testing
