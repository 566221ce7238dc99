// The back-end receiver against the fake language monitor (FakeMonitor.h),
// whose feeder thread sends records to the receiver's window as QVRMON's does.

#include "toolbox/BackEndReceiver.h"
#include "toolbox/tests/Pump.h"
#include "toolbox/tests/FakeMonitor.h"

#include "platform/user/MessageBoxScript.h"
#include "platform/user/User.h"
#include "platform/user/tests/Watchdog.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <vector>

namespace {

constexpr const char* kFakeMonitor = "QVRFAKEMON.DLL";

FakeMonitorCalls calls() {
    FakeMonitorCalls c{};
    FakeMonitorGetCalls(&c);
    return c;
}

BackEndPageEndRecord page_end(uint32_t page) {
    BackEndPageEndRecord r{};
    r.header.kind = RecordKindPageEnd;
    r.page = page;
    return r;
}

void queue_page_end(uint32_t page) {
    const BackEndPageEndRecord r = page_end(page);
    FakeMonitorQueue(&r, sizeof r);
}

using qvr::toolbox::testing::pump_until;

// Whether a quit is asked of this thread.
bool quit_asked() {
    MSG msg;
    while (PeekMessage(&msg, 0, 0, 0, PM_REMOVE))
        if (msg.message == WM_QUIT)
            return true;
    return false;
}

// A sink that keeps the pages of the records it gets, and holds the
// acknowledgement of those the test names.
class RecordingSink : public CBackEndSink {
public:
    CBackEndReceiver* receiver = nullptr;
    std::vector<uint32_t> hold_pages;
    std::vector<uint32_t> pages;

    void OnBackEndRecord(uint32_t length, const BackEndRecord* record) override {
        ASSERT_EQ(length, sizeof(BackEndPageEndRecord));
        const uint32_t page = reinterpret_cast<const BackEndPageEndRecord*>(record)->page;
        pages.push_back(page);
        if (std::find(hold_pages.begin(), hold_pages.end(), page) != hold_pages.end())
            receiver->HoldAcknowledgement();
    }
};

class BackEndReceiverTest : public qvr::user::testing::UserTest {
protected:
    RecordingSink sink;

    // Started for `port` with pages 1 and 2 queued; page 1 has been handed
    // over and held, page 2 waits.
    void start_with_first_of_two_held(CBackEndReceiver& receiver, int port) {
        sink.receiver = &receiver;
        sink.hold_pages = {1};
        ASSERT_EQ(receiver.Start(port, &sink), 1);
        queue_page_end(1);
        queue_page_end(2);
        ASSERT_TRUE(pump_until([] { return FakeMonitorWaitUntilSent(1, 0) == 1; }));
    }
};

TEST_F(BackEndReceiverTest, ALanguageMonitorOfAnotherVersionOrNoneStopsTheToolbox) {
    struct Case {
        const char* library;
        int version;
        int expected;
        const char* box; // empty: no box
    };
    const Case cases[] = {
        {kFakeMonitor, 5, 1, ""},
        {kFakeMonitor, 4, 0, "ERROR:  You have version 4 of language monitor\nwith version 5 of zephlm in Toolbox."},
        {"QVRNOMONITOR.DLL", 5, 0, "ERROR:  You have version 0 of language monitor\nwith version 5 of zephlm"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.library) + " version " + std::to_string(c.version));
        FakeMonitorConfigure(c.version, 1);
        const size_t boxes = qvr::user::MessageBoxScript::log().size();
        const int inits = calls().init;
        CBackEndReceiver receiver(c.library);
        if (*c.box == '\0') {
            EXPECT_EQ(receiver.CheckVersion(), 1);
            EXPECT_EQ(qvr::user::MessageBoxScript::log().size(), boxes);
            EXPECT_FALSE(quit_asked());
            EXPECT_EQ(receiver.Start(0, &sink), 1);
            continue;
        }
        const auto log = qvr::user::MessageBoxScript::log();
        ASSERT_EQ(log.size(), boxes + 1);
        EXPECT_NE(log.back().text.find(c.box), std::string::npos) << log.back().text;
        EXPECT_NE(log.back().text.find("App will terminate."), std::string::npos);
        EXPECT_EQ(log.back().buttons, "OK");
        EXPECT_TRUE(quit_asked());
        // Nothing more of a library of another version is called.
        EXPECT_EQ(receiver.Start(0, &sink), 0);
        EXPECT_EQ(calls().init, inits);
        EXPECT_EQ(receiver.Cancel(0), 0);
        EXPECT_EQ(receiver.AskEnd(), 1);
    }
}

