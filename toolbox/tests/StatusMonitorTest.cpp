// The status monitor with a recording controller, application and printer
// in place of the toolbox's windows and the printer connection. The test is
// the clock: it delivers the hidden window's timer ticks itself.

#include "toolbox/StatusMonitor.h"
#include "toolbox/tests/RecordingController.h"

#include "platform/user/User.h"
#include "platform/user/tests/Watchdog.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

namespace {

// Counts whole lines. An alert's line in calls carries its button states, so a bare alert name has
// to be counted in alerts() instead.
long count_of(const Log& log, const std::string& entry) { return std::count(log.begin(), log.end(), entry); }

// Starts as a connected printer with no page and nothing to report. It never calls the monitor
// back: a test changes the fields and then delivers the matching report itself, so the two must be
// kept in step by hand.
class FakePrinter : public CMonitorPrinter {
public:
    // A reading that is not in the map answers 0, so a test sets just the ones it needs and clears
    // the map to end them.
    std::map<PrinterReading, int> readings;
    int link = 1;
    bool page = false;
    int end_politely = 1;
    Log log;

    int Connect(int port, CStatusInterface*) override {
        log.push_back("connect " + std::to_string(port));
        // Both 0 and -39 make the connect fail; the monitor tells them apart through link_status.
        return link > 0 ? 1 : 0;
    }
    void Disconnect() override { log.push_back("disconnect"); }
    int EndPolitely() override { return end_politely; }
    int DoAction(int action) override {
        log.push_back("action " + std::to_string(action));
        return 1;
    }
    int Read(PrinterReading reading) override {
        auto it = readings.find(reading);
        return it == readings.end() ? 0 : it->second;
    }
    int32_t SetAlignment(int kind, int32_t value) override {
        log.push_back("align " + std::to_string(kind) + " " + std::to_string(value));
        return 1;
    }
    int32_t SetCartridgeState(int answer) override {
        // Turns the argument into the value that is logged: 1 gives "object3 2", 2 gives "object3
        // 1", and 0 and 3 stand for themselves. The argument must be 0 to 3, as it indexes the
        // table directly.
        static constexpr int kObject3[] = {0, 2, 1, 3};
        log.push_back("object3 " + std::to_string(kObject3[answer]));
        return 1;
    }
    void HoldAcknowledgement() override { log.push_back("hold"); }
    void Acknowledge() override { log.push_back("ack"); }
    int link_status() const override { return link; }
    bool page_active() const override { return page; }
};

// The monitor is declared last because members are built in order and destroyed in reverse: the
// printer exists before the monitor is given it, and the controller and application outlive it.
class StatusMonitorTest : public qvr::user::testing::UserTest {
protected:
    FakePrinter printer;
    RecordingController controller;
    RecordingApp app;
    CStatusMonitor monitor{printer};

