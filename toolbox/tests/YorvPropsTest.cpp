// The toolbox's property sheet and its pages against a recording
// controller: what each button and event calls, the status page's
// accessors, the sheet's own buttons, keys, close and countdown, and what a
// person sees of the pages on the offscreen screen.

#include "RecordingToolbox.h"

#include "toolbox/ChildRect.h"
#include "toolbox/PropHowDoI.h"
#include "toolbox/PropStatus.h"
#include "toolbox/ToolboxResource.h"
#include "toolbox/YorvProps.h"

#include "platform/framework/App.h"
#include "platform/framework/tests/DialogFixture.h"
#include "platform/gdi/Gdi.h"
#include "platform/user/MessageBoxScript.h"
#include "platform/user/MessageNumbers.h"
#include "platform/user/WindowState.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

using Calls = std::vector<std::string>;

class YorvPropsTest : public qvr::framework::testing::DialogTest {
protected:
    // The sheet as the controller makes it: no caption, no parent, the
    // Printer Activity page first; shown once made.
    void make_sheet() {
        sheet.SetInterface(&toolbox);
        ASSERT_TRUE(sheet.Create(nullptr, 0, 0));
        sheet.ShowWindow(SW_SHOWNORMAL);
        pump();
    }
    HWND status_control(int id) { return GetDlgItem(sheet.FindPage(kStatusPage)->m_hWnd, id); }
    static void click(HWND button) { ::SendMessage(button, BM_CLICK, 0, 0); }

    CWinApp app{"QVRDESK"};
    RecordingToolbox toolbox;
    CYorvProps sheet{"", nullptr, 1};
};

TEST_F(YorvPropsTest, EachPageButtonSendsItsOneCall) {
    make_sheet();
    struct Case {
        int page;
        int button;
        const char* call;
    } cases[] = {
        {kHowDoIPage, IDC_HOW_ADD_PAPER, "ShowHowDoITopic 0"},
        {kHowDoIPage, IDC_HOW_ADD_CARTRIDGES, "ShowHowDoITopic 1"},
        {kHowDoIPage, IDC_HOW_SETTINGS, "ShowHowDoITopic 2"},
        {kHowDoIPage, IDC_HOW_QUALITY, "ShowHowDoITopic 3"},
        {kHowDoIPage, IDC_HOW_PAPER_TYPES, "ShowHowDoITopic 5"},
        {kHowDoIPage, IDC_HOW_TWO_SIDED, "ShowHowDoITopic 6"},
        {kHowDoIPage, IDC_HOW_OTHER, "ShowHowDoITopic 7"},
        {kMaintenancePage, IDC_MAINT_PERFORMANCE, "RunMaintenanceTask 0"},
        {kMaintenancePage, IDC_MAINT_CLEAN, "RunMaintenanceTask 1"},
        {kMaintenancePage, IDC_MAINT_ALIGN, "RunMaintenanceTask 2"},
        {kMaintenancePage, IDC_MAINT_COLOR, "RunMaintenanceTask 4"},
        {kMaintenancePage, IDC_MAINT_CABLE, "RunMaintenanceTask 3"},
        {kMaintenancePage, IDC_MAINT_DRY_TIME, "RunMaintenanceTask 5"},
        {kProblemIsPage, IDC_PROB_NO_PAGE, "ShowProblemTopic 0"},
        {kProblemIsPage, IDC_PROB_BLANK, "ShowProblemTopic 1"},
        {kProblemIsPage, IDC_PROB_QUALITY, "ShowProblemTopic 2"},
        {kProblemIsPage, IDC_PROB_PLACEMENT, "ShowProblemTopic 3"},
        {kProblemIsPage, IDC_PROB_MISSING, "ShowProblemTopic 4"},
        {kProblemIsPage, IDC_PROB_NOT_FLAT, "ShowProblemTopic 5"},
        {kProblemIsPage, IDC_PROB_NOT_DRY, "ShowProblemTopic 6"},
        {kProblemIsPage, IDC_PROB_PAUSES, "ShowProblemTopic 7"},
        {kStatusPage, IDC_START_NEXT_PAGE, "OnStatusPageButton 0"},
        {kStatusPage, IDC_EJECT_PAGE, "OnStatusPageButton 2"},
        {kStatusPage, IDC_CANCEL_JOB, "OnAlertButton 3"},
    };
    for (const Case& c : cases) {
        sheet.SelectPageById(c.page);
        ASSERT_EQ(sheet.GetActivePageId(nullptr), c.page);
        const HWND button = GetDlgItem(sheet.FindPage(c.page)->m_hWnd, c.button);
        ASSERT_TRUE(button) << c.call;
        ::ShowWindow(button, SW_SHOW);
        toolbox.calls.clear();
        click(button);
        EXPECT_EQ(toolbox.actions(), (Calls{c.call})) << c.page << " " << c.button;
    }

    // The stacking topic can be neither seen nor pressed.
    sheet.SelectPageById(kHowDoIPage);
    const HWND stack = GetDlgItem(sheet.FindPage(kHowDoIPage)->m_hWnd, IDC_HOW_STACK);
    EXPECT_FALSE(IsWindowVisible(stack));
    EXPECT_FALSE(IsWindowEnabled(stack));
    toolbox.calls.clear();
    click(stack);
    EXPECT_EQ(toolbox.actions(), Calls{});
}

