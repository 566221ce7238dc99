// The program qvrsweep run on the test's thread: its option table, what the
// UI levels show (watched from a timer of a window of the same thread, which
// the program's own pumps dispatch), the answers, the in-use error, one run
// a start, the exit code and the caller's notification.

#include "uninstaller/Uninstaller.h"
#include "uninstaller/tests/UninstallFixture.h"

#include "platform/controls/Controls.h"
#include "platform/shell/progman/ProgmanStore.h"
#include "platform/user/Message.h"
#include "platform/user/MessageNumbers.h"
#include "platform/user/Metrics.h"
#include "platform/user/PointerParam.h"
#include "platform/user/WindowState.h"
#include "platform/user/SystemMenu.h"
#include "platform/user/Timer.h"
#include "platform/user/Window.h"
#include "platform/user/tests/Watchdog.h"

#include <functional>
#include <gtest/gtest.h>

namespace qvr::uninstaller::testing {
namespace {

// With nothing recognised the table expects delete_lines 1, level 2 and no caller. A word counts
// by its beginning, in either case: COMMENTS clears delete_lines just as Comment does, while UI1
// without its colon changes nothing. Levels 7 and -1 fall back to 2, but "UI:" without digits
// reads as 0. WindowMsg needs both numbers; a window without a message leaves both at 0.
TEST(Options, EachIsKnownByItsBeginningWhereverItStands) {
    struct Case {
        const char* line;
        int delete_lines;
        uint16_t ui_level;
        HWND window;
        UINT message;
    } cases[] = {
        {"", 1, 2, 0, 0},
        {"Comment", 0, 2, 0, 0},
        {"/comment", 0, 2, 0, 0},
        {"COMMENTS RemovePCL", 0, 2, 0, 0},
        {"UI:0", 1, 0, 0, 0},
        {"ui:1", 1, 1, 0, 0},
        {"UI:7", 1, 2, 0, 0},
        {"UI:-1", 1, 2, 0, 0},
        {"UI:", 1, 0, 0, 0},
        {"UI:65536", 1, 0, 0, 0}, // kept as 16 bits
        {"WindowMsg:1A2B,0401", 1, 2, 0x1A2B, 0x401},
        {"WindowMsg:1A2B,0401 UI:0", 1, 0, 0x1A2B, 0x401},
        {"UI:0 WindowMsg:1A2B,0401", 1, 0, 0x1A2B, 0x401},
        {"windowmsg:1a2b:0401", 1, 2, 0x1A2B, 0x401},
        {"WindowMsg:1A2B UI:1", 1, 1, 0, 0},
        {"WindowMsg:12345678,C123", 1, 2, 0x12345678, 0xC123}, // the whole handle
        {"WindowMsg:123456789,1", 1, 2, 0, 0},                // more than a handle holds
        {"WindowMsg:zz,1", 1, 2, 0, 0},
        {"/UI:1/Comment", 0, 1, 0, 0},
        {"Unknown UI1 -UI:0", 1, 2, 0, 0},
    };
    for (const Case& c : cases) {
        const Options o = ParseCommandLine(c.line);
        EXPECT_EQ(o.delete_lines, c.delete_lines) << c.line;
        EXPECT_EQ(o.ui_level, c.ui_level) << c.line;
        EXPECT_EQ(o.caller_window, c.window) << c.line;
        EXPECT_EQ(o.caller_message, c.message) << c.line;
    }
}

// Above WM_USER (0x400), so it cannot be mistaken for a system message; 0x400 + 77 is 0x44D, the
// form in which it goes on the command line.
constexpr UINT kCallerMessage = WM_USER + 77;

// What the watcher saw while the program ran.
struct Seen {
    // The flags only go from false to true during a run, because watch() ors each sample in. A
    // false therefore means that no timer tick caught the window.
    bool main_visible = false;
    bool confirm = false;
    // Set only when the dialog is also visible; for confirm, completion and error it is enough
    // that the window exists.
    bool please_wait = false;
    bool completion = false;
    bool error = false;
    bool uninstalling_caption = false;
    bool close_grey = false;
    int system_menu_items = 0;
    // One entry for each message received, so comparing with {0} also proves that the caller was
    // notified exactly once.
    std::vector<WPARAM> notifications;
};

// Drives a whole run without a person: the fixture prepares a machine on which the uninstall can
// succeed, run_program() starts it with a watcher window as the caller, and each tick first
// records into `seen` and then lets the test's action answer the dialogs.
class Program : public UninstallTest {
protected:
    void SetUp() override {
        UninstallTest::SetUp();
        ::setenv("QVR_PROGMAN_IDLE_MS", "5000", 1);
        script("[general]\ndevice=\"VH Lumora Photo Printer\"\n[windows-files]\nvhold.txt\n");
        write_file("C:\\WINDOWS\\vhold.txt", "x");
        // This file and the toolbox below must both exist: a missing one counts as components in
        // use, and the run would end in the error dialog.
        write_file("C:\\WINDOWS\\SYSTEM\\QVRRAVL.DRV", "driver");
        write_file("C:\\WINDOWS\\SYSTEM\\QVRDESK.EXE", "toolbox");
    }
    void TearDown() override {
        // The service is a process of its own that a run may leave behind, so it is ended here,
        // ahead of the base fixture's teardown.
        end_progman_service();
        UninstallTest::TearDown();
    }

