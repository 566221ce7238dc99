// Timers: they fire, coalesce while their thread is busy, restart when set
// again, stop when killed.

#include "RecordingWindow.h"
#include "Watchdog.h"
#include "platform/kernel/Clock.h"
#include "platform/user/User.h"

#include <chrono>
#include <fstream>
#include <gtest/gtest.h>
#include <thread>

using namespace qvr::user::testing;
using namespace std::chrono_literals;

namespace {

class TimerTest : public UserTest {};

// The WM_TIMER messages waiting now, without waiting for more.
std::vector<MSG> due_timers() {
    std::vector<MSG> out;
    MSG m;
    while (PeekMessage(&m, 0, WM_TIMER, WM_TIMER, PM_REMOVE))
        out.push_back(m);
    return out;
}

TEST_F(TimerTest, AWindowTimerFiresWithItsId) {
    RecordingWindow w;
    ASSERT_EQ(SetTimer(w.hwnd(), 7, 30, nullptr), 7u);
    MSG m;
    ASSERT_EQ(GetMessage(&m, 0, 0, 0), 1);
    EXPECT_EQ(m.hwnd, w.hwnd());
    EXPECT_EQ(m.message, WM_TIMER);
    EXPECT_EQ(m.wParam, 7u);
    EXPECT_TRUE(KillTimer(w.hwnd(), 7));
    EXPECT_FALSE(KillTimer(w.hwnd(), 7));
}

TEST_F(TimerTest, AnOverdueTimerGivesOneMessageAfterTheBusyTimeAndOnlyWhenNothingElseWaits) {
    RecordingWindow w;
    ASSERT_TRUE(SetTimer(w.hwnd(), 1, 10, nullptr));
    std::this_thread::sleep_for(200ms);  // busy: many intervals pass unpumped
    ASSERT_TRUE(PostMessage(w.hwnd(), WM_USER, 0, 0));
    MSG m;
    ASSERT_TRUE(PeekMessage(&m, 0, 0, 0, PM_REMOVE));
    EXPECT_EQ(m.message, WM_USER);  // the posted message first
    ASSERT_TRUE(PeekMessage(&m, 0, 0, 0, PM_REMOVE));
    EXPECT_EQ(m.message, WM_TIMER);
    // Coalesced: the next one is a full interval away.
    EXPECT_TRUE(due_timers().empty());
}

TEST_F(TimerTest, SettingATimerAgainRestartsIt) {
    RecordingWindow w;
    using clock = std::chrono::steady_clock;
    for (int attempt = 0; attempt < 5; ++attempt) {
        const auto start = clock::now();
        ASSERT_TRUE(SetTimer(w.hwnd(), 3, 600, nullptr));
        std::this_thread::sleep_for(400ms);
        ASSERT_TRUE(SetTimer(w.hwnd(), 3, 600, nullptr));  // now due 600 ms from here
        std::this_thread::sleep_for(400ms);
        const auto elapsed = clock::now() - start;
        const auto pending = due_timers();
        // Past the first arming's time but not the second's, unless this
        // machine was too slow to tell; then try again.
        if (elapsed >= 1000ms) {
            KillTimer(w.hwnd(), 3);
            continue;
        }
        EXPECT_TRUE(pending.empty());
        MSG m;
        ASSERT_EQ(GetMessage(&m, 0, 0, 0), 1);
        EXPECT_EQ(m.message, WM_TIMER);
        EXPECT_GE(clock::now() - start, 950ms);
        return;
    }
    GTEST_SKIP() << "the machine was too slow to time a restart";
}

TEST_F(TimerTest, AKilledTimerNeverFiresAndADestroyedWindowsTimersStop) {
    RecordingWindow a;
    HWND b_handle;
    {
        RecordingWindow b;
        b_handle = b.hwnd();
        ASSERT_TRUE(SetTimer(b.hwnd(), 1, 10, nullptr));
    }
    ASSERT_TRUE(SetTimer(a.hwnd(), 2, 10, nullptr));
    ASSERT_TRUE(KillTimer(a.hwnd(), 2));
    std::this_thread::sleep_for(60ms);
    EXPECT_TRUE(due_timers().empty());
    EXPECT_FALSE(KillTimer(b_handle, 1));
    EXPECT_EQ(SetTimer(b_handle, 1, 10, nullptr), 0u);
}

TEST_F(TimerTest, ThreadTimersGetTheirOwnIds) {
    const UINT first = SetTimer(0, 0, 10, nullptr);
    const UINT second = SetTimer(0, 0, 10, nullptr);
    ASSERT_NE(first, 0u);
    ASSERT_NE(second, 0u);
    EXPECT_NE(first, second);
    EXPECT_EQ(SetTimer(0, first, 20, nullptr), first);  // an existing id restarts
    MSG m;
    ASSERT_EQ(GetMessage(&m, 0xFFFFFFFF, 0, 0), 1);
    EXPECT_EQ(m.hwnd, 0u);
    EXPECT_EQ(m.message, WM_TIMER);
    EXPECT_TRUE(KillTimer(0, first));
    EXPECT_TRUE(KillTimer(0, second));
    EXPECT_EQ(SetTimer(0, 0, 10, reinterpret_cast<void*>(&due_timers)), 0u);  // no timer procedures
}

TEST_F(TimerTest, AWaitingThreadWakesForItsTimer) {
    RecordingWindow w;
    ASSERT_TRUE(SetTimer(w.hwnd(), 9, 50, nullptr));
    // Nothing else is coming: the wait itself must end at the timer.
    EXPECT_TRUE(WaitMessageTimeout(5000));
    MSG m;
    ASSERT_TRUE(PeekMessage(&m, 0, 0, 0, PM_REMOVE));
    EXPECT_EQ(m.wParam, 9u);
}

TEST_F(TimerTest, TimersRunOnTheMachinesTimeScale) {
    // Read once per process, on the first use of the clock: this one.
    std::ofstream(machine_root() / "time_scale") << "100";
    RecordingWindow w;
    const auto real_start = std::chrono::steady_clock::now();
    const uint32_t tick_start = qvr::kernel::get_tick_count();
    ASSERT_TRUE(SetTimer(w.hwnd(), 1, 5000, nullptr));
    MSG m;
    ASSERT_EQ(GetMessage(&m, 0, 0, 0), 1);
    EXPECT_EQ(m.message, WM_TIMER);
    EXPECT_GE(qvr::kernel::get_tick_count() - tick_start, 5000u);
    // Five machine seconds at scale 100 are 50 real milliseconds.
    EXPECT_LT(std::chrono::steady_clock::now() - real_start, 2500ms);
}

} // namespace
