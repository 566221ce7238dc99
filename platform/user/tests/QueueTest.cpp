// Queues within one process: order, filters, quit, sends between threads,
// the end of a thread, bad input.

#include "RecordingWindow.h"
#include "Watchdog.h"
#include "platform/user/User.h"

#include <atomic>
#include <future>
#include <gtest/gtest.h>
#include <thread>

using namespace qvr::user::testing;

namespace {

class QueueTest : public UserTest {};

// Takes what is waiting without blocking and returns the message numbers in order. Nothing is
// dispatched, so the windows' log stays as it was. A min and max of 0 put no limit on the number.
std::vector<UINT> drain(HWND filter = 0, UINT min = 0, UINT max = 0) {
    std::vector<UINT> out;
    MSG m;
    while (PeekMessage(&m, filter, min, max, PM_REMOVE))
        out.push_back(m.message);
    return out;
}

TEST_F(QueueTest, PostedMessagesComeInOrderAndDispatchToTheirWindow) {
    RecordingWindow a, b;
    // Even numbers go to a and odd ones to b, so order must hold across windows. The negative
    // lParam shows that its sign survives the queue.
    for (UINT i = 0; i < 5; ++i)
        ASSERT_TRUE(PostMessage(i % 2 ? b.hwnd() : a.hwnd(), WM_USER + i, i, -static_cast<LPARAM>(i)));
    MSG m;
    for (UINT i = 0; i < 5; ++i) {
        ASSERT_TRUE(GetMessage(&m, 0, 0, 0) > 0);
        EXPECT_EQ(m.message, WM_USER + i);
        EXPECT_EQ(m.hwnd, i % 2 ? b.hwnd() : a.hwnd());
        // record_proc answers wParam + 1 by default, and DispatchMessage hands that answer back.
        EXPECT_EQ(DispatchMessage(&m), static_cast<LRESULT>(i + 1));
    }
    EXPECT_FALSE(PeekMessage(&m, 0, 0, 0, PM_REMOVE));
    ASSERT_EQ(RecordingWindow::user_messages().size(), 5u);
    EXPECT_EQ(RecordingWindow::user_messages()[3], (Received{b.hwnd(), WM_USER + 3, 3, -3}));
}

TEST_F(QueueTest, FiltersTakeOnlyWhatTheyMatchAndLeaveTheRestInOrder) {
    RecordingWindow a, b;
    // The queue now holds, in order, +1 for a, +2 for the thread, +3 for b and +4 for a; the cases
    // below are picked from these four.
    ASSERT_TRUE(PostMessage(a.hwnd(), WM_USER + 1, 0, 0));
    ASSERT_TRUE(PostThreadMessage(::gettid(), WM_USER + 2, 0, 0));
    ASSERT_TRUE(PostMessage(b.hwnd(), WM_USER + 3, 0, 0));
    ASSERT_TRUE(PostMessage(a.hwnd(), WM_USER + 4, 0, 0));
    MSG m;
    struct Case {
        HWND hwnd;
        UINT min, max;
        std::vector<UINT> expected;  // what a PM_NOREMOVE peek then a drain would see, in order
    };
    // As a filter this value matches only messages that have no window, such as the one from
    // PostThreadMessage.
    const HWND thread_only = 0xFFFFFFFF;
    // The last case joins both filters: a holds +1 and +4, and neither lies in +2..+3, so nothing
    // is found.
    const Case cases[] = {
        {a.hwnd(), 0, 0, {WM_USER + 1, WM_USER + 4}},
        {b.hwnd(), 0, 0, {WM_USER + 3}},
        {thread_only, 0, 0, {WM_USER + 2}},
        {0, WM_USER + 2, WM_USER + 3, {WM_USER + 2, WM_USER + 3}},
        {0, WM_USER + 10, WM_USER + 20, {}},
        {a.hwnd(), WM_USER + 2, WM_USER + 3, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "filter " << c.hwnd << " " << c.min << ".." << c.max);
        const BOOL found = PeekMessage(&m, c.hwnd, c.min, c.max, PM_NOREMOVE);
        EXPECT_EQ(found, c.expected.empty() ? FALSE : TRUE);
        if (found) {
            EXPECT_EQ(m.message, c.expected.front());
        }
    }
    // Nothing was removed by the peeks; now take a's messages, then the rest.
    EXPECT_EQ(drain(a.hwnd()), (std::vector<UINT>{WM_USER + 1, WM_USER + 4}));
    // A range that matches nothing must also remove nothing, which the full drain after it
    // confirms.
    EXPECT_EQ(drain(0, WM_USER + 10, WM_USER + 20), std::vector<UINT>{});
    EXPECT_EQ(drain(), (std::vector<UINT>{WM_USER + 2, WM_USER + 3}));
}

TEST_F(QueueTest, QuitComesAfterThePostedMessagesWithItsCode) {
    RecordingWindow a;
    // The quit is asked for before the post, yet the posted message has to come out first.
    PostQuitMessage(7);
    ASSERT_TRUE(PostMessage(a.hwnd(), WM_USER, 0, 0));
    MSG m;
    ASSERT_EQ(GetMessage(&m, 0, 0, 0), 1);
    EXPECT_EQ(m.message, WM_USER);
    // A window filter does not see the quit request (it has no window).
    EXPECT_FALSE(PeekMessage(&m, a.hwnd(), 0, 0, PM_NOREMOVE));
    // GetMessage returns 0 for WM_QUIT, with the exit code in wParam. Taking it uses up the
    // request, so the peek at the end finds nothing.
    ASSERT_EQ(GetMessage(&m, 0, 0, 0), 0);
    EXPECT_EQ(m.message, WM_QUIT);
    EXPECT_EQ(m.wParam, 7u);
    EXPECT_FALSE(PeekMessage(&m, 0, 0, 0, PM_REMOVE));
}

TEST_F(QueueTest, CloseDestroysThroughTheDefaultProcedureAndDropsWhatWasPosted) {
    RecordingWindow a;
    const HWND h = a.hwnd();
    ASSERT_TRUE(PostMessage(h, WM_USER + 1, 0, 0));
    ASSERT_TRUE(PostMessage(h, WM_CLOSE, 0, 0));
    ASSERT_TRUE(PostMessage(h, WM_USER + 2, 0, 0));
    MSG m;
    ASSERT_TRUE(PeekMessage(&m, 0, 0, 0, PM_REMOVE));
    DispatchMessage(&m);
    ASSERT_TRUE(PeekMessage(&m, 0, 0, 0, PM_REMOVE));
    EXPECT_EQ(m.message, WM_CLOSE);
    // WM_CLOSE is below WM_USER, so record_proc passes it to DefWindowProc, which destroys the
    // window.
    DispatchMessage(&m);
    EXPECT_FALSE(IsWindow(h));
    // The message posted after WM_CLOSE died with the window.
    EXPECT_FALSE(PeekMessage(&m, 0, 0, 0, PM_REMOVE));
    EXPECT_FALSE(PostMessage(h, WM_USER + 3, 0, 0));
}

TEST_F(QueueTest, BadHandlesGiveClearResults) {
    RecordingWindow a;
    HWND gone;
    {
        RecordingWindow b;
        // The inner window's destructor destroys it at the end of the block, leaving a handle that
        // was once valid.
        gone = b.hwnd();
    }
    const HWND bad[] = {0, HWND_BROADCAST - 1, gone, a.hwnd() ^ 0x1000, 0xFFFFFFFF, 0x7FFFF000};
    for (HWND h : bad) {
        SCOPED_TRACE(::testing::Message() << "hwnd " << h);
        EXPECT_FALSE(IsWindow(h));
        EXPECT_FALSE(PostMessage(h, WM_USER, 0, 0));
        // A recording window would answer 1 + 1 = 2, so 0 shows that no window procedure handled
        // it.
        EXPECT_EQ(SendMessage(h, WM_USER, 1, 0), 0);
        EXPECT_EQ(GetWindowLong(h, 0), 0);
        EXPECT_EQ(SetWindowLong(h, 0, 5), 0);
        EXPECT_FALSE(DestroyWindow(h));
        EXPECT_FALSE(SetWindowText(h, "x"));
        EXPECT_EQ(GetWindowThreadProcessId(h, nullptr), 0u);
    }
    EXPECT_FALSE(PostThreadMessage(0, WM_USER, 0, 0));
    EXPECT_FALSE(PostThreadMessage(0x7FFFFFF0, WM_USER, 0, 0));
    MSG m;
    // -1 marks an error, distinct from the 0 that means quit. A loop that tests only for non-zero
    // would go on after it.
    EXPECT_EQ(GetMessage(nullptr, 0, 0, 0), -1);
    EXPECT_EQ(GetMessage(&m, gone, 0, 0), -1);
    EXPECT_FALSE(PeekMessage(&m, gone, 0, 0, PM_REMOVE));
    // Nothing of the above reached the live window.
    EXPECT_TRUE(RecordingWindow::user_messages().empty());
}

TEST_F(QueueTest, AFullQueueRefusesPostsAndLosesNoneItAccepted) {
    RecordingWindow a;
    // Each wParam is the count of posts accepted before it, so a lost or reordered message shows
    // up as a gap when they are read back.
    WPARAM accepted = 0;
    while (PostMessage(a.hwnd(), WM_USER, accepted, 0))
        ++accepted;
    ASSERT_GT(accepted, 100u);
    // The limit belongs to the thread's queue, not to the window, so a post to the thread is
    // refused as well.
    EXPECT_FALSE(PostThreadMessage(::gettid(), WM_USER, 0, 0));
    MSG m;
    for (WPARAM i = 0; i < accepted; ++i) {
        ASSERT_TRUE(PeekMessage(&m, 0, 0, 0, PM_REMOVE));
        ASSERT_EQ(m.wParam, i);
    }
    EXPECT_FALSE(PeekMessage(&m, 0, 0, 0, PM_REMOVE));
    // Emptying the queue makes room for posts again.
    EXPECT_TRUE(PostMessage(a.hwnd(), WM_USER, 0, 0));
}

TEST_F(QueueTest, SendFromAnotherThreadWaitsForTheOwnersPump) {
    RecordingWindow a;
    std::atomic<bool> returned{false};
    auto sender = std::async(std::launch::async, [&] {
        // The default answer turns 41 into 42, the value expected from the future at the end.
        const LRESULT r = SendMessage(a.hwnd(), WM_USER + 5, 41, 0);
        returned = true;
        return r;
    });
    // Until this thread pumps, the sender waits.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(returned);
    ASSERT_TRUE(pump_until([&] { return returned.load(); }));
    EXPECT_EQ(sender.get(), 42);
}

TEST_F(QueueTest, SentMessagesAreHandledBeforePostedOnes) {
    RecordingWindow a;
    ASSERT_TRUE(PostMessage(a.hwnd(), WM_USER + 1, 0, 0));
    auto sender = std::async(std::launch::async, [&] { return SendMessage(a.hwnd(), WM_USER + 2, 0, 0); });
    // Up to 200 rounds of 5 ms give the sender about a second. The posted message has number +1,
    // outside the filter, so it stays queued while the send is served.
    for (int i = 0; i < 200 && sender.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready; ++i) {
        MSG m;
        // Peek for a number nothing has: only sends are served.
        PeekMessage(&m, 0, WM_USER + 50, WM_USER + 50, PM_REMOVE);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_EQ(sender.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    MSG m;
    ASSERT_TRUE(PeekMessage(&m, 0, 0, 0, PM_REMOVE));
    DispatchMessage(&m);
    // The log is in order of handling, so the later send stands before the earlier post.
    const auto got = RecordingWindow::user_messages();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].message, WM_USER + 2);
    EXPECT_EQ(got[1].message, WM_USER + 1);
}

TEST_F(QueueTest, TwoThreadsSendingToEachOtherAtOnceDoNotDeadlock) {
    RecordingWindow a;
    std::promise<HWND> b_window;
    // Counts the steps: each thread adds one when it is about to send, and 3 tells b that it may
    // end.
    std::atomic<int> ready{0};
    LRESULT b_result = 0;
    std::thread b([&] {
        RecordingWindow w;
        b_window.set_value(w.hwnd());
        ++ready;
        // Both threads spin until the count is 2, so that the two sends start as close together as
        // possible.
        while (ready < 2) {
        }
        // a's thread is sending to this window right now, or about to.
        b_result = SendMessage(a.hwnd(), WM_USER + 2, 7, 0);
        // b's own send may return before a's has been served, so its window has to stay alive and
        // pumped until the main thread is done.
        pump_until([&] { return ready == 3; });
    });
    const HWND bw = b_window.get_future().get();
    ++ready;
    while (ready < 2) {
    }
    // This thread must serve b's incoming send while it waits for its own answer, 1 + 1 = 2;
    // otherwise each would wait for the other.
    EXPECT_EQ(SendMessage(bw, WM_USER + 1, 1, 0), 2);
    // b's send may still wait for this thread's pump.
    pump_until([&] { return RecordingWindow::user_messages().size() == 2; });
    ready = 3;
    // The flag is set before the post, so b finds it set when the message wakes its pump.
    PostMessage(bw, WM_USER + 9, 0, 0);
    b.join();
    // b writes its result before it ends, and the join comes before this read; 7 + 1 = 8.
    EXPECT_EQ(b_result, 8);
}

TEST_F(QueueTest, AThreadsWindowsDieWithItAndSendsToItAnswerZero) {
    std::promise<HWND> made;
    std::promise<void> finish;
    // Its constructor registers "TestRecorder", which the thread's plain CreateWindow needs. A
    // RecordingWindow inside the thread would destroy its window itself and hide what is tested.
    RecordingWindow registers_the_class;
    std::thread t([&] {
        // Ends without DestroyWindow: the thread's end destroys the window.
        made.set_value(CreateWindow("TestRecorder", "", 0, 0, 0, 0, 0, 0, nullptr, nullptr, nullptr));
        finish.get_future().wait();
    });
    const HWND h = made.get_future().get();
    EXPECT_TRUE(IsWindow(h));
    // The thread id has to be read while the window exists, because a dead handle gives 0.
    const DWORD tid = GetWindowThreadProcessId(h, nullptr);
    finish.set_value();
    t.join();
    EXPECT_FALSE(IsWindow(h));
    EXPECT_FALSE(PostThreadMessage(tid, WM_USER, 0, 0));
    EXPECT_EQ(SendMessage(h, WM_USER, 1, 0), 0);
}

} // namespace
