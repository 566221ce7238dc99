// The single instance across real processes: the probe program
// (qvrdeskprobe: the application object with a recording controller) as
// the first instance and a second start that hands its command line over.

#include "toolbox/ToolboxApp.h"
#include "toolbox/FirstInstance.h"

#include "platform/kernel/Clock.h"
#include "platform/kernel/Event.h"
#include "platform/kernel/Mutex.h"
#include "platform/kernel/Process.h"
#include "platform/kernel/Wait.h"
#include "platform/settings/Profile.h"
#include "platform/settings/Registry.h"
#include "platform/user/InputIdle.h"
#include "platform/user/Message.h"
#include "platform/user/Window.h"
#include "platform/user/tests/Watchdog.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace {

namespace kernel = qvr::kernel;
using qvr::toolbox::first_instance_thread;

class ToolboxAppProcessTest : public qvr::user::testing::UserTest {
protected:
    void SetUp() override {
        ASSERT_TRUE(WriteProfileStringA("Devices", "A", "QVRRAVL,LPT1:"));
        ASSERT_TRUE(WriteProfileStringA("Devices", "B", "QVRRAVL,LPT2:"));
    }
    static kernel::StartedProcess start(std::vector<std::string> arguments) {
        auto started = kernel::start_process("qvrdeskprobe", arguments);
        EXPECT_TRUE(started) << (started ? "" : started.error().what);
        return started ? *started : kernel::StartedProcess{};
    }
    static uint32_t exit_code(const kernel::StartedProcess& process, uint32_t ms = 30000) {
        auto waited = kernel::wait_for_single(process.handle, ms);
        if (!waited || waited->status == kernel::WaitStatus::TimedOut)
            return 0xFFFF;
        auto code = kernel::process_exit_code(process.handle);
        return code ? *code : 0xFFFE;
    }
    // Ends the first instance through its loop (after what its queue holds).
    static void close_first(const kernel::StartedProcess& first) {
        ASSERT_TRUE(PostThreadMessage(first_instance_thread(), WM_CLOSE, 0, 0));
        EXPECT_EQ(exit_code(first), 0u);
    }
    // The probe's lines, by process.
    std::map<kernel::ProcessId, std::vector<std::string>> log() const {
        std::map<kernel::ProcessId, std::vector<std::string>> lines;
        std::ifstream in(machine_root() / "qvrdeskprobe.log");
        kernel::ProcessId pid = 0;
        std::string rest;
        while (in >> pid && std::getline(in, rest))
            lines[pid].push_back(rest.substr(1));
        return lines;
    }
};

const std::vector<std::string> kSecondStart = {"/p", "LPT2", "/fn", "B", "/st", "2", "/mt", "14"};

TEST_F(ToolboxAppProcessTest, ASecondStartPostsItsRequestsToTheFirstAndEnds) {
    const auto first = start({"/st", "1"});
    ASSERT_EQ(WaitForInputIdle(first.id, 30000), 0u);
    const auto second = start(kSecondStart);
    EXPECT_EQ(exit_code(second), 0u);
    close_first(first);
    auto lines = log();
    EXPECT_EQ(lines[first.id], (std::vector<std::string>{"up", "forward 3 2", "forward 1 2", "forward 2 14", "exit 0"}));
    // The second made no window of its own: it never came up.
    EXPECT_EQ(lines[second.id], (std::vector<std::string>{"exit 0"}));
}

