// The framework sample: its sheet and settings dialog as a person sees them
// (PNGs), its timer, its settings edited as a copy and checked when read
// back, its picture freed with its page, and its end through the sheet's
// close box.

#include "platform/framework/sample/Sample.h"

#include "platform/controls/Input.h"
#include "platform/framework/tests/DialogFixture.h"
#include "platform/gdi/Surface.h"
#include "platform/user/MessageBoxScript.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace qvr::framework::sample;

using SampleTest = qvr::framework::testing::DialogTest;

std::string text_of(HWND dialog, int id) {
    char text[64] = {};
    GetDlgItemText(dialog, id, text, sizeof text);
    return text;
}

TEST_F(SampleTest, TheSheetTicksShowsItsSettingsAndEndsAtItsCloseBox) {
    open_screen();
    const size_t objects_before = qvr::gdi::live_object_count();
    {
        SampleApp app;
        ASSERT_TRUE(app.InitInstance());
        const HWND sheet = app.sheet.m_hWnd;
        ASSERT_TRUE(IsWindow(sheet));
        pump();

        // The timer moves the bar.
        MSG msg;
        while (qvr::controls::progress_state(GetDlgItem(app.counter.m_hWnd, IDC_PROGRESS)).pos == 0 &&
               GetMessage(&msg, 0, 0, 0)) {
            if (!app.PreTranslateMessage(&msg))
                DispatchMessage(&msg);
        }
        EXPECT_EQ(qvr::controls::progress_state(GetDlgItem(app.counter.m_hWnd, IDC_PROGRESS)).pos, 5);
        EXPECT_EQ(text_of(app.counter.m_hWnd, IDC_SUMMARY), "Sample: step 5, slow");
        shoot(sheet, "framework-sample-sheet.png");

        // The settings dialog the page opens, as a person sees it; OK takes
        // what was typed into the page's settings.
        drive_next_modal([&](HWND dialog) {
            EXPECT_EQ(text_of(dialog, IDC_STEP), "5");
            EXPECT_EQ(text_of(dialog, IDC_LABEL), "Sample");
            EXPECT_EQ(IsDlgButtonChecked(dialog, IDC_SLOW), BST_CHECKED);
            shoot(dialog, "framework-sample-settings.png");
            SetDlgItemText(dialog, IDC_STEP, "12");
            SetDlgItemText(dialog, IDC_LABEL, "Kitchen");
            CheckRadioButton(dialog, IDC_SLOW, IDC_FAST, IDC_FAST);
            press(dialog, IDOK);
        });
        ASSERT_TRUE(qvr::controls::input::click(GetDlgItem(app.counter.m_hWnd, IDC_SETTINGS)));
        pump();
        EXPECT_EQ(app.settings.step, 12);
        EXPECT_EQ(app.settings.label, "Kitchen");
        EXPECT_EQ(text_of(app.counter.m_hWnd, IDC_SUMMARY), "Kitchen: step 12, fast");

        // The about page's picture, from its template.
        app.sheet.SetActivePage(&app.about);
        pump();
        EXPECT_TRUE(qvr::controls::static_image(GetDlgItem(app.about.m_hWnd, IDC_PICTURE)));
        shoot(sheet, "framework-sample-about.png");

        ASSERT_TRUE(qvr::controls::input::close_box(sheet));
        EXPECT_EQ(app.Run(), 0);
        EXPECT_FALSE(IsWindow(sheet));
        EXPECT_EQ(app.GetProfileInt("Settings", "Step", 0), 12u);
        EXPECT_EQ(app.GetProfileString("Settings", "Label"), "Kitchen");
    }
    // The pages' fonts and picture went with them.
    EXPECT_EQ(qvr::gdi::live_object_count(), objects_before);
}

// OK, Cancel and Escape end the sample as its close box does.
TEST_F(SampleTest, OkCancelAndEscapeEndTheSample) {
    enum class End { Ok, Cancel, EscapeKey };
    for (End end : {End::Ok, End::Cancel, End::EscapeKey}) {
        SampleApp app;
        ASSERT_TRUE(app.InitInstance());
        const HWND sheet = app.sheet.m_hWnd;
        if (end == End::EscapeKey) {
            SetFocus(GetDlgItem(app.counter.m_hWnd, IDC_SETTINGS));
            PostMessage(GetFocus(), WM_KEYDOWN, VK_ESCAPE, 1);
        } else {
            press(sheet, end == End::Ok ? IDOK : IDCANCEL);
        }
        EXPECT_EQ(app.Run(), 0);
        EXPECT_FALSE(IsWindow(sheet)) << static_cast<int>(end);
    }
}