TEST_F(YorvPropsTest, TheStatusPageAccessorsChangeItsControls) {
    make_sheet();
    const HWND text = status_control(IDC_STATUS_TEXT);
    struct TextCase {
        void (CYorvProps::*set)(const char*, std::string*);
        int id;
    } texts[] = {{&CYorvProps::SetStatusText, IDC_STATUS_TEXT},
                 {&CYorvProps::SetNoteText, IDC_STATUS_NOTE},
                 {&CYorvProps::SetTipText, IDC_STATUS_TIP}};
    for (const TextCase& c : texts) {
        const HWND control = status_control(c.id);
        std::string old;
        (sheet.*c.set)("First", &old);
        EXPECT_TRUE(IsWindowVisible(control)) << c.id;
        EXPECT_EQ(qvr::user::window_text(control), "First");
        (sheet.*c.set)("Second", &old);
        EXPECT_EQ(old, "First");
        (sheet.*c.set)(nullptr, &old);
        EXPECT_EQ(old, "Second");
        EXPECT_FALSE(IsWindowVisible(control)) << c.id;
        EXPECT_EQ(qvr::user::window_text(control), "");
    }
    ASSERT_TRUE(text);

    std::string old_title = "unchanged";
    sheet.SetStatusTitle("Ready to print.", &old_title);
    EXPECT_EQ(old_title, "");
    sheet.SetStatusTitle("Printing page 2.", &old_title);
    EXPECT_EQ(old_title, "Ready to print.");
    EXPECT_EQ(qvr::user::window_text(status_control(IDC_STATUS_TITLE)), "Printing page 2.");

    // The hints panel: 0 shows, 1 hides.
    const HWND hints = status_control(IDC_STATUS_HINTS);
    EXPECT_FALSE(IsWindowVisible(hints));
    sheet.ShowHintsPanel(0);
    EXPECT_TRUE(IsWindowVisible(hints));
    EXPECT_EQ(qvr::user::window_text(hints),
              "Before you print:\r\n\r\n1. Pull out the OUT tray completely.\r\n2. Put the correct size and type of "
              "paper into the IN tray\r\n    or manual feed slot.\r\n3. Be sure to set the correct Paper Size and "
              "Paper Type.");
    sheet.ShowHintsPanel(1);
    EXPECT_FALSE(IsWindowVisible(hints));

    // The status picture by resource name; the bitmap it replaces is the
    // caller's.
    EXPECT_EQ(sheet.SetStatusPicture("IDB_PAPJAM"), nullptr);
    std::string name;
    sheet.GetStatusPicture(name);
    EXPECT_EQ(name, "IDB_PAPJAM");
    const HBITMAP replaced = sheet.SetStatusPicture("IDB_NOCONN");
    EXPECT_NE(replaced, nullptr);
    DeleteObject(replaced);

    // The preview: shown with a bitmap, hidden without; the old one handed back.
    const HWND preview = status_control(IDC_STATUS_PREVIEW);
    SIZE size{};
    sheet.GetPreviewSize(&size);
    RECT client;
    GetClientRect(preview, &client);
    EXPECT_EQ(size.cx, client.right);
    EXPECT_EQ(size.cy, client.bottom);
    EXPECT_GT(size.cx, 0);
    const HDC screen_dc = GetDC(0);
    const HBITMAP thumb = CreateCompatibleBitmap(screen_dc, size.cx, size.cy);
    ReleaseDC(0, screen_dc);
    EXPECT_EQ(sheet.SetPreviewBitmap(thumb), nullptr);
    EXPECT_TRUE(IsWindowVisible(preview));
    sheet.InvalidatePreview(RECT{0, 0, size.cx, 1});
    EXPECT_EQ(sheet.SetPreviewBitmap(nullptr), thumb);
    EXPECT_FALSE(IsWindowVisible(preview));
    DeleteObject(thumb);

    // The buttons.
    struct ButtonCase {
        int (CYorvProps::*set)(int);
        int id;
    } buttons[] = {{&CYorvProps::SetStartNextPageButton, IDC_START_NEXT_PAGE},
                   {&CYorvProps::SetCancelJobButton, IDC_CANCEL_JOB},
                   {&CYorvProps::SetEjectPageButton, IDC_EJECT_PAGE}};
    for (const ButtonCase& c : buttons) {
        const HWND button = status_control(c.id);
        EXPECT_FALSE(IsWindowVisible(button)) << c.id;
        EXPECT_EQ((sheet.*c.set)(kButtonShow), 1);
        EXPECT_TRUE(IsWindowVisible(button));
        (sheet.*c.set)(kButtonDisable);
        EXPECT_FALSE(IsWindowEnabled(button));
        (sheet.*c.set)(kButtonEnable);
        EXPECT_TRUE(IsWindowEnabled(button));
        EXPECT_EQ((sheet.*c.set)(kButtonDefault), c.id == IDC_START_NEXT_PAGE ? 1 : 0);
        EXPECT_EQ((sheet.*c.set)(9), 0);
        (sheet.*c.set)(kButtonHide);
        EXPECT_FALSE(IsWindowVisible(button));
    }
    sheet.SetStartNextPageButton(kButtonShow);
    sheet.SetStartNextPageButton(kButtonDefault);
    EXPECT_EQ(GetFocus(), status_control(IDC_START_NEXT_PAGE));
    EXPECT_EQ(LOWORD(SendMessage(sheet.FindPage(kStatusPage)->m_hWnd, DM_GETDEFID, 0, 0)), IDC_START_NEXT_PAGE);
}


