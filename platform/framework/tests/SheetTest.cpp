// Property sheets and pages.

#include "TestIds.h"

#include "platform/framework/App.h"
#include "platform/framework/Sheet.h"
#include "platform/user/MessageBoxScript.h"
#include "platform/user/tests/Watchdog.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace {

class CountPage : public CPropertyPage {
public:
    CountPage() : CPropertyPage(IDD_PAGE_ONE) {}
    int count = 3;
    int applied = 0;
    bool press_ok = false;

protected:
    BOOL OnInitDialog() override {
        if (press_ok)
            PostMessage(WM_USER + 1);
        return CPropertyPage::OnInitDialog();
    }
    void DoDataExchange(CDataExchange* dx) override {
        DDX_Text(dx, IDC_COUNT, count);
        DDV_MinMaxInt(dx, count, 1, 9);
    }
    BOOL OnApply() override {
        ++applied;
        return TRUE;
    }
    LRESULT OnPress(WPARAM, LPARAM) {
        ::PostMessage(::GetParent(m_hWnd), WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
        return 0;
    }
    DECLARE_MESSAGE_MAP()
};

BEGIN_MESSAGE_MAP(CountPage, CPropertyPage)
    ON_MESSAGE(WM_USER + 1, &CountPage::OnPress)
END_MESSAGE_MAP()

class RefusingPage : public CPropertyPage {
public:
    RefusingPage() : CPropertyPage(IDD_PAGE_THREE, "Refuses") {}
    BOOL refuse = TRUE;
    BOOL OnSetActive() override { return !refuse; }
};

using FrameworkSheetTest = qvr::user::testing::UserTest;

TEST_F(FrameworkSheetTest, PagesAreMadeWhenFirstShownKeptAndMayRefuse) {
    CWinApp app("Sheets");
    CountPage one;
    CPropertyPage two(IDD_PAGE_TWO);
    RefusingPage three;
    CPropertySheet sheet("Printer");
    EXPECT_EQ(sheet.AddPage(&one), 0);
    EXPECT_EQ(sheet.AddPage(&two), 1);
    EXPECT_EQ(sheet.AddPage(&three), 2);
    EXPECT_EQ(sheet.AddPage(&two), 1);  // already there
    EXPECT_EQ(sheet.GetPageCount(), 3);
    ASSERT_TRUE(sheet.Create(nullptr, WS_MINIMIZE));
    EXPECT_TRUE(IsIconic(sheet.m_hWnd));
    EXPECT_EQ(sheet.GetWindowText(), "Printer");
    EXPECT_EQ(CWnd::FromHandlePermanent(sheet.m_hWnd), &sheet);

    struct Step {
        int go_to;
        BOOL result;
        int active_after;
    } steps[] = {
        {1, TRUE, 1},   // made now
        {2, FALSE, 1},  // refuses to become active
        {0, TRUE, 0},   // made before: kept
        {5, FALSE, 0},  // no such page
    };
    EXPECT_EQ(sheet.GetActivePage(), &one);
    EXPECT_NE(one.m_hWnd, 0u);
    EXPECT_EQ(two.m_hWnd, 0u);
    const HWND first = one.m_hWnd;
    for (const Step& s : steps) {
        EXPECT_EQ(sheet.SetActivePage(s.go_to), s.result) << s.go_to;
        EXPECT_EQ(sheet.GetActiveIndex(), s.active_after) << s.go_to;
    }
    EXPECT_EQ(one.m_hWnd, first);
    EXPECT_NE(two.m_hWnd, 0u);
    EXPECT_EQ(::GetParent(two.m_hWnd), sheet.m_hWnd);

    // A page whose data does not validate is not left.
    SetDlgItemText(one.m_hWnd, IDC_COUNT, "12");
    EXPECT_FALSE(sheet.SetActivePage(&two));
    EXPECT_EQ(sheet.GetActivePage(), &one);
    EXPECT_EQ(qvr::user::MessageBoxScript::log().back().text, "Enter a whole number from 1 to 9.");
    SetDlgItemText(one.m_hWnd, IDC_COUNT, "4");
    three.refuse = FALSE;
    EXPECT_TRUE(sheet.SetActivePage(&three));
    EXPECT_EQ(one.count, 4);

    sheet.DestroyWindow();
    EXPECT_EQ(sheet.m_hWnd, 0u);
    EXPECT_EQ(one.m_hWnd, 0u);  // the pages went with it
    sheet.RemoveAllPages();
    EXPECT_EQ(sheet.GetPageCount(), 0);
}

TEST_F(FrameworkSheetTest, AModalSheetAppliesItsPagesOnOk) {
    CWinApp app("Sheets");
    CountPage one;
    one.press_ok = true;
    CPropertyPage two(IDD_PAGE_TWO);
    CPropertySheet sheet("Modal", nullptr, 0);
    sheet.AddPage(&one);
    sheet.AddPage(&two);
    EXPECT_EQ(sheet.DoModal(), 1);
    EXPECT_EQ(one.applied, 1);
    EXPECT_EQ(two.m_hWnd, 0u);
    CPropertySheet empty("Empty");
    EXPECT_EQ(empty.DoModal(), -1);
}

} // namespace

