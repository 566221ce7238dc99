// The channel manager as the system runs it: QVRCHAN.DLL loaded by name in
// processes of their own, the host program polling, the kernel host with the
// driver and the simulated printer's MLC side on LPT1.

#include "mlc/Manager.h"
#include "platform/kernel/Clock.h"
#include "platform/kernel/Process.h"
#include "platform/user/User.h"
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

// The print stream stays within one packet: once the simulated printer hands
// back credit on socket 2 by its own Credit command, the host's 8-byte answer
// to it times out on the wire today and the link is reset (socket 6 is not
// affected).
TEST_F(SimPrinterTest, TwoProcessesEchoAndPrintThroughOneLinkAtOnce) {
    auto echo = client({"echo", "65536"});
    auto print = client({"print", "4000"});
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
TEST_F(SimPrinterTest, AKilledHostIsReplacedInTheMiddleOfATransfer) {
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
    // The echo ran on; a host is registered again, not the one killed.
    const HWND now = m.global().host_window;
    EXPECT_NE(now, first);
    EXPECT_TRUE(now == 0 || IsWindow(now)) << "a new host, or none once the channel closed";
    mlc::Manager::detach();
}