LONG weight_of(HWND control) {
    LOGFONT look{};
    const auto font = reinterpret_cast<HFONT>(static_cast<uintptr_t>(::SendMessage(control, WM_GETFONT, 0, 0)));
    return font && GetObject(font, sizeof look, &look) ? look.lfWeight : -1;
}

TEST_F(YorvPropsTest, HeadingsAreBoldAndTheStatusGroupShowsThePrinterCaption) {
    make_sheet();
    struct Case {
        int page;
        std::vector<int> headings;
    } cases[] = {
        {kHowDoIPage, {IDC_HOW_HEADING, IDC_HOW_PAPER_INK, IDC_HOW_PRINT_QUALITY, IDC_HOW_PRINTING}},
        {kMaintenancePage, {IDC_MAINT_HEADING}},
        {kProblemIsPage, {IDC_PROB_HEADING}},
        {kStatusPage, {IDC_STATUS_TITLE}},
    };
    for (const Case& c : cases) {
        sheet.SelectPageById(c.page);
        CPageInterface* page = sheet.FindPage(c.page);
        ASSERT_TRUE(page && page->m_hWnd);
        for (const int id : c.headings) {
            EXPECT_EQ(weight_of(GetDlgItem(page->m_hWnd, id)), 700) << c.page << " " << id;
            EXPECT_EQ(page->MakeHeaderBold(id), 0) << "bold already";
        }
        EXPECT_EQ(page->MakeHeaderBold(4321), 0) << "no such control";
        // The texts beside the buttons keep the page's font.
        const HWND first_text = GetDlgItem(page->m_hWnd, IDC_STATIC);
        if (first_text) {
            EXPECT_NE(weight_of(first_text), 700);
        }
    }
    const HWND group = status_control(IDC_PRINTER_GROUP);
    EXPECT_EQ(qvr::user::window_text(group), "VH Lumora Photo Printer on LPT1");
    toolbox.caption = "VH Lumora Photo Printer on LPT2";
    EXPECT_EQ(sheet.RefreshPrinterCaption(), 1);
    EXPECT_EQ(qvr::user::window_text(group), "VH Lumora Photo Printer on LPT2");
}

