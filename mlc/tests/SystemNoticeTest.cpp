// The channel manager across processes as the system runs it (QVRCHAN.DLL in
// processes of their own, the host program polling, the simulated printer
// behind the kernel host): a callback channel whose thread stops dispatching
// holds up nobody, and the host's poll state follows the channels.

#include "mlc/Manager.h"
#include "mlc/tests/ClientExit.h"
#include "platform/kernel/Clock.h"
#include "platform/kernel/Event.h"
#include "platform/kernel/Process.h"
#include "platform/kernel/Wait.h"
#include "platform/testing/TestMachine.h"
#include "platform/user/User.h"

#include <chrono>
#include <csignal>
#include <gtest/gtest.h>
#include <set>
#include <thread>

using namespace qvr;

namespace {

// Waits cross processes: the Parts' waits run ten times faster than real
// time, and every wait of the test is bounded by a minute of real time.
constexpr double kTimeScale = 10;
constexpr uint32_t kWatchdogMs = uint32_t(60000 * kTimeScale);

class SystemNoticeTest : public qvr::testing::MachineTest {
protected:
    void SetUp() override {
        machine().set_time_scale(kTimeScale);
        auto attached = mlc::Manager::attach(nullptr);
        ASSERT_TRUE(attached.ok()) << attached.error().describe();
    }
    void TearDown() override {
        for (const auto& p : m_started) {
            auto w = kernel::wait_for_single(p.handle, 0);
            if (w.ok() && w->status == kernel::WaitStatus::TimedOut)
                ::kill(static_cast<pid_t>(p.id), SIGKILL);
        }
        if (const HWND host = global().host_window; host && IsWindow(host))
            PostMessage(host, WM_CLOSE, 0, 0);
        mlc::Manager::detach();
    }
    MlcGlobal& global() { return mlc::Manager::instance()->global(); }

    kernel::StartedProcess client(std::vector<std::string> steps) {
        auto started = kernel::start_process(QVR_CHAN_MODULE_CLIENT, steps);
        EXPECT_TRUE(started.ok());
        if (!started.ok())
            return {};
        m_started.push_back(*started);
        return *started;
    }
    static uint32_t exit_code(const kernel::StartedProcess& p) { return mlc::client_exit_code(p, kWatchdogMs); }
    static kernel::Handle named_event(const char* name) {
        auto e = kernel::create_event(name, kernel::Reset::Manual, kernel::InitialState::Clear);
        EXPECT_TRUE(e.ok());
        return e.ok() ? e->handle : kernel::kNullHandle;
    }
    // Watches the poll state (bounded) until `done` holds; the states seen meanwhile.
    std::set<int> watch_poll_state(const std::function<bool()>& done) {
        std::set<int> seen;
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!done() && std::chrono::steady_clock::now() < until) {
            seen.insert(global().poll_state);
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        seen.insert(global().poll_state);
        EXPECT_TRUE(done()) << "watchdog";
        return seen;
    }

private:
    std::vector<kernel::StartedProcess> m_started;
};

} // namespace

// A process opens a callback channel on socket 6 and, its echo waiting, stops
// dispatching: another process's print stream goes on through the host, and
// once the first dispatches again its callback brings the echo back whole.
TEST_F(SystemNoticeTest, ACallbackChannelWhoseThreadStopsDispatchingHoldsUpNobody) {
    const kernel::Handle written = named_event("CallbackStall.written");
    const kernel::Handle go = named_event("CallbackStall.go");
    auto stalled = client({"callback-stall", "1000"});
    auto w = kernel::wait_for_single(written, kWatchdogMs);
    ASSERT_TRUE(w.ok() && w->status == kernel::WaitStatus::Signalled);
    EXPECT_EQ(exit_code(client({"print", "4000"})), 0u);
    EXPECT_EQ(exit_code(client({"print", "4000"})), 0u);
    ASSERT_TRUE(kernel::set_event(go).ok());
    EXPECT_EQ(exit_code(stalled), 0u);
}

// The host's poll state follows the channels of all processes: busy once a
// channel opens and while data flows, idle once a poll finds nothing; when the
// last channel is gone (its owner killed, its channel given back by the host's
// idle timer polls) the polling stops and the host is told to end.
TEST_F(SystemNoticeTest, ThePollStateFollowsTheChannelsOfAllProcesses) {
    EXPECT_EQ(global().poll_state, 0);
    auto holder = client({"open-hold", "2"});
    // Opened, then idle: the host's timer polls find nothing.
    auto running = [](const kernel::StartedProcess& p) {
        auto w = kernel::wait_for_single(p.handle, 0);
        return w.ok() && w->status == kernel::WaitStatus::TimedOut;
    };
    auto seen = watch_poll_state([&] {
        return !running(holder) || (global().channels_open == 1 && global().poll_state == MlcPollIdle);
    });
    ASSERT_TRUE(running(holder)) << "the holder's open failed: " << exit_code(holder);
    EXPECT_TRUE(seen.count(MlcPollIdle));
    const HWND host = global().host_window;
    ASSERT_TRUE(IsWindow(host));
    // Data flows: an echo through socket 6 turns the state busy again.
    auto echo = client({"echo", "30000"});
    seen = watch_poll_state([&] { return !running(echo); });
    EXPECT_EQ(exit_code(echo), 0u);
    EXPECT_TRUE(seen.count(MlcPollBusy)) << "busy while the echo ran";
    EXPECT_TRUE(seen.count(MlcPollIdle));
    // The holder dies: only the host's idle timer polls give its channel
    // back; with no channel left the polling stops and the host ends.
    ::kill(static_cast<pid_t>(holder.id), SIGKILL);
    seen = watch_poll_state([&] { return global().channels_open == 0 && !IsWindow(host); });
    EXPECT_EQ(global().poll_state, 0);
    EXPECT_EQ(global().setup, 0u) << "the host cleared its registration as it ended";
}
