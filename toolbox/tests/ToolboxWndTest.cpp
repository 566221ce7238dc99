// The toolbox's controller window against a recording application and
// status monitor: its alerts, refusal boxes, help, sounds and canceled box,
// the status page's states and the live preview drawn on the real sheet
// (headless: boxes answer from the machine's script), and what a person sees
// of its popups on the offscreen screen.

#include "toolbox/ToolboxWnd.h"
#include "toolbox/ToolboxResource.h"
#include "toolbox/tests/RecordingController.h"

#include "platform/framework/App.h"
#include "platform/framework/tests/DialogFixture.h"
#include "platform/gdi/Surface.h"
#include "platform/kernel/Clock.h"
#include "platform/user/MessageBoxScript.h"
#include "platform/settings/Profile.h"
#include "platform/user/MessageNumbers.h"
#include "toolbox/PageInterface.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <utility>
#include <string>
#include <vector>

namespace {

using Calls = std::vector<std::string>;

class RecordingMonitor : public CMonitorInterface {
public:
    Calls calls;
    void OnAlertClosed() override { calls.push_back("OnAlertClosed"); }
    void Resolve() override { calls.push_back("Resolve"); }
    void StartNextPage() override { calls.push_back("StartNextPage"); }
    void ShowMe() override { calls.push_back("ShowMe"); }
    void CancelJob() override { calls.push_back("CancelJob"); }
    void EjectPage() override { calls.push_back("EjectPage"); }
    void OnSheetRestored() override { calls.push_back("OnSheetRestored"); }
    void OnSheetMinimized() override { calls.push_back("OnSheetMinimized"); }
    void IdleQuitCheck() override { calls.push_back("IdleQuitCheck"); }
    void OnCartridgeAnswer(int answer) override { calls.push_back("OnCartridgeAnswer " + std::to_string(answer)); }
};

// The command lines the controller started, for a stand-in of WinExec.
std::vector<std::string> g_started;
UINT g_start_result = 33;
UINT record_start(const char* line, UINT) {
    g_started.emplace_back(line);
    return g_start_result;
}

std::string text_of(HWND window) {
    char text[2048] = {};
    GetWindowText(window, text, sizeof text);
    return text;
}

class ToolboxWndTest : public qvr::framework::testing::DialogTest {
protected:
    ToolboxWndTest() { machine().set_time_scale(100); }
    void SetUp() override {
        app = std::make_unique<CWinApp>("QVRDESK");
        controller = std::make_unique<CToolboxWnd>();
        controller->SetInterfaces(&application, &monitor);
        controller->SetProgramStarter(record_start);
        controller->SoundsOn();
        g_started.clear();
        g_start_result = 33;
    }
    void TearDown() override {
        controller.reset();
        DialogTest::TearDown();
        app.reset();
    }

    // The beeps heard since the test's mark.
    std::vector<UINT> beeps() const {
        const auto all = qvr::controls::beeps_heard();
        return std::vector<UINT>(all.begin() + static_cast<long>(std::min(m_beeps, all.size())), all.end());
    }
    void mark_beeps() { m_beeps = qvr::controls::beeps_heard().size(); }
    HWND alert_item(int id) const { return GetDlgItem(controller->alert()->GetSafeHwnd(), id); }