TEST_F(YorvPropsTest, ARefusedActivationKeepsThePreviousPage) {
    make_sheet();
    EXPECT_EQ(sheet.GetActivePageId(nullptr), kStatusPage);
    sheet.SelectPageById(kHowDoIPage);
    toolbox.page_activated = 0;
    toolbox.calls.clear();
    EXPECT_FALSE(sheet.SelectPageById(kStatusPage));
    int id = -1;
    EXPECT_EQ(sheet.GetActivePageId(&id), kHowDoIPage);
    EXPECT_EQ(id, kHowDoIPage);
    EXPECT_EQ(toolbox.actions(), (Calls{"OnPageActivated 3"}));
    toolbox.page_activated = 1;
    EXPECT_TRUE(sheet.SelectPageById(kStatusPage));
    EXPECT_FALSE(sheet.SelectPageById(kStatusPage)) << "active already";
    EXPECT_EQ(sheet.GetActivePageId(&id), kStatusPage);
    EXPECT_EQ(sheet.FindPage(7), nullptr);
}

RECT rect_in(HWND parent, int id) { return qvr::toolbox::ChildRect(GetDlgItem(parent, id)); }

TEST_F(YorvPropsTest, TheSheetsButtonsAreTheToolboxsOwn) {
    sheet.SetInterface(&toolbox);
    ASSERT_TRUE(sheet.Create(nullptr, 0, 0));
    const HWND hwnd = sheet.m_hWnd;
    EXPECT_FALSE(IsWindowVisible(hwnd)) << "the controller shows it";
    EXPECT_TRUE(GetWindowLong(hwnd, GWL_STYLE) & WS_MINIMIZEBOX);
    EXPECT_EQ(sheet.IsCreated(0), 1);
    EXPECT_EQ(sheet.IsCreated(1), 0);
    EXPECT_EQ(toolbox.actions(), (Calls{"OnPageActivated 3", "OnSheetInitialized"}));
    EXPECT_EQ(sheet.GetWindowText(), "VH Lumora Toolbox");
    EXPECT_NE(SendMessage(hwnd, WM_GETICON, ICON_SMALL, 0), 0);

    EXPECT_EQ(qvr::user::window_text(GetDlgItem(hwnd, IDOK)), "&Lumora CD");
    EXPECT_EQ(qvr::user::window_text(GetDlgItem(hwnd, IDCANCEL)), "&Options");
    EXPECT_EQ(qvr::user::window_text(GetDlgItem(hwnd, IDHELP)), "Close");
    EXPECT_FALSE(IsWindowVisible(GetDlgItem(hwnd, ID_APPLY_NOW)));
    for (const int id : {IDOK, IDCANCEL, IDHELP})
        EXPECT_TRUE(IsWindowVisible(GetDlgItem(hwnd, id))) << id;
    // The row as the platform lays it out has equal buttons and gaps; the
    // first is 5 wider on the left and 2 on the right, the second 6 to the right.
    const RECT ok = rect_in(hwnd, IDOK), cancel = rect_in(hwnd, IDCANCEL), apply = rect_in(hwnd, ID_APPLY_NOW),
               help = rect_in(hwnd, IDHELP);
    const int gap = help.left - apply.right;
    EXPECT_EQ(ok.right - ok.left, help.right - help.left + 7);
    EXPECT_EQ(cancel.right - cancel.left, help.right - help.left);
    EXPECT_EQ(apply.left - cancel.right, gap - 6);
    EXPECT_EQ(cancel.left - ok.right, gap + 4);
    EXPECT_EQ(ok.top, help.top);

    // Each button is one call; Close then closes the sheet, once the
    // controller agrees.
    struct Case {
        int id;
        Calls calls;
    } cases[] = {
        {IDCANCEL, {"OnSheetButton 1"}},
        {IDOK, {"OnSheetButton 2"}},
        {IDHELP, {"OnSheetButton 0", "QueryCloseSheet"}},
    };
    toolbox.close_allowed = 0;
    for (const Case& c : cases) {
        toolbox.calls.clear();
        ::SendMessage(GetDlgItem(hwnd, c.id), BM_CLICK, 0, 0);
        pump();
        EXPECT_EQ(toolbox.actions(), c.calls) << c.id;
        EXPECT_TRUE(IsWindow(hwnd)) << "refused";
    }
    toolbox.close_allowed = 1;
    ::SendMessage(GetDlgItem(hwnd, IDHELP), BM_CLICK, 0, 0);
    pump();
    EXPECT_FALSE(IsWindow(hwnd));
    EXPECT_EQ(sheet.IsCreated(0), 0);
}