    // Runs the program with the command line; `act` is called from a timer
    // of the watcher's window every few milliseconds while it runs.
    int run_program(const std::string& command_line, const std::function<void(const UninstallerState&)>& act) {
        // A dialog that no action answers would keep RunUninstaller pumping messages without end;
        // this bounds the wait.
        user::testing::Watchdog watchdog(std::chrono::seconds(90));
        // A window procedure must be a plain function, so the lambda below cannot capture; it
        // reaches the fixture and the action through these statics. They are assigned separately
        // because a static's initialiser runs only on the first call.
        static Program* self;
        static std::function<void(const UninstallerState&)> action;
        self = this;
        action = act;
        WNDCLASS wc{};
        wc.lpszClassName = "SweepWatcher";
        wc.lpfnWndProc = [](HWND h, UINT m, WPARAM w, LPARAM l) -> LRESULT {
            if (m == WM_TIMER) {
                // There is no state outside a run, so such ticks do nothing. Watching comes before
                // acting, so a dialog is recorded before an answer can close it.
                if (const UninstallerState* s = running_uninstaller())
                    self->watch(*s);
                // The action may be empty, as in the test without a script, and calling an empty
                // std::function throws.
                if (const UninstallerState* s = running_uninstaller(); s && action)
                    action(*s);
                return 0;
            }
            if (m == kCallerMessage) {
                self->seen.notifications.push_back(w);
                return 0;
            }
            return DefWindowProc(h, m, w, l);
        };
        // A later call may find the class already registered. The result can be ignored, since the
        // procedure is the same function each time and finds the current run through the statics.
        RegisterClass(&wc);
        // Created before the run because its handle has to go into the command line.
        const HWND watcher = CreateWindowEx(0, "SweepWatcher", "", WS_POPUP, 0, 0, 0, 0, 0, nullptr, nullptr, nullptr);
        SetTimer(watcher, 1, 5, nullptr);
        char caller[48];
        // The option reads both numbers as hexadecimal without a prefix. With "UI:2" and a watcher
        // 0x1A2B the program gets "UI:2 WindowMsg:1A2B,44D"; the leading space separates the two
        // options.
        std::snprintf(caller, sizeof caller, " WindowMsg:%X,%X", watcher, kCallerMessage);
        const int code = RunUninstaller(nullptr, command_line + caller);
        // The notification comes after the program's loop: take it now.
        MSG msg;
        // PeekMessage does not wait, so a notification that never came fails the test's
        // expectation instead of hanging here. The loop must run before DestroyWindow, which would
        // discard the queued message.
        while (PeekMessage(&msg, watcher, 0, 0, PM_REMOVE))
            DispatchMessage(&msg);
        DestroyWindow(watcher);
        return code;
    }

    void watch(const UninstallerState& s) {
        seen.main_visible |= IsWindowVisible(s.main_window) != 0;
        seen.confirm |= s.confirm.window != 0;
        seen.please_wait |= s.please_wait.window != 0 && IsWindowVisible(s.please_wait.window);
        seen.completion |= s.completion.window != 0;
        seen.error |= s.error.window != 0;
        char caption[128] = {};
        GetWindowText(s.main_window, caption, sizeof caption);
        // The Close item is sampled only under this caption, so close_grey speaks of the removal
        // phase alone.
        if (std::string(caption) == "VH Lumora Printing System Uninstaller - Uninstalling") {
            seen.uninstalling_caption = true;
            seen.close_grey |= (GetMenuState(GetSystemMenu(s.main_window, FALSE), SC_CLOSE, MF_BYCOMMAND) & MF_GRAYED) != 0;
        }
        // FALSE asks for the window's current menu; TRUE would reset it and drop the items the
        // program added. The maximum is kept because a tick may come before they are added.
        seen.system_menu_items = std::max(seen.system_menu_items, GetMenuItemCount(GetSystemMenu(s.main_window, FALSE)));
    }