    std::unique_ptr<CWinApp> app;
    RecordingApp application;
    RecordingMonitor monitor;
    std::unique_ptr<CToolboxWnd> controller;

private:
    size_t m_beeps = 0;
};

// --- The alerts ---

TEST_F(ToolboxWndTest, EachBuilderShowsItsConditionsPictureTextsAndButtons) {
    using Builder = void (*)(CToolboxWnd&, const AlertButtons&);
    const struct {
        const char* name;
        Builder build;
        const char* picture;
        UINT title;
        UINT text;
    } cases[] = {
        {"not found", [](CToolboxWnd& c, const AlertButtons& b) { c.ShowPrinterNotFound(b); }, "IDB_NOCONN", 31, 32},
        {"wrong printer", [](CToolboxWnd& c, const AlertButtons& b) { c.ShowWrongPrinter(b); }, "IDB_NOTZEPH", 33, 34},
        {"stalled", [](CToolboxWnd& c, const AlertButtons& b) { c.ShowCarriageStalled(b); }, "IDB_CARSTALL", 37, 38},
        {"jam", [](CToolboxWnd& c, const AlertButtons& b) { c.ShowPaperJam(b); }, "IDB_PAPJAM", 10, 11},
        {"failed O", [](CToolboxWnd& c, const AlertButtons& b) { c.ShowCartridgeFailed(b, CartridgeOrange); },
         "IDB_PENFAILO", 47, 48},
        {"failed P", [](CToolboxWnd& c, const AlertButtons& b) { c.ShowCartridgeFailed(b, CartridgePurple); },
         "IDB_PENFAILP", 47, 48},
        {"failed both", [](CToolboxWnd& c, const AlertButtons& b) { c.ShowCartridgeFailed(b, CartridgeBoth); },
         "IDB_PENFAILBOTH", 47, 48},
        {"missing", [](CToolboxWnd& c, const AlertButtons& b) { c.ShowCartridgeMissing(b, CartridgeBoth); },
         "IDB_PENMISBOTH", 49, 50},
        {"incorrect", [](CToolboxWnd& c, const AlertButtons& b) { c.ShowCartridgeIncorrect(b, CartridgePurple); },
         "IDB_PENINCP", 53, 54},
        {"misinstalled",
         [](CToolboxWnd& c, const AlertButtons& b) { c.ShowCartridgeMisinstalled(b, CartridgeOrange); },
         "IDB_PENINCINSTO", 51, 52},
        {"too hot", [](CToolboxWnd& c, const AlertButtons& b) { c.ShowCartridgeTooHot(b); }, "IDB_PENHEATBOTH", 55,
         56},
        {"door", [](CToolboxWnd& c, const AlertButtons& b) { c.ShowDoorOpen(b); }, "IDB_DOOROPEN", 59, 60},
        {"misfeed", [](CToolboxWnd& c, const AlertButtons& b) { c.ShowPaperMisfeed(b); }, "IDB_PICKMISFEED", 41, 42},
        {"exit jam", [](CToolboxWnd& c, const AlertButtons& b) { c.ShowExitJam(b); }, "IDB_OUTJAM", 43, 44},
        {"manual jam", [](CToolboxWnd& c, const AlertButtons& b) { c.ShowManualFeedJam(b); }, "IDB_MANMISFEED", 120,
         121},
        {"out tray", [](CToolboxWnd& c, const AlertButtons& b) { c.ShowOutTrayNotOut(b); }, "IDB_TRAYNOTOUT", 57, 58},
        {"no paper", [](CToolboxWnd& c, const AlertButtons& b) { c.ShowNoPaperInTray(b); }, "IDB_NOPAPTRAY", 2, 3},
        {"in tray", [](CToolboxWnd& c, const AlertButtons& b) { c.ShowInTrayNotIn(b); }, "IDB_INTRAYOUT", 126, 127},
        {"manual", [](CToolboxWnd& c, const AlertButtons& b) { c.ShowNoPaperManual(b); }, "IDB_NOPAPMAN", 39, 40},
        {"size", [](CToolboxWnd& c, const AlertButtons& b) { c.ShowWrongPaperSize(b); }, "IDB_WRONGPAP", 45, 46},
        {"skewed", [](CToolboxWnd& c, const AlertButtons& b) { c.ShowPaperSkewed(b); }, "IDB_PAPSKEW", 137, 138},
        {"not responding", [](CToolboxWnd& c, const AlertButtons& b) { c.ShowNotResponding(b); }, "IDB_FFNEEDED", 71,
         72},
    };
    // The three button states, turn about.
    const AlertButton rights[] = {{IDS_TRY_AGAIN, 0}, {IDS_RESTART, 1}, {IDS_CONTINUE, 2}};
    HWND first = 0;
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AlertButtons buttons;
        buttons.middle = {IDS_CANCEL_JOB, n % 3};
        buttons.right = rights[n % 3];
        mark_beeps();
        c.build(*controller, buttons);
        ASSERT_TRUE(controller->alert());
        const HWND alert = controller->alert()->GetSafeHwnd();
        if (!first)
            first = alert;
        EXPECT_EQ(alert, first) << "every condition fills the one alert";
        EXPECT_TRUE(IsWindowVisible(alert));
        EXPECT_EQ(controller->IsAlertActive(0), 1);
        EXPECT_EQ(text_of(controller->alert()->m_hGroupBox), AfxLoadString(c.title));
        EXPECT_EQ(text_of(alert_item(IDC_ALERT_TEXT)), AfxLoadString(c.text));
        std::string picture;
        controller->alert()->m_picture.GetPictureName(picture);
        EXPECT_EQ(picture, c.picture);
        EXPECT_EQ(text_of(alert_item(IDC_ALERT_SHOWME)), "&Show Me");
        EXPECT_TRUE(IsWindowVisible(alert_item(IDC_ALERT_SHOWME)));
        EXPECT_TRUE(IsWindowEnabled(alert_item(IDC_ALERT_SHOWME)));
        for (const auto& [id, pair] : {std::pair{IDC_ALERT_CANCELJOB, buttons.middle}, {IDC_ALERT_RIGHT, buttons.right}}) {
            EXPECT_EQ(text_of(alert_item(id)), AfxLoadString(pair.label)) << id;
            EXPECT_EQ(bool(IsWindowVisible(alert_item(id))), pair.state != 2) << id;
            if (pair.state != 2) {
                EXPECT_EQ(bool(IsWindowEnabled(alert_item(id))), pair.state == 0) << id;
            }
        }
        // The question sound, every time.
        EXPECT_EQ(beeps(), (std::vector<UINT>{MB_ICONQUESTION}));
        ++n;
    }
    // The internal error's title carries its number.
    controller->ShowInternalError(AlertButtons{}, 1234);
    EXPECT_EQ(text_of(controller->alert()->m_hGroupBox), "Internal error: 1234.");
    EXPECT_EQ(text_of(alert_item(IDC_ALERT_TEXT)), AfxLoadString(IDS_ALERT_INTERNAL_ERROR_TEXT));

    // Closing the alert leaves the condition in effect until it is cleared.
    controller->OnAlertButton(0);
    EXPECT_FALSE(controller->alert());
    EXPECT_FALSE(IsWindow(first));
    EXPECT_EQ(controller->IsAlertActive(0), 1);
    EXPECT_EQ(monitor.calls, (Calls{"OnAlertClosed"}));
}

TEST_F(ToolboxWndTest, ClearingPlaysTheClosedSoundOnlyWhenAnAlertWindowWent) {
    mark_beeps();
    controller->ClearAlert();
    EXPECT_TRUE(beeps().empty()) << "no alert, no sound";

    controller->ShowPaperJam(AlertButtons{});
    const HWND alert = controller->alert()->GetSafeHwnd();
    mark_beeps();
    controller->ClearAlert();
    EXPECT_FALSE(IsWindow(alert));
    EXPECT_FALSE(controller->alert());
    EXPECT_EQ(controller->IsAlertActive(0), 0);
    EXPECT_EQ(beeps(), (std::vector<UINT>{MB_ICONQUESTION}));

    // A closed alert's condition is cleared without a sound.
    controller->ShowPaperJam(AlertButtons{});
    controller->OnAlertButton(0);
    mark_beeps();
    controller->ClearAlert();
    EXPECT_TRUE(beeps().empty());
    EXPECT_EQ(controller->IsAlertActive(0), 0);

    // Sounds off: nothing is heard, and PlaySound still answers 1.
    controller->SoundsOff();
    mark_beeps();
    controller->ShowPaperJam(AlertButtons{});
    controller->ClearAlert();
    for (int event = 0; event < 8; ++event)
        EXPECT_EQ(controller->PlaySound(event), 1);
    EXPECT_TRUE(beeps().empty());
}

TEST_F(ToolboxWndTest, TheSoundsOfTheEvents) {
    mark_beeps();
    for (int event = -1; event < 8; ++event)
        controller->PlaySound(event);
    EXPECT_EQ(beeps(), (std::vector<UINT>{MB_ICONEXCLAMATION, MB_OK, MB_OK, MB_ICONQUESTION, MB_ICONQUESTION,
                                          MB_ICONQUESTION, MB_ICONQUESTION, MB_ICONEXCLAMATION, MB_ICONEXCLAMATION}));
}