// While the sheet is being made, its pages and its initialisation see it
// as made: the controller draws the status page from there.
TEST_F(YorvPropsTest, TheSheetCountsAsMadeWhileItIsBeingMade) {
    struct Watching : RecordingToolbox {
        CYorvProps* sheet = nullptr;
        std::vector<int> seen;
        int OnPageActivated(int page) override {
            seen.push_back(sheet->IsCreated(0));
            return RecordingToolbox::OnPageActivated(page);
        }
        int OnSheetInitialized() override {
            seen.push_back(sheet->IsCreated(0));
            return RecordingToolbox::OnSheetInitialized();
        }
    } watching;
    watching.sheet = &sheet;
    sheet.SetInterface(&watching);
    ASSERT_TRUE(sheet.Create(nullptr, 0, 0));
    EXPECT_EQ(watching.seen, (std::vector<int>{1, 1}));
    EXPECT_EQ(sheet.IsCreated(0), 1);
}

TEST_F(YorvPropsTest, EscapeDoesNothingOnAnyPage) {
    make_sheet();
    for (const int page : {kHowDoIPage, kStatusPage, kProblemIsPage, kMaintenancePage}) {
        sheet.SelectPageById(page);
        toolbox.calls.clear();
        const HWND focus = GetNextDlgTabItem(sheet.FindPage(page)->m_hWnd, 0, FALSE);
        for (const WPARAM key : {VK_ESCAPE, VK_CANCEL})
            for (const UINT message : {WM_KEYDOWN, WM_KEYUP}) {
                MSG msg{focus ? focus : sheet.m_hWnd, message, key, 1, 0};
                EXPECT_TRUE(app.PreTranslateMessage(&msg)) << page;
            }
        pump();
        EXPECT_TRUE(IsWindow(sheet.m_hWnd));
        EXPECT_EQ(sheet.GetActivePageId(nullptr), page);
        EXPECT_EQ(toolbox.actions(), Calls{}) << page;
    }
    // Other keys still reach the dialog manager: Tab moves the focus.
    MSG tab{GetFocus(), WM_KEYDOWN, VK_TAB, 1, 0};
    EXPECT_TRUE(app.PreTranslateMessage(&tab));
}

// A closed sheet is ready to be made again, with the first page first; a
// second Create while it is up is refused with its box; one whose window
// could not be made does not count as made.
TEST_F(YorvPropsTest, ClosedTheSheetIsMadeAgainAndCreateTwiceIsRefused) {
    make_sheet();
    EXPECT_FALSE(sheet.Create(nullptr, 0, 0));
    ASSERT_FALSE(qvr::user::MessageBoxScript::log().empty());
    EXPECT_EQ(qvr::user::MessageBoxScript::log().back().text, "dialog already created in CYorvProps::Create");
    EXPECT_EQ(sheet.DoModal(), 0);
    EXPECT_EQ(qvr::user::MessageBoxScript::log().back().text, "dialog already created in CYorvProps::DoModal");

    sheet.Countdown(kCountdownStart, 30);
    sheet.PostMessage(WM_SYSCOMMAND, SC_CLOSE);
    pump();
    EXPECT_EQ(sheet.m_hWnd, 0u);
    EXPECT_EQ(sheet.GetCountdown(), -1) << "closing stops the countdown";

    toolbox.calls.clear();
    ASSERT_TRUE(sheet.Create(nullptr, 0, 0));
    EXPECT_EQ(sheet.GetActivePageId(nullptr), kHowDoIPage);
    EXPECT_EQ(toolbox.actions(), (Calls{"OnSheetInitialized"}));
    EXPECT_EQ(qvr::user::window_text(GetDlgItem(sheet.m_hWnd, IDHELP)), "Close");
    // The status page is made when it is first shown, and its accessors
    // reach its new controls.
    EXPECT_TRUE(sheet.SelectPageById(kStatusPage));
    sheet.SetStatusText("Again");
    EXPECT_EQ(qvr::user::window_text(status_control(IDC_STATUS_TEXT)), "Again");
    EXPECT_EQ(weight_of(status_control(IDC_STATUS_TITLE)), 700);
    sheet.DestroyWindow();
    EXPECT_EQ(sheet.IsCreated(0), 0) << "the window went elsewhere";

    // Without pages the framework makes no window: the sheet is not there,
    // and the next Create raises no box.
    CYorvProps bare{"", nullptr, 1};
    bare.RemoveAllPages();
    const size_t boxes = qvr::user::MessageBoxScript::log().size();
    EXPECT_FALSE(bare.Create(nullptr, 0, 0));
    EXPECT_EQ(bare.IsCreated(0), 0);
    EXPECT_FALSE(bare.Create(nullptr, 0, 0));
    EXPECT_EQ(qvr::user::MessageBoxScript::log().size(), boxes);
    bare.SetStatusText("nowhere");
}

