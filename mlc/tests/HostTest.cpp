// The host program and the processes that share the channel manager, across
// real processes: the host is started once however many start it, a host
// that died is replaced by the next call, WM_CLOSE ends it with its
// registration cleared, and processes that die are counted out.

#include "mlc/Manager.h"
#include "platform/kernel/Clock.h"
#include "platform/kernel/Event.h"
#include "platform/kernel/Mutex.h"
#include "platform/kernel/Process.h"
#include "platform/kernel/Wait.h"
#include "platform/testing/TestMachine.h"
#include "platform/user/User.h"

#include <csignal>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <thread>

using namespace qvr;
using namespace qvr::mlc;

namespace {

// A bound on each wait, in milliseconds, so that a process that hangs fails its test instead of
// stopping the whole run.
constexpr uint32_t kWatchdogMs = 20000;

class HostTest : public qvr::testing::MachineTest {
protected:
    void SetUp() override {
        auto attached = Manager::attach(nullptr);
        ASSERT_TRUE(attached.ok()) << attached.error().describe();
    }
    void TearDown() override {
        // The process id is looked up through the window, so it must be read before WM_CLOSE
        // destroys that window. Waiting for the end keeps the old host from overlapping the next
        // test. A test that has already ended its host, or destroyed its fake window, skips this
        // block.
        if (const HWND host = manager().global().host_window; host && IsWindow(host)) {
            const kernel::ProcessId pid = host_pid();
            PostMessage(host, WM_CLOSE, 0, 0);
            wait_for_end(pid);
        }
        Manager::detach();
    }

    Manager& manager() { return *Manager::instance(); }

    kernel::StartedProcess client(std::vector<std::string> steps) {
        auto started = kernel::start_process(QVR_CHAN_CLIENT, steps);
        EXPECT_TRUE(started.ok());
        return started.ok() ? *started : kernel::StartedProcess{};
    }
    static uint32_t exit_code(const kernel::StartedProcess& p) {
        // The two made-up codes lie outside the 0 and 1 that the tests expect: 999 means the wait
        // failed or ran out of time, 998 that the process ended but its code could not be read.
        auto w = kernel::wait_for_single(p.handle, kWatchdogMs);
        if (!w.ok() || w->status == kernel::WaitStatus::TimedOut)
            return 999;
        auto code = kernel::process_exit_code(p.handle);
        return code.ok() ? *code : 998;
    }
    kernel::ProcessId host_pid() {
        DWORD pid = 0;
        GetWindowThreadProcessId(manager().global().host_window, &pid);
        return pid;
    }
    static bool wait_for_end(kernel::ProcessId pid) {
        // A process that cannot be opened counts as ended, because a killed host may be gone
        // before this call. False comes back when the wait itself fails or times out.
        auto h = kernel::open_process(pid);
        if (!h.ok())
            return true; // already gone
        auto w = kernel::wait_for_single(*h, kWatchdogMs);
        [[maybe_unused]] auto c = kernel::close_handle(*h);
        return w.ok() && w->status != kernel::WaitStatus::TimedOut;
    }
    // Host programs running on this machine.
    int hosts_running() {
        // The machine root in the environment tells this test's hosts from those of other tests
        // running at the same time.
        const std::string mine = "QVR_MACHINE=" + machine_root().string();
        int n = 0;
        for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
            std::ifstream comm(entry.path() / "comm");
            std::string name;
            // Entries of /proc that are not processes have no comm file, and a process may end
            // between the listing and the open. Both are passed over.
            if (!comm || !std::getline(comm, name) || name != "qvrhost")
                continue;
            std::ifstream environ(entry.path() / "environ");
            std::stringstream all;
            all << environ.rdbuf();
            std::string text = all.str();
            // The entries of environ end in NUL. With newlines in their place, the search below
            // can demand the end of the value too, so a root of /tmp/m1 does not match a process
            // on /tmp/m10.
            std::replace(text.begin(), text.end(), '\0', '\n');
            n += (text.find(mine + "\n") != std::string::npos);
        }
        return n;
    }
};

} // namespace

TEST_F(HostTest, TwoRacingStartersStartOneHost) {
    // Both clients are started before either is waited for, so their attempts to start a host can
    // overlap. The later ensure_host call must find the same host and leave the count at one.
    auto a = client({"host"});
    auto b = client({"host"});
    EXPECT_EQ(exit_code(a), 0u);
    EXPECT_EQ(exit_code(b), 0u);
    EXPECT_EQ(manager().global().setup, 1u);
    EXPECT_TRUE(IsWindow(manager().global().host_window));
    EXPECT_EQ(hosts_running(), 1);
    EXPECT_EQ(manager().ensure_host(), 1);
    EXPECT_EQ(hosts_running(), 1);
}

// SIGKILL gives the host no chance to clean up, so setup stays 1 with a window whose process is
// dead. The test checks that stale state first, then that ensure_host sees through it and a
// different window is registered.
TEST_F(HostTest, AKilledHostIsReplacedByTheNextCall) {
    ASSERT_EQ(manager().ensure_host(), 1);
    const HWND first = manager().global().host_window;
    const kernel::ProcessId pid = host_pid();
    ASSERT_NE(pid, 0u);
    ::kill(static_cast<pid_t>(pid), SIGKILL);
    ASSERT_TRUE(wait_for_end(pid));
    EXPECT_EQ(manager().global().setup, 1u) << "the dead host left its registration";
    ASSERT_EQ(manager().ensure_host(), 1);
    EXPECT_NE(manager().global().host_window, first);
    EXPECT_TRUE(IsWindow(manager().global().host_window));
    EXPECT_EQ(hosts_running(), 1);
}

