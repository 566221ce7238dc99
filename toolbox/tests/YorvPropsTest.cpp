// The toolbox's property sheet and its pages against a recording
// controller: what each button and event calls, the status page's
// accessors, the sheet's own buttons, keys, close and countdown, and what a
// person sees of the pages on the offscreen screen.

#include "RecordingToolbox.h"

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

} // namespace