namespace {

class ResetPage : public CPropertyPage {
public:
    ResetPage() : CPropertyPage(IDD_PAGE_TWO) {}
    int resets = 0;
    void OnReset() override { ++resets; }
};

TEST_F(FrameworkSheetTest, ApplyAndHelpButtonsAreAskedForBeforeTheSheetIsMade) {
    CWinApp app("Sheets");
    struct Case {
        BOOL apply;
        BOOL help;
    } cases[] = {{FALSE, FALSE}, {TRUE, FALSE}, {FALSE, TRUE}, {TRUE, TRUE}};
    for (const Case& c : cases) {
        CountPage page;
        CPropertySheet sheet("Buttons");
        sheet.AddPage(&page);
        sheet.SetApplyButton(c.apply);
        sheet.SetHelpButton(c.help);
        ASSERT_TRUE(sheet.Create());
        EXPECT_EQ(GetDlgItem(sheet.m_hWnd, ID_APPLY_NOW) != 0, c.apply != FALSE);
        EXPECT_EQ(GetDlgItem(sheet.m_hWnd, IDHELP) != 0, c.help != FALSE);
        sheet.SetApplyButton(!c.apply);  // too late: the sheet is up
        sheet.DestroyWindow();
        ASSERT_TRUE(sheet.Create());
        EXPECT_EQ(GetDlgItem(sheet.m_hWnd, ID_APPLY_NOW) != 0, c.apply != FALSE);
        sheet.DestroyWindow();
    }
}

// OK, Cancel and Escape end a modeless sheet as they end a modal one: the
// pages are applied or reset, and the sheet goes; a page that refuses keeps
// it up.
TEST_F(FrameworkSheetTest, OkCancelAndEscapeEndAModelessSheet) {
    CWinApp app("Sheets");
    enum class Press { Ok, Cancel, Escape };
    struct Case {
        Press press;
        const char* count;
        bool gone;
        int applied;
        int resets;
    } cases[] = {
        {Press::Ok, "4", true, 1, 0},
        {Press::Ok, "40", false, 0, 0},  // the page does not validate
        {Press::Cancel, "40", true, 0, 1},
        {Press::Escape, "4", true, 0, 1},
    };
    for (const Case& c : cases) {
        class Page : public CountPage {
        public:
            int resets = 0;
            void OnReset() override { ++resets; }
        } page;
        CPropertySheet sheet("Modeless");
        sheet.AddPage(&page);
        ASSERT_TRUE(sheet.Create());
        const HWND hwnd = sheet.m_hWnd;
        SetDlgItemText(page.m_hWnd, IDC_COUNT, c.count);
        if (c.press == Press::Escape) {
            SetFocus(GetDlgItem(page.m_hWnd, IDC_COUNT));
            MSG key{GetFocus(), WM_KEYDOWN, VK_ESCAPE, 1, 0};
            EXPECT_TRUE(app.PreTranslateMessage(&key));
        } else {
            const int id = c.press == Press::Ok ? IDOK : IDCANCEL;
            SendMessage(hwnd, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), static_cast<LPARAM>(GetDlgItem(hwnd, id)));
        }
        MSG msg;
        while (PeekMessage(&msg, 0, 0, 0, PM_REMOVE))
            if (!app.PreTranslateMessage(&msg))
                DispatchMessage(&msg);
        EXPECT_EQ(!IsWindow(hwnd), c.gone) << c.count;
        EXPECT_EQ(sheet.m_hWnd == 0, c.gone);
        EXPECT_EQ(page.applied, c.applied) << c.count;
        EXPECT_EQ(page.resets, c.resets) << c.count;
        sheet.DestroyWindow();
    }
}