// OK with a step the dialog refuses, then Cancel, leaves the page's settings
// as they were (the dialog edits a copy), and so does the profile after.
TEST_F(SampleTest, ARefusedStepThenCancelLeavesTheSettings) {
    SampleApp app;
    ASSERT_TRUE(app.InitInstance());
    drive_next_modal([&](HWND dialog) {
        SetDlgItemText(dialog, IDC_STEP, "0");
        SetDlgItemText(dialog, IDC_LABEL, "Hall");
        SendMessage(dialog, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED),
                    static_cast<LPARAM>(GetDlgItem(dialog, IDOK)));
        EXPECT_TRUE(IsWindowVisible(dialog));
        EXPECT_EQ(qvr::user::MessageBoxScript::log().back().text, "Enter a whole number from 1 to 20.");
        press(dialog, IDCANCEL);
    });
    SendMessage(app.counter.m_hWnd, WM_COMMAND, MAKEWPARAM(IDC_SETTINGS, BN_CLICKED),
                static_cast<LPARAM>(GetDlgItem(app.counter.m_hWnd, IDC_SETTINGS)));
    EXPECT_EQ(app.settings.step, 5);
    EXPECT_EQ(app.settings.label, "Sample");
    app.sheet.DestroyWindow();
    app.ExitInstance();
    EXPECT_EQ(app.GetProfileInt("Settings", "Step", 0), 5u);
}

// What the profile holds is outside input: an entry out of its range reads
// as the default.
TEST_F(SampleTest, SettingsReadBackFromTheProfileAreChecked) {
    CWinApp app("Framework Sample");
    app.SetRegistryKey("QVR Samples", "Framework Sample");
    const Settings defaults;
    struct Case {
        int step;
        int speed;
        const char* label;
        Settings expected;
    } cases[] = {
        {12, 1, "Kitchen", {12, 0, 1, "Kitchen"}},
        {0, 2, "Kitchen", {defaults.step, 0, defaults.speed, "Kitchen"}},
        {21, -1, "A label of seventeen", {defaults.step, 0, defaults.speed, defaults.label}},
        {20, 0, "Sixteen chars ok", {20, 0, 0, "Sixteen chars ok"}},
    };
    for (const Case& c : cases) {
        app.WriteProfileInt("Settings", "Step", c.step);
        app.WriteProfileInt("Settings", "Speed", c.speed);
        app.WriteProfileString("Settings", "Label", c.label);
        const Settings got = load_settings(app);
        EXPECT_EQ(got.step, c.expected.step) << c.step;
        EXPECT_EQ(got.speed, c.expected.speed) << c.speed;
        EXPECT_EQ(got.label, c.expected.label) << c.label;
    }
}

// Every id the sample's code exchanges is in its template: each dialog's
// exchange succeeds both ways.
TEST_F(SampleTest, EveryExchangedControlIsInItsTemplate) {
    SampleApp app;
    ASSERT_TRUE(app.InitInstance());
    app.sheet.SetActivePage(&app.about);
    for (CDialog* page : {static_cast<CDialog*>(&app.counter), static_cast<CDialog*>(&app.about)}) {
        EXPECT_TRUE(page->UpdateData(FALSE));
        EXPECT_TRUE(page->UpdateData(TRUE));
    }
    drive_next_modal([&](HWND dialog) {
        CDialog* settings = dynamic_cast<CDialog*>(CWnd::FromHandlePermanent(dialog));
        ASSERT_TRUE(settings);
        EXPECT_TRUE(settings->UpdateData(FALSE));
        EXPECT_TRUE(settings->UpdateData(TRUE));
        press(dialog, IDCANCEL);
    });
    SettingsDlg dlg(app.settings, &app.counter);
    EXPECT_EQ(dlg.DoModal(), IDCANCEL);
    app.sheet.DestroyWindow();
}

} // namespace
