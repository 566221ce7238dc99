// Notices, callback windows, blocking calls, the host's wake-up and the
// small exports, against a scripted printer in the test's process.

#include "mlc/tests/MlcFixture.h"
#include "platform/kernel/Clock.h"
#include "platform/kernel/Process.h"
#include "platform/kernel/Wait.h"
#include "platform/testing/HelperProcess.h"

#include <atomic>
#include <future>
#include <thread>

using namespace qvr::mlc;
using namespace qvr::mlc::testing;

namespace {

constexpr uint8_t kEcho = 6;
constexpr UINT kNotice = 0x555;

// The callback is a plain function with no object of its own, so its calls are recorded in a
// global list that SetUp empties for each test.
struct CallbackCall {
    uint32_t port, event, user, length;
};
std::vector<CallbackCall> g_calls;
void record_callback(uint32_t port, uint32_t event, uint32_t user, uint32_t length) {
    g_calls.push_back({port, event, user, length});
}

LRESULT plain(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    return DefWindowProc(hwnd, message, wparam, lparam);
}

class NoticeTest : public MlcTest {
protected:
    void SetUp() override {
        MlcTest::SetUp();
        WNDCLASS wc{};
        wc.lpfnWndProc = plain;
        wc.lpszClassName = "MlcTestOwner";
        RegisterClass(&wc);
        owner = CreateWindow("MlcTestOwner", "owner", WS_OVERLAPPED, 0, 0, 0, 0, 0, nullptr, nullptr, nullptr);
        g_calls.clear();
        printer.echo = false;
    }
    MlcChannelHandle open_owned(uint16_t size, HWND window, MlcCallback callback = nullptr, uint8_t port = 0) {
        uint16_t granted = size, handle = 0;
        EXPECT_EQ(MLCOpenChannel(port, kEcho, MlcStream, &granted, &handle, window, kNotice, 42, callback, nullptr),
                  1);
        return handle;
    }
    // The owner's notices of one event.
    std::vector<LPARAM> notices(uint32_t event = MlcEventData) {
        std::vector<LPARAM> out;
        for (const MSG& m : messages_of(owner)) {
            if (m.message == kNotice && m.wParam == 42 && (uint32_t(m.lParam) & 0xFFFF) == event)
                out.push_back(m.lParam);
        }
        return out;
    }
    static void dispatch_all() {
        MSG msg;
        while (PeekMessage(&msg, 0, 0, 0, PM_REMOVE))
            DispatchMessage(&msg);
    }
    void data(MlcChannelHandle h, size_t n) {
        printer.send_packet(uint8_t(h & 0xFF), kEcho, Bytes(n, 0x11));
        poll_until_quiet();
    }
    HWND owner = 0;
};

} // namespace

TEST_F(NoticeTest, DataNoticesWaitForTheOwnersNextRead) {
    const MlcChannelHandle h = open_owned(4096, owner);
    data(h, 100);
    EXPECT_TRUE(notices().empty()) << "no notice before the first read";
    // A read without a buffer takes nothing and returns the amount waiting, yet it counts as a
    // read and so allows the next notice. The 50 bytes that follow are announced as 100 + 50 =
    // 150.
    EXPECT_EQ(MLCRead(h, nullptr, 0, 0, 0), 100);
    data(h, 50);
    EXPECT_EQ(notices(), std::vector<LPARAM>{LPARAM(150 << 16 | MlcEventData)});
    data(h, 50);
    data(h, 50);
    EXPECT_TRUE(notices().empty()) << "none until the next read";
    uint8_t buffer[16];
    EXPECT_EQ(MLCRead(h, buffer, sizeof buffer, 0, 0), 16);
    data(h, 10);
    // The notice carries all that is waiting, not just what is new: 150 + 50 + 50 - 16 + 10 = 244.
    EXPECT_EQ(notices(), std::vector<LPARAM>{LPARAM(244 << 16 | MlcEventData)});
    MLCCloseChannel(h);
    EXPECT_TRUE(notices(MlcEventClosed).empty()) << "the owner's own close gives no closed notice";
}