TEST_F(HostTest, CloseEndsTheHostWithItsRegistrationCleared) {
    ASSERT_EQ(manager().ensure_host(), 1);
    // The process id has to be taken now: once the host has closed, host_window is 0 and leads to
    // no process.
    const kernel::ProcessId pid = host_pid();
    PostMessage(manager().global().host_window, WM_CLOSE, 0, 0);
    ASSERT_TRUE(wait_for_end(pid));
    EXPECT_EQ(manager().global().setup, 0u);
    EXPECT_EQ(manager().global().host_window, 0u);
    EXPECT_EQ(manager().global().poll_state, 0);
}

TEST_F(HostTest, ASecondHostExitsAtOnce) {
    ASSERT_EQ(manager().ensure_host(), 1);
    auto second = kernel::start_process("QVRHOST.EXE");
    ASSERT_TRUE(second.ok());
    // Exit code 0 means that a working host was already there. The refused host in the next test
    // ends with 1 instead.
    EXPECT_EQ(exit_code(*second), 0u);
    EXPECT_EQ(hosts_running(), 1);
}

// The host before still holds its instance for a moment after the starter's
// wait for it ended: the first host started exits at once, and the next one
// started in the same call registers.
TEST_F(HostTest, AHostThatFindsTheLastOneNotQuiteGoneIsStartedAgain) {
    auto instance = kernel::create_mutex("VHZephQVRHostInstance", kernel::InitialOwner::No);
    ASSERT_TRUE(instance.ok());
    // Let go once the first host this machine started has ended.
    std::thread last_host([&] {
        const auto log = machine_root() / "log" / "processes.log";
        kernel::ProcessId first = 0;
        for (uint32_t waited = 0; !first && waited < kWatchdogMs; ++waited) {
            std::ifstream in(log);
            in >> first;
            if (!first)
                kernel::sleep_ms(1);
        }
        EXPECT_NE(first, 0u) << "no host was started";
        if (first) {
            EXPECT_TRUE(wait_for_end(first));
        }
        [[maybe_unused]] auto c = kernel::close_handle(instance->handle);
    });
    EXPECT_EQ(manager().ensure_host(), 1);
    last_host.join();
    EXPECT_TRUE(IsWindow(manager().global().host_window));
    EXPECT_EQ(hosts_running(), 1);
}

TEST_F(HostTest, ARegisteredHostIsNotReplacedAndAnUnregisteredOneExits) {
    // Another window holds the registration: a host that starts now is
    // refused by MLCSetup and exits.
    WNDCLASS wc{};
    wc.lpfnWndProc = DefWindowProc;
    wc.lpszClassName = "FakeHost";
    RegisterClass(&wc);
    const HWND fake = CreateWindow("FakeHost", "", WS_OVERLAPPED, 0, 0, 0, 0, 0, nullptr, nullptr, nullptr);
    // The fake window belongs to this live process, so ensure_host reports success without
    // starting a program.
    ASSERT_EQ(MLCSetup(fake), 1);
    EXPECT_EQ(manager().ensure_host(), 1);
    EXPECT_EQ(hosts_running(), 0);
    MLCCleanup();
    {
        // The same registration is now written by hand into the shared state. The inner block
        // gives the lock up before the new process starts, since that process works on the same
        // state.
        GlobalLock lock(manager());
        manager().global().setup = 1; // a registration the host did not make
        manager().global().host_window = fake;
    }
    auto refused = kernel::start_process("QVRHOST.EXE");
    ASSERT_TRUE(refused.ok());
    EXPECT_EQ(exit_code(*refused), 1u);
    DestroyWindow(fake);
}

TEST_F(HostTest, ProcessesAreCountedInAndOutAndTheDeadAreDroppedAtAttach) {
    // The one process counted here is the test itself. A client without steps attaches and leaves
    // again, which brings the count back to 1.
    EXPECT_EQ(manager().global().processes, 1);
    EXPECT_EQ(exit_code(client({})), 0u);
    EXPECT_EQ(manager().global().processes, 1);
    auto event = kernel::create_event("mlc-test-attached", kernel::Reset::Manual, kernel::InitialState::Clear);
    ASSERT_TRUE(event.ok());
    auto held = client({"attached", "mlc-test-attached", "hold"});
    // The client signals the event once it is attached, so the count of 2 is read after it has
    // been added and not while it is still starting.
    auto w = kernel::wait_for_single(event->handle, kWatchdogMs);
    ASSERT_TRUE(w.ok() && w->status == kernel::WaitStatus::Signalled);
    EXPECT_EQ(manager().global().processes, 2);
    ::kill(static_cast<pid_t>(held.id), SIGKILL);
    ASSERT_TRUE(wait_for_end(held.id));
    EXPECT_EQ(manager().global().processes, 2) << "the dead one is still counted";
    // This client adds itself, drops the killed one and takes itself out again: 2 + 1 - 1 - 1 = 1.
    EXPECT_EQ(exit_code(client({})), 0u);
    EXPECT_EQ(manager().global().processes, 1) << "the next attach counted it out";
}