    Seen seen;
};

TEST_F(Program, WhatEachUiLevelShows) {
    struct Case {
        const char* level;
        bool main_visible, confirm, please_wait, completion;
        int menu_items;
    } cases[] = {
        {"UI:0", false, false, false, false, 7},
        {"UI:1", true, false, true, false, 9},
        {"UI:2", true, true, true, true, 9},
    };
    // One level a fresh script; the first run deletes it.
    for (const Case& c : cases) {
        // Runs on top of the call the test framework already made, to put back the script and
        // vhold.txt that the previous level removed.
        SetUp();
        // Flags and notifications accumulate, so without this a level would inherit what the one
        // before it showed.
        seen = {};
        const int code = run_program(c.level, [](const UninstallerState& s) {
            // One action serves all levels: where a dialog is not shown its handle stays 0 and
            // nothing is posted.
            if (s.confirm.window)
                PostMessage(s.confirm.window, WM_COMMAND, IDYES, 0);
            if (s.completion.window)
                PostMessage(s.completion.window, WM_COMMAND, IDYES, 0);
        });
        EXPECT_EQ(code, 0) << c.level;
        EXPECT_EQ(seen.main_visible, c.main_visible) << c.level;
        EXPECT_EQ(seen.confirm, c.confirm) << c.level;
        EXPECT_EQ(seen.please_wait, c.please_wait) << c.level;
        EXPECT_EQ(seen.completion, c.completion) << c.level;
        EXPECT_FALSE(seen.error) << c.level;
        EXPECT_TRUE(seen.uninstalling_caption) << c.level;
        EXPECT_TRUE(seen.close_grey) << c.level;
        EXPECT_EQ(seen.system_menu_items, c.menu_items) << c.level; // a separator and About... at 1 and 2
        EXPECT_EQ(seen.notifications, std::vector<WPARAM>{0}) << c.level;
        EXPECT_FALSE(exists("C:\\WINDOWS\\vhold.txt")) << c.level;
        EXPECT_FALSE(exists(kScript)) << c.level;
    }
}

TEST_F(Program, AnsweringNoRemovesNothingAndEndsWithCodeOneAndNotificationZero) {
    const int code = run_program("UI:2", [](const UninstallerState& s) {
        if (s.confirm.window)
            PostMessage(s.confirm.window, WM_COMMAND, IDNO, 0);
    });
    EXPECT_EQ(code, 1);
    // A refusal sends the same 0 as a finished run; only the exit code, 1 against 0, tells them
    // apart.
    EXPECT_EQ(seen.notifications, std::vector<WPARAM>{0});
    EXPECT_TRUE(exists("C:\\WINDOWS\\vhold.txt"));
    EXPECT_TRUE(exists(kScript));
}

TEST_F(Program, ComponentsInUseShowTheErrorAtEveryLevelAndRemoveNothing) {
    // A missing toolbox is enough to count as components in use, so no process has to be started.
    std::filesystem::remove(host("C:\\WINDOWS\\SYSTEM\\QVRDESK.EXE"));
    std::string text;
    const int code = run_program("UI:0", [&](const UninstallerState& s) {
        if (s.error.window) {
            char buffer[1024];
            // The text is read before OK is posted, while the dialog still exists.
            GetDlgItemText(s.error.window, kErrorText, buffer, sizeof buffer);
            text = buffer;
            PostMessage(s.error.window, WM_COMMAND, IDOK, 0);
        }
    });
    EXPECT_EQ(code, 1);
    EXPECT_TRUE(seen.error);
    // rfind with position 0 can match only at the start, so this is a test of the beginning.
    EXPECT_EQ(text.rfind("The uninstaller has detected that one or more components", 0), 0u) << text;
    EXPECT_TRUE(exists("C:\\WINDOWS\\vhold.txt"));
    EXPECT_EQ(seen.notifications, std::vector<WPARAM>{0});
}

TEST_F(Program, AStartPostedFromOutsideDuringOrAfterTheRunStartsNoSecondRun) {
    int posted = 0;
    const int code = run_program("UI:2", [&](const UninstallerState& s) {
        if (s.confirm.window)
            PostMessage(s.confirm.window, WM_COMMAND, IDYES, 0);
        // `posted` orders the steps: 0 to 1 is a start during the removal, 1 to 2 a start at the
        // completion, 2 to 3 the answer that closes it. The answer waits for a later tick, so the
        // second start is queued ahead of it.
        if ((s.please_wait.window && posted == 0) || (s.completion.window && posted == 1)) {
            ++posted;
            PostMessage(s.main_window, WM_COMMAND, kCommandStart, 0);
        } else if (s.completion.window && posted == 2) {
            ++posted;
            PostMessage(s.completion.window, WM_COMMAND, IDYES, 0);
        }
    });
    EXPECT_EQ(code, 0);
    EXPECT_EQ(posted, 3);
    EXPECT_EQ(logged_count("Finished with uninstall."), 1u);
    EXPECT_EQ(logged_count("Using .inf file"), 1u);
}

TEST_F(Program, WithoutAScriptItEndsAtOnceWithNotificationThree) {
    std::filesystem::remove(host(kScript));
    EXPECT_EQ(run_program("UI:2", nullptr), 1);
    EXPECT_EQ(seen.notifications, std::vector<WPARAM>{3});
    EXPECT_FALSE(seen.main_visible);
}

} // namespace
} // namespace qvr::uninstaller::testing