TEST_F(NoticeTest, CreditNoticesComeOnlyWhenCreditReturns) {
    printer.open_credit = 0;
    const MlcChannelHandle h = open_owned(0, owner);
    const uint8_t hs = uint8_t(h & 0xFF);
    // Each packet grants one credit. The first takes the channel from none to one and gives the
    // notice; the second finds credit already there and gives none. The two writes below use both
    // up, so the next grant is announced again.
    printer.send_packet(0, 0, {0x03, hs, kEcho, 0, 1});
    printer.send_packet(0, 0, {0x03, hs, kEcho, 0, 1});
    poll_until_quiet();
    EXPECT_EQ(notices(MlcEventCredit), std::vector<LPARAM>{LPARAM(MlcEventCredit)});
    uint8_t b[8] = {};
    EXPECT_EQ(MLCWrite(h, b, 8, 0, 0), 8);
    EXPECT_EQ(MLCWrite(h, b, 8, 0, 0), 8);
    printer.send_packet(0, 0, {0x03, hs, kEcho, 0, 1});
    poll_until_quiet();
    EXPECT_EQ(notices(MlcEventCredit), std::vector<LPARAM>{LPARAM(MlcEventCredit)});
    MLCCloseChannel(h);
}

TEST_F(NoticeTest, NoticesToAWindowThatIsGoneAreDropped) {
    const MlcChannelHandle h = open_owned(4096, owner);
    // This read allows a notice, so the data below really does lead to one for the destroyed
    // window. The data itself must stay readable.
    MLCRead(h, nullptr, 0, 0, 0);
    DestroyWindow(owner);
    data(h, 10);
    EXPECT_EQ(MLCRead(h, nullptr, 0, 0, 0), 10);
    MLCCloseChannel(h);
}

TEST_F(NoticeTest, CallbacksRunOnTheOpeningThreadAndTheClosedOneNamesThePort) {
    for (uint8_t port : {uint8_t(0), uint8_t(2)}) {
        SCOPED_TRACE(port);
        const MlcChannelHandle h = open_owned(4096, 0, record_callback, port);
        dispatch_all(); // the open's credit notice
        g_calls.clear();
        MLCRead(h, nullptr, 0, 0, 0);
        data(h, 10);
        EXPECT_TRUE(g_calls.empty()) << "nothing runs until the thread dispatches";
        dispatch_all();
        ASSERT_EQ(g_calls.size(), 1u);
        EXPECT_EQ(g_calls[0].port, port);
        EXPECT_EQ(g_calls[0].event, uint32_t(MlcEventData));
        EXPECT_EQ(g_calls[0].user, 42u);
        g_calls.clear();
        printer.send_packet(0, 0, {0x7F, 0});
        MLCPollChannels(0);
        dispatch_all();
        ASSERT_EQ(g_calls.size(), 1u);
        EXPECT_EQ(g_calls[0].port, port);
        EXPECT_EQ(g_calls[0].event, uint32_t(MlcEventClosed));
        EXPECT_EQ(g_calls[0].user, 42u);
    }
}

TEST_F(NoticeTest, AStaleCallbackNoticeAfterAResetIsDropped) {
    const MlcChannelHandle h = open_owned(4096, 0, record_callback);
    MLCRead(h, nullptr, 0, 0, 0);
    data(h, 10); // its notice waits in the queue
    printer.send_packet(0, 0, {0x7F, 0});
    MLCPollChannels(0);
    // A new channel takes the same slot (and handle) before the thread dispatches.
    const MlcChannelHandle again = open_owned(4096, 0, record_callback);
    // With equal handles, the handle alone cannot tell the old channel's queued notice from one
    // for the new channel. The new channel has not been read, so a data event that reaches the
    // callback can only belong to the old one.
    ASSERT_EQ(again, h);
    dispatch_all();
    for (const CallbackCall& c : g_calls)
        EXPECT_NE(c.event, uint32_t(MlcEventData)) << "the old channel's data notice reached the callback";
    MLCCloseChannel(again);
}

