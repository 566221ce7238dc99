// The framework sample, offscreen: its sheet and settings dialog as a person
// sees them (PNGs), its timer, and its end through the sheet's close box.

#include "platform/framework/sample/Sample.h"

#include "platform/controls/Input.h"
#include "platform/screen/Screen.h"
#include "platform/user/tests/Watchdog.h"

#include <QImage>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

namespace {

using namespace qvr::framework::sample;

class SampleTest : public qvr::user::testing::UserTest {
protected:
    void SetUp() override {
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
        screen = qvr::screen::Screen::open();
        ASSERT_TRUE(screen) << "Qt's offscreen platform is part of qt6-base";
    }
    void TearDown() override { screen.reset(); }

    void pump() {
        for (int round = 0; round < 4; ++round) {
            screen->process_events();
            MSG msg;
            while (PeekMessage(&msg, 0, 0, 0, PM_REMOVE))
                if (!AfxGetApp()->PreTranslateMessage(&msg)) {
                    TranslateMessage(&msg);
                    DispatchMessage(&msg);
                }
        }
        screen->sync();
    }

    // Saves what a person sees of the window; a person may keep the picture
    // (QVR_SCREEN_PNG_DIR).
    void shoot(HWND window, const char* name) {
        const auto png = machine_root() / name;
        ASSERT_TRUE(screen->save_png(window, png));
        QImage shot(QString::fromStdString(png.string()));
        ASSERT_FALSE(shot.isNull());
        EXPECT_GT(shot.width(), 100);
        EXPECT_GT(shot.height(), 100);
        if (const char* keep = std::getenv("QVR_SCREEN_PNG_DIR"))
            std::filesystem::copy_file(png, std::filesystem::path(keep) / name,
                                       std::filesystem::copy_options::overwrite_existing);
    }

    std::unique_ptr<qvr::screen::Screen> screen;
};

TEST_F(SampleTest, TheSheetTicksShowsItsSettingsAndEndsAtItsCloseBox) {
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
    pump();
    shoot(sheet, "framework-sample-sheet.png");

    // The settings dialog, as DoModal would show it, with the data put in.
    SettingsDlg dlg(app.settings, &app.counter);
    ASSERT_TRUE(dlg.Create(IDD_SETTINGS, &app.counter));
    ShowWindow(dlg.m_hWnd, SW_SHOWNORMAL);
    pump();
    char step[8] = {};
    GetDlgItemText(dlg.m_hWnd, IDC_STEP, step, sizeof step);
    EXPECT_STREQ(step, "5");
    EXPECT_EQ(IsDlgButtonChecked(dlg.m_hWnd, IDC_SLOW), BST_CHECKED);
    shoot(dlg.m_hWnd, "framework-sample-settings.png");
    dlg.DestroyWindow();

    ASSERT_TRUE(qvr::controls::input::close_box(sheet));
    EXPECT_EQ(app.Run(), 0);
    EXPECT_FALSE(IsWindow(sheet));
    EXPECT_EQ(app.GetProfileInt("Settings", "Step", 0), 5u);
}

} // namespace