TEST_F(FrameworkSheetTest, TheCloseBoxOfAModelessSheetDestroysItWithoutCancel) {
    CWinApp app("Sheets");
    ResetPage page;
    CPropertySheet sheet("Closing");
    sheet.AddPage(&page);
    ASSERT_TRUE(sheet.Create());
    const HWND hwnd = sheet.m_hWnd;
    ASSERT_TRUE(PostMessage(hwnd, WM_SYSCOMMAND, SC_CLOSE, 0));
    MSG msg;
    while (IsWindow(hwnd) && PeekMessage(&msg, 0, 0, 0, PM_REMOVE))
        if (!app.PreTranslateMessage(&msg))
            DispatchMessage(&msg);
    EXPECT_FALSE(IsWindow(hwnd));
    EXPECT_EQ(sheet.m_hWnd, 0u);
    EXPECT_EQ(page.resets, 0);
    EXPECT_EQ(page.m_hWnd, 0u);
}

// A sheet with messages of its own: a timer, a close that may be refused,
// system commands it may keep from the platform, and its OK button.
class OwnSheet : public CPropertySheet {
public:
    explicit OwnSheet(const char* caption) : CPropertySheet(caption) {}
    static constexpr UINT kStart = WM_USER + 5;
    static constexpr UINT kTimer = 7;
    int refuse_closes = 0;
    int closes = 0;
    int ticks = 0;
    int oks = 0;
    std::vector<UINT> syscommands;
    std::vector<BOOL> activations;

protected:
    // Starts a timer that posts SC_CLOSE on each of two ticks.
    LRESULT OnStart(WPARAM, LPARAM) {
        SetTimer(kTimer, 10);
        return 0;
    }
    void OnTimer(UINT id) {
        if (id != kTimer)
            return CPropertySheet::OnTimer(id);
        if (++ticks == 2)
            KillTimer(kTimer);
        PostMessage(WM_SYSCOMMAND, SC_CLOSE);
    }
    void OnClose() {
        ++closes;
        if (refuse_closes > 0)
            --refuse_closes;
        else
            CPropertySheet::OnClose();
    }
    // Maximising is kept from the platform.
    void OnSysCommand(UINT id, LPARAM lParam) {
        syscommands.push_back(id & 0xFFF0);
        if ((id & 0xFFF0) != SC_MAXIMIZE)
            CPropertySheet::OnSysCommand(id, lParam);
    }
    void OnOwnOk() { ++oks; }
    void OnActivateApp(BOOL active, DWORD threadId) {
        CPropertySheet::OnActivateApp(active, threadId);
        activations.push_back(active);
    }
    DECLARE_MESSAGE_MAP()
};

BEGIN_MESSAGE_MAP(OwnSheet, CPropertySheet)
    ON_MESSAGE(OwnSheet::kStart, &OwnSheet::OnStart)
    ON_WM_TIMER()
    ON_WM_CLOSE()
    ON_WM_SYSCOMMAND()
    ON_COMMAND(IDOK, &OwnSheet::OnOwnOk)
    ON_WM_ACTIVATEAPP()
END_MESSAGE_MAP()

// A page that starts its sheet's timer once the sheet runs, and counts what
// the sheet's buttons tell it.
class StartingPage : public CPropertyPage {
public:
    StartingPage() : CPropertyPage(IDD_PAGE_TWO) {}
    int resets = 0;
    int applies = 0;
    void OnReset() override { ++resets; }
    BOOL OnApply() override {
        ++applies;
        return TRUE;
    }

protected:
    BOOL OnInitDialog() override {
        ::PostMessage(::GetParent(m_hWnd), OwnSheet::kStart, 0, 0);
        return CPropertyPage::OnInitDialog();
    }
};