TEST_F(NoticeTest, TheHostIsWokenOnceWhileItsWakeIsQueued) {
    const MlcChannelHandle h = open_owned(4096, owner);
    // Throws away what the open posted, so that the count below starts from nothing.
    host_messages();
    uint8_t buffer[64];
    for (int round = 0; round < 2; ++round) {
        for (int i = 0; i < 3; ++i) {
            data(h, 10);
            ASSERT_EQ(MLCRead(h, buffer, sizeof buffer, 0, 0), 10);
        }
        int timers = 0;
        // The wake-up is a WM_TIMER with id 0. Three arrivals in a round must leave just one of
        // them in the queue. The second round shows that the host's own poll, and not the client
        // polls in data(), allows the next wake-up.
        for (const MSG& m : host_messages())
            timers += m.message == WM_TIMER && m.wParam == 0;
        EXPECT_EQ(timers, 1) << round;
        MLCPollChannels(1); // the host's poll on that WM_TIMER
    }
    MLCCloseChannel(h);
}

TEST_F(NoticeTest, BlockingReadsPollTheirOwnPortAndTimeOut) {
    const MlcChannelHandle h = open_owned(4096, 0);
    uint8_t buffer[300];
    // The last two arguments ask for a blocking read and limit it to 50 ms.
    EXPECT_EQ(MLCRead(h, buffer, 300, 1, 50), MlcErrorTimeout);
    printer.send_packet(uint8_t(h & 0xFF), kEcho, Bytes(200, 1));
    printer.send_packet(uint8_t(h & 0xFF), kEcho, Bytes(200, 2));
    // The read spans two packets: 200 bytes of the first and 100 of the second. So the last byte
    // is a 2, and 100 bytes are left over.
    EXPECT_EQ(MLCRead(h, buffer, 300, 1, 5000), 300) << "nobody else polls meanwhile";
    EXPECT_EQ(buffer[299], 2);
    EXPECT_EQ(MLCRead(h, nullptr, 0, 0, 0), 100);
    // A blocking write waits for credit that comes while it waits.
    printer.open_credit = 0;
    printer.credit_back = false;
    uint16_t size = 0, w = 0;
    ASSERT_EQ(MLCOpenChannel(0, 2, MlcStream, &size, &w, 0, 0, 0, nullptr, nullptr), 1);
    // The channel opens without credit, and this grant stays with the printer until somebody
    // polls. No other thread is running, so the write has to fetch it itself.
    printer.send_packet(0, 0, {0x03, uint8_t(w & 0xFF), 2, 0, 1});
    const Bytes out(100, 9);
    EXPECT_EQ(MLCWrite(w, out.data(), 100, 1, 5000), 100);
    EXPECT_EQ(printer.data(2), out);
    MLCCloseChannel(w);
    MLCCloseChannel(h);
}

TEST_F(NoticeTest, BlockingFormsNeedTheClassOfTheSetupProcess) {
    const MlcChannelHandle h = open_owned(4096, 0);
    MLCCleanup();
    uint8_t buffer[10];
    // With the registration gone, a blocking read is refused with the window error and not with a
    // time-out.
    EXPECT_EQ(MLCRead(h, buffer, 10, 1, 50), MlcErrorWindow);
    MLCSetup(host);
    MLCCloseChannel(h);
}

TEST_F(NoticeTest, RetrieveDataDropsWhatDoesNotFitAndStaysInStep) {
    const MlcChannelHandle h = open_owned(0, 0);
    const uint8_t hs = uint8_t(h & 0xFF);
    Bytes first(100);
    for (size_t i = 0; i < first.size(); ++i)
        first[i] = uint8_t(i);
    printer.send_packet(hs, kEcho, first);
    printer.send_packet(hs, kEcho, {7, 7, 7});
    uint8_t buffer[40];
    int32_t length = sizeof buffer;
    // The length goes in as the room in the buffer and comes back as the bytes stored. One call
    // uses up one packet: 40 of the 100 bytes are kept and 60 dropped, so the next call starts
    // cleanly at the 7s.
    EXPECT_EQ(RetrieveData(0, buffer, &length), 1);
    EXPECT_EQ(length, 40);
    EXPECT_EQ(Bytes(buffer, buffer + 40), Bytes(first.begin(), first.begin() + 40));
    length = sizeof buffer;
    EXPECT_EQ(RetrieveData(0, buffer, &length), 1);
    EXPECT_EQ(length, 3);
    EXPECT_EQ(buffer[0], 7);
    // Nothing more: the printer is given credit (its answer is read next), then nothing.
    int32_t result = 0;
    // Result 4 means that nothing is there. It may take more than one call to get it, because the
    // printer's answer to the credit is read in between.
    for (int i = 0; i < 3 && result != 4; ++i) {
        length = sizeof buffer;
        result = RetrieveData(0, buffer, &length);
    }
    EXPECT_EQ(result, 4);
    EXPECT_EQ(printer.commands().back(), (Bytes{0x03, hs, kEcho, 0xFF, 0xFF}));
    EXPECT_EQ(RetrieveData(3, buffer, &length), 3);
    EXPECT_TRUE(printer.errors().empty());
    MLCCloseChannel(h);
}