TEST_F(ToolboxAppProcessTest, ASecondStartWhileTheFirstIsComingUpWaitsForIt) {
    const std::string hold = "qvrdeskprobe.hold";
    auto release = kernel::create_event(hold, kernel::Reset::Manual, kernel::InitialState::Clear);
    auto reached = kernel::create_event(hold + ".reached", kernel::Reset::Manual, kernel::InitialState::Clear);
    ASSERT_TRUE(release && reached);
    setenv("QVR_PROBE_HOLD", hold.c_str(), 1);
    const auto first = start({"/st", "1"});
    unsetenv("QVR_PROBE_HOLD");
    auto inside = kernel::wait_for_single(reached->handle, 30000);
    ASSERT_TRUE(inside && inside->status == kernel::WaitStatus::Signalled);

    const auto second = start(kSecondStart);
    // The second start waits while the first is inside its start-up ...
    auto early = kernel::wait_for_single(second.handle, 300);
    ASSERT_TRUE(early);
    EXPECT_EQ(early->status, kernel::WaitStatus::TimedOut);
    // ... and hands its requests over once the first is up.
    ASSERT_TRUE(kernel::set_event(release->handle));
    EXPECT_EQ(exit_code(second), 0u);
    ASSERT_EQ(WaitForInputIdle(first.id, 30000), 0u);
    close_first(first);
    auto lines = log();
    EXPECT_EQ(lines[first.id],
              (std::vector<std::string>{"holding", "up", "forward 3 2", "forward 1 2", "forward 2 14", "exit 0"}));
    EXPECT_EQ(lines[second.id], (std::vector<std::string>{"exit 0"}));
}

TEST_F(ToolboxAppProcessTest, AfterTheFirstInstanceEndsTheNextStartIsTheFirst) {
    const auto first = start({"/st", "1"});
    ASSERT_EQ(WaitForInputIdle(first.id, 30000), 0u);
    close_first(first);
    const auto next = start({"/st", "1"});
    ASSERT_EQ(WaitForInputIdle(next.id, 30000), 0u);
    close_first(next);
    auto lines = log();
    EXPECT_EQ(lines[next.id], (std::vector<std::string>{"up", "exit 0"}));
}

} // namespace

namespace {

DWORD g_toolbox_pid = 0;

using qvr::toolbox::toolbox_running;

// Polls what another process makes (there is no event for it), bounded.
template <typename Done>
bool eventually(Done done, uint32_t ms = 30000) {
    const uint32_t start = kernel::get_tick_count();
    while (!done()) {
        if (kernel::get_tick_count() - start > ms)
            return false;
        kernel::sleep_ms(20);
    }
    return true;
}

// "Always" in the options writes the Run value; the machine's next session
// starts the toolbox from it, which comes up as the first instance.
TEST_F(ToolboxAppProcessTest, AlwaysMakesTheMachineSessionStartTheToolbox) {
    {
        CToolboxApp options{ToolboxParts{}};
        options.SetRegistryKey("Varnholt", "QVRDESK");
        char* list = nullptr;
        int selection, sounds, always, media;
        ASSERT_EQ(options.GetOptions(&list, &selection, &sounds, &always, &media), 1);
        always = 1;
        ASSERT_EQ(options.EndOptions(0, &list, &selection, &sounds, &always, &media), 1);
    }
    auto session = kernel::start_process("qvrsession");
    ASSERT_TRUE(session);
    EXPECT_EQ(exit_code(*session), 0u);
    // The toolbox runs: it holds the instance mutex and has published its thread.
    ASSERT_TRUE(eventually([] { return first_instance_thread() != 0 && toolbox_running(); }));
    // It is ended through its loop once its start-up (which connects to the
    // printer) is over; a toolbox that does not end is not left behind.
    const DWORD thread = first_instance_thread();
    ASSERT_TRUE(eventually([&] { return EnumThreadWindows(thread, [](HWND, LPARAM) { return FALSE; }, 0) != FALSE; }));
    g_toolbox_pid = 0;
    EnumThreadWindows(thread, [](HWND hwnd, LPARAM) {
        GetWindowThreadProcessId(hwnd, &g_toolbox_pid);
        return FALSE;
    }, 0);
    const DWORD pid = g_toolbox_pid;
    ASSERT_NE(pid, 0u);
    EXPECT_EQ(WaitForInputIdle(pid, 30000), 0u);
    EXPECT_TRUE(PostThreadMessage(thread, WM_QUIT, 0, 0));
    if (!eventually([] { return !toolbox_running(); })) {
        ADD_FAILURE() << "the toolbox did not end";
        (void)kernel::terminate_process(pid);
    }
}

} // namespace