void pump_until(CWinApp& app, const std::function<bool()>& done) {
    MSG msg;
    while (!done() && GetMessage(&msg, 0, 0, 0) > 0)
        if (!app.PreTranslateMessage(&msg))
            DispatchMessage(&msg);
}

// An application with an own sheet of one starting page, whose first
// close is refused.
struct OwnSheetTest : qvr::user::testing::UserTest {
    OwnSheetTest() {
        sheet.AddPage(&page);
        sheet.refuse_closes = 1;
    }
    CWinApp app{"Sheets"};
    StartingPage page;
    OwnSheet sheet{"Own"};
};

TEST_F(OwnSheetTest, ADerivedModelessSheetTakesItsOwnMessagesFirst) {
    ASSERT_TRUE(sheet.Create());
    const HWND hwnd = sheet.m_hWnd;
    EXPECT_EQ(CWnd::FromHandlePermanent(hwnd), &sheet);

    // System commands reach the map; what it passes on reaches the platform.
    sheet.SendMessage(WM_SYSCOMMAND, SC_MAXIMIZE);
    EXPECT_FALSE(IsZoomed(hwnd));
    sheet.SendMessage(WM_SYSCOMMAND, SC_MINIMIZE);
    EXPECT_TRUE(IsIconic(hwnd));
    sheet.SendMessage(WM_SYSCOMMAND, SC_RESTORE);
    EXPECT_FALSE(IsIconic(hwnd));
    // Its OK button is the map's, not the platform's.
    sheet.SendMessage(WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), static_cast<LPARAM>(::GetDlgItem(hwnd, IDOK)));
    EXPECT_EQ(sheet.oks, 1);
    EXPECT_EQ(page.applies, 0);
    // The application's activation when the sheet came up reached the map.
    ASSERT_FALSE(sheet.activations.empty());
    EXPECT_TRUE(sheet.activations.front());
    sheet.activations.clear();
    sheet.SendMessage(WM_ACTIVATEAPP, FALSE, 0);
    sheet.SendMessage(WM_ACTIVATEAPP, TRUE, 0);
    EXPECT_EQ(sheet.activations, (std::vector<BOOL>{FALSE, TRUE}));
    // Other messages still go to the platform's sheet.
    EXPECT_EQ(static_cast<HWND>(sheet.SendMessage(PSM_GETCURRENTPAGEHWND)), page.m_hWnd);

    // The timer's first close is refused, the second destroys the sheet
    // without Cancel.
    pump_until(app, [&] { return !IsWindow(hwnd); });
    EXPECT_EQ(sheet.ticks, 2);
    EXPECT_EQ(sheet.closes, 2);
    EXPECT_EQ(sheet.syscommands,
              (std::vector<UINT>{SC_MAXIMIZE, SC_MINIMIZE, SC_RESTORE, SC_CLOSE, SC_CLOSE}));
    EXPECT_EQ(sheet.m_hWnd, 0u);
    EXPECT_EQ(page.m_hWnd, 0u);
    EXPECT_EQ(page.resets, 0);

    // Made again, the sheet is subclassed again; a sent WM_CLOSE closes it too.
    sheet.syscommands.clear();
    ASSERT_TRUE(sheet.Create());
    sheet.SendMessage(WM_SYSCOMMAND, SC_MAXIMIZE);
    EXPECT_EQ(sheet.syscommands, (std::vector<UINT>{SC_MAXIMIZE}));
    const HWND again = sheet.m_hWnd;
    sheet.SendMessage(WM_CLOSE);
    EXPECT_FALSE(IsWindow(again));
    EXPECT_EQ(page.resets, 0);
}