// The cartridge-changed dialog takes the alert's place, a more urgent alert
// takes its place, and it comes back when the cartridges are the head again.
TEST_F(ToolboxWndTest, TheCartridgeDialogAndTheAlertReplaceEachOther) {
    controller->ShowCartridgeChanged(CartridgeBoth);
    CCartridgeDlg& dialog = controller->cartridge_dialog();
    ASSERT_TRUE(IsWindow(dialog.GetSafeHwnd()));
    EXPECT_EQ(GetParent(dialog.GetSafeHwnd()), controller->GetSafeHwnd());
    EXPECT_EQ(text_of(dialog.GetSafeHwnd()), " VH Lumora on No Port!");

    controller->ShowPaperJam(AlertButtons{});
    EXPECT_FALSE(IsWindow(dialog.GetSafeHwnd())) << "the alert replaces the dialog";
    ASSERT_TRUE(controller->alert());
    const HWND alert = controller->alert()->GetSafeHwnd();

    mark_beeps();
    controller->ShowCartridgeChanged(CartridgeOrange);
    EXPECT_FALSE(IsWindow(alert));
    EXPECT_FALSE(controller->alert());
    EXPECT_EQ(beeps(), (std::vector<UINT>{MB_ICONQUESTION})) << "the alert went with its sound";
    ASSERT_TRUE(IsWindow(dialog.GetSafeHwnd())) << "the dialog is shown again";
    EXPECT_FALSE(IsWindowVisible(GetDlgItem(dialog.GetSafeHwnd(), IDC_PURPLE_GROUP)));

    // Its answer goes to the status monitor, and WM_USER+10 brings it forward.
    EXPECT_EQ(controller->SendMessage(WM_ACTIVATE_POPUP), 1);
    ::SendMessage(GetDlgItem(dialog.GetSafeHwnd(), IDC_ORANGE_NEW), BM_CLICK, 0, 0);
    ::SendMessage(GetDlgItem(dialog.GetSafeHwnd(), IDOK), BM_CLICK, 0, 0);
    EXPECT_EQ(monitor.calls, (Calls{"OnCartridgeAnswer 1"}));
    EXPECT_FALSE(IsWindow(dialog.GetSafeHwnd()));
    // Neither popup: nothing happens.
    EXPECT_EQ(controller->SendMessage(WM_ACTIVATE_POPUP), 1);
}

TEST_F(ToolboxWndTest, TheAlertsButtonsGoToTheStatusMonitor) {
    controller->ShowDoorOpen(AlertButtons{});
    const HWND alert = controller->alert()->GetSafeHwnd();
    const struct {
        int button;
        const char* call;
    } cases[] = {{IDC_ALERT_RIGHT, "Resolve"}, {IDC_ALERT_SHOWME, "ShowMe"}, {IDC_ALERT_CANCELJOB, "CancelJob"}};
    for (const auto& c : cases) {
        monitor.calls.clear();
        ::SendMessage(GetDlgItem(alert, c.button), BM_CLICK, 0, 0);
        EXPECT_EQ(monitor.calls, (Calls{c.call}));
    }
    // The close box: the alert goes from inside its own handler.
    monitor.calls.clear();
    ::SendMessage(alert, WM_CLOSE, 0, 0);
    EXPECT_FALSE(IsWindow(alert));
    EXPECT_FALSE(controller->alert());
    EXPECT_EQ(monitor.calls, (Calls{"OnAlertClosed"}));
}

// The controller goes with every popup it owns up: each window goes, the
// alert deletes itself once, and no timer fires for the box afterwards.
TEST_F(ToolboxWndTest, TheControllerTakesItsPopupsWithIt) {
    controller->ShowPaperJam(AlertButtons{});
    const HWND alert = controller->alert()->GetSafeHwnd();
    ASSERT_EQ(controller->OpenCanceledBox(1), 1);
    const HWND box = controller->canceled_box()->GetSafeHwnd();
    const HWND window = controller->GetSafeHwnd();
    EXPECT_EQ(GetParent(alert), window);
    EXPECT_FALSE(IsWindowVisible(window)) << "the controller's window is never seen";
    EXPECT_EQ(text_of(window), std::string(AfxRegisterWndClass(CS_BYTEALIGNCLIENT | CS_BYTEALIGNWINDOW)) + "1");
    controller.reset();
    for (const HWND gone : {alert, box, window})
        EXPECT_FALSE(IsWindow(gone));
    const uint32_t start = qvr::kernel::get_tick_count();
    while (qvr::kernel::get_tick_count() - start < 1500)
        pump();
    EXPECT_TRUE(monitor.calls.empty());
}

// --- Boxes and help ---

