// qvrsweep on the offscreen screen: what a person sees at UI:2 (the
// gradient window with the confirmation, the please-wait dialog during the
// run, the completion), saved as PNGs (kept in $QVR_SCREEN_PNG_DIR when set).

#include "uninstaller/Uninstaller.h"
#include "uninstaller/tests/UninstallFixture.h"

#include "platform/screen/Screen.h"
#include "platform/user/Message.h"
#include "platform/user/MessageNumbers.h"
#include "platform/user/Timer.h"
#include "platform/user/Window.h"
#include "platform/user/tests/Watchdog.h"

#include <QImage>

#include <gtest/gtest.h>

namespace qvr::uninstaller::testing {
namespace {

// Needs only the service ended on top of the base fixture; the test prepares its own script and
// files.
class SweepScreen : public UninstallTest {
protected:
    void TearDown() override {
        end_progman_service();
        UninstallTest::TearDown();
    }
};

// What the window procedure carries from tick to tick: where to save, what is saved, and which
// dialogs have had their answer.
struct Shots {
    screen::Screen* screen = nullptr;
    std::filesystem::path folder;
    std::vector<std::string> saved;
    bool confirmed = false;
    bool completed = false;

    // Saves a window at most once under a name, so it may be called on every tick. A name is
    // recorded only when the save succeeded, so a failed one shows up as missing from the final
    // list.
    void shoot(HWND window, const std::string& name) {
        if (std::find(saved.begin(), saved.end(), name) != saved.end())
            return;
        // Pending events are handled and the screen synchronised first, so the picture is not
        // taken ahead of drawing still under way.
        screen->process_events();
        screen->sync();
        if (screen->save_png(window, folder / name))
            saved.push_back(name);
    }
};

// The window procedure cannot capture, so it finds the test's Shots here; set only while the
// shooter window exists.
Shots* g_shots = nullptr;

TEST_F(SweepScreen, TheGradientWindowItsConfirmationTheProgressAndTheEnd) {
    user::testing::Watchdog watchdog(std::chrono::seconds(90));
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    ::setenv("QVR_PROGMAN_IDLE_MS", "5000", 1);
    // Qt picks its platform when the application is created, so the variable has to be set before
    // this.
    auto screen = screen::Screen::open();
    ASSERT_TRUE(screen);
    script("[windows-files]\nvhold.txt\n");
    write_file("C:\\WINDOWS\\SYSTEM\\QVRRAVL.DRV", "driver");
    write_file("C:\\WINDOWS\\SYSTEM\\QVRDESK.EXE", "toolbox");
    Shots shots{screen.get(), machine_root()};
    g_shots = &shots;
    WNDCLASS wc{};
    wc.lpszClassName = "SweepShooter";
    wc.lpfnWndProc = [](HWND h, UINT m, WPARAM w, LPARAM l) -> LRESULT {
        const UninstallerState* s = running_uninstaller();
        if (m != WM_TIMER || !s)
            return DefWindowProc(h, m, w, l);
        Shots& shots = *g_shots;
        // Both pictures are taken before Yes is posted, since the answer closes the confirmation.
        // The flag keeps later ticks from answering again.
        if (s->confirm.window && !shots.confirmed) {
            shots.shoot(s->main_window, "sweep-main.png");
            shots.shoot(s->confirm.window, "sweep-confirm.png");
            shots.confirmed = true;
            PostMessage(s->confirm.window, WM_COMMAND, IDYES, 0);
        } else if (s->please_wait.window) {
            // No flag and no answer here: the dialog goes when the removal is over, and shoot()
            // ignores repeats.
            shots.shoot(s->please_wait.window, "sweep-please-wait.png");
        } else if (s->completion.window && !shots.completed) {
            shots.shoot(s->completion.window, "sweep-complete.png");
            shots.completed = true;
            PostMessage(s->completion.window, WM_COMMAND, IDYES, 0);
        }
        return 0;
    };
    RegisterClass(&wc);
    const HWND shooter = CreateWindowEx(0, "SweepShooter", "", WS_POPUP, 0, 0, 0, 0, 0, nullptr, nullptr, nullptr);
    SetTimer(shooter, 1, 5, nullptr);
    EXPECT_EQ(RunUninstaller(nullptr, "UI:2"), 0);
    // The window goes before the pointer is cleared, because its procedure dereferences g_shots on
    // a tick during a run.
    DestroyWindow(shooter);
    g_shots = nullptr;

    // Compares the order too, so each stage must have been seen, and in this sequence.
    EXPECT_EQ(shots.saved, (std::vector<std::string>{"sweep-main.png", "sweep-confirm.png", "sweep-please-wait.png",
                                                     "sweep-complete.png"}));
    QImage main(QString::fromStdString((machine_root() / "sweep-main.png").string()));
    ASSERT_FALSE(main.isNull());
    // Full blue at the top, running to black at the bottom.
    const QColor top = main.pixelColor(main.width() - 5, 2);
    // Both samples lie 5 pixels from the right edge, clear of the logo at the left.
    const QColor bottom = main.pixelColor(main.width() - 5, main.height() - 2);
    EXPECT_EQ(top.red(), 0);
    EXPECT_GT(top.blue(), 240);
    EXPECT_LT(bottom.blue(), 16);
    // The notice is written in white near the bottom, the logo near the top left.
    auto whites = [&](int top, int rows) {
        int n = 0;
        for (int y = top; y < top + rows; ++y)
            for (int x = 0; x < main.width(); ++x)
                n += main.pixelColor(x, y) == QColor(255, 255, 255);
        return n;
    };
    // For a height of 400 this counts rows 368 to 397, so the loop stays inside the image.
    EXPECT_GT(whites(main.height() - 32, 30), 100);
    EXPECT_GT(whites(10, 60), 100);
    // Reached only if the main picture could be loaded. The folder must already exist, as
    // copy_file does not create it and throws on failure.
    if (const char* keep = std::getenv("QVR_SCREEN_PNG_DIR"))
        for (const std::string& name : shots.saved)
            std::filesystem::copy_file(machine_root() / name, std::filesystem::path(keep) / name,
                                       std::filesystem::copy_options::overwrite_existing);
}

} // namespace
} // namespace qvr::uninstaller::testing