TEST_F(YorvPropsTest, TheMinimisedLookIsTheControllersAndTheRestoredOneTheProgramsOwn) {
    make_sheet();
    const HWND hwnd = sheet.m_hWnd;
    const LRESULT program_icon = SendMessage(hwnd, WM_GETICON, ICON_SMALL, 0);
    const HICON alert_icon = LoadIcon(nullptr, IDI_EXCLAMATION);
    EXPECT_EQ(sheet.SetMinimizedCaption(0, "Printing page 3."), 1);
    EXPECT_EQ(sheet.SetMinimizedIcon(0, alert_icon), reinterpret_cast<HICON>(static_cast<uintptr_t>(program_icon)));
    EXPECT_EQ(sheet.GetWindowText(), "VH Lumora Toolbox") << "restored";

    toolbox.calls.clear();
    sheet.SendMessage(WM_SYSCOMMAND, SC_MINIMIZE);
    EXPECT_TRUE(IsIconic(hwnd));
    EXPECT_EQ(toolbox.actions(), (Calls{"OnSheetEvent 1"}));
    EXPECT_EQ(sheet.GetWindowText(), "Printing page 3.");
    EXPECT_EQ(SendMessage(hwnd, WM_GETICON, ICON_SMALL, 0), static_cast<LRESULT>(reinterpret_cast<uintptr_t>(alert_icon)));
    // While minimised a new caption shows at once; an empty one is the program's.
    sheet.SetMinimizedCaption(0, "Printing page 4.");
    EXPECT_EQ(sheet.GetWindowText(), "Printing page 4.");
    sheet.SetMinimizedCaption(0, "");
    EXPECT_EQ(sheet.GetWindowText(), "VH Lumora Toolbox");
    sheet.SetMinimizedCaption(0, "Printing page 5.");

    // Restored while not drying (Start Next Page hidden, though enabled): the
    // hidden button neither becomes the default nor takes the focus.
    const HWND page = sheet.FindPage(kStatusPage)->m_hWnd;
    const LRESULT default_before = SendMessage(page, DM_GETDEFID, 0, 0);
    sheet.SendMessage(WM_SYSCOMMAND, SC_RESTORE);
    EXPECT_NE(GetFocus(), status_control(IDC_START_NEXT_PAGE));
    EXPECT_EQ(SendMessage(page, DM_GETDEFID, 0, 0), default_before);
    sheet.SendMessage(WM_SYSCOMMAND, SC_MINIMIZE);
    toolbox.calls.clear();

    // Restored while drying on the status page: Start Next Page is the
    // default button and has the focus.
    sheet.SetStartNextPageButton(kButtonShow);
    sheet.SendMessage(WM_SYSCOMMAND, SC_RESTORE);
    EXPECT_FALSE(IsIconic(hwnd));
    EXPECT_EQ(sheet.GetWindowText(), "VH Lumora Toolbox");
    EXPECT_EQ(SendMessage(hwnd, WM_GETICON, ICON_SMALL, 0), program_icon);
    EXPECT_EQ(GetFocus(), status_control(IDC_START_NEXT_PAGE));
    EXPECT_EQ(toolbox.actions(), (Calls{"OnSheetEvent 0"}));

    toolbox.calls.clear();
    sheet.SendMessage(WM_ACTIVATEAPP, TRUE, 0);
    sheet.SendMessage(WM_ACTIVATEAPP, FALSE, 0);
    EXPECT_EQ(toolbox.actions(), (Calls{"OnSheetEvent 2"}));
    EXPECT_EQ(sheet.SetMinimizedIcon(0, nullptr), alert_icon);
}

// The countdown's ticks, each `elapsed` ms after the one before.
class CountdownTest : public YorvPropsTest {
protected:
    void SetUp() override {
        YorvPropsTest::SetUp();
        sheet.m_tickCount = [this] { return now; };
        make_sheet();
        toolbox.calls.clear();
    }
    void tick(uint32_t elapsed) {
        now += elapsed;
        sheet.SendMessage(WM_TIMER, CYorvProps::kCountdownTimer);
    }
    int drying_ends() const {
        int n = 0;
        for (const auto& call : toolbox.calls)
            n += call == "OnStatusPageButton 1";
        return n;
    }
    std::string status_text() { return qvr::user::window_text(status_control(IDC_STATUS_TEXT)); }
    uint32_t now = 0xFFFFF000;  // the tick count wraps during the test
};