TEST_F(OwnSheetTest, ADerivedModalSheetTakesItsOwnMessagesFirst) {
    // The page starts the timer; its ticks post SC_CLOSE, the first close is
    // refused and the second cancels the sheet.
    EXPECT_EQ(sheet.DoModal(), 0);
    EXPECT_EQ(sheet.ticks, 2);
    EXPECT_EQ(sheet.closes, 2);
    EXPECT_EQ(sheet.syscommands, (std::vector<UINT>{SC_CLOSE, SC_CLOSE}));
    EXPECT_EQ(page.resets, 1);
    EXPECT_EQ(sheet.m_hWnd, 0u);
    EXPECT_EQ(CWnd::FromHandlePermanent(page.m_hWnd), nullptr);
}

} // namespace

namespace {

// A sheet that relabels, moves and hides its standard buttons when it is
// initialised, as a derived sheet's own OnInitDialog does.
class RelabellingSheet : public CPropertySheet {
public:
    RelabellingSheet() : CPropertySheet("Relabelled") { SetHelpButton(TRUE); }
    int inits = 0;
    bool visible_then = true;

protected:
    BOOL OnInitDialog() override {
        const BOOL result = CPropertySheet::OnInitDialog();
        ++inits;
        visible_then = IsWindowVisible();
        ::SetWindowText(::GetDlgItem(m_hWnd, IDOK), "Go");
        ::ShowWindow(::GetDlgItem(m_hWnd, IDCANCEL), SW_HIDE);
        RECT help;
        ::GetWindowRect(::GetDlgItem(m_hWnd, IDHELP), &help);
        POINT corner{help.left, help.top};
        ::ScreenToClient(m_hWnd, &corner);
        ::MoveWindow(::GetDlgItem(m_hWnd, IDHELP), corner.x + 6, corner.y, help.right - help.left, help.bottom - help.top,
                     FALSE);
        return result;
    }
};

TEST_F(FrameworkSheetTest, AModelessSheetMadeHiddenIsInitialisedByItsClassAndMadeAgain) {
    CWinApp app("Sheets");
    CountPage page;
    RelabellingSheet sheet;
    sheet.AddPage(&page);
    ASSERT_TRUE(sheet.Create(nullptr, WS_MINIMIZEBOX, WS_EX_APPWINDOW));
    const HWND hwnd = sheet.m_hWnd;
    EXPECT_FALSE(IsWindowVisible(hwnd)) << "without WS_VISIBLE the sheet waits to be shown";
    EXPECT_TRUE(GetWindowLong(hwnd, GWL_STYLE) & WS_MINIMIZEBOX);
    EXPECT_TRUE(GetWindowLong(hwnd, GWL_EXSTYLE) & WS_EX_APPWINDOW);
    EXPECT_EQ(sheet.inits, 1);
    EXPECT_FALSE(sheet.visible_then);
    EXPECT_EQ(qvr::user::window_text(GetDlgItem(hwnd, IDOK)), "Go");
    EXPECT_FALSE(IsWindowVisible(GetDlgItem(hwnd, IDCANCEL)));
    RECT help, ok;
    GetWindowRect(GetDlgItem(hwnd, IDHELP), &help);
    GetWindowRect(GetDlgItem(hwnd, IDOK), &ok);
    EXPECT_GT(help.left, ok.left);

    // Shown later, minimised without activation.
    sheet.ShowWindow(SW_SHOWMINNOACTIVE);
    EXPECT_TRUE(IsWindowVisible(hwnd));
    EXPECT_TRUE(IsIconic(hwnd));

    // Closed and made again with the default style: shown at once, and
    // initialised again.
    sheet.SendMessage(WM_CLOSE);
    EXPECT_FALSE(IsWindow(hwnd));
    ASSERT_TRUE(sheet.Create());
    EXPECT_TRUE(IsWindowVisible(sheet.m_hWnd));
    EXPECT_FALSE(GetWindowLong(sheet.m_hWnd, GWL_STYLE) & WS_MINIMIZEBOX);
    EXPECT_EQ(sheet.inits, 2);
    EXPECT_EQ(qvr::user::window_text(GetDlgItem(sheet.m_hWnd, IDOK)), "Go");
    EXPECT_NE(page.m_hWnd, 0u);
    sheet.DestroyWindow();
}

} // namespace