TEST_F(NoticeTest, CompareDeviceIdReadsTheIdOfAnyPort) {
    printer.device_id = "MFG:VH;CMD:PCL,MLC;MDL:Lumora 9;";
    struct Case {
        const char* key1;
        const char* key2;
        const char* value;
        int32_t result;
    };
    // Either key may name the field, and its case counts. The value must equal a whole entry:
    // "MLC" matches within the list "PCL,MLC", but "Lumora" does not match "Lumora 9".
    const Case cases[] = {
        {"MDL", "MODEL", "Lumora 9", 0}, {"MODEL", "MDL", "Lumora 9", 0}, {"MDL", "MODEL", "Lumora", -7},
        {"CMD", "COMMAND SET", "MLC", 0}, {"cmd", "x", "MLC", -7},
    };
    for (const Case& c : cases)
        EXPECT_EQ(MLCCompareDevID(0, c.key1, c.key2, c.value), c.result) << c.value;
    EXPECT_FALSE(printer.port_open()) << "a port opened for the call is closed again";
    EXPECT_EQ(MLCCompareDevID(3, "MDL", "MDL", "x"), MlcErrorBadPort);
    // An open channel already holds the port, so the comparison below must use it and leave it
    // open.
    const MlcChannelHandle h = open_owned(0, 0);
    EXPECT_EQ(MLCCompareDevID(0, "MDL", "MODEL", "Lumora 9"), 0);
    EXPECT_TRUE(printer.port_open());
    MLCCloseChannel(h);
}

TEST_F(NoticeTest, ChannelsOfADeadProcessAreClosedAtTheNextOpen) {
    const MlcChannelHandle dead = open_owned(0, 0);
    const MlcChannelHandle live = open_owned(0, 0);
    // A real process that has ended supplies an id that is known to be dead. Writing it into the
    // owner table below makes the first channel look abandoned, without a second process having to
    // open one.
    auto gone = qvr::testing::HelperProcess::start({"exit 0"});
    ASSERT_EQ(gone.wait_exit(), 0u);
    ASSERT_FALSE(qvr::kernel::is_process_alive(gone.pid()));
    manager().owners().pid[0][manager().slot_of(dead, nullptr)] = gone.pid();
    printer.forget();
    const MlcChannelHandle next = open_owned(0, 0);
    EXPECT_EQ(next, dead) << "the dead process's slot was given back";
    EXPECT_EQ(manager().global().channels_open, 2);
    // The close for the dead channel's socket is the first command sent, so the slot is free
    // before the new channel is opened. That leaves two channels open, live and next.
    EXPECT_EQ(printer.commands().front(), (Bytes{0x02, uint8_t(dead & 0xFF), kEcho}));
    EXPECT_EQ(MLCCloseChannel(live), 1);
    EXPECT_EQ(MLCCloseChannel(next), 1);
    EXPECT_FALSE(printer.port_open()) << "the last live channel's close closes the port";
}

