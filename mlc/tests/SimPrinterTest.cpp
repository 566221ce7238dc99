// The channel manager as the system runs it: QVRCHAN.DLL loaded by name in
// processes of their own, the host program polling, the kernel host with the
// driver and the simulated printer's MLC side on LPT1.

#include "platform/kernel/Process.h"
#include "platform/kernel/Wait.h"
#include "platform/testing/TestMachine.h"

#include <csignal>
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
    static uint32_t exit_code(const kernel::StartedProcess& p) {
        auto w = kernel::wait_for_single(p.handle, kWatchdogMs);
        if (!w.ok() || w->status == kernel::WaitStatus::TimedOut) {
            ::kill(static_cast<pid_t>(p.id), SIGKILL);
            return 999;
        }
        auto code = kernel::process_exit_code(p.handle);
        return code.ok() ? *code : 998;
    }
};

} // namespace

TEST_F(SimPrinterTest, TwoProcessesEchoAndPrintThroughOneLinkAtOnce) {
    auto echo = client({"echo", "65536"});
    auto print = client({"print", "20000"});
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
    EXPECT_EQ(exit_code(client({"print", "10000", "echo", "5000"})), 0u);
}