TEST_F(CountdownTest, TheCountdownEndsOnceCorrectsItsDriftAndNeverSkipsItsEnd) {
    struct Case {
        const char* what;
        int seconds;
        std::vector<uint32_t> ticks;
        int left;  // after the ticks
        int ends;
        const char* text;  // the status text after the ticks
    } cases[] = {
        {"1 s ends at the first tick", 1, {1000}, -1, 1, nullptr},
        {"0 s ends silently at the first tick", 0, {1000}, -1, 0, nullptr},
        {"+1200 ms of drift at 60", 61, {2200}, 59, 0, "Time Remaining:\r\n0 min 59 sec"},
        {"-1500 ms of drift at 30", 32, {250, 250}, 31, 0, "Time Remaining:\r\n0 min 31 sec"},
        {"drift kept below a second", 62, {1000, 1900, 1000}, 59, 0, "Time Remaining:\r\n0 min 59 sec"},
        {"a late tick that reaches 0", 31, {31000}, -1, 1, nullptr},
        {"a late tick past 0", 31, {45000}, -1, 1, nullptr},
        {"a late tick past 0, then a stray one", 31, {45000, 1000}, -1, 1, nullptr},
        {"minutes", 125, {1000}, 124, 0, "Time Remaining:\r\n2 min 4 sec"},
    };
    for (const Case& c : cases) {
        toolbox.calls.clear();
        ASSERT_EQ(sheet.Countdown(kCountdownStart, c.seconds), 1) << c.what;
        for (const uint32_t elapsed : c.ticks)
            tick(elapsed);
        EXPECT_EQ(sheet.GetCountdown(), c.left) << c.what;
        EXPECT_EQ(drying_ends(), c.ends) << c.what;
        if (c.text) {
            EXPECT_EQ(status_text(), c.text) << c.what;
        }
        // An ended countdown has no timer left to stop.
        EXPECT_EQ(sheet.Countdown(kCountdownStop, 0), c.left >= 0 ? 1 : 0) << c.what;
    }
    EXPECT_EQ(sheet.Countdown(7, 1), 0);
}

TEST_F(CountdownTest, TheFirstEightTicksFlashAndARestartStartsAfresh) {
    const HWND hwnd = sheet.m_hWnd;
    const int before = qvr::user::flash_count(hwnd);
    ASSERT_EQ(sheet.Countdown(kCountdownStart, 100), 1);
    for (int i = 0; i < 12; ++i)
        tick(1000);
    EXPECT_EQ(qvr::user::flash_count(hwnd) - before, 8);
    EXPECT_EQ(sheet.GetCountdown(), 88);

    // Restarted with 2 s of drift gathered: the drift starts from 0 again.
    tick(2000);
    tick(2000);
    ASSERT_EQ(sheet.Countdown(kCountdownStart, 31), 1);
    tick(1000);
    EXPECT_EQ(sheet.GetCountdown(), 30);
    EXPECT_EQ(qvr::user::flash_count(hwnd) - before, 9) << "the flashes start again";

    // While an alert is in effect the time is not drawn.
    toolbox.alert_active = 1;
    sheet.SetStatusText("Paper jam");
    tick(1000);
    EXPECT_EQ(status_text(), "Paper jam");
    toolbox.alert_active = 0;
    EXPECT_EQ(sheet.Countdown(kCountdownRedraw, 0), 1);
    EXPECT_EQ(status_text(), "Time Remaining:\r\n0 min 29 sec");

    // A timer that cannot be set leaves no countdown.
    sheet.Countdown(kCountdownStop, 0);
    {
        qvr::framework::TimerFailureScope full;
        EXPECT_EQ(sheet.Countdown(kCountdownStart, 20), 0);
    }
    EXPECT_EQ(sheet.GetCountdown(), -1);
}