TEST_F(ToolboxWndTest, EachRefusalShowsItsTextWithItsSound) {
    const struct {
        int code;
        const char* text;  // the start of the box's text
        std::vector<UINT> beeps;
    } cases[] = {
        {0, "Currently printing.", {MB_ICONQUESTION}},
        {1, "Currently waiting for the page to dry.", {MB_ICONQUESTION}},
        {2, "The maintenance function could not be completed", {MB_ICONQUESTION}},
        {3, "Can not find the cable test program.", {MB_ICONQUESTION}},
        {4, "Currently generating landscape print.", {MB_ICONQUESTION}},
        {5, "The print job can not be canceled while the photo cartridge", {MB_ICONQUESTION}},
        {6, "Can not start another maintenance procedure now.", {MB_ICONQUESTION}},
        {7, "Invalid code", {}},
        {-1, "Invalid code", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        const size_t boxes = qvr::user::MessageBoxScript::log().size();
        qvr::user::MessageBoxScript::queue_answer("*", IDOK);
        mark_beeps();
        EXPECT_EQ(controller->ShowRefusal(c.code), IDOK);
        const auto log = qvr::user::MessageBoxScript::log();
        ASSERT_EQ(log.size(), boxes + 1);
        EXPECT_EQ(log.back().text.rfind(c.text, 0), 0u) << log.back().text;
        EXPECT_EQ(log.back().caption, "VH Lumora Toolbox");
        EXPECT_EQ(log.back().buttons, "OK");
        EXPECT_EQ(log.back().type, MB_OK | MB_SETFOREGROUND);
        EXPECT_EQ(beeps(), c.beeps);
    }
}

TEST_F(ToolboxWndTest, TheTopicsStartTheHelpLauncherAndItsFailureIsTold) {
    const struct {
        std::function<int(CToolboxWnd&)> call;
        const char* line;
    } cases[] = {
        {[](CToolboxWnd& c) { return c.ShowHowDoITopic(0); }, "qvrlnk01.exe h101"},
        {[](CToolboxWnd& c) { return c.ShowHowDoITopic(6); }, "qvrlnk01.exe h107"},
        {[](CToolboxWnd& c) { return c.ShowHowDoITopic(7); }, "qvrlnk01.exe h10"},
        {[](CToolboxWnd& c) { return c.ShowProblemTopic(0); }, "qvrlnk01.exe h201"},
        {[](CToolboxWnd& c) { return c.ShowProblemTopic(7); }, "qvrlnk01.exe h208"},
        {[](CToolboxWnd& c) { return c.ShowColorBalanceHelp(0); }, "qvrlnk01.exe h426"},
        {[](CToolboxWnd& c) { return c.OnSheetButton(2); }, "qvrlnk01.exe j500"},
        {[](CToolboxWnd& c) { return c.StartHelp("h413"); }, "qvrlnk01.exe h413"},
    };
    for (const auto& c : cases) {
        g_started.clear();
        EXPECT_EQ(c.call(*controller), 1) << c.line;
        EXPECT_EQ(g_started, (std::vector<std::string>{c.line}));
    }
    g_started.clear();
    EXPECT_EQ(controller->ShowHowDoITopic(8), 0);
    EXPECT_EQ(controller->ShowProblemTopic(-1), 0);
    EXPECT_EQ(controller->ShowColorBalanceHelp(1), 0);
    EXPECT_TRUE(g_started.empty());

    // 31 or less is a failure, told with the launcher's name and the number.
    for (const UINT result : {2u, 31u}) {
        g_start_result = result;
        const size_t boxes = qvr::user::MessageBoxScript::log().size();
        EXPECT_EQ(controller->StartHelp("h101"), 0);
        const auto log = qvr::user::MessageBoxScript::log();
        ASSERT_EQ(log.size(), boxes + 1);
        EXPECT_EQ(log.back().text, "Failed to launch qvrlnk01.exe, error=" + std::to_string(result));
        EXPECT_EQ(log.back().caption, "VH Lumora Toolbox");
        EXPECT_EQ(log.back().type, MB_OK | MB_TASKMODAL | MB_SETFOREGROUND);
    }
    g_start_result = 32;
    EXPECT_EQ(controller->StartHelp("h101"), 1);
}

// The box closes a whole interval after the last call: a second call
// restarts its timer and makes no second box.
TEST_F(ToolboxWndTest, ASecondCanceledBoxRestartsTheTimeOfTheOne) {
    // Slow enough that a busy machine's pauses fit inside the intervals.
    machine().set_time_scale(10);
    EXPECT_EQ(controller->OpenCanceledBox(5), 1);
    CDialog* box = controller->canceled_box();
    ASSERT_TRUE(box);
    const HWND window = box->GetSafeHwnd();
    EXPECT_TRUE(IsWindowVisible(window));
    EXPECT_EQ(text_of(window), "Print Job Canceled");
    EXPECT_EQ(GetParent(window), controller->GetSafeHwnd());

    const uint32_t first = qvr::kernel::get_tick_count();
    while (qvr::kernel::get_tick_count() - first < 2500)
        pump();
    ASSERT_TRUE(IsWindow(window)) << "the first interval has not run out";
    EXPECT_EQ(controller->OpenCanceledBox(5), 0);
    const uint32_t second = qvr::kernel::get_tick_count();
    EXPECT_EQ(controller->canceled_box(), box);
    while (IsWindow(window))
        pump();
    EXPECT_GE(qvr::kernel::get_tick_count() - second, 5000u) << "closed five seconds after the second call";
    EXPECT_FALSE(controller->canceled_box());
    EXPECT_EQ(monitor.calls, (Calls{"IdleQuitCheck"}));
}

// --- The interface ---

TEST_F(ToolboxWndTest, TheInterfaceForwardsToTheApplicationAndTheMonitor) {
    EXPECT_STREQ(controller->GetCaption(0), "Photo Printer not set to valid LPTx port.");
    EXPECT_STREQ(controller->GetCaption(1), "No Port");
    EXPECT_EQ(controller->GetCaption(2), nullptr);
    CToolboxInterface& toolbox = *controller;
    EXPECT_EQ(toolbox.SetCaption(1, "LPT2"), 1);
    EXPECT_EQ(toolbox.SetCaption(2, "x"), 0);
    EXPECT_STREQ(controller->GetCaption(1), "LPT2");
    CControllerSeam& seam = *controller;
    seam.SetCaption(0, "VH Lumora Photo Printer");
    EXPECT_STREQ(controller->GetCaption(0), "VH Lumora Photo Printer");

    EXPECT_EQ(controller->OnSheetEvent(0), 1);
    EXPECT_EQ(controller->OnSheetEvent(1), 1);
    EXPECT_EQ(controller->OnSheetEvent(2), 1);
    EXPECT_EQ(controller->OnSheetEvent(3), 0);
    EXPECT_EQ(controller->AnswerCartridgeChanged(3), 1);
    EXPECT_EQ(monitor.calls, (Calls{"OnSheetRestored", "OnSheetMinimized", "OnCartridgeAnswer 3"}));

    application.quit = 0;
    EXPECT_EQ(controller->QueryCloseSheet(0), 0);
    application.quit = 1;
    controller->ShowPaperJam(AlertButtons{});
    EXPECT_EQ(controller->QueryCloseSheet(0), 1);
    EXPECT_FALSE(controller->alert());
    EXPECT_EQ(application.calls, (Calls{"quit 0", "quit 0"}));
}

// The window-less controller: a page's activation posts nothing to a
// window that is not there (which would be a message of the thread).
TEST_F(ToolboxWndTest, AnActivationBeforeTheWindowPostsNothing) {
    ASSERT_FALSE(controller->GetSafeHwnd());
    EXPECT_EQ(controller->OnPageActivated(0), 1);
    EXPECT_EQ(controller->OnPageActivated(kStatusPage), 0) << "Reconnect's answer";
    MSG msg;
    EXPECT_FALSE(PeekMessage(&msg, 0, WM_ACTIVATE_POPUP, WM_ACTIVATE_POPUP, PM_REMOVE));
}

// --- The status page ---

// The controller with its sheet up on the Printer Activity page.
class StatusPageTest : public ToolboxWndTest {
protected:
    void SetUp() override {
        ToolboxWndTest::SetUp();
        ASSERT_TRUE(controller->CreateSheet(nullptr, SW_SHOWNORMAL));
        pump();
        page = controller->sheet().FindPage(kStatusPage);
        ASSERT_TRUE(page && page->GetSafeHwnd());
        EXPECT_TRUE(IsWindowEnabled(page->GetSafeHwnd())) << "the page takes clicks";
        SIZE size{0, 0};
        controller->sheet().GetPreviewSize(&size);
        W = size.cx;
        H = size.cy;
        ASSERT_GT(W, 10);
        ASSERT_GT(H, 10);
    }
    HWND item(int id) const { return GetDlgItem(page->GetSafeHwnd(), id); }
    std::string shown_text(int id) const { return IsWindowVisible(item(id)) ? text_of(item(id)) : "(hidden)"; }

    // A page W dots wide and `rows` long whose rows land unscaled across,
    // from the preview's top left.
    PrintingPageInfo page_info(int page_number, int width, int rows) const {
        PrintingPageInfo info;
        info.page = page_number;
        info.preview_kind = 2;
        info.page_width = width;
        info.page_length = rows;
        info.fixed[0] = 4;
        info.fixed[1] = 0;
        info.fixed[2] = 0;
        return info;
    }
    // A row of n pixels of one colour (0x00RRGGBB), as the record carries
    // them (blue, green, red).
    static std::vector<uint8_t> pixels_of(uint32_t n, uint32_t rgb) {
        std::vector<uint8_t> bytes;
        for (uint32_t i = 0; i < n; ++i)
            bytes.insert(bytes.end(), {uint8_t(rgb), uint8_t(rgb >> 8), uint8_t(rgb >> 16)});
        return bytes;
    }
    int draw(uint32_t y, int32_t x, const std::vector<uint8_t>& bytes, uint8_t divisor = 1, uint32_t bits = 24,
             int seconds = 90) {
        const RasterRow row{y, x, uint32_t(bytes.size() / 3), bits, divisor, bytes.data()};
        return controller->DrawPrintingRow(&row, seconds);
    }
    uint32_t thumbnail_at(int x, int y) const {
        const auto s = qvr::gdi::bitmap_surface(controller->printing_thumbnail());
        return s && s->contains(x, y) ? s->at(x, y) : 0xFFFFFFFFu;
    }

    CPropertyPage* page = nullptr;
    int W = 0;
    int H = 0;
};

TEST_F(StatusPageTest, EachStateDrawsItsTitleTextAndPicture) {
    std::string picture;
    const auto picture_shown = [&] {
        controller->sheet().GetStatusPicture(picture);
        return picture;
    };
    EXPECT_EQ(controller->state(), kStateIdle);
    controller->EnterState();
    EXPECT_EQ(text_of(item(1018)), "Ready to print.");
    EXPECT_EQ(picture_shown(), "IDB_IDLE");
    // A progress tick outside printing shows nothing.
    EXPECT_EQ(controller->DrawPrintingRow(nullptr, 125), 0);
    EXPECT_EQ(shown_text(1019), "(hidden)");

    PrintingPageInfo info = page_info(3, W, H);
    EXPECT_EQ(controller->BeginPrintingState(info), 1);
    EXPECT_EQ(text_of(item(1018)), "Printing page 3.");
    EXPECT_EQ(picture_shown(), "IDB_PRINTING");
    EXPECT_EQ(shown_text(1021), AfxLoadString(IDS_STACKING_TIP));
    EXPECT_TRUE(IsWindowVisible(item(1032)) && IsWindowEnabled(item(1032))) << "Cancel Job";
    info.page = 4;
    EXPECT_EQ(controller->BeginPrintingState(info), 0) << "printing already";
    EXPECT_EQ(text_of(item(1018)), "Printing page 3.");
    // A progress tick shows the time remaining.
    EXPECT_EQ(controller->DrawPrintingRow(nullptr, 125), 0);
    EXPECT_EQ(shown_text(1019), "Time Remaining:\r\n2 min 5 sec");

    DryingInfo drying;
    drying.page = 3;
    drying.seconds = 30;
    EXPECT_EQ(controller->BeginDryingState(drying), 1);
    EXPECT_EQ(controller->state(), kStateDrying);
    EXPECT_EQ(text_of(item(1018)), "Drying page 3.");
    EXPECT_EQ(picture_shown(), "IDB_DRYING");
    EXPECT_FALSE(IsWindowVisible(item(1032))) << "Cancel Job went with the printing";
    EXPECT_TRUE(IsWindowVisible(item(1028)) && IsWindowEnabled(item(1028))) << "Start Next Page";
    EXPECT_EQ(shown_text(1020), AfxLoadString(IDS_DRYING_NOTE));
    EXPECT_EQ(shown_text(1021), AfxLoadString(IDS_DRYING_TIP));
    EXPECT_EQ(controller->BeginDryingState(drying), 0) << "a countdown runs already";

    // Start Next Page: the state goes, the monitor skips the wait.
    mark_beeps();
    EXPECT_EQ(controller->OnStatusPageButton(0), 1);
    EXPECT_EQ(controller->state(), kStateIdle);
    EXPECT_EQ(monitor.calls, (Calls{"StartNextPage"}));
    EXPECT_EQ(beeps(), (std::vector<UINT>{MB_OK}));
    EXPECT_FALSE(IsWindowVisible(item(1028)));
    EXPECT_EQ(shown_text(1020), "(hidden)");
    EXPECT_EQ(shown_text(1021), "(hidden)");
    EXPECT_EQ(controller->sheet().GetCountdown(), -1);
    EXPECT_EQ(controller->OnStatusPageButton(0), 0) << "no countdown runs";

    controller->BeginGenerating(GeneratingInfo{});
    EXPECT_EQ(text_of(item(1018)), "Generating page.");
    EXPECT_EQ(shown_text(1019), "Please wait...");
    EXPECT_EQ(picture_shown(), "IDB_FFNEEDED");
    controller->EndGenerating();
    controller->BeginConnecting();
    EXPECT_EQ(text_of(item(1018)), "Connecting...");
    EXPECT_EQ(picture_shown(), "IDB_CONNECTING");
    controller->EndConnecting();
    EXPECT_EQ(text_of(item(1018)), "Ready to print.");

    // The eject: only in the idle state.
    controller->SetEjectAvailable(1);
    EXPECT_TRUE(IsWindowVisible(item(1150)) && IsWindowEnabled(item(1150)));
    EXPECT_EQ(controller->OnStatusPageButton(2), 1);
    controller->SetEjectAvailable(0);
    EXPECT_FALSE(IsWindowVisible(item(1150)));
}

// An alert in effect keeps its title and picture on the page through the
// states; the time remaining is not shown over it, Cancel Job stays.
TEST_F(StatusPageTest, AnAlertInEffectStaysOnThePageThroughTheStates) {
    EXPECT_EQ(controller->BeginPrintingState(page_info(2, W, H)), 1);
    AlertButtons buttons;
    buttons.middle.state = 0;
    controller->ShowPaperJam(buttons);
    EXPECT_EQ(text_of(item(1018)), "Paper jam.");
    std::string picture;
    controller->sheet().GetStatusPicture(picture);
    EXPECT_EQ(picture, "IDB_PAPJAM");
    (void)controller->DrawPrintingRow(nullptr, 61);
    EXPECT_EQ(text_of(item(1018)), "Paper jam.");
    EXPECT_NE(shown_text(1019), "Time Remaining:\r\n1 min 1 sec");
    EXPECT_TRUE(IsWindowVisible(item(1032)) && IsWindowEnabled(item(1032)));
    // The alert closed by the user: still in effect.
    controller->OnAlertButton(0);
    EXPECT_EQ(text_of(item(1018)), "Paper jam.");
    controller->ClearAlert();
    EXPECT_EQ(text_of(item(1018)), "Printing page 2.");
    EXPECT_EQ(shown_text(1019), "Time Remaining:\r\n1 min 1 sec");
}

// Minimised, the sheet shows what the controller last set: the alert's icon
// with the program's caption, the printing title; restored, the program's.
TEST_F(StatusPageTest, TheMinimisedSheetShowsTheAlertOrTheState) {
    const auto small_icon = [&] {
        return reinterpret_cast<HICON>(
            static_cast<uintptr_t>(controller->sheet().SendMessage(WM_GETICON, ICON_SMALL, 0)));
    };
    const HICON program = small_icon();
    ASSERT_EQ(controller->BeginPrintingState(page_info(3, W, H)), 1);
    controller->ShowSheet(SW_MINIMIZE);
    pump();
    EXPECT_EQ(text_of(controller->sheet().GetSafeHwnd()), "Printing page 3.");
    EXPECT_EQ(small_icon(), program);
    controller->ShowPaperJam(AlertButtons{});
    EXPECT_EQ(text_of(controller->sheet().GetSafeHwnd()), "VH Lumora Toolbox");
    const HICON alert = small_icon();
    EXPECT_NE(alert, program);
    // The next condition shows the same icon: none is made for it.
    const size_t objects = qvr::gdi::live_object_count();
    controller->ShowDoorOpen(AlertButtons{});
    EXPECT_EQ(small_icon(), alert);
    EXPECT_EQ(qvr::gdi::live_object_count(), objects);
    controller->ClearAlert();
    EXPECT_EQ(text_of(controller->sheet().GetSafeHwnd()), "Printing page 3.");
    EXPECT_EQ(small_icon(), program);
    controller->ShowSheet(SW_RESTORE);
    pump();
    EXPECT_EQ(text_of(controller->sheet().GetSafeHwnd()), "VH Lumora Toolbox");
}

TEST_F(StatusPageTest, EachDestinationRowIsDrawnOnceByTheFirstRowReachingIt) {
    // Two source rows to each destination row.
    ASSERT_EQ(controller->BeginPrintingState(page_info(1, W, 2 * H)), 1);
    const size_t objects = qvr::gdi::live_object_count();
    EXPECT_EQ(draw(1, 0, pixels_of(W, 0xFF0000)), 1) << "the thumbnail is made";
    EXPECT_EQ(qvr::gdi::live_object_count(), objects + 1);
    EXPECT_EQ(draw(2, 0, pixels_of(W, 0x0000FF)), 0) << "the same destination row";
    EXPECT_EQ(draw(10, 0, pixels_of(W, 0x00FF00)), 1);
    EXPECT_EQ(draw(4, 0, pixels_of(W, 0x0000FF)), 0) << "a row above the last one drawn";
    EXPECT_EQ(thumbnail_at(0, 1), 0xFF0000u);
    EXPECT_EQ(thumbnail_at(W - 1, 1), 0xFF0000u);
    EXPECT_EQ(thumbnail_at(0, 5), 0x00FF00u);
    EXPECT_EQ(thumbnail_at(0, 2), 0xFFFFFFu) << "white where nothing was drawn";
    EXPECT_EQ(qvr::gdi::live_object_count(), objects + 1) << "one thumbnail, drawn into";

    // A row past the right edge is cut there; one from or past it draws
    // nothing, and the page goes on.
    EXPECT_EQ(draw(20, W / 2, pixels_of(W, 0x123456)), 1);
    EXPECT_EQ(thumbnail_at(W - 1, 10), 0x123456u);
    EXPECT_EQ(thumbnail_at(W / 2 - 1, 10), 0xFFFFFFu);
    EXPECT_EQ(draw(30, W, pixels_of(8, 0x123456)), 0);
    EXPECT_EQ(draw(40, 5 * W, pixels_of(8, 0x123456)), 0);
    EXPECT_EQ(draw(50, -3 * W, pixels_of(8, 0x123456)), 0);
    EXPECT_EQ(draw(60, 0, pixels_of(8, 0x654321)), 1);
    // Rows past the page's end, an empty row, another depth: nothing.
    EXPECT_EQ(draw(4 * H, 0, pixels_of(8, 0x654321)), 0);
    EXPECT_EQ(draw(70, 0, {}), 0);
    EXPECT_EQ(draw(80, 0, pixels_of(8, 0x654321), 1, 8, 42), 0);
    EXPECT_EQ(shown_text(1019), "Time Remaining:\r\n0 min 42 sec") << "the time still goes on";
    EXPECT_EQ(draw(90, 0, pixels_of(8, 0x654321), 0), 0) << "no divisor";

    EXPECT_EQ(controller->EndPrintingState(nullptr), 1);
    EXPECT_EQ(qvr::gdi::live_object_count(), objects);
}

// Records no page can have: nothing is drawn, nothing divides by zero, and
// the time remaining still shows.
TEST_F(StatusPageTest, ARecordWithoutAPageSizeDrawsNothing) {
    for (const auto& [width, length] : {std::pair{0, 100}, {100, 0}, {-5, 100}}) {
        SCOPED_TRACE(std::to_string(width) + " x " + std::to_string(length));
        ASSERT_EQ(controller->BeginPrintingState(page_info(1, width, length)), 1);
        EXPECT_EQ(draw(1, 0, pixels_of(16, 0xFF0000), 1, 24, 61), 0);
        EXPECT_EQ(controller->printing_thumbnail(), nullptr);
        EXPECT_EQ(shown_text(1019), "Time Remaining:\r\n1 min 1 sec");
        EXPECT_EQ(controller->EndPrintingState(nullptr), 1);
    }
    namespace tb = qvr::toolbox;
    const tb::PreviewGeometry g{100, 50, 400, 200, 4, 49, 49};
    EXPECT_FALSE(tb::place_preview_row({100, 50, 0, 200, 4, 49, 49}, 0, 0, 10, 1));
    EXPECT_FALSE(tb::place_preview_row({100, 50, 400, 200, 0, 49, 49}, 0, 0, 10, 1));
    EXPECT_FALSE(tb::place_preview_row(g, 0, 0, 10, 0));
    EXPECT_FALSE(tb::place_preview_row(g, 0, 400 * 2, 10, 1)) << "the column at the width";
    // The monitor's margins: 12.25 columns right and 49 rows down before scaling.
    const auto p = tb::place_preview_row(g, 1, 0, 4000000000u, 1);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->x, 3);   // 0.25 * 12.25 + 0.5
    EXPECT_EQ(p->y, 13);  // 0.25 * 50 + 0.5
    EXPECT_EQ(p->width, 97) << "cut at the edge, whatever the count";
}