TEST_F(NoticeTest, TheLastDetachClosesWhatIsOpen) {
    open_owned(0, 0);
    open_owned(0, 0);
    printer.forget();
    Manager::detach();
    const auto commands = printer.commands();
    // One close for each of the two channels comes first, and a single command for the whole port
    // follows.
    ASSERT_EQ(commands.size(), 3u);
    EXPECT_EQ(commands[0][0], 0x02);
    EXPECT_EQ(commands[1][0], 0x02);
    EXPECT_EQ(commands[2], Bytes{0x08});
    EXPECT_FALSE(printer.port_open());
    // The checks below go through manager(), which needs an instance, so the test has to attach
    // again. The host window is then registered anew, as the fixture had left it.
    ASSERT_TRUE(Manager::attach(nullptr, ScriptedPrinter::ops()).ok());
    EXPECT_EQ(manager().global().channels_open, 0);
    EXPECT_EQ(manager().global().setup, 0u) << "the last detach cleans the host's registration up";
    MLCSetup(host);
}

// A blocking read and the host's polling on another thread share the port:
// the poll never waits for it, and the read gets its data either way.
TEST_F(NoticeTest, ABlockingReadAndTheHostsPollDoNotStarveEachOther) {
    const MlcChannelHandle h = open_owned(4096, 0);
    // The printer holds 8 * 500 = 4000 bytes, more than the 1000 the read asks for, so the read
    // can finish whichever thread fetches the packets.
    for (int i = 0; i < 8; ++i)
        printer.send_packet(uint8_t(h & 0xFF), kEcho, Bytes(500, uint8_t(i)));
    std::atomic<bool> done{false};
    std::atomic<int> polls{0};
    std::promise<void> polling;
    std::thread poller([&] {
        while (!done) {
            MLCPollChannels(1);
            if (polls++ == 0)
                polling.set_value();
        }
    });
    // Waits for the poller's first finished poll, so the read starts while the other thread is
    // really at work. The promise may be set just once, hence the test on the poll count.
    polling.get_future().wait();
    std::vector<uint8_t> buffer(3000);
    const int32_t got = MLCRead(h, buffer.data(), 1000, 1, 5000);
    done = true;
    poller.join();
    EXPECT_EQ(got, 1000);
    EXPECT_GT(polls.load(), 0);
    MLCCloseChannel(h);
}

namespace {

// The end-to-end test's sides: a host that polls on its timer and when woken,
// and an owner that reads on data notices and writes on credit notices.
struct EchoOwner {
    MlcChannelHandle handle = 0;
    Bytes out;
    Bytes in;
    size_t written = 0;
    void write_more() {
        while (written < out.size()) {
            // A write may take only part of the data, so written moves on by what was accepted.
            // Zero or an error ends the loop, and the next credit notice resumes it at that
            // position.
            const int32_t n = MLCWrite(handle, out.data() + written, int32_t(out.size() - written), 0, 0);
            if (n <= 0)
                return;
            written += size_t(n);
        }
    }
    void read_all() {
        uint8_t buffer[4096];
        int32_t n;
        // Reading until nothing is left matters, because one data notice can stand for several
        // arrivals. The reads also allow the next notice.
        while ((n = MLCRead(handle, buffer, sizeof buffer, 0, 0)) > 0)
            in.insert(in.end(), buffer, buffer + n);
    }
};
EchoOwner* g_echo = nullptr;

LRESULT polling_host(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == MlcPollControlMessage) {
        // Any state but stop sets timer 1 again, with the interval from lParam replacing the one
        // before. The WM_TIMER branch ignores the id, so a wake-up with id 0 polls just like the
        // regular timer.
        if (wparam == MlcPollStop)
            KillTimer(hwnd, 1);
        else
            SetTimer(hwnd, 1, UINT(lparam), nullptr);
        return 0;
    }
    if (message == WM_TIMER) {
        MLCPollChannels(1);
        return 0;
    }
    return DefWindowProc(hwnd, message, wparam, lparam);
}

LRESULT echo_owner(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    // The pointer is null outside the transfer, so a late notice does not reach an EchoOwner that
    // no longer exists.
    if (message == kNotice && g_echo) {
        const uint32_t event = uint32_t(lparam) & 0xFFFF;
        if (event == MlcEventData)
            g_echo->read_all();
        else if (event == MlcEventCredit)
            g_echo->write_more();
        return 0;
    }
    return DefWindowProc(hwnd, message, wparam, lparam);
}

} // namespace