// The title, the text and their frame are on white; the page's other
// statics as the dialog colours them.
TEST_F(YorvPropsTest, TheStatusTitleTextAndFrameAskForWhite) {
    make_sheet();
    const HWND page = sheet.FindPage(kStatusPage)->m_hWnd;
    const HDC dc = GetDC(page);
    const auto brush_for = [&](int id) {
        return SendMessage(page, WM_CTLCOLORSTATIC, static_cast<WPARAM>(reinterpret_cast<uintptr_t>(dc)),
                           static_cast<LPARAM>(GetDlgItem(page, id)));
    };
    const LRESULT white = static_cast<LRESULT>(reinterpret_cast<uintptr_t>(GetStockObject(WHITE_BRUSH)));
    for (const int id : {IDC_STATUS_TITLE, IDC_STATUS_TEXT, IDC_STATUS_FRAME})
        EXPECT_EQ(brush_for(id), white) << id;
    for (const int id : {IDC_STATUS_NOTE, IDC_STATUS_TIP, IDC_STATUS_HINTS})
        EXPECT_NE(brush_for(id), white) << id;
    ReleaseDC(page, dc);
}

// A modal run: the sheet exists while it runs, and once it has ended it is
// ready for a later creation with the first page first; a close the
// controller refuses and a context menu change nothing.
TEST_F(YorvPropsTest, AModalSheetExistsWhileItRuns) {
    sheet.SetInterface(&toolbox);
    toolbox.close_allowed = 0;
    int created_while_running = -1;
    drive_next_modal([&](HWND d) {
        created_while_running = sheet.IsCreated(0);
        EXPECT_EQ(qvr::user::window_text(GetDlgItem(d, IDCANCEL)), "&Options");
        toolbox.calls.clear();
        SendMessage(d, WM_CONTEXTMENU, static_cast<WPARAM>(d), 0);
        SendMessage(d, WM_CLOSE, 0, 0);
        EXPECT_TRUE(IsWindow(d)) << "refused";
        EXPECT_EQ(toolbox.actions(), (Calls{"QueryCloseSheet"}));
        EndDialog(d, 0);
    });
    EXPECT_EQ(sheet.DoModal(), 0);
    EXPECT_EQ(created_while_running, 1);
    EXPECT_EQ(sheet.IsCreated(0), 0);
    ASSERT_TRUE(sheet.Create(nullptr, 0, 0));
    EXPECT_EQ(sheet.GetActivePageId(nullptr), kHowDoIPage);
}

// What a person sees of each page: saved as PNG (QVR_SCREEN_PNG_DIR keeps
// them), the Printer Activity page with the idle state's and the drying
// state's texts (their pictures are the controller's).
TEST_F(YorvPropsTest, EachPageOnTheScreen) {
    open_screen();
    make_sheet();
    sheet.SetStatusTitle("Ready to print.");
    sheet.ShowHintsPanel(0);
    const struct {
        int page;
        const char* png;
    } shots[] = {
        {kHowDoIPage, "toolbox-sheet-how-do-i.png"},
        {kStatusPage, "toolbox-sheet-printer-activity.png"},
        {kProblemIsPage, "toolbox-sheet-problem-is.png"},
        {kMaintenancePage, "toolbox-sheet-maintenance.png"},
    };
    for (const auto& shot : shots) {
        sheet.SelectPageById(shot.page);
        shoot(sheet.m_hWnd, shot.png);
    }
    // Drying, as the controller draws it: the countdown, the note and the
    // tip, Start Next Page.
    sheet.SelectPageById(kStatusPage);
    sheet.SetStatusTitle("Drying page 1.");
    sheet.ShowHintsPanel(1);
    sheet.SetNoteText("Next page will start printing after this page is dry.");
    sheet.SetTipText("To start printing now:\r\n\r\n   1. Remove the page.\r\n\r\n   2. Click Start Next Page.");
    sheet.SetStartNextPageButton(kButtonShow);
    sheet.Countdown(kCountdownStart, 75);
    sheet.Countdown(kCountdownRedraw, 0);
    shoot(sheet.m_hWnd, "toolbox-sheet-drying.png");
    sheet.Countdown(kCountdownStop, 0);

    // An alert's title, text and picture on the page, in its black frame.
    sheet.SetNoteText(nullptr);
    sheet.SetTipText(nullptr);
    sheet.SetStartNextPageButton(kButtonHide);
    sheet.SetCancelJobButton(kButtonShow);
    sheet.SetStatusTitle("Paper Jam");
    sheet.SetStatusText("Paper is stuck in the printer. Clear the jam, then press the printer's Resume button.");
    ASSERT_EQ(sheet.SetStatusPicture("IDB_PAPJAM"), nullptr);
    shoot(sheet.m_hWnd, "toolbox-sheet-alert.png");
}

} // namespace
