// The status monitor's maintenance procedures with a scripted controller,
// a recording application and a printer whose answers come from a table:
// who may start, which dialogs come in which order, which pages print and
// what is written to the printer and the settings.

#include "toolbox/StatusMonitor.h"
#include "toolbox/tests/RecordingController.h"
#include "toolbox/tests/ScriptedController.h"

#include "platform/kernel/Process.h"
#include "platform/user/tests/Watchdog.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <map>
#include <string>

namespace {

// Counts exact matches only; an entry that merely contains the text does not count.
long count_of(const Log& log, const std::string& entry) { return std::count(log.begin(), log.end(), entry); }

// The printer of the procedures: every page and write logged, the results
// from the table (a page prints, a write is taken, unless it says otherwise).
class MaintenancePrinter : public CMonitorPrinter {
public:
    // Keyed by the page's file name. A name that is not in the table prints with result 1.
    std::map<std::string, int32_t> page_results;
    std::map<int, int32_t> clean_results;  // by level
    // A positive value also lets GetAlignment fill in its output; zero and negative codes are
    // returned with the output untouched.
    int32_t alignment_read = 0;            // 0 the read fails
    // Kept in the stored unit, twelve times the value that SetAlignment receives and GetAlignment
    // hands back.
    int32_t alignment = 0;                 // object 23
    int link = 1;
    int drying_seconds = 20;
    // Runs while a page is being sent, after it is logged and before its result is looked up, so a
    // test can change the monitor's state in the middle of a page.
    std::function<void(const std::string&)> on_page;
    Log log;

    int Connect(int, CStatusInterface*) override { return link > 0 ? 1 : 0; }
    void Disconnect() override {}
    int EndPolitely() override { return 1; }
    int DoAction(int) override { return 1; }
    int Read(PrinterReading reading) override { return reading == ReadDryingSeconds ? drying_seconds : 0; }
    int32_t SetAlignment(int kind, int32_t value) override {
        // A step of -2 is stored as -24, and GetAlignment turns 36 back into 3. A value read and
        // written back therefore ends up unchanged.
        alignment = value * 12;
        log.push_back("object23 " + std::to_string(kind) + " := " + std::to_string(alignment));
        return 1;
    }
    int32_t GetAlignment(int, int32_t* value) override {
        if (alignment_read > 0)
            *value = alignment / 12;
        return alignment_read;
    }
    int32_t SetCartridgeState(int) override { return 1; }
    void HoldAcknowledgement() override {}
    void Acknowledge() override {}
    int link_status() const override { return link; }
    bool page_active() const override { return false; }
    int32_t SendMaintenancePage(const char* name, const char* printer) override {
        // Logged whatever the result, so pages() lists the pages that were attempted, failed ones
        // too.
        log.push_back(std::string("page ") + name + " on " + printer);
        if (on_page)
            on_page(name);
        const auto it = page_results.find(name);
        return it == page_results.end() ? 1 : it->second;
    }
    int32_t SetCleanLevel(int level) override {
        const auto it = clean_results.find(level);
        const int32_t result = it == clean_results.end() ? 1 : it->second;
        // Unlike pages, a refused level leaves no entry: "object33" in the log means the write was
        // taken.
        if (result > 0)
            log.push_back("object33 := " + std::to_string(level == 0 ? 100 : 200));
        return result;
    }
    Log pages() const {
        Log out;
        // Keeps the name between "page " and the next blank: "page qvrst.dat on VH Photo" gives
        // "qvrst.dat". Page names must not contain blanks.
        for (const auto& entry : log)
            if (entry.rfind("page ", 0) == 0)
                out.push_back(entry.substr(5, entry.find(' ', 5) - 5));
        return out;
    }
};

// The application's quit policy 2 stops the monitor and attaches the
// controller again, as the toolbox's does; Reconnect starts it again.
class StoppingApp : public RecordingApp {
public:
    // Both pointers must be set before the monitor asks for policy 2, because QuitPolicy and
    // Reconnect use them without a check.
    CStatusMonitor* monitor = nullptr;
    CControllerSeam* controller = nullptr;
    int QuitPolicy(int type) override {
        calls.push_back("quit " + std::to_string(type));
        // The request is logged before this test, so a refusal still shows in calls. When Stop
        // fails, the controller is not attached again and the caller gets 0.
        if (type != 2 || !monitor->Stop())
            return 0;
        (void)monitor->Attach(controller, this);
        return 1;
    }
    int Reconnect() override {
        calls.push_back("reconnect");
        return monitor->Start(0, "VH Photo", controller, this, 0);
    }
};

// What a scripted dialog returns when it is cancelled or closed with Done; 1 is its confirming
// answer.
constexpr int kCancel = 2;
// A cable test program that is nowhere.
constexpr const char* kMissingProgram = "qvrnowire.exe";

class MaintenanceProceduresTest : public qvr::user::testing::UserTest {
protected:
    // The order of these members matters: the monitor is built last, on a printer that already
    // exists, and destroyed first, while the printer, controller and application it was given are
    // still alive.
    MaintenancePrinter printer;
    ScriptedController controller;
    StoppingApp app;
    CStatusMonitor monitor{printer};

