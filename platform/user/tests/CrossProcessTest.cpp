// Windows and messages between real processes: the test process and one or
// more qvr_user_peer processes on the same machine.

#include "PeerMessages.h"
#include "PeerProcess.h"
#include "RecordingWindow.h"
#include "Watchdog.h"
#include "platform/files/Files.h"
#include "platform/user/User.h"

#include <atomic>
#include <fstream>
#include <future>
#include <sstream>
#include <set>
#include <gtest/gtest.h>
#include <thread>

using namespace qvr::user::testing;
using namespace std::chrono_literals;

namespace {

// Checks handles, posts, sends and waits across real process borders. A test starts a PeerProcess
// in a mode such as sink or flood, then reads the lines it prints to learn its handles and to know
// how far it has got before acting on it. Sends that are meant to block run in std::async, leaving
// the test thread free to send more or kill the peer. Messages coming the other way land in a
// RecordingWindow and are read from its log.
class CrossProcessTest : public UserTest {};

// Peers take their arguments as text, and handles they print are compared in this same decimal
// form.
std::string n(uint32_t v) { return std::to_string(v); }

// User plus system CPU time of a process so far, in clock ticks.
long cpu_ticks(pid_t pid) {
    // The process must still have its stat entry: from an empty line, substr would throw.
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat;
    std::getline(in, stat);
    // The second field is the program name in parentheses and may itself hold spaces or
    // parentheses. Searching for the last ')' and skipping the blank after it lands on field 3.
    std::istringstream rest(stat.substr(stat.rfind(')') + 2));
    std::string field;
    long utime = 0, stime = 0;
    // Counts as proc(5) does, from 1, so user time is field 14 and system time field 15.
    for (int i = 3; i <= 15 && rest >> field; ++i) {
        if (i == 14)
            utime = std::stol(field);
        if (i == 15)
            stime = std::stol(field);
    }
    return utime + stime;
}

TEST_F(CrossProcessTest, PostsFromAnotherProcessArriveInOrder) {
    RecordingWindow a;
    PeerProcess b({"post", n(a.hwnd()), "500"});
    ASSERT_TRUE(b.read_until("posted"));
    ASSERT_TRUE(pump_until([] { return RecordingWindow::user_messages().size() == 500; }));
    const auto got = RecordingWindow::user_messages();
    // wParam counts the posts from 0, so matching it to the index proves order and shows that none
    // was lost or doubled.
    for (WPARAM i = 0; i < 500; ++i)
        ASSERT_EQ(got[i], (Received{a.hwnd(), kEcho, i, 0}));
    EXPECT_EQ(b.wait(), 0);
}

TEST_F(CrossProcessTest, IsWindowAnswersForAnotherProcessBeforeAndAfterItsWindowDies) {
    PeerProcess b({"sink", "2"});
    // The peer prints one hwnd line per window; two reads take them in turn.
    const HWND first = b.read_number("hwnd");
    const HWND second = b.read_number("hwnd");
    ASSERT_TRUE(IsWindow(first));
    ASSERT_TRUE(IsWindow(second));
    DWORD pid = 0;
    EXPECT_NE(GetWindowThreadProcessId(first, &pid), 0u);
    EXPECT_EQ(pid, static_cast<DWORD>(b.pid()));
    // Words and text of another process's window are readable here.
    EXPECT_TRUE(SetWindowLong(first, 4, 77) == 0 && GetWindowLong(first, 4) == 77);
    char text[16];
    EXPECT_EQ(GetWindowText(first, text, sizeof text), 4);

    ASSERT_TRUE(PostMessage(first, WM_CLOSE, 0, 0));
    // Waiting for the peer's report avoids a race: the post returns before the window is closed.
    ASSERT_EQ(b.read_until("closed"), n(first));
    EXPECT_FALSE(IsWindow(first));
    EXPECT_TRUE(IsWindow(second));
    // A killed process's windows die with it, whoever asks.
    b.kill();
    // Waits for the process to end, so that the check below does not run while it is still dying.
    b.wait();
    EXPECT_FALSE(IsWindow(second));
    EXPECT_FALSE(PostMessage(second, kEcho, 0, 0));
}

// A real procedure address, so that the refusal is about the owner of the window and not about a
// null procedure.
LRESULT never_called(HWND, UINT, WPARAM, LPARAM) { return 0; }

TEST_F(CrossProcessTest, AnotherProcesssWindowCannotBeSubclassed) {
    PeerProcess b({"sink"});
    const HWND theirs = b.read_number("hwnd");
    ASSERT_TRUE(IsWindow(theirs));
    SetLastError(0);
    // Even reading is refused, with an error that differs from the one for a window that does not
    // exist.
    EXPECT_EQ(GetWindowLongPtr(theirs, GWLP_WNDPROC), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    SetLastError(0);
    EXPECT_EQ(SetWindowLongPtr(theirs, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&never_called)), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    // Its own procedure still runs there.
    ASSERT_TRUE(PostMessage(theirs, WM_CLOSE, 0, 0));
    EXPECT_EQ(b.read_until("closed"), n(theirs));
}

TEST_F(CrossProcessTest, SendBlocksUntilTheHandlerReturnsAlsoInsideANestedLoop) {
    PeerProcess b({"sink"});
    const HWND w = b.read_number("hwnd");
    // The peer answers kEcho with twice wParam, so 21 gives 42.
    EXPECT_EQ(SendMessage(w, kEcho, 21, 0), 42);

    // Declared before the future, whose destructor waits for the task, so the flag outlives the
    // thread that writes it.
    std::atomic<bool> returned{false};
    auto modal = std::async(std::launch::async, [&] {
        const LRESULT r = SendMessage(w, kModal, 0, 0);
        returned = true;
        return r;
    });
    // Without this wait the next send could arrive before the nested loop runs and would not test
    // it.
    ASSERT_TRUE(b.read_until("modal"));
    // The peer is inside its handler's nested loop: other sends are served
    // there, the first send still waits.
    EXPECT_EQ(SendMessage(w, kEcho, 5, 0), 10);
    EXPECT_FALSE(returned);
    // Ends the nested loop, which lets the handler return and releases the first send.
    ASSERT_TRUE(PostMessage(w, kEndModal, 0, 0));
    ASSERT_EQ(modal.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(modal.get(), 42);
    EXPECT_TRUE(b.read_until("modal-end"));
}

TEST_F(CrossProcessTest, ProcessesSendingToEachOtherAtOnceDoNotDeadlock) {
    RecordingWindow a;
    PeerProcess b({"sink"});
    const HWND w = b.read_number("hwnd");
    // While this thread waits on its send to b, b's handler sends back here.
    RecordingWindow::set_answer([](HWND, UINT, WPARAM wp, LPARAM) { return static_cast<LRESULT>(wp * 3); });
    // lParam tells the peer which window to send back to. The result 13 is 4 * 3 + 1, so the
    // recorder's tripled answer has gone into it; both sides had to serve a send while waiting on
    // their own.
    EXPECT_EQ(SendMessage(w, kSendBack, 4, static_cast<LPARAM>(a.hwnd())), 13);
    ASSERT_EQ(RecordingWindow::user_messages().size(), 1u);
    EXPECT_EQ(RecordingWindow::user_messages()[0].message, kEcho);
}

TEST_F(CrossProcessTest, ASendToAProcessKilledMidSendReturnsZero) {
    PeerProcess b({"sink"});
    const HWND w = b.read_number("hwnd");
    // The handler for kHang does not return, so this send can end only through the peer's death.
    auto send = std::async(std::launch::async, [&] { return SendMessage(w, kHang, 1, 0); });
    ASSERT_TRUE(b.read_until("hanging"));
    // Shows that the send is really blocked before the kill; otherwise the 0 below would prove
    // little.
    EXPECT_EQ(send.wait_for(200ms), std::future_status::timeout);
    b.kill();
    ASSERT_EQ(send.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(send.get(), 0);
    // And a send to what is left of it answers at once.
    EXPECT_EQ(SendMessage(w, kEcho, 1, 0), 0);
}

TEST_F(CrossProcessTest, ThreadMessagesReachAnotherProcessInOrder) {
    PeerProcess b({"sink"});
    // Thread messages are addressed by thread id and have no window.
    const DWORD tid = b.read_number("tid");
    // The toolbox's second instance posts these three to the first.
    ASSERT_TRUE(PostThreadMessage(tid, WM_USER + 20, 3, 2));
    ASSERT_TRUE(PostThreadMessage(tid, WM_USER + 20, 1, 2));
    ASSERT_TRUE(PostThreadMessage(tid, WM_USER + 20, 2, 11));
    ASSERT_TRUE(PostThreadMessage(tid, WM_QUIT, 5, 0));
    // The peer prints message number, wParam and lParam; WM_USER + 20 is 1024 + 20 = 1044.
    EXPECT_EQ(b.read_until("thread"), "1044 3 2");
    EXPECT_EQ(b.read_until("thread"), "1044 1 2");
    EXPECT_EQ(b.read_until("thread"), "1044 2 11");
    EXPECT_EQ(b.read_until("quit"), "5");
    // The wParam of WM_QUIT has become the exit code. Waiting here also makes sure that the thread
    // is gone before the last post.
    EXPECT_EQ(b.wait(), 5);
    // Its thread has ended: no queue to post to.
    EXPECT_FALSE(PostThreadMessage(tid, WM_USER, 0, 0));
}

TEST_F(CrossProcessTest, WaitForInputIdleTellsPumpingNeverPumpingAndEndedPrograms) {
    PeerProcess pumping({"sink"});
    EXPECT_EQ(WaitForInputIdle(static_cast<DWORD>(pumping.pid()), 10000), 0u);

    PeerProcess never({"never-pump"});
    // The peer is up and running by now, so the timeout below means that it does not pump, not
    // that it is still starting.
    ASSERT_TRUE(never.read_until("ready"));
    EXPECT_EQ(WaitForInputIdle(static_cast<DWORD>(never.pid()), 300), static_cast<DWORD>(WAIT_TIMEOUT));

    PeerProcess ended({"exit", "3"});
    // Not yet collected (a zombie) or gone: either way it has ended.
    EXPECT_EQ(WaitForInputIdle(static_cast<DWORD>(ended.pid()), 10000), static_cast<DWORD>(WAIT_FAILED));
    // The exit code can still be collected, so WaitForInputIdle did not reap the child.
    EXPECT_EQ(ended.wait(), 3);

    // A program that dies while waited for ends the wait as failed.
    auto waiting = std::async(std::launch::async,
                              [&] { return WaitForInputIdle(static_cast<DWORD>(never.pid()), INFINITE); });
    // The kill may land before the other thread has begun to wait. The result is WAIT_FAILED
    // either way, as for the ended peer above.
    never.kill();
    ASSERT_EQ(waiting.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(waiting.get(), static_cast<DWORD>(WAIT_FAILED));
}

TEST_F(CrossProcessTest, ABroadcastReachesEveryTopLevelWindowOfEveryProcess) {
    RecordingWindow mine;
    RecordingWindow my_child(mine.hwnd());
    PeerProcess b({"sink", "2", "child"});
    PeerProcess c({"sink", "1"});
    // Read in the order the peer prints them: its child comes between its two top-level windows.
    const HWND b1 = b.read_number("hwnd"), b_child = b.read_number("child"), b2 = b.read_number("hwnd");
    const HWND c1 = c.read_number("hwnd");
    ASSERT_TRUE(b.read_until("tid") && c.read_until("tid"));

    SendMessage(HWND_BROADCAST, WM_USER + 30, 9, 0);
    // Sent and waited for: every peer window has reported by now.
    std::set<HWND> reached;
    // Reads each peer until it has been silent for 100 ms. The handle follows the four characters
    // of "msg ", and stoul stops at the first character that is not a digit.
    for (PeerProcess* p : {&b, &c})
        for (auto line = p->read_line(100); line; line = p->read_line(100))
            if (line->rfind("msg ", 0) == 0)
                reached.insert(static_cast<HWND>(std::stoul(line->substr(4))));
    EXPECT_EQ(reached, (std::set<HWND>{b1, b2, c1}));
    EXPECT_FALSE(reached.count(b_child));
    const auto here = RecordingWindow::user_messages();
    // my_child writes to the same log, so a single entry shows that the child was passed over here
    // too.
    ASSERT_EQ(here.size(), 1u);
    EXPECT_EQ(here[0].hwnd, mine.hwnd());

    ASSERT_TRUE(PostMessage(HWND_BROADCAST, WM_USER + 31, 1, 0));
    for (PeerProcess* p : {&b, &c})
        EXPECT_TRUE(p->read_until("msg"));
}

TEST_F(CrossProcessTest, IdleQueuesAndWaitingSendersUseNoCpu) {
    PeerProcess idle({"sink"});
    PeerProcess hung({"sink"});
    const HWND hung_window = hung.read_number("hwnd");
    // Sits blocked in its send to the hung peer for the whole measurement.
    PeerProcess sender({"send", n(hung_window), n(kHang), "0"});
    ASSERT_TRUE(idle.read_until("tid"));
    ASSERT_TRUE(hung.read_until("hanging"));
    // Start-up work would count as CPU time, so the measurement begins once the peer is idle.
    ASSERT_EQ(WaitForInputIdle(static_cast<DWORD>(idle.pid()), 10000), 0u);
    const long idle_before = cpu_ticks(idle.pid()), sender_before = cpu_ticks(sender.pid());
    std::this_thread::sleep_for(1s);
    // A busy loop would burn about 100 ticks in that second.
    EXPECT_LE(cpu_ticks(idle.pid()) - idle_before, 2);
    EXPECT_LE(cpu_ticks(sender.pid()) - sender_before, 5);
}

TEST_F(CrossProcessTest, AFloodingSenderIsToldWhenTheQueueIsFullAndNothingAcceptedIsLost) {
    RecordingWindow a;
    PeerProcess b({"flood", n(a.hwnd())});
    const auto accepted = b.read_until("accepted");
    ASSERT_TRUE(accepted);
    // The peer reports how many of its posts were accepted, and exactly that many have to arrive.
    const size_t count = std::stoul(*accepted);
    ASSERT_GT(count, 100u);
    // Waits for at least count, so that a surplus message shows up in the exact comparison below.
    ASSERT_TRUE(pump_until([&] { return RecordingWindow::user_messages().size() >= count; }));
    const auto got = RecordingWindow::user_messages();
    ASSERT_EQ(got.size(), count);
    for (size_t i = 0; i < count; ++i)
        ASSERT_EQ(got[i].wParam, i);
}

} // namespace