    // Port 0 throughout. Set readings, link and first_run before this call, since the monitor
    // looks at them when it connects.
    int start(int delay = 0) { return monitor.Start(0, "VH Photo", &controller, &app, delay); }
    uint32_t head() const {
        // Condition 0 is a real one, so the value starts at 99: if GetTop writes nothing, the
        // result cannot be mistaken for it.
        uint32_t condition = 99;
        int32_t value = 0;
        (void)monitor.conditions().GetTop(condition, value);
        return condition;
    }
    // One tick counts as one second of the retry schedule; no real time passes.
    void tick_retry(int seconds) {
        for (int i = 0; i < seconds; ++i)
            monitor.OnTimer(CStatusMonitor::kRetryTimer);
    }
    // Empties what was recorded but leaves the printer's readings and the monitor's conditions
    // alone, so that the next comparison sees only later calls.
    void clear_logs() {
        printer.log.clear();
        controller.calls.clear();
        app.calls.clear();
    }
};

TEST_F(StatusMonitorTest, StartCaptionsThePrinterAndItsPortAndConnects) {
    EXPECT_EQ(start(), 1);
    // An ASSERT, because the next two checks index the log and must not run on a shorter one.
    ASSERT_GE(controller.calls.size(), 2u);
    EXPECT_EQ(controller.calls[0], "SetCaption 0 VH Photo");
    // The port number counts from 0 and the caption from 1, so port 0 reads LPT1.
    EXPECT_EQ(controller.calls[1], "SetCaption 1 LPT1");
    EXPECT_EQ(count_of(printer.log, "connect 0"), 1);
    EXPECT_FALSE(monitor.HasConditions());
    EXPECT_EQ(monitor.retry_tries(), 0);
}

// The two failures differ in alert and in pace, but their schedules span nearly the same time: 50
// tries of 6 seconds are 300 seconds, 37 of 8 are 296.
TEST_F(StatusMonitorTest, AnUnreachablePrinterGivesOneAlertAndATryEveryPeriod) {
    struct Case {
        int link;
        const char* alert;
        int period;
        int tries;
    };
    for (const Case& c : {Case{0, "ShowPrinterNotFound", 6, 50}, Case{-39, "ShowWrongPrinter", 8, 37}}) {
        SCOPED_TRACE(c.alert);
        // Each case has its own printer, controller and monitor, so the first case's schedule and
        // alert cannot leak into the second.
        FakePrinter unreachable;
        unreachable.link = c.link;
        RecordingController shown;
        CStatusMonitor m(unreachable);
        EXPECT_EQ(m.Start(0, "VH Photo", &shown, &app, 0), 0);
        EXPECT_EQ(m.retry_period(), c.period);
        EXPECT_EQ(m.retry_tries(), c.tries);
        // Three full periods: 18 ticks at 6 seconds, 24 at 8. With the connect made by Start that
        // gives four attempts.
        for (int attempt = 0; attempt < 3; ++attempt)
            for (int second = 0; second < c.period; ++second)
                m.OnTimer(CStatusMonitor::kRetryTimer);
        EXPECT_EQ(count_of(unreachable.log, "connect 0"), 4);  // the start and one a period
        // The whole list is compared, so a retry that showed the alert again would fail here.
        EXPECT_EQ(shown.alerts(), Log{c.alert});
        EXPECT_EQ(m.retry_period(), c.period);
        // Plugged in: Try Again connects at once and the schedule ends.
        unreachable.link = 1;
        m.Resolve();
        EXPECT_FALSE(m.HasConditions());
        // A period of 0 means that no retry is scheduled.
        EXPECT_EQ(m.retry_period(), 0);
    }
}

// What is checked is the renewal: after six ticks the second attempt has failed too, and both the
// tries and the countdown stand at their full values again.
TEST_F(StatusMonitorTest, TheShortScheduleSpentGivesWayToTheLongOne) {
    printer.link = 0;
    (void)start();
    // Each failed attempt renews the short schedule, as the printer stays away.
    tick_retry(6);
    EXPECT_EQ(monitor.retry_tries(), 50);
    EXPECT_EQ(monitor.retry_countdown(), 6);
}

// Each case leaves the monitor in one busy state, and that alone must make Stop return 0. "Job
// between pages" has no page in progress, but OnJobEnded has not come, so the job still counts.
TEST_F(StatusMonitorTest, StopIsRefusedWhileAnythingIsUnderWay) {
    struct Case {
        const char* what;
        void (*set_up)(CStatusMonitor&);
    };
    const Case cases[] = {
        {"page", [](CStatusMonitor& m) { (void)m.OnPageStarted(1, 1, 1000, 800, 0, 0); }},
        {"job between pages",
         [](CStatusMonitor& m) {
             (void)m.OnPageStarted(1, 1, 1000, 800, 0, 0);
             (void)m.OnPageEnded(1, 0);
         }},
        {"generating", [](CStatusMonitor& m) { (void)m.OnGenerating(1, 1000, 800); }},
        {"procedure", [](CStatusMonitor& m) { m.SetProcedure(MaintenanceClean); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh monitor for each case; a state left over from the one before would refuse Stop
        // by itself and hide a failure.
        FakePrinter p;
        RecordingController shown;
        CStatusMonitor m(p);
        ASSERT_EQ(m.Start(0, "VH Photo", &shown, &app, 0), 1);
        c.set_up(m);
        EXPECT_EQ(m.Stop(), 0);
    }
    // Drying, as the printer reports it at a connect.
    printer.readings[ReadDrying] = 1;
    // Both readings are in place before the connect, which is where the monitor learns of the
    // drying.
    printer.readings[ReadDryingSeconds] = 30;
    ASSERT_EQ(start(), 1);
    EXPECT_EQ(monitor.Stop(), 0);
    // Cleared before the end is reported, so that the printer's readings agree with the report.
    printer.readings.clear();
    (void)monitor.OnDrying(0);
    EXPECT_EQ(monitor.Stop(), 1);
}

TEST_F(StatusMonitorTest, StopIsRefusedWhenThePrinterConnectionWillNotEnd) {
    ASSERT_EQ(start(), 1);
    // Nothing is under way in the monitor, so the refusal can come only from the printer. It must
    // also leave the monitor fit to be stopped later, which the second Stop shows.
    printer.end_politely = 0;
    EXPECT_EQ(monitor.Stop(), 0);
    printer.end_politely = 1;
    EXPECT_EQ(monitor.Stop(), 1);
}

// With the delay the condition is queued at once, as the head of 20 shows, while its alert waits
// for the timer. The test delivers that tick itself, so the length of the wait is not measured
// here.
TEST_F(StatusMonitorTest, NotRespondingWaitsFortyFiveSecondsAfterAStartWithTheDelay) {
    printer.readings[ReadNotResponding] = 1;
    ASSERT_EQ(start(1), 1);
    EXPECT_EQ(head(), 20u);
    EXPECT_EQ(count_of(controller.alerts(), "ShowNotResponding"), 0);
    EXPECT_TRUE(monitor.not_responding_delay());
    monitor.OnTimer(CStatusMonitor::kNotRespondingTimer);
    EXPECT_EQ(controller.alerts(), Log{"ShowNotResponding"});
    EXPECT_FALSE(monitor.not_responding_delay());
}

// A page in progress holds the alert back even when the delay has run out. The later report of 2
// shows that a value other than 1 also raises the condition.
TEST_F(StatusMonitorTest, NotRespondingDuringAPageShowsNothingEvenAfterTheDelay) {
    printer.readings[ReadNotResponding] = 1;
    printer.page = true;
    ASSERT_EQ(start(1), 1);
    monitor.OnTimer(CStatusMonitor::kNotRespondingTimer);
    EXPECT_EQ(count_of(controller.alerts(), "ShowNotResponding"), 0);
    // Without the delay and with no page, at once.
    printer.page = false;
    (void)monitor.OnNotResponding(0);
    (void)monitor.OnNotResponding(2);
    // Exactly one alert over the whole test, which also covers the start and the timer tick above.
    EXPECT_EQ(controller.alerts(), Log{"ShowNotResponding"});
}

// Both conditions are found at the connect and the jam takes the front. The door stays queued
// behind it and is shown as soon as the jam is cleared.
TEST_F(StatusMonitorTest, AJamAndAnOpenDoorShowTheJamAndThenTheDoor) {
    printer.readings[ReadPaperJam] = 1;
    printer.readings[ReadDoorOpen] = 1;
    ASSERT_EQ(start(), 1);
    // Guards back(), which must not be called on an empty log.
    ASSERT_FALSE(controller.alerts().empty());
    EXPECT_EQ(controller.alerts().back(), "ShowPaperJam");
    EXPECT_EQ(head(), 2u);
    controller.calls.clear();
    (void)monitor.OnPaperJam(0);
    EXPECT_EQ(controller.alerts(), Log{"ShowDoorOpen"});
    (void)monitor.OnDoorOpen(0);
    // With the last condition gone, the alert is taken down rather than replaced.
    EXPECT_EQ(controller.calls.back(), "ClearAlert");
}

// The monitor remembers the last mismatch. When 8192 goes away and comes back, it sends "action 1"
// in place of a second alert; a door opened in between makes it forget, and the alert returns.
TEST_F(StatusMonitorTest, TheSameWrongPaperReportedAgainIsAnsweredWithContinue) {
    ASSERT_EQ(start(), 1);
    clear_logs();
    (void)monitor.OnWrongPaperSize(8192);
    EXPECT_EQ(controller.alerts(), Log{"ShowWrongPaperSize"});
    (void)monitor.OnWrongPaperSize(0);
    (void)monitor.OnWrongPaperSize(8192);
    EXPECT_EQ(controller.alerts(), Log{"ShowWrongPaperSize"});
    EXPECT_EQ(count_of(printer.log, "action 1"), 1);
    // Another condition in between: the next mismatch is shown again.
    (void)monitor.OnWrongPaperSize(0);
    (void)monitor.OnDoorOpen(1);
    (void)monitor.OnDoorOpen(0);
    (void)monitor.OnWrongPaperSize(8192);
    EXPECT_EQ(count_of(controller.alerts(), "ShowWrongPaperSize"), 2);
    // Still one: the mismatch after the door was shown to the user and not answered on their
    // behalf.
    EXPECT_EQ(count_of(printer.log, "action 1"), 1);
}

// 18 is the skew and 19 the cartridge change. Equal priority means order of arrival, so a skew
// that is cleared and reported again goes behind the change that was waiting.
TEST_F(StatusMonitorTest, SkewAndCartridgeChangeShareAPriorityAndTheFirstStaysInFront) {
    ASSERT_EQ(start(), 1);
    (void)monitor.OnPaperSkewed(1);
    (void)monitor.OnCartridgeChanged(3);
    EXPECT_EQ(head(), 18u);
    (void)monitor.OnPaperSkewed(0);
    EXPECT_EQ(head(), 19u);
    (void)monitor.OnPaperSkewed(1);
    EXPECT_EQ(head(), 19u);
    // The skew's second report must not draw over the alert in front, so the last call is still
    // the cartridge alert.
    EXPECT_EQ(controller.calls.back(), "ShowCartridgeChanged 2");
}

// Each expected line is the alert's name with the right button's label and state and the middle
// button's state. For an empty tray the middle state is 0 with a page and 1 without; for the jam
// and the door it is 2 even though a page is active.
TEST_F(StatusMonitorTest, TheMiddleButtonFollowsThePageAndIsHiddenWhereItHasNoUse) {
    ASSERT_EQ(start(), 1);
    struct Case {
        bool page;
        // A pointer to member, so that a row can name the report it sends.
        int (CStatusMonitor::*report)(int);
        const char* expected;
    };
    const Case cases[] = {
        {false, &CStatusMonitor::OnNoPaperInTray, "ShowNoPaperInTray right 25/0 middle 1"},
        {true, &CStatusMonitor::OnNoPaperInTray, "ShowNoPaperInTray right 25/0 middle 0"},
        {true, &CStatusMonitor::OnPaperJam, "ShowPaperJam right 26/0 middle 2"},
        {true, &CStatusMonitor::OnDoorOpen, "ShowDoorOpen right 28/2 middle 2"},
        {false, &CStatusMonitor::OnNoPaperManual, "ShowNoPaperManual right 27/0 middle 1"},
    };
    for (const Case& c : cases) {
        // Set before the report, because the button states are worked out while the alert is being
        // shown.
        printer.page = c.page;
        controller.calls.clear();
        (void)(monitor.*c.report)(1);
        ASSERT_FALSE(controller.calls.empty());
        EXPECT_EQ(controller.calls.back(), c.expected);
        (void)(monitor.*c.report)(0);
    }
}

// Answer 1 is logged as "object3 2", answer 0 as "object3 3". Answers 1 to 3 also reset the
// alignment and set the balance image, 0 does neither, and 4 writes nothing at all. Each of them
// removes the condition.
TEST_F(StatusMonitorTest, CartridgeAnswersWriteThreeMinusTheAnswer) {
    struct Case {
        int answer;
        Log printer;
        Log app;
    };
    const Case cases[] = {
        {0, {"object3 3"}, {}},
        {1, {"object3 2", "align 1 0"}, {"balance 21"}},
        {2, {"object3 1", "align 1 0"}, {"balance 21"}},
        {3, {"object3 0", "align 1 0"}, {"balance 21"}},
        {4, {}, {}},
    };
    ASSERT_EQ(start(), 1);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answer);
        (void)monitor.OnCartridgeChanged(3);
        // After the report and before the answer, so that only the answer's effects are compared.
        clear_logs();
        monitor.OnCartridgeAnswer(c.answer);
        EXPECT_EQ(printer.log, c.printer);
        EXPECT_EQ(app.calls, c.app);
        EXPECT_FALSE(monitor.HasConditions());
        EXPECT_EQ(monitor.pending_cartridge_answer(), 0);
    }
}

// During a page the cartridge state and the balance image are written at once, but the alignment
// waits. The pending value is the one written, 3 - 1 = 2 for answer 1, and the page's end writes
// it again together with the alignment.
TEST_F(StatusMonitorTest, ACartridgeAnswerDuringAPageIsAppliedAgainAtItsEnd) {
    ASSERT_EQ(start(), 1);
    (void)monitor.OnPageStarted(1, 1, 1000, 800, 0, 0);
    (void)monitor.OnCartridgeChanged(1);
    clear_logs();
    monitor.OnCartridgeAnswer(1);
    EXPECT_EQ(printer.log, Log{"object3 2"});
    EXPECT_EQ(app.calls, Log{"balance 21"});
    EXPECT_EQ(monitor.pending_cartridge_answer(), 2);
    clear_logs();
    (void)monitor.OnPageEnded(1, 0);
    // The order matters: the page is held before the writes. No "ack" appears although the printer
    // is not busy, because the release does not come within OnPageEnded.
    EXPECT_EQ(printer.log, (Log{"hold", "object3 2", "align 1 0"}));
    EXPECT_EQ(monitor.pending_cartridge_answer(), 0);
}

// On a first run the change found at the connect is written as "object3 3", as answer 0 would be,
// but here the alignment is reset as well.
TEST_F(StatusMonitorTest, OnAFirstRunACartridgeChangeIsAnsweredWithoutADialog) {
    app.first_run = true;
    printer.readings[ReadChangedCartridges] = 3;
    ASSERT_EQ(start(), 1);
    EXPECT_EQ(count_of(printer.log, "object3 3"), 1);
    EXPECT_EQ(count_of(printer.log, "align 1 0"), 1);
    EXPECT_EQ(controller.alerts(), Log{});
    EXPECT_FALSE(monitor.HasConditions());
}

// The condition in front decides both the help topic and the action. Comparing whole logs also
// shows that ShowMe sends nothing to the printer and that Resolve asks nothing of the controller.
TEST_F(StatusMonitorTest, ShowMeAndResolveFollowTheHead) {
    ASSERT_EQ(start(), 1);
    struct Case {
        int (CStatusMonitor::*report)(int);
        const char* topic;
        const char* action;  // null: none
    };
    const Case cases[] = {
        {&CStatusMonitor::OnPaperJam, "h404", "action 0"},
        {&CStatusMonitor::OnExitJam, "h419", "action 1"},
        {&CStatusMonitor::OnPaperSkewed, "h405", "action 1"},
        {&CStatusMonitor::OnCartridgeMissing, "h411", nullptr},
        {&CStatusMonitor::OnNotResponding, "h421", "action 0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.topic);
        (void)(monitor.*c.report)(1);
        clear_logs();
        monitor.ShowMe();
        monitor.Resolve();
        EXPECT_EQ(controller.calls, Log{std::string("LaunchHelp ") + c.topic});
        // The null is tested first because a string must not be built from a null pointer. A
        // missing cartridge has no action, so its log must stay empty.
        EXPECT_EQ(printer.log, c.action ? Log{c.action} : Log{});
        (void)(monitor.*c.report)(0);
    }
}

// Neither the lost link nor the new connect ends a procedure. It keeps refusing Stop until
// SetProcedure(MaintenanceNone) is called.
TEST_F(StatusMonitorTest, ALinkLostDuringAProcedureKeepsTheProcedureKnown) {
    ASSERT_EQ(start(), 1);
    monitor.SetProcedure(MaintenanceAlign);
    (void)monitor.OnLinkChanged(1);
    EXPECT_EQ(monitor.procedure(), MaintenanceAlign);
    EXPECT_EQ(monitor.Connect(0, 0), 1);
    EXPECT_EQ(monitor.procedure(), MaintenanceAlign);
    EXPECT_EQ(monitor.Stop(), 0);
    monitor.SetProcedure(MaintenanceNone);
    EXPECT_EQ(monitor.Stop(), 1);
}

TEST_F(StatusMonitorTest, ALinkLostWhileDryingAsksTheQuitPolicy) {
    printer.readings[ReadDrying] = 1;
    printer.readings[ReadDryingSeconds] = 20;
    ASSERT_EQ(start(), 1);
    app.quit = 0;
    // Set before the report, so that the monitor finds the printer gone: condition 0 comes to the
    // front and the six-second schedule starts.
    printer.link = 0;
    (void)monitor.OnLinkChanged(1);
    EXPECT_EQ(app.calls, Log{"quit 4"});
    EXPECT_EQ(head(), 0u);
    EXPECT_EQ(monitor.retry_period(), 6);
}

// An open door is answered by showing its alert again, a running page by a message. In both cases
// the result is 0 and the caller must not begin.
TEST_F(StatusMonitorTest, CanStartMaintenanceShowsWhatStandsInTheWay) {
    ASSERT_EQ(start(), 1);
    EXPECT_EQ(monitor.CanStartMaintenance(), 1);
    (void)monitor.OnDoorOpen(1);
    // The door's first alert is dropped here, so the one found below was caused by
    // CanStartMaintenance.
    controller.calls.clear();
    EXPECT_EQ(monitor.CanStartMaintenance(), 0);
    EXPECT_EQ(controller.alerts(), Log{"ShowDoorOpen"});
    (void)monitor.OnDoorOpen(0);
    (void)monitor.OnPageStarted(1, 1, 1000, 800, 0, 0);
    controller.calls.clear();
    EXPECT_EQ(monitor.CanStartMaintenance(), 0);
    EXPECT_EQ(controller.calls, Log{"ShowMessage 0"});
}

// The print job.

TEST_F(StatusMonitorTest, APageEndIsHeldUntilThePrinterIsNoLongerBusy) {
    ASSERT_EQ(start(), 1);
    (void)monitor.OnPageStarted(1, 1, 1000, 800, 0, 0);
    // Busy before the page ends, so that the monitor has a reason to keep polling instead of
    // releasing the page at the first tick.
    printer.readings[ReadBusyState] = 1;
    clear_logs();
    (void)monitor.OnPageEnded(1, 0);
    EXPECT_EQ(printer.log, Log{"hold"});
    EXPECT_EQ(monitor.poll_ticks(), CStatusMonitor::kBusyPolls);
    // Five polls are far fewer than kBusyPolls, so the release that follows is due to the reading
    // and not to the polls running out.
    for (int poll = 0; poll < 5; ++poll)
        monitor.OnTimer(CStatusMonitor::kBusyPollTimer);
    EXPECT_EQ(count_of(printer.log, "ack"), 0);
    printer.readings[ReadBusyState] = 0;
    monitor.OnTimer(CStatusMonitor::kBusyPollTimer);
    EXPECT_EQ(count_of(printer.log, "ack"), 1);
}

TEST_F(StatusMonitorTest, APrinterBusyForeverReleasesThePageAfterFortyPolls) {
    ASSERT_EQ(start(), 1);
    (void)monitor.OnPageStarted(1, 1, 1000, 800, 0, 0);
    printer.readings[ReadBusyState] = 1;
    (void)monitor.OnPageEnded(1, 0);
    // One poll short of the limit, then one more: the release must come on the last poll exactly,
    // neither earlier nor later.
    for (int poll = 0; poll < CStatusMonitor::kBusyPolls - 1; ++poll)
        monitor.OnTimer(CStatusMonitor::kBusyPollTimer);
    EXPECT_EQ(count_of(printer.log, "ack"), 0);
    monitor.OnTimer(CStatusMonitor::kBusyPollTimer);
    EXPECT_EQ(count_of(printer.log, "ack"), 1);
}

// Page 2 arrives while page 1 dries, so its start is held and shown only when the drying ends.
TEST_F(StatusMonitorTest, APageStartedDuringADryingIsShownWhenTheDryingEndsAndCountedOnce) {
    // The sheet is hidden at the first page and visible but minimised from then on. The monitor
    // goes by the first state and leaves the sheet alone.
    controller.visible = false;
    ASSERT_EQ(start(), 1);
    (void)monitor.OnPageStarted(1, 1, 1000, 800, 0, 0);
    (void)monitor.OnPageEnded(1, 0);
    printer.readings[ReadDryingSeconds] = 12;
    controller.visible = true;
    controller.minimized = true;
    clear_logs();
    (void)monitor.OnDrying(1);
    EXPECT_EQ(count_of(controller.calls, "BeginDrying 12"), 1);
    // The start of the drying lets go of page 1, which was held at its end. The single hold
    // counted below therefore belongs to page 2.
    EXPECT_EQ(count_of(printer.log, "ack"), 1);
    (void)monitor.OnPageStarted(2, 1, 1000, 800, 0, 0);
    EXPECT_EQ(count_of(printer.log, "hold"), 1);
    EXPECT_EQ(count_of(controller.calls, "BeginPrinting page 2 kind 0"), 0);
    // The sheet was hidden at the first page, so the monitor no longer moves it.
    EXPECT_EQ(count_of(controller.calls, "ShowSheet 1"), 0);
    (void)monitor.OnDrying(0);
    EXPECT_EQ(count_of(controller.calls, "EndDrying"), 1);
    EXPECT_EQ(count_of(controller.calls, "BeginPrinting page 2 kind 0"), 1);
    // Page 2 went through the monitor twice, at its start and when it was shown; it must be
    // counted once.
    EXPECT_EQ(monitor.estimator().m_nPageCount, 2);
}

// The counterpart of the hidden sheet: here it was visible at the first page, so the monitor may
// move it. "ShowSheet 1" restores it for the held page and "ShowSheet 7" minimises it again.
TEST_F(StatusMonitorTest, AMinimisedSheetIsRestoredForAHeldPageAndStartNextPageMinimisesIt) {
    controller.visible = true;
    controller.minimized = true;
    ASSERT_EQ(start(), 1);
    (void)monitor.OnPageStarted(1, 1, 1000, 800, 0, 0);
    (void)monitor.OnPageEnded(1, 0);
    printer.readings[ReadDryingSeconds] = 12;
    (void)monitor.OnDrying(1);
    controller.calls.clear();
    (void)monitor.OnPageStarted(2, 1, 1000, 800, 0, 0);
    EXPECT_EQ(count_of(controller.calls, "ShowSheet 1"), 1);
    clear_logs();
    // Tells the printer to go on, and puts the sheet back as the monitor found it.
    monitor.StartNextPage();
    EXPECT_EQ(printer.log, Log{"action 1"});
    EXPECT_EQ(controller.calls, Log{"ShowSheet 7"});
}

TEST_F(StatusMonitorTest, ADryingEndWithoutADryingStartReplaysNothing) {
    ASSERT_EQ(start(), 1);
    (void)monitor.OnPageStarted(1, 1, 1000, 800, 0, 0);
    (void)monitor.OnProgress(300, 5000);
    controller.calls.clear();
    (void)monitor.OnDrying(0);
    EXPECT_EQ(count_of(controller.calls, "BeginPrinting page 1 kind 0"), 0);
    // Showing the page's start again would begin its progress afresh; the last row is still 300,
    // so the estimate was left alone.
    EXPECT_EQ(monitor.estimator().m_nLastRow, 300);
}

// OnDrying(0) never comes. The timer takes its place: it ends the drying, acknowledges the held
// page and shows it, so a lost report cannot block the job.
TEST_F(StatusMonitorTest, APageHeldForADryingWhoseEndIsLostIsLetGo) {
    ASSERT_EQ(start(), 1);
    (void)monitor.OnPageStarted(1, 1, 1000, 800, 0, 0);
    (void)monitor.OnPageEnded(1, 0);
    printer.readings[ReadDryingSeconds] = 12;
    (void)monitor.OnDrying(1);
    (void)monitor.OnPageStarted(2, 1, 1000, 800, 0, 0);
    clear_logs();
    monitor.OnTimer(CStatusMonitor::kHeldStartTimer);
    EXPECT_FALSE(monitor.drying());
    EXPECT_EQ(count_of(printer.log, "ack"), 1);
    EXPECT_EQ(count_of(controller.calls, "BeginPrinting page 2 kind 0"), 1);
}

// The second call must send nothing more. A page being printed is cancelled with action 3, one
// being generated with action 5.
TEST_F(StatusMonitorTest, CancelJobSendsOneCancelOfTheRightKind) {
    ASSERT_EQ(start(), 1);
    printer.page = true;
    monitor.CancelJob();
    monitor.CancelJob();
    // The log was not cleared, so the connect made by Start comes first.
    EXPECT_EQ(printer.log, (Log{"connect 0", "action 3"}));

    FakePrinter generating;
    CStatusMonitor m(generating);
    ASSERT_EQ(m.Start(0, "VH Photo", &controller, &app, 0), 1);
    (void)m.OnGenerating(1, 1000, 800);
    // Both states hold at once, and generating must win: the page alone would have sent action 3.
    generating.page = true;
    m.CancelJob();
    EXPECT_EQ(count_of(generating.log, "action 5"), 1);
    EXPECT_EQ(count_of(generating.log, "action 3"), 0);
}

TEST_F(StatusMonitorTest, CancelJobWithTheDoorOpenIsRefused) {
    ASSERT_EQ(start(), 1);
    printer.page = true;
    (void)monitor.OnDoorOpen(1);
    clear_logs();
    monitor.CancelJob();
    EXPECT_EQ(controller.calls, Log{"ShowMessage 5"});
    // The refusal must not reach the printer in any form.
    EXPECT_EQ(printer.log, Log{});
}

// An empty tray keeps the box away, while an exit jam does not, so it depends on which condition
// is queued and not on whether there is one.
TEST_F(StatusMonitorTest, ACancelledJobShowsTheBoxUnlessAPaperAlertStands) {
    struct Case {
        int (CStatusMonitor::*report)(int);
        long boxes;
    };
    for (const Case& c : {Case{nullptr, 1}, Case{&CStatusMonitor::OnNoPaperInTray, 0},
                          Case{&CStatusMonitor::OnExitJam, 1}}) {
        FakePrinter p;
        RecordingController shown;
        CStatusMonitor m(p);
        ASSERT_EQ(m.Start(0, "VH Photo", &shown, &app, 0), 1);
        (void)m.OnPageStarted(1, 1, 1000, 800, 0, 0);
        if (c.report)
            (void)(m.*c.report)(1);
        // Drops the alert shown at the report, so what follows belongs to the end of the job.
        shown.calls.clear();
        (void)m.OnJobEnded(1, 0);
        EXPECT_EQ(count_of(shown.calls, "ShowCanceledBox 5"), c.boxes);
        if (c.report) {
            // This alert was shown anew when the job ended. The box does not add to the count,
            // since alerts() leaves it out.
            EXPECT_EQ(shown.alerts().size(), 1u);
        }
    }
}

TEST_F(StatusMonitorTest, AJobThatEndsWithNothingElseGoingOnAsksTheQuitPolicy) {
    ASSERT_EQ(start(), 1);
    (void)monitor.OnPageStarted(1, 1, 1000, 800, 0, 0);
    (void)monitor.OnPageEnded(1, 0);
    // Cleared after the page's end, so the single "quit 1" is known to come from the job's end.
    app.calls.clear();
    (void)monitor.OnJobEnded(0, 0);
    EXPECT_EQ(app.calls, Log{"quit 1"});
    EXPECT_TRUE(monitor.IsIdle());
}

// With a length of 0 each row lies beyond the page's end. The estimate must still stay at zero or
// above and never rise from one report to the next.
TEST_F(StatusMonitorTest, TheTimeRemainingIsNeverNegativeForAPageOfNoLength) {
    ASSERT_EQ(start(), 1);
    (void)monitor.OnPageStarted(1, 1, 0, 800, 0, 0);
    // Taken before the first progress report, so that the first one is held to the bound too.
    int last = monitor.estimator().m_nSecondsRemaining;
    for (uint32_t row = 10; row <= 100; row += 10) {
        (void)monitor.OnProgress(row, row * 50);
        EXPECT_GE(monitor.estimator().m_nSecondsRemaining, 0);
        EXPECT_LE(monitor.estimator().m_nSecondsRemaining, last);
        last = monitor.estimator().m_nSecondsRemaining;
    }
}

} // namespace