    void SetUp() override {
        UserTest::SetUp();
        app.monitor = &monitor;
        app.controller = &controller;
        ASSERT_EQ(monitor.Start(0, "VH Photo", &controller, &app, 0), 1);
        // Drops whatever Start showed, so that each test sees only the calls of its own procedure.
        controller.calls.clear();
    }
    // Replaces the whole script. The dialogs take the answers in order, each a return value and,
    // where the dialog has one, a choice: {1, 2} confirms with choice 2.
    void answer(std::initializer_list<ScriptedController::Answer> answers) { controller.script = answers; }
};

using Procedure = int (CStatusMonitor::*)();

struct NamedProcedure {
    const char* name;
    Procedure run;
};
// The procedures that share one set of refusals. SetDryTime is not among them, since it may run
// while a page prints or dries, and RunCableTest takes a port and has its own test.
const NamedProcedure kGuarded[] = {
    {"performance page", &CStatusMonitor::PrintPerformancePage},
    {"clean", &CStatusMonitor::CleanCartridges},
    {"align", &CStatusMonitor::AlignCartridges},
    {"colour balance", &CStatusMonitor::ColorBalance},
};

TEST_F(MaintenanceProceduresTest, TheGuardedProceduresAreRefusedWhileThePrinterIsBusyOrAnotherRuns) {
    struct State {
        const char* what;
        std::function<void(CStatusMonitor&, MaintenancePrinter&)> set_up;
        Log messages;
        Log alerts;
        // A refused procedure must leave the owner as it found it: nobody, or the procedure that
        // was already running.
        MaintenanceCode procedure_after;
    };
    // Each kind of refusal has its own sign: message 0 for printing, 4 for generating, 6 for
    // another procedure, the condition's alert for a listed condition, and nothing at all without
    // a link. The two door alerts cover the report in set_up and the refused call together,
    // because the calls are cleared before both.
    const State states[] = {
        {"printing", [](CStatusMonitor& m, MaintenancePrinter&) { (void)m.OnPageStarted(1, 1, 1000, 800, 0, 0); },
         {"ShowMessage 0"}, {}, MaintenanceNone},
        {"generating", [](CStatusMonitor& m, MaintenancePrinter&) { (void)m.OnGenerating(1, 1000, 800); },
         {"ShowMessage 4"}, {}, MaintenanceNone},
        {"a condition listed", [](CStatusMonitor& m, MaintenancePrinter&) { (void)m.OnDoorOpen(1); }, {},
         {"ShowDoorOpen", "ShowDoorOpen"}, MaintenanceNone},
        {"another procedure", [](CStatusMonitor& m, MaintenancePrinter&) { m.SetProcedure(MaintenanceDryTime); },
         {"ShowMessage 6"}, {}, MaintenanceDryTime},
        {"no link", [](CStatusMonitor&, MaintenancePrinter& p) { p.link = 0; }, {}, {}, MaintenanceNone},
    };
    for (const NamedProcedure& procedure : kGuarded)
        for (const State& state : states) {
            SCOPED_TRACE(std::string(procedure.name) + " while " + state.what);
            // New objects for each of the 20 pairs, so that no page, condition or owner carries
            // over from the pair before.
            MaintenancePrinter p;
            ScriptedController shown;
            RecordingApp settings;
            CStatusMonitor m(p);
            ASSERT_EQ(m.Start(0, "VH Photo", &shown, &settings, 0), 1);
            shown.calls.clear();
            // The state is set after Start, which needs a working link; the last state takes the
            // link away only then.
            state.set_up(m, p);
            EXPECT_EQ((m.*procedure.run)(), 0);
            EXPECT_EQ(shown.dialogs(), Log{});
            EXPECT_EQ(shown.messages(), state.messages);
            EXPECT_EQ(shown.alerts(), state.alerts);
            EXPECT_EQ(p.pages(), Log{});
            EXPECT_EQ(m.procedure(), state.procedure_after);
        }
}

TEST_F(MaintenanceProceduresTest, DryingRefusesTheGuardedProceduresButNotTheDryTime) {
    (void)monitor.OnDrying(1);
    // Makes sure that the printer really counts as drying, as the refusals below would otherwise
    // prove nothing.
    ASSERT_TRUE(monitor.drying());
    for (const NamedProcedure& procedure : kGuarded) {
        SCOPED_TRACE(procedure.name);
        controller.calls.clear();
        EXPECT_EQ((monitor.*procedure.run)(), 0);
        EXPECT_EQ(controller.messages(), Log{"ShowMessage 1"});
    }
    // The drying time may change while a page prints or dries.
    (void)monitor.OnPageStarted(1, 1, 1000, 800, 0, 0);
    controller.calls.clear();
    // OK with setting 2. The printer is now both drying and printing, and the change must still go
    // through.
    answer({{1, 2}});
    EXPECT_EQ(monitor.SetDryTime(), 1);
    EXPECT_EQ(app.calls, Log{"dry time 2"});
    EXPECT_EQ(monitor.procedure(), MaintenanceNone);
}

TEST_F(MaintenanceProceduresTest, AProcedureWaitingInItsDialogKeepsEveryOtherOut) {
    struct Other {
        const char* name;
        std::function<int(CStatusMonitor&)> run;
    };
    const Other others[] = {
        {"performance page", [](CStatusMonitor& m) { return m.PrintPerformancePage(); }},
        {"clean", [](CStatusMonitor& m) { return m.CleanCartridges(); }},
        {"align", [](CStatusMonitor& m) { return m.AlignCartridges(); }},
        {"colour balance", [](CStatusMonitor& m) { return m.ColorBalance(); }},
        {"dry time", [](CStatusMonitor& m) { return m.SetDryTime(); }},
        {"cable test", [](CStatusMonitor& m) { return m.RunCableTest(0); }},
    };
    for (const Other& other : others) {
        SCOPED_TRACE(other.name);
        controller.calls.clear();
        // A value that the test never expects back, so the 0 checked below shows that the inner
        // call really ran and was refused.
        int inner = -99;
        MaintenanceCode inside = MaintenanceNone;
        // Starts the second procedure from inside the first one's open dialog. The test on the
        // name keeps other controller calls, such as the refusal's own message, from starting it
        // again.
        controller.during = [&](const std::string& call) {
            if (call != "RunCleanStep 1")
                return;
            inner = other.run(monitor);
            inside = monitor.procedure();
        };
        // The outer clean is cancelled once the inner call has returned, so the next round starts
        // with no owner.
        answer({{kCancel}});
        EXPECT_EQ(monitor.CleanCartridges(), 0);
        EXPECT_EQ(inner, 0);
        // The refused inner call must not clear or take over the owner, or a third procedure could
        // get in while the dialog is still open.
        EXPECT_EQ(inside, MaintenanceClean);
        // Exactly one message, from the inner call. The dry time is refused here too, although a
        // busy printer does not stop it.
        EXPECT_EQ(controller.messages(), Log{"ShowMessage 6"});
        EXPECT_EQ(monitor.procedure(), MaintenanceNone);
    }
}

TEST_F(MaintenanceProceduresTest, ThePerformancePagePrintsOnceConfirmed) {
    struct Case {
        const char* what;
        int confirm;
        // The result of sending the page. A failed page (-5) and a missing connection (-36) both
        // end as -2 with message 2.
        int32_t page;
        const char* name;
        int result;
        Log pages;
        Log messages;
    };
    const Case cases[] = {
        {"printed", 1, 1, "VH Photo", 1, {"qvrst.dat"}, {}},
        {"cancelled", kCancel, 1, "VH Photo", 0, {}, {}},
        {"the page failed", 1, -5, "VH Photo", -2, {"qvrst.dat"}, {"ShowMessage 2"}},
        {"not connected", 1, -36, "VH Photo", -2, {"qvrst.dat"}, {"ShowMessage 2"}},
        {"no printer name", 1, 1, "", -1, {}, {"ShowMessage 2"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MaintenancePrinter p;
        p.page_results["qvrst.dat"] = c.page;
        ScriptedController shown;
        CStatusMonitor m(p);
        ASSERT_EQ(m.Start(0, c.name, &shown, &app, 0), 1);
        shown.script = {{c.confirm}};
        EXPECT_EQ(m.PrintPerformancePage(), c.result);
        // The dialog comes first in every case, even without a printer name: the name is checked
        // only after confirming, and then no page is sent.
        EXPECT_EQ(shown.dialogs(), Log{"RunPerformanceStep"});
        EXPECT_EQ(p.pages(), c.pages);
        EXPECT_EQ(shown.messages(), c.messages);
        EXPECT_EQ(m.procedure(), MaintenanceNone);
    }
}

// A page that failed while a condition is listed: the alert explains it.
// Printed in part, the procedure goes on; never sent (not connected, or the
// job did not start), it ends there.
TEST_F(MaintenanceProceduresTest, APageFailingUnderAConditionGoesOnOnlyWhenItReachedThePrinter) {
    struct Case {
        int32_t page;
        int result;
        Log dialogs;
    };
    // -11 stands for a page that got partly to the printer, so the alignment continues. With -36
    // or 0 nothing got there and it ends with -3 after the first dialog.
    const Case cases[] = {
        {-11, 2, {"RunAlignStep 1", "RunAlignStep 2", "RunAlignStep 3"}},
        {-36, -3, {"RunAlignStep 1"}},
        {0, -3, {"RunAlignStep 1"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.page);
        MaintenancePrinter p;
        ScriptedController shown;
        CStatusMonitor m(p);
        ASSERT_EQ(m.Start(0, "VH Photo", &shown, &app, 0), 1);
        // The link goes while the first dialog is up: printer not found.
        p.on_page = [&](const std::string&) {
            // Reports the lost connection only when it is not listed yet. In the -11 case that
            // happens twice: on the first page, and on the second after the choice dialog has
            // cleared it.
            if (!m.HasConditions())
                (void)m.OnConnection(1);
        };
        p.page_results["qvralgn1.dat"] = c.page;
        p.page_results["qvralgn2.dat"] = c.page;
        shown.script = {{1}, {1, 2}, {kCancel}};
        shown.calls.clear();
        // The choice is taken only once the condition has gone.
        shown.during = [&](const std::string& call) {
            // Clears the condition while the choice is on screen. If it stayed listed, the choice
            // would not be accepted and the script would run out of step.
            if (call == "RunAlignStep 2")
                (void)m.OnConnection(0);
        };
        EXPECT_EQ(m.AlignCartridges(), c.result);
        EXPECT_EQ(shown.dialogs(), c.dialogs);
        // No message 2 for any of the failed pages, since the connection alert has already told
        // the user.
        EXPECT_EQ(shown.messages(), Log{});
    }
}

TEST_F(MaintenanceProceduresTest, CleanWritesOneHundredAndSuperCleanTwoHundred) {
    // Start, Super Clean, and the last dialog. The procedure returns how many cleans were done: 2
    // here, and 1 when the result dialog is closed instead.
    answer({{1}, {1}, {1}});
    EXPECT_EQ(monitor.CleanCartridges(), 2);
    EXPECT_EQ(controller.dialogs(), (Log{"RunCleanStep 1", "RunCleanStep 2", "RunCleanStep 3"}));
    // The order is the point: each level is written before its page goes out, because the page has
    // to print at that level.
    EXPECT_EQ(printer.log, (Log{"object33 := 100", "page qvrcln.dat on VH Photo", "object33 := 200",
                                "page qvrscln.dat on VH Photo"}));
    EXPECT_EQ(monitor.procedure(), MaintenanceNone);

    // Done at the result: one clean.
    printer.log.clear();
    controller.calls.clear();
    answer({{1}, {kCancel}});
    EXPECT_EQ(monitor.CleanCartridges(), 1);
    EXPECT_EQ(printer.log, (Log{"object33 := 100", "page qvrcln.dat on VH Photo"}));
}

TEST_F(MaintenanceProceduresTest, CleanPrintsNoPageUnlessTheCleaningLevelWasWritten) {
    struct Case {
        const char* what;
        // What SetCleanLevel gives for the first level. Only -12 is told as "printing", message 0;
        // the other codes, 0 included, give the general message 2.
        int32_t written;
        Log messages;
    };
    const Case cases[] = {
        {"refused while printing", -12, {"ShowMessage 0"}},
        {"timed out", -8, {"ShowMessage 2"}},
        {"not registered", -100, {"ShowMessage 2"}},
        {"not writable", 0, {"ShowMessage 2"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        printer.log.clear();
        controller.calls.clear();
        printer.clean_results[0] = c.written;
        // No answers are scripted, so this relies on an unscripted dialog counting as confirmed;
        // otherwise the level would never be tried.
        EXPECT_EQ(monitor.CleanCartridges(), 0);
        EXPECT_EQ(printer.pages(), Log{});
        EXPECT_EQ(controller.messages(), c.messages);
        EXPECT_EQ(controller.dialogs(), Log{"RunCleanStep 1"});
    }
}

TEST_F(MaintenanceProceduresTest, SuperCleanRefusedBringsTheResultDialogBack) {
    struct Case {
        const char* what;
        // Runs while the result dialog is up for the first time, so the obstacle appears after the
        // first clean and before Super Clean is tried.
        std::function<void()> at_result;
        Log messages;
        Log alerts;
    };
    const Case cases[] = {
        {"the level refused", [&] { printer.clean_results[1] = -12; }, {"ShowMessage 0"}, {}},
        {"a condition listed", [&] { (void)monitor.OnDoorOpen(1); }, {}, {"ShowDoorOpen", "ShowDoorOpen"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        printer.log.clear();
        // Takes back the -12 that the first case left for level 1; the second case must be refused
        // by its condition alone.
        printer.clean_results.clear();
        controller.calls.clear();
        // The result dialog comes up twice in each case, and the obstacle may be raised only the
        // first time.
        bool once = false;
        controller.during = [&](const std::string& call) {
            if (call == "RunCleanStep 2" && !once) {
                once = true;
                c.at_result();
            }
        };
        // Super Clean refused, then Done.
        answer({{1}, {1}, {kCancel}});
        // Still 1: the first clean was done, and the refused Super Clean neither counts nor turns
        // the result into a failure.
        EXPECT_EQ(monitor.CleanCartridges(), 1);
        EXPECT_EQ(controller.dialogs(), (Log{"RunCleanStep 1", "RunCleanStep 2", "RunCleanStep 2"}));
        EXPECT_EQ(controller.messages(), c.messages);
        EXPECT_EQ(controller.alerts(), c.alerts);
        EXPECT_EQ(printer.pages(), Log{"qvrcln.dat"});
        (void)monitor.OnDoorOpen(0);
    }
}

TEST_F(MaintenanceProceduresTest, CleanPagesThatFailEndTheProcedure) {
    printer.page_results["qvrcln.dat"] = -5;
    EXPECT_EQ(monitor.CleanCartridges(), -2);
    // Assigning the whole map also removes the failure of qvrcln.dat, so this run gets through the
    // first page and fails on the second, with -3 instead of -2.
    printer.page_results = {{"qvrscln.dat", -5}};
    controller.calls.clear();
    EXPECT_EQ(monitor.CleanCartridges(), -3);
    EXPECT_EQ(controller.messages(), Log{"ShowMessage 2"});
    EXPECT_EQ(controller.dialogs(), (Log{"RunCleanStep 1", "RunCleanStep 2"}));
}

TEST_F(MaintenanceProceduresTest, AlignWritesTheChosenLetterAndZeroWhileTheFirstPagePrints) {
    // An earlier alignment that is neither 0 nor the final -24, so both writes can be told apart
    // from it.
    printer.alignment = 36;
    printer.alignment_read = 1;
    int32_t during_first_page = 99;
    printer.on_page = [&](const std::string& name) {
        if (name == "qvralgn1.dat")
            during_first_page = printer.alignment;
    };
    answer({{1}, {1, 2}, {kCancel}});  // Adjust, C, Done
    EXPECT_EQ(monitor.AlignCartridges(), 2);
    // The first page must print with no correction in force, or the letter picked from it would be
    // relative to the old setting.
    EXPECT_EQ(during_first_page, 0);
    // The letters count from A = 0 with E = 4 in the middle, so C gives (2 - 4) x 12 = -24.
    EXPECT_EQ(printer.alignment, -24);
    EXPECT_EQ(printer.pages(), (Log{"qvralgn1.dat", "qvralgn2.dat"}));
    EXPECT_EQ(controller.values_seen["RunAlignStep 2"], 4);  // the choice starts at E
}

TEST_F(MaintenanceProceduresTest, CancellingTheChoiceWritesBackWhatWasRead) {
    struct Case {
        int32_t read;
        int32_t restored;
    };
    // A read that works gives 36 / 12 = 3, and cancelling writes 3 back as 36. A failed read, 0 or
    // negative, leaves nothing to restore, so the object keeps the 0 that was set for the first
    // page.
    for (const Case& c : {Case{1, 36}, Case{0, 0}, Case{-8, 0}}) {
        SCOPED_TRACE(c.read);
        printer.alignment = 36;
        printer.alignment_read = c.read;
        printer.log.clear();
        answer({{1}, {kCancel}});
        // 1 means that the first page was printed but no letter was chosen.
        EXPECT_EQ(monitor.AlignCartridges(), 1);
        EXPECT_EQ(printer.alignment, c.restored);
        EXPECT_EQ(printer.pages(), Log{"qvralgn1.dat"});
    }
}

TEST_F(MaintenanceProceduresTest, AlignResultsForEachWayOut) {
    struct Case {
        const char* what;
        std::deque<ScriptedController::Answer> script;
        const char* failing_page;
        // With an empty name the monitor still starts and the first dialog is still shown; the
        // alignment ends with -2 once it is confirmed.
        const char* name;
        int result;
    };
    // The negative results tell how far the procedure got. In the last case {1, 3} picks D, so the
    // failure comes from the second page.
    const Case cases[] = {
        {"cancelled first", {{kCancel}}, nullptr, "VH Photo", -1},
        {"no printer name", {{1}}, nullptr, "", -2},
        {"first page failed", {{1}}, "qvralgn1.dat", "VH Photo", -3},
        {"second page failed", {{1}, {1, 3}}, "qvralgn2.dat", "VH Photo", -4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MaintenancePrinter p;
        // A null name means that every page prints.
        if (c.failing_page)
            p.page_results[c.failing_page] = -5;
        ScriptedController shown;
        CStatusMonitor m(p);
        ASSERT_EQ(m.Start(0, c.name, &shown, &app, 0), 1);
        shown.script = c.script;
        EXPECT_EQ(m.AlignCartridges(), c.result);
        EXPECT_EQ(m.procedure(), MaintenanceNone);
    }
}

TEST_F(MaintenanceProceduresTest, TryAgainRunsTheWholeAlignmentAgain) {
    // Adjust, B, Try Again; Adjust, H, Done.
    answer({{1}, {1, 1}, {1}, {1}, {1, 7}, {kCancel}});
    EXPECT_EQ(monitor.AlignCartridges(), 2);
    EXPECT_EQ(controller.dialogs(), (Log{"RunAlignStep 1", "RunAlignStep 2", "RunAlignStep 3", "RunAlignStep 1",
                                         "RunAlignStep 2", "RunAlignStep 3"}));
    // Only the second run's letter counts: H is 7, and (7 - 4) x 12 = 36.
    EXPECT_EQ(printer.alignment, 36);
    EXPECT_EQ(printer.pages(), (Log{"qvralgn1.dat", "qvralgn2.dat", "qvralgn1.dat", "qvralgn2.dat"}));
    // Whatever the inner run ends with, the outer one is done.
    controller.calls.clear();
    // The inner run is cancelled at its first dialog. Alone that would return -1, yet the outer
    // run reports 2, as its own alignment was finished.
    answer({{1}, {1, 4}, {1}, {kCancel}});
    EXPECT_EQ(monitor.AlignCartridges(), 2);
    // Three dialogs of the outer run and one of the inner.
    EXPECT_EQ(controller.dialogs().size(), 4u);
}

TEST_F(MaintenanceProceduresTest, TryAgainRefusedBringsTheResultBackAndStillKeepsOthersOut) {
    // The second page is printing when Try Again is pressed.
    printer.on_page = [&](const std::string& name) {
        if (name == "qvralgn2.dat")
            (void)monitor.OnPageStarted(1, 1, 1000, 800, 0, 0);
    };
    int other = -99;
    int results_seen = 0;
    // Acts on the second showing of the result dialog, after Try Again was refused, to see whether
    // the alignment still owns the monitor.
    controller.during = [&](const std::string& call) {
        if (call == "RunAlignStep 3" && ++results_seen == 2)
            other = monitor.PrintPerformancePage();
    };
    answer({{1}, {1, 4}, {1}, {kCancel}});  // Adjust, E, Try Again (refused), Done
    EXPECT_EQ(monitor.AlignCartridges(), 2);
    EXPECT_EQ(controller.dialogs(), (Log{"RunAlignStep 1", "RunAlignStep 2", "RunAlignStep 3", "RunAlignStep 3"}));
    // Both messages 0 come before the second result dialog. The other procedure then gets 6 and
    // not 0 although the page is still printing, so the owner is tested before the busy printer.
    EXPECT_EQ(controller.messages(), (Log{"ShowMessage 0", "ShowMessage 0", "ShowMessage 6"}));
    EXPECT_EQ(other, 0);
    EXPECT_EQ(monitor.procedure(), MaintenanceNone);
}

TEST_F(MaintenanceProceduresTest, AChoiceWhileThePrinterIsBusyIsAskedAgain) {
    bool busy = false;
    controller.during = [&](const std::string& call) {
        // The first showing of the choice makes the printer busy and the second frees it, so just
        // one choice is refused.
        if (call == "RunAlignStep 2" && !busy) {
            busy = true;
            (void)monitor.OnGenerating(1, 1000, 800);
        } else if (call == "RunAlignStep 2") {
            (void)monitor.OnGenerating(0, 0, 0);
        }
    };
    // The first choice, A, falls into the busy time and is dropped; the second one, 8, is taken.
    answer({{1}, {1, 0}, {1, 8}, {kCancel}});
    EXPECT_EQ(monitor.AlignCartridges(), 2);
    EXPECT_EQ(controller.messages(), Log{"ShowMessage 4"});
    // (8 - 4) x 12 = 48. Had the refused A been stored, this would be -48.
    EXPECT_EQ(printer.alignment, 48);
}

TEST_F(MaintenanceProceduresTest, ColorBalancePrintsItsPageWhenAskedAndStoresTheChosenPicture) {
    struct Case {
        const char* what;
        // In the first answer the second number tells whether to print the page; in the second
        // answer it is the chosen picture. Numbers that come with a cancel are ignored, as with 9
        // and with the print wish of the last case.
        std::deque<ScriptedController::Answer> script;
        int result;
        Log pages;
        Log settings;
    };
    const Case cases[] = {
        {"printed and chosen", {{1, 1}, {1, 30}}, 2, {"qvrhue.dat"}, {"balance 30"}},
        {"not printed, chosen", {{1, 0}, {1, 5}}, 2, {}, {"balance 5"}},
        {"selection cancelled", {{1, 1}, {kCancel, 9}}, 1, {"qvrhue.dat"}, {}},
        {"cancelled", {{kCancel, 1}}, 0, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        printer.log.clear();
        app.calls.clear();
        // Set again for every case; none of the pictures chosen above equals it, so a dialog value
        // of 17 can only come from the stored setting.
        app.balance_image = 17;
        controller.script = c.script;
        // 2 when a picture was stored, 1 when the selection was cancelled, 0 when the first dialog
        // was. Printing the page makes no difference to the result.
        EXPECT_EQ(monitor.ColorBalance(), c.result);
        EXPECT_EQ(printer.pages(), c.pages);
        EXPECT_EQ(app.calls, c.settings);
    }
    // The selection starts at the stored picture.
    EXPECT_EQ(controller.values_seen["RunColorBalanceStep 2"], 17);
}

TEST_F(MaintenanceProceduresTest, ColorBalanceFailuresAndANewCartridgeMeanwhile) {
    printer.page_results["qvrhue.dat"] = -19;
    answer({{1, 1}});
    EXPECT_EQ(monitor.ColorBalance(), -2);
    EXPECT_EQ(controller.messages(), Log{"ShowMessage 2"});
    // A new cartridge reported while the balance runs keeps its picture.
    printer.page_results.clear();
    app.calls.clear();
    // Reports the cartridge while the selection dialog is open, that is, while the colour balance
    // owns the monitor.
    controller.during = [&](const std::string& call) {
        if (call == "RunColorBalanceStep 2")
            monitor.OnCartridgeAnswer(1);
    };
    answer({{1, 0}, {kCancel}});
    EXPECT_EQ(monitor.ColorBalance(), 1);
    // The selection is cancelled as well, so neither the user nor the cartridge report may have
    // changed the picture to 21.
    EXPECT_EQ(count_of(app.calls, "balance 21"), 0);
}

TEST_F(MaintenanceProceduresTest, DryTimeStoresTheNewSettingOnlyOnOk) {
    app.dry_time = 0;
    // The cancelled dialog still carries a setting of 2, which shows that the return value decides
    // and not the number.
    answer({{kCancel, 2}});
    EXPECT_EQ(monitor.SetDryTime(), 0);
    EXPECT_EQ(app.calls, Log{});
    // The dialog must open at the stored setting, even when that is 0.
    EXPECT_EQ(controller.values_seen["RunDryTimeDialog setting"], 0);
    answer({{1, 2}});
    EXPECT_EQ(monitor.SetDryTime(), 1);
    EXPECT_EQ(app.calls, Log{"dry time 2"});
    EXPECT_EQ(monitor.procedure(), MaintenanceNone);
}

TEST_F(MaintenanceProceduresTest, TheCableTestIsRefusedWhilePrintingOrDryingWithoutStoppingMonitoring) {
    struct Case {
        const char* what;
        std::function<void(CStatusMonitor&)> set_up;
        const char* message;
    };
    const Case cases[] = {
        {"printing", [](CStatusMonitor& m) { (void)m.OnPageStarted(1, 1, 1000, 800, 0, 0); }, "ShowMessage 0"},
        {"drying", [](CStatusMonitor& m) { (void)m.OnDrying(1); }, "ShowMessage 1"},
        {"another procedure", [](CStatusMonitor& m) { m.SetProcedure(MaintenanceAlign); }, "ShowMessage 6"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MaintenancePrinter p;
        ScriptedController shown;
        StoppingApp stopping;
        CStatusMonitor m(p);
        // The application needs its own monitor and controller even though no quit is expected: if
        // a refusal failed, QuitPolicy would use them.
        stopping.monitor = &m;
        stopping.controller = &shown;
        ASSERT_EQ(m.Start(0, "VH Photo", &shown, &stopping, 0), 1);
        // Should a refusal fail, no cable test is left running.
        m.SetCableTestProgram(kMissingProgram);
        shown.calls.clear();
        c.set_up(m);
        EXPECT_EQ(m.RunCableTest(2), 0);
        EXPECT_EQ(shown.messages(), Log{c.message});
        // Not even "quit 2": the refusal has to come before the application is asked to stop
        // monitoring.
        EXPECT_EQ(stopping.calls, Log{});
    }
}

// The machine's process log lines that start the cable test.
Log cable_test_starts() {
    Log out;
    // Reads the whole log anew on each call, so callers compare counts taken before and after. The
    // missing program's name does not contain "qvrwire" and cannot match below.
    std::ifstream log(qvr::kernel::process_log_path());
    for (std::string line; std::getline(log, line);)
        if (line.find("qvrwire") != std::string::npos)
            out.push_back(line);
    return out;
}

// Ends the cable tests started since it was made, however the test ends:
// they are the machine's, not the test's children.
class CableTestsEnded {
public:
    // Remembers how many starts were logged already; those belong to others and are left running.
    CableTestsEnded() : m_before(cable_test_starts().size()) {}
    ~CableTestsEnded() {
        const Log starts = cable_test_starts();
        for (size_t i = m_before; i < starts.size(); ++i) {
            // Each line begins with the process id, and stoul stops at the first character that is
            // not a digit.
            const auto id = static_cast<qvr::kernel::ProcessId>(std::stoul(starts[i]));
            // A cable test may have ended by itself, in which case there is nothing to terminate.
            if (qvr::kernel::is_process_alive(id))
                (void)qvr::kernel::terminate_process(id);
        }
    }
    // A copy would try to end the same processes a second time.
    CableTestsEnded(const CableTestsEnded&) = delete;
    CableTestsEnded& operator=(const CableTestsEnded&) = delete;

private:
    // Also the index of the first new line, which holds as long as the log only grows.
    size_t m_before;
};

TEST_F(MaintenanceProceduresTest, TheCableTestStopsMonitoringAndStartsWithThePortAndModeDigits) {
    struct Case {
        int port;
        const char* arguments;
    };
    // The argument is one digit for the port and then the mode, 1 here. Port 2 gives "21", -1
    // gives "01" and 10 gives "11", so ports outside the single digits still give one digit.
    for (const Case& c : {Case{2, "\"21\""}, Case{-1, "\"01\""}, Case{10, "\"11\""}}) {
        SCOPED_TRACE(c.port);
        // Made before the test starts anything, so its destructor ends the process even when an
        // ASSERT below leaves early.
        const CableTestsEnded ended;
        const size_t before = cable_test_starts().size();
        EXPECT_EQ(monitor.RunCableTest(c.port), 1);
        // The quit is the last thing asked of the application: once the cable test runs there is
        // no "reconnect", as the program needs the port for itself.
        EXPECT_EQ(app.calls.back(), "quit 2");
        EXPECT_EQ(count_of(controller.calls, "ConfirmCableTest"), 1);
        EXPECT_EQ(monitor.procedure(), MaintenanceNone);
        const Log starts = cable_test_starts();
        // An ASSERT, because the next line takes the last entry, which does not exist in an empty
        // log.
        ASSERT_EQ(starts.size(), before + 1);
        EXPECT_NE(starts.back().find(c.arguments), std::string::npos) << starts.back();
        // Monitoring stayed stopped; the next run starts it again.
        ASSERT_EQ(monitor.Start(0, "VH Photo", &controller, &app, 0), 1);
        // Starts the next round with empty logs; the count of one ConfirmCableTest is per run.
        controller.calls.clear();
        app.calls.clear();
    }
}

TEST_F(MaintenanceProceduresTest, ACableTestThatDoesNotStartGivesMonitoringBack) {
    monitor.SetCableTestProgram(kMissingProgram);
    EXPECT_EQ(monitor.RunCableTest(0), 0);
    EXPECT_EQ(controller.messages(), Log{"ShowMessage 3"});
    // The port is given up before the program is started, so a failed start has to be undone by
    // connecting again.
    EXPECT_EQ(app.calls, (Log{"quit 2", "reconnect"}));
    // Monitoring again: a procedure may start.
    answer({{kCancel}});
    // A cancelled procedure and a refused one both return 0. Only the dialog checked below shows
    // that this one was really allowed to start.
    EXPECT_EQ(monitor.PrintPerformancePage(), 0);
    EXPECT_EQ(controller.dialogs().back(), "RunPerformanceStep");
}

TEST_F(MaintenanceProceduresTest, TheCableTestIsNotStartedWhenMonitoringWillNotStop) {
    // The printer connection refuses to end.
    struct Refusing : MaintenancePrinter {
        // Makes the monitor's Stop fail, so the application's quit policy answers 0 and
        // RunCableTest has to give up.
        int EndPolitely() override { return 0; }
    } refusing;
    StoppingApp stopping;
    CStatusMonitor m(refusing);
    stopping.monitor = &m;
    stopping.controller = &controller;
    ASSERT_EQ(m.Start(0, "VH Photo", &controller, &stopping, 0), 1);
    m.SetCableTestProgram(kMissingProgram);
    controller.calls.clear();
    EXPECT_EQ(m.RunCableTest(0), 0);
    // One quit request and no "reconnect": monitoring never ended, so there is nothing to bring
    // back. The user sees no dialog and no message either.
    EXPECT_EQ(stopping.calls, Log{"quit 2"});
    EXPECT_EQ(controller.dialogs(), Log{});
    EXPECT_EQ(controller.messages(), Log{});
}

} // namespace