namespace qvr::uninstaller::testing {
namespace {

// Each half is rounded on its own, and the order matters for odd sizes: a 301 wide dialog over a
// 500 wide window at 100 belongs at 100 + 250 - 150 = 200, while halving the difference would give
// 199.
bool centred_over(HWND window, HWND reference) {
    RECT w{}, r{};
    GetWindowRect(window, &w);
    GetWindowRect(reference, &r);
    return w.left == r.left + (r.right - r.left) / 2 - (w.right - w.left) / 2 &&
           w.top == r.top + (r.bottom - r.top) / 2 - (w.bottom - w.top) / 2;
}

TEST_F(Program, TheMainWindowsSizesCentringAboutAndEndOfSession) {
    // The action runs on every tick, so `step` makes each stage happen once and lets later ticks
    // wait for a window to appear.
    enum class Step { Start, Moved, About, Done } step = Step::Start;
    std::string version;
    bool about_hid_the_dialog = false, centred_after_move = false, centred_after_size = false;
    MINMAXINFO info{};
    LRESULT end_session = 0;
    const int code = run_program("UI:2", [&](const UninstallerState& s) {
        switch (step) {
        case Step::Start:
            MoveWindow(s.main_window, 100, 50, 500, 400, TRUE); // WM_MOVE and WM_SIZE: the dialog follows
            // MoveWindow delivers its messages before it returns, so the dialog's place can be
            // checked at once.
            centred_after_size = centred_over(s.confirm.window, s.main_window);
            // The size stays 500 by 400, so this checks the move alone.
            MoveWindow(s.main_window, 20, 10, 500, 400, TRUE);
            centred_after_move = centred_over(s.confirm.window, s.main_window);
            SendMessage(s.main_window, WM_GETMINMAXINFO, 0, user::PointerParam(&info));
            // TRUE in reply lets the session end.
            end_session = SendMessage(s.main_window, WM_QUERYENDSESSION, 0, 0);
            step = Step::Moved;
            // Posted, so this tick returns before the About dialog opens and later ticks can find
            // it.
            PostMessage(s.main_window, WM_SYSCOMMAND, kCommandAbout, 0);
            break;
        case Step::Moved: {
            const HWND about = GetForegroundWindow();
            char caption[32] = {};
            GetWindowText(about, caption, sizeof caption);
            // About may not be in front yet; the step stays and the next tick looks again.
            if (std::string(caption) != "About")
                break;
            about_hid_the_dialog = !IsWindowVisible(s.confirm.window);
            char text[64] = {};
            GetDlgItemText(about, kAboutVersion, text, sizeof text);
            version = text;
            PostMessage(about, WM_COMMAND, IDOK, 0);
            step = Step::About;
            break;
        }
        case Step::About:
            // The confirmation must come back after About closes; only then is it answered, so
            // reaching Done proves that it did.
            if (IsWindowVisible(s.confirm.window)) {
                step = Step::Done;
                PostMessage(s.confirm.window, WM_COMMAND, IDNO, 0);
            }
            break;
        case Step::Done: break;
        }
    });
    EXPECT_EQ(code, 1);
    EXPECT_TRUE(centred_after_size);
    EXPECT_TRUE(centred_after_move);
    EXPECT_EQ(info.ptMinTrackSize.x, 400 + 2 * 4);
    EXPECT_EQ(info.ptMinTrackSize.y, 260 + 2 * 4 + 18);
    EXPECT_EQ(end_session, TRUE);
    EXPECT_TRUE(about_hid_the_dialog);
    EXPECT_EQ(version, "Version:  B");
    EXPECT_EQ(step, Step::Done);
}

} // namespace
} // namespace qvr::uninstaller::testing