// The language monitor's three raster formats reach the toolbox as 24-bit
// rows: formats 0 and 1 a pixel per four dots (format 1 black and white),
// format 2 a pixel per two with divisor 2; each fills the preview's width.
TEST_F(StatusPageTest, TheThreeRasterFormatsFillTheSameWidth) {
    // The page's width comes in preview pixels, a quarter of its dots.
    ASSERT_EQ(controller->BeginPrintingState(page_info(1, W, H)), 1);
    EXPECT_EQ(draw(2, 0, pixels_of(W, 0xFF8000)), 1);                  // format 0: w / 4 pixels
    std::vector<uint8_t> black_white = pixels_of(W, 0xFFFFFF);          // format 1: set bits black
    for (int i = 0; i < W; i += 2)
        black_white[3 * i] = black_white[3 * i + 1] = black_white[3 * i + 2] = 0;
    EXPECT_EQ(draw(4, 0, black_white), 1);
    EXPECT_EQ(draw(6, 0, pixels_of(2 * W, 0x0080FF), 2), 1);           // format 2: w / 2 pixels
    EXPECT_EQ(thumbnail_at(W - 1, 2), 0xFF8000u);
    EXPECT_EQ(thumbnail_at(0, 4), 0x000000u);
    EXPECT_EQ(thumbnail_at(1, 4), 0xFFFFFFu);
    EXPECT_EQ(thumbnail_at(0, 6), 0x0080FFu);
    EXPECT_EQ(thumbnail_at(W - 1, 6), 0x0080FFu);
    EXPECT_EQ(controller->EndPrintingState(nullptr), 1);
}

