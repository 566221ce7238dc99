// Property sheets and pages.

#include "TestIds.h"

#include "platform/framework/App.h"
#include "platform/framework/Sheet.h"
#include "platform/user/MessageBoxScript.h"
#include "platform/user/tests/Watchdog.h"

#include <gtest/gtest.h>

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

} // namespace
