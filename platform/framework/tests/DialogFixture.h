#pragma once
// The fixture of the framework's dialog tests: a fresh machine and a
// watchdog; a pump that serves the thread as the application's loop does;
// the offscreen screen with PNG shots of what a person sees; and modal
// dialogs driven by control id from inside their own loop once they are up,
// whoever opened them.

#include "platform/framework/App.h"
#include "platform/framework/Wnd.h"
#include "platform/screen/Screen.h"
#include "platform/user/tests/Watchdog.h"

#include <QImage>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

namespace qvr::framework::testing {

class DialogTest : public qvr::user::testing::UserTest {
protected:
    void TearDown() override {
        m_driver.DestroyWindow();
        screen.reset();
    }

    // Puts the windows on the offscreen screen.
    void open_screen() {
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
        screen = qvr::screen::Screen::open();
        ASSERT_TRUE(screen) << "Qt's offscreen platform is part of qt6-base";
    }
    // Puts the windows on a real X display (an Xvfb of the test's own).
    void open_screen_on(const std::string& display) {
        ASSERT_FALSE(display.empty()) << "no X server (./qvr setup installs xvfb)";
        ::setenv("DISPLAY", display.c_str(), 1);
        ::setenv("QT_QPA_PLATFORM", "xcb", 1);
        screen = qvr::screen::Screen::open();
        ASSERT_TRUE(screen) << "Qt's xcb platform is part of qt6-base";
    }

    // Serves what is queued, through the application's pre-translation.
    void pump() {
        for (int round = 0; round < 4; ++round) {
            if (screen)
                screen->process_events();
            MSG msg;
            while (PeekMessage(&msg, 0, 0, 0, PM_REMOVE)) {
                CWinApp* app = AfxGetApp();
                if (!app || !app->PreTranslateMessage(&msg)) {
                    TranslateMessage(&msg);
                    DispatchMessage(&msg);
                }
            }
        }
        if (screen)
            screen->sync();
    }

    // Saves what a person sees of the window; a person may keep the picture
    // (QVR_SCREEN_PNG_DIR).
    void shoot(HWND window, const char* name) {
        ASSERT_TRUE(screen) << "open_screen() first";
        pump();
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

    // The next modal dialog of this thread, once its loop runs, goes to
    // `drive` (the dialog's handle; it may fill controls, shoot and press
    // buttons). Call before what opens the dialog; what the thread takes
    // before the dialog is up passes the driver by.
    void drive_next_modal(std::function<void(HWND dialog)> drive) {
        if (!m_driver.m_hWnd) {
            ASSERT_TRUE(
                m_driver.CreateEx(0, nullptr, "modal driver", WS_POPUP, RECT{0, 0, 1, 1}, nullptr, 0));
        }
        m_driver.drive = std::move(drive);
        m_driver.PostMessage(kDrive);
    }

    // Presses a dialog's button as a click would.
    static void press(HWND dialog, int id) {
        PostMessage(dialog, WM_COMMAND, MAKEWPARAM(static_cast<WORD>(id), BN_CLICKED),
                    static_cast<LPARAM>(GetDlgItem(dialog, id)));
    }

    std::unique_ptr<qvr::screen::Screen> screen;

private:
    static constexpr UINT kDrive = WM_APP + 0x3D1;
    static constexpr WPARAM kMaxDeferrals = 64;

    // A hidden window whose message is taken by whichever loop runs then:
    // the modal dialog's, which is the foreground window by then.
    class Driver : public CWnd {
    public:
        std::function<void(HWND)> drive;
        LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override {
            if (message != kDrive)
                return CWnd::WindowProc(message, wParam, lParam);
            const HWND dialog = GetForegroundWindow();
            if (!dialog || !qvr::controls::is_modal_dialog(dialog)) {
                // What opens the dialog is still queued behind this message.
                if (++wParam < kMaxDeferrals)
                    PostMessage(kDrive, wParam);
                else
                    ADD_FAILURE() << "no modal dialog came up";
                return 0;
            }
            if (auto step = std::move(drive))
                step(dialog);
            return 0;
        }
    };
    Driver m_driver;
};

} // namespace qvr::framework::testing