TEST_F(BackEndReceiverTest, RecordsReachTheSinkOneAtATimeAndAreAcknowledged) {
    CBackEndReceiver receiver(kFakeMonitor);
    ASSERT_EQ(receiver.Start(2, &sink), 1);
    // A second start for the same port and sink registers nothing again.
    EXPECT_EQ(receiver.Start(2, &sink), 1);
    EXPECT_EQ(calls().init, 1);
    EXPECT_EQ(receiver.port(), 2);

    ASSERT_EQ(FakeMonitorPostInit(), TRUE);
    ASSERT_TRUE(pump_until([] { return calls().ready == 1; }));
    for (uint32_t page = 1; page <= 3; ++page)
        queue_page_end(page);
    ASSERT_TRUE(pump_until([&] { return sink.pages.size() == 3; }));
    EXPECT_EQ(sink.pages, (std::vector<uint32_t>{1, 2, 3}));
    EXPECT_EQ(calls().processed, 3);
    EXPECT_FALSE(receiver.is_pending());
}

TEST_F(BackEndReceiverTest, AHeldRecordIsAcknowledgedOnceAndHoldsOnlyItself) {
    CBackEndReceiver receiver(kFakeMonitor);
    ASSERT_NO_FATAL_FAILURE(start_with_first_of_two_held(receiver, 0));
    // Held: the feeder waits, the second record stays queued.
    EXPECT_EQ(calls().processed, 0);
    EXPECT_TRUE(receiver.is_pending());
    EXPECT_EQ(FakeMonitorQueued(), 1u);
    EXPECT_EQ(sink.pages, (std::vector<uint32_t>{1}));

    receiver.Acknowledge();
    EXPECT_EQ(calls().processed, 1);
    receiver.Acknowledge();
    EXPECT_EQ(calls().processed, 1);
    // The second record is not held by the first one's hold.
    ASSERT_TRUE(pump_until([&] { return sink.pages.size() == 2; }));
    EXPECT_EQ(calls().processed, 2);

    // A hold asked between records does not hold the next one either.
    receiver.HoldAcknowledgement();
    queue_page_end(3);
    ASSERT_TRUE(pump_until([&] { return sink.pages.size() == 3; }));
    EXPECT_EQ(calls().processed, 3);
    EXPECT_FALSE(receiver.is_pending());
}

TEST_F(BackEndReceiverTest, APoliteEndWaitsForAnEmptyQueue) {
    CBackEndReceiver receiver(kFakeMonitor);
    ASSERT_NO_FATAL_FAILURE(start_with_first_of_two_held(receiver, 1));
    EXPECT_EQ(receiver.AskEnd(), 0);
    EXPECT_TRUE(receiver.has_channel());
    EXPECT_EQ(receiver.port(), 1);

    receiver.Acknowledge();
    ASSERT_TRUE(pump_until([&] { return sink.pages.size() == 2; }));
    EXPECT_NE(receiver.AskEnd(), 0);
    ASSERT_TRUE(pump_until([&] { return !receiver.has_channel(); }));
    EXPECT_EQ(calls().end, 1);
    EXPECT_EQ(receiver.port(), -1);
    // Ended, it starts anew.
    EXPECT_EQ(receiver.Start(1, &sink), 1);
    EXPECT_EQ(calls().init, 2);
}