// The thumbnail has one owner: lent to the drying page, deleted once by the
// next end; still shown when the sheet closes, it outlives the sheet and
// goes with the controller.
TEST_F(StatusPageTest, TheThumbnailIsDeletedOnceWhereverItWasShown) {
    ASSERT_EQ(controller->BeginPrintingState(page_info(1, W, H)), 1);
    // The page's pictures are loaded by now; from here only thumbnails come and go.
    const size_t objects = qvr::gdi::live_object_count();
    ASSERT_EQ(draw(1, 0, pixels_of(W, 0xFF0000)), 1);
    HBITMAP lent = nullptr;
    EXPECT_EQ(controller->EndPrintingState(&lent), 1);
    ASSERT_TRUE(lent);
    DryingInfo drying;
    drying.preview_bitmap = lent;
    drying.seconds = 10;
    ASSERT_EQ(controller->BeginDryingState(drying), 1);
    EXPECT_TRUE(IsWindowVisible(item(1023))) << "the drying page shows the thumbnail";
    EXPECT_EQ(qvr::gdi::live_object_count(), objects + 1);
    // The page ends while it dries (a refresh): the preview lets it go first.
    EXPECT_EQ(controller->EndPrintingState(nullptr), 0);
    EXPECT_EQ(qvr::gdi::live_object_count(), objects);
    EXPECT_FALSE(IsWindowVisible(item(1023)));
    controller->EndDrying();
    EXPECT_EQ(controller->state(), kStateIdle);
    // Drying again with the handle the monitor kept (a refresh): it is gone,
    // and not shown.
    ASSERT_EQ(controller->BeginDryingState(drying), 1);
    EXPECT_FALSE(IsWindowVisible(item(1023)));
    EXPECT_EQ(controller->sheet().SetPreviewBitmap(nullptr), nullptr);
    controller->EndDrying();

    // The generating page's own thumbnail goes with its end.
    GeneratingInfo generating;
    generating.preview_kind = 1;
    generating.page_width = W;
    generating.page_length = H;
    generating.fixed[1] = generating.fixed[2] = 0;
    controller->BeginGenerating(generating);
    const size_t generating_objects = qvr::gdi::live_object_count();
    const auto bytes = pixels_of(W, 0x0000FF);
    EXPECT_EQ(controller->DrawGenerating(RasterRow{1, 0, uint32_t(W), 24, 1, bytes.data()}), 1);
    EXPECT_EQ(qvr::gdi::live_object_count(), generating_objects + 1);
    EXPECT_EQ(controller->EndGeneratingState(), 1);
    EXPECT_EQ(qvr::gdi::live_object_count(), generating_objects);
    EXPECT_EQ(controller->DrawGenerating(RasterRow{2, 0, uint32_t(W), 24, 1, bytes.data()}), 0) << "not generating";

    // Shown when the sheet closes: the closed sheet does not take it along,
    // and its owner deletes it once.
    ASSERT_EQ(controller->BeginPrintingState(page_info(2, W, H)), 1);
    ASSERT_EQ(draw(1, 0, pixels_of(W, 0x00FF00)), 1);
    const HBITMAP shown = controller->printing_thumbnail();
    application.quit = 1;
    controller->sheet().SendMessage(WM_CLOSE);
    pump();
    EXPECT_FALSE(controller->sheet().GetSafeHwnd());
    EXPECT_EQ(controller->state(), kStateIdle);
    EXPECT_TRUE(qvr::gdi::bitmap_surface(shown)) << "the thumbnail went with the sheet";
    // The closed sheet's preview (whose control deletes what it holds when
    // the sheet goes) holds it no more.
    EXPECT_EQ(controller->sheet().SetPreviewBitmap(nullptr), nullptr);
    const size_t before = qvr::gdi::live_object_count();
    EXPECT_EQ(controller->EndPrintingState(nullptr), 0);
    EXPECT_EQ(qvr::gdi::live_object_count(), before - 1) << "the thumbnail, deleted by its owner";
    EXPECT_EQ(controller->printing_thumbnail(), nullptr);
}