TEST_F(NoticeTest, AMegabyteEchoesBackThroughNoticesAlone) {
    Settings s = manager().settings();
    s.max_poll_ms = 5;
    s.min_poll_ms = 1;
    manager().set_settings(s);
    WNDCLASS wc{};
    wc.lpfnWndProc = polling_host;
    wc.lpszClassName = "PollingHost";
    RegisterClass(&wc);
    wc.lpfnWndProc = echo_owner;
    wc.lpszClassName = "EchoOwner";
    RegisterClass(&wc);
    const HWND polling = CreateWindow("PollingHost", "", WS_OVERLAPPED, 0, 0, 0, 0, 0, nullptr, nullptr, nullptr);
    const HWND owner_window = CreateWindow("EchoOwner", "", WS_OVERLAPPED, 0, 0, 0, 0, 0, nullptr, nullptr, nullptr);
    // The fixture's window is registered as host and never polls, so it has to give way to the
    // polling one.
    MLCCleanup();
    ASSERT_EQ(MLCSetup(polling), 1);
    printer.echo = true;
    printer.open_credit = 4;
    EchoOwner echo;
    echo.out.resize(1 << 20);
    // The second term shifts the pattern by one for each 4096 bytes: byte 0 is 0 and byte 4096 is
    // 1. All 256 blocks of the megabyte differ, so a lost, repeated or swapped block shows up in
    // the comparison.
    for (size_t i = 0; i < echo.out.size(); ++i)
        echo.out[i] = uint8_t(i * 31 + (i >> 12));
    g_echo = &echo;
    uint16_t size = 4096;
    ASSERT_EQ(MLCOpenChannel(0, kEcho, MlcStream, &size, &echo.handle, owner_window, kNotice, 0, nullptr, nullptr), 1);
    // Without a first read there would be no data notice, and the echoed bytes would never be
    // collected.
    MLCRead(echo.handle, nullptr, 0, 0, 0);
    echo.write_more();
    const uint32_t deadline = qvr::kernel::get_tick_count() + 60000;
    // The signed difference keeps the deadline right when the tick count wraps: tick 0xFFFFFFF0
    // against deadline 0x10 gives -32, which is still in time.
    while (echo.in.size() < echo.out.size() && int32_t(qvr::kernel::get_tick_count() - deadline) < 0) {
        MSG msg;
        if (PeekMessage(&msg, 0, 0, 0, PM_REMOVE))
            DispatchMessage(&msg);
        else
            WaitMessageTimeout(100);
    }
    // Cleared before the assertion, which returns from the test when it fails and would leave the
    // pointer aimed at a dead local.
    g_echo = nullptr;
    ASSERT_EQ(echo.in.size(), echo.out.size());
    EXPECT_TRUE(echo.in == echo.out);
    MLCCloseChannel(echo.handle);
    MLCCleanup();
    MLCSetup(host);
}

TEST_F(NoticeTest, TheHostsIdlePollsGiveBackTheChannelsOfADeadProcess) {
    const MlcChannelHandle dead = open_owned(0, 0);
    auto gone = qvr::testing::HelperProcess::start({"exit 0"});
    ASSERT_EQ(gone.wait_exit(), 0u);
    manager().owners().pid[0][manager().slot_of(dead, nullptr)] = gone.pid();
    host_messages();
    // Runs ping_interval + 2 polls as the host, so an interval of 10 would give 12. That is enough
    // to reach the idle check that finds the dead owner, with no new open to trigger it.
    for (int i = 0; i <= manager().settings().ping_interval + 1; ++i)
        MLCPollChannels(1);
    EXPECT_FALSE(printer.port_open());
    EXPECT_EQ(manager().global().channels_open, 0);
    bool closed = false;
    // Closing the abandoned channel leaves none open, so the port is closed and WM_CLOSE is posted
    // to the host window. The queue was emptied before the polls, so the message must come from
    // them.
    for (const MSG& m : host_messages())
        closed = closed || m.message == WM_CLOSE;
    EXPECT_TRUE(closed) << "the host is told to close with the last channel";
}