TEST_F(BackEndReceiverTest, AfterAForcedEndStartFailsUntilTheEndRecord) {
    CBackEndReceiver receiver(kFakeMonitor);
    ASSERT_EQ(receiver.Start(0, &sink), 1);
    receiver.ForceEnd();
    EXPECT_EQ(calls().force_end, 1);
    EXPECT_EQ(receiver.port(), -1);
    EXPECT_EQ(receiver.Start(0, &sink), 0);
    ASSERT_TRUE(pump_until([&] { return !receiver.has_channel(); }));
    EXPECT_FALSE(receiver.is_ending());
    EXPECT_EQ(calls().end, 1);
    EXPECT_EQ(receiver.Start(0, &sink), 1);
    EXPECT_EQ(calls().init, 2);

    // Held for another sink: the held channel is ended first, and the start fails.
    RecordingSink other;
    EXPECT_EQ(receiver.Start(0, &other), 0);
    EXPECT_EQ(calls().force_end, 2);
    ASSERT_TRUE(pump_until([&] { return !receiver.has_channel(); }));
    EXPECT_EQ(receiver.Start(0, &other), 1);
}

TEST_F(BackEndReceiverTest, AForcedEndWhoseEndRecordNeverComesEndsInTime) {
    machine().set_time_scale(100);
    FakeMonitorConfigure(BackEndInterfaceVersion, 0);
    CBackEndReceiver receiver(kFakeMonitor);
    ASSERT_EQ(receiver.Start(0, &sink), 1);
    receiver.ForceEnd();
    EXPECT_EQ(receiver.Start(0, &sink), 0);
    // However fast the messages go, the wait lasts its machine time, then the
    // channel ends without its record and a start registers again.
    ASSERT_TRUE(pump_until([&] { return !receiver.is_ending(); }));
    EXPECT_FALSE(receiver.has_channel());
    EXPECT_EQ(calls().end, 1);
    EXPECT_EQ(receiver.Start(0, &sink), 1);
    EXPECT_EQ(calls().init, 2);
}

TEST_F(BackEndReceiverTest, CancelGoesToTheMonitorOnlyWithAChannelAndFlagZero) {
    CBackEndReceiver receiver(kFakeMonitor);
    EXPECT_EQ(receiver.Cancel(0), 0);
    ASSERT_EQ(receiver.Start(0, &sink), 1);
    EXPECT_EQ(receiver.Cancel(1), 0);
    EXPECT_EQ(calls().cancel, 0);
    EXPECT_EQ(receiver.Cancel(0, 99), 1);
    EXPECT_EQ(calls().cancel, 1);
}

TEST_F(BackEndReceiverTest, EndingWhileTheFeederSendsToThisThreadDoesNotDeadlock) {
    CBackEndReceiver receiver(kFakeMonitor);
    ASSERT_EQ(receiver.Start(0, &sink), 1);
    queue_page_end(7);
    // The feeder is inside its send to this thread, which does not pump.
    ASSERT_EQ(FakeMonitorWaitUntilSending(10000), 1);
    EXPECT_EQ(receiver.OnControl(CBackEndReceiver::ControlEndNow, 0), 1);
    EXPECT_FALSE(receiver.has_channel());
    EXPECT_EQ(sink.pages, (std::vector<uint32_t>{7}));
}

TEST_F(BackEndReceiverTest, RecordsOfImpossibleLengthsAreRefused) {
    CBackEndReceiver receiver(kFakeMonitor);
    ASSERT_EQ(receiver.Start(0, &sink), 1);
    // Refused before the address is looked at.
    const LPARAM address = 0x20000000;
    for (WPARAM length : {WPARAM{0}, WPARAM{sizeof(BackEndRecord) - 1}, WPARAM{sizeof(BackEndRasterRowRecord) + 1}})
        EXPECT_EQ(receiver.OnRecord(length, address), 0) << length;
    EXPECT_EQ(receiver.OnRecord(sizeof(BackEndPageEndRecord), 0), 0);
    EXPECT_TRUE(sink.pages.empty());
    EXPECT_EQ(calls().processed, 0);
}

TEST_F(BackEndReceiverTest, ARecordThatComesAfterTheChannelEndedIsNotRead) {
    CBackEndReceiver receiver(kFakeMonitor);
    ASSERT_EQ(receiver.Start(0, &sink), 1);
    receiver.ForceEnd();
    ASSERT_TRUE(pump_until([&] { return !receiver.has_channel(); }));
    // The channel is gone, and with it the record's memory: an address that
    // names nothing shows the record is never read.
    EXPECT_EQ(receiver.OnRecord(sizeof(BackEndPageEndRecord), 0x10), 0);
    EXPECT_TRUE(sink.pages.empty());
    EXPECT_EQ(calls().processed, 0);
}

} // namespace