// --- The maintenance dialogs ---

// Each runner's dialog comes up modal and answers 1 for OK only; the last
// cleaning step's OK opens its help topic; steps out of range run nothing.
TEST_F(ToolboxWndTest, EachRunnerRunsItsDialogAndAnswersForOk) {
    using Runner = std::function<int(CToolboxWnd&)>;
    int value = -7;
    const struct {
        const char* name;
        Runner run;
        int button;  // the button pressed, 0: no dialog comes up
        int answer;
        std::vector<std::string> started;
    } cases[] = {
        {"performance OK", [](CToolboxWnd& c) { return c.RunPerformanceStep(); }, IDOK, 1, {}},
        {"performance Cancel", [](CToolboxWnd& c) { return c.RunPerformanceStep(); }, IDCANCEL, 0, {}},
        {"clean 1", [](CToolboxWnd& c) { return c.RunCleanStep(1); }, IDOK, 1, {}},
        {"clean 2", [](CToolboxWnd& c) { return c.RunCleanStep(2); }, IDCANCEL, 0, {}},
        {"clean 3", [](CToolboxWnd& c) { return c.RunCleanStep(3); }, IDOK, 1, {"qvrlnk01.exe h423"}},
        {"clean 3 Cancel", [](CToolboxWnd& c) { return c.RunCleanStep(3); }, IDCANCEL, 0, {}},
        {"clean 4", [](CToolboxWnd& c) { return c.RunCleanStep(4); }, 0, 0, {}},
        {"align 1", [&](CToolboxWnd& c) { return c.RunAlignStep(1, &value); }, IDOK, 1, {}},
        {"align 3", [&](CToolboxWnd& c) { return c.RunAlignStep(3, &value); }, IDCANCEL, 0, {}},
        {"align 0", [&](CToolboxWnd& c) { return c.RunAlignStep(0, &value); }, 0, 0, {}},
        {"balance 1", [&](CToolboxWnd& c) { return c.RunColorBalanceStep(1, &value); }, IDCANCEL, 0, {}},
        {"balance 2", [&](CToolboxWnd& c) { return c.RunColorBalanceStep(2, &value); }, IDOK, 1, {}},
        {"balance 3", [&](CToolboxWnd& c) { return c.RunColorBalanceStep(3, &value); }, 0, 0, {}},
        {"dry time", [&](CToolboxWnd& c) { return c.RunDryTimeDialog(1, &value); }, IDOK, 1, {}},
        {"cable test", [](CToolboxWnd& c) { return c.ConfirmCableTest(); }, 0, 1, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        g_started.clear();
        bool shown = false;
        if (c.button) {
            const int button = c.button;
            drive_next_modal([&shown, button](HWND dialog) {
                shown = GetParent(dialog) == 0 || !IsWindowVisible(GetParent(dialog));
                press(dialog, button);
            });
        }
        EXPECT_EQ(c.run(*controller), c.answer);
        EXPECT_EQ(shown, c.button != 0) << "a dialog of its own, with no parent of the controller's";
        EXPECT_EQ(g_started, c.started);
        pump();
    }
    // The alignment's choice comes back through the out value.
    value = -7;
    drive_next_modal([](HWND dialog) {
        ::SendMessage(GetDlgItem(dialog, IDC_ALIGN_B), BM_CLICK, 0, 0);
        press(dialog, IDOK);
    });
    EXPECT_EQ(controller->RunAlignStep(2, &value), 1);
    EXPECT_EQ(value, 1);
}

// --- The sheet ---

// The sheet's own first showing of the status page took the skip; a later
// activation reconnects and brings the popup forward.
TEST_F(StatusPageTest, AnActivationOfTheStatusPageReconnectsAndBringsThePopupForward) {
    controller->ShowCartridgeChanged(CartridgeBoth);
    EXPECT_EQ(controller->OnPageActivated(kStatusPage), 0) << "Reconnect's answer";
    EXPECT_EQ(controller->OnPageActivated(kHowDoIPage), 1);
    // WM_USER+10 is posted to the controller's window, which brings the
    // dialog forward.
    MSG msg;
    ASSERT_TRUE(PeekMessage(&msg, controller->GetSafeHwnd(), WM_ACTIVATE_POPUP, WM_ACTIVATE_POPUP, PM_NOREMOVE));
    pump();
    EXPECT_EQ(GetForegroundWindow(), controller->cartridge_dialog().GetSafeHwnd());
    EXPECT_EQ(controller->OnSheetInitialized(), 1) << "the status page is active: the alert is cleared";
    EXPECT_FALSE(IsWindow(controller->cartridge_dialog().GetSafeHwnd()));
}

TEST_F(StatusPageTest, ShowingTheSheetMinimisedOrRestoredRunsItsOwnLook) {
    controller->ShowSheet(SW_SHOWMINNOACTIVE);
    pump();
    EXPECT_TRUE(controller->IsSheetMinimized());
    EXPECT_EQ(monitor.calls, (Calls{"OnSheetMinimized"}));
    controller->ShowSheet(SW_RESTORE);
    pump();
    EXPECT_FALSE(controller->IsSheetMinimized());
    EXPECT_TRUE(controller->IsSheetVisible());
    EXPECT_EQ(monitor.calls, (Calls{"OnSheetMinimized", "OnSheetRestored"}));
    EXPECT_EQ(controller->SelectPage(kHowDoIPage), 1);
    int active = -1;
    EXPECT_EQ(controller->sheet().GetActivePageId(&active), kHowDoIPage);
}

// Options: the dialog over the sheet, the record read again afterwards.
TEST_F(StatusPageTest, TheOptionsButtonRunsTheDialogAndReadsTheRecordAgain) {
    EXPECT_EQ(controller->options().PortIndex, 0);
    drive_next_modal([](HWND dialog) {
        // What the dialog would have recorded.
        WritePrivateProfileStringA("YorvUi", "PortIndex", "2", "yorvui.ini");
        press(dialog, IDCANCEL);
    });
    EXPECT_EQ(controller->OnSheetButton(1), 1);
    EXPECT_EQ(controller->options().PortIndex, 2);
}

// --- On the screen ---

TEST_F(ToolboxWndTest, TheCanceledBoxOnTheScreen) {
    open_screen();
    // Up for an hour of the machine's time, so it is still there to be seen.
    ASSERT_EQ(controller->OpenCanceledBox(3600), 1);
    shoot(controller->canceled_box()->GetSafeHwnd(), "toolbox-print-job-canceled.png");
}

} // namespace
