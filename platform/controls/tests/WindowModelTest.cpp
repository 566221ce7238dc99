// The window model under dialogs: owners and show states, activation,
// flashing, icons and fonts, rectangles, destruction, WinExec and beeps.

#include "DialogFixture.h"

#include "platform/gdi/Surface.h"
#include "platform/files/StoreFile.h"
#include "platform/kernel/Event.h"
#include "platform/kernel/Process.h"
#include "platform/testing/HelperProcess.h"
#include "platform/user/tests/Watchdog.h"
#include "platform/machine/Machine.h"
#include "platform/kernel/Wait.h"

#include <fstream>

namespace {

using namespace qvr::controls::testing;
namespace input = qvr::controls::input;

// Leaves every message to DefWindowProc, so tests on windows of this class see the default
// handling of system commands, text and activation.
LRESULT plain_proc(HWND h, UINT m, WPARAM w, LPARAM l) { return DefWindowProc(h, m, w, l); }

// Gives each test an empty message log and one visible top-level window. The dialogs of the tests
// are owned by that window, and the rectangle test derives its numbers from its place and size.
class WindowModelTest : public qvr::user::testing::UserTest {
protected:
    void SetUp() override {
        // The tests compare exact counts taken from this log, so entries left by an earlier test
        // would upset them.
        seen().clear();
        WNDCLASS wc{};
        wc.lpfnWndProc = plain_proc;
        wc.lpszClassName = "ModelMain";
        RegisterClass(&wc);
        main = CreateWindow("ModelMain", "main", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 100, 50, 400, 300, 0, nullptr,
                            nullptr, nullptr);
        // A fatal failure in SetUp keeps the test body from running, so no test goes on with a
        // null main.
        ASSERT_TRUE(main);
    }
    void pump() {
        MSG msg;
        while (PeekMessage(&msg, 0, 0, 0, PM_REMOVE)) {
            TranslateMessage(&msg);
            DispatchMessage(&msg);
        }
    }
    HWND main = 0;
};

// Keeps itself on screen when its owner is minimised, as an alert does.
BOOL stays_proc(HWND, UINT message, WPARAM, LPARAM lparam) {
    // Logged like the messages of the other dialog, so that the tally in the test covers both
    // windows.
    recording_proc(0, message, 0, lparam);
    // TRUE tells the dialog manager that the message is dealt with. For WM_SHOWWINDOW with
    // SW_PARENTCLOSING that skips the default step, which would hide the window; for WM_INITDIALOG
    // it lets the manager set the first focus.
    return message == WM_INITDIALOG || (message == WM_SHOWWINDOW && lparam == SW_PARENTCLOSING);
}

// Two dialogs from one template share an owner and differ in their procedures alone, so any
// difference after the minimise comes from the answer to WM_SHOWWINDOW.
TEST_F(WindowModelTest, MinimisingTheOwnerTakesOwnedWindowsAlongUnlessTheyRefuse) {
    const HWND follows = CreateDialogParam(nullptr, MAKEINTRESOURCE(IDD_EVERY), main, recording_proc, 0);
    const HWND stays = CreateDialogParam(nullptr, MAKEINTRESOURCE(IDD_EVERY), main, stays_proc, 0);
    ASSERT_TRUE(follows && stays);
    // For a top-level window with an owner, GetParent answers with the owner, so both calls must
    // name main.
    EXPECT_EQ(GetParent(follows), main);
    EXPECT_EQ(GetWindow(follows, GW_OWNER), main);
    // Both are on screen before the minimise; otherwise a hidden window afterwards would prove
    // nothing.
    ShowWindow(follows, SW_SHOW);
    ShowWindow(stays, SW_SHOW);
    SendMessage(main, WM_SYSCOMMAND, SC_MINIMIZE, 0);
    EXPECT_TRUE(IsIconic(main));
    EXPECT_FALSE(IsWindowVisible(follows));
    EXPECT_TRUE(IsWindowVisible(stays));
    SendMessage(main, WM_SYSCOMMAND, SC_RESTORE, 0);
    EXPECT_FALSE(IsIconic(main));
    EXPECT_TRUE(IsWindowVisible(follows));
    int closing = 0, opening = 0;
    for (const Seen& s : seen())
        if (s.message == WM_SHOWWINDOW) {
            // The lparam says why visibility changes and the wparam whether the window is being
            // shown. The plain ShowWindow calls above send lparam 0 and so fall into neither
            // count.
            closing += s.lparam == SW_PARENTCLOSING && !s.wparam;
            opening += s.lparam == SW_PARENTOPENING && s.wparam;
        }
    // Both dialogs are told that the owner is closing, the one that refuses included.
    EXPECT_EQ(closing, 2);
    EXPECT_EQ(opening, 1);  // only the one that hid comes back
    // Owned windows go with their owner.
    EXPECT_TRUE(DestroyWindow(follows));
    EXPECT_TRUE(DestroyWindow(stays));
}

// Runs one window through a chain of show commands and checks the return value, the state and the
// activation after each.
TEST_F(WindowModelTest, ShowCommands) {
    // A second window that can hold the activation, so that it shows whether a command takes it
    // over for main.
    const HWND other = CreateWindow("ModelMain", "other", WS_OVERLAPPEDWINDOW, 0, 0, 100, 100, 0, nullptr, nullptr,
                                    nullptr);
    // The rows depend on their order, as each starts from the state the row before left. SW_HIDE
    // leaves the window hidden, for example, so the SW_SHOWNA row expects was_visible to be false.
    struct Case {
        int command;
        // What ShowWindow must return: the visibility before the call, not its success.
        bool was_visible;
        bool visible, iconic, zoomed;
        // False for the commands that leave the active window alone, and for SW_HIDE and
        // SW_MINIMIZE, after which the other window must be the active one.
        bool activates;
    } cases[] = {
        {SW_SHOWMINNOACTIVE, true, true, true, false, false}, {SW_RESTORE, true, true, false, false, true},
        {SW_SHOWMAXIMIZED, true, true, false, true, true},    {SW_HIDE, true, false, false, false, false},
        {SW_SHOWNA, false, true, false, false, false},        {SW_MINIMIZE, true, true, true, false, false},
        {SW_SHOWNOACTIVATE, true, true, false, false, false}, {SW_SHOWNORMAL, true, true, false, false, true},
    };
    for (const Case& c : cases) {
        // Takes the activation away from main before each command. Without this, a row that
        // activates would pass merely because an earlier one had done so.
        SetForegroundWindow(other);
        EXPECT_EQ(ShowWindow(main, c.command) != 0, c.was_visible) << c.command;
        EXPECT_EQ(IsWindowVisible(main) != 0, c.visible) << c.command;
        EXPECT_EQ(IsIconic(main) != 0, c.iconic) << c.command;
        EXPECT_EQ(IsZoomed(main) != 0, c.zoomed) << c.command;
        EXPECT_EQ(GetActiveWindow(), c.activates ? main : other) << c.command;
    }
}

TEST_F(WindowModelTest, ActivationFlashingIconsAndFonts) {
    const HWND dlg = CreateDialogParam(nullptr, MAKEINTRESOURCE(IDD_EVERY), main, recording_proc, 0);
    ASSERT_TRUE(dlg);
    ASSERT_TRUE(SetForegroundWindow(GetDlgItem(dlg, IDC_NAME)));  // the top-level window is activated
    EXPECT_EQ(GetForegroundWindow(), dlg);
    // WM_ACTIVATEAPP with a nonzero wparam means that the application becomes active; the dialog
    // must hear of it once.
    int app = 0;
    for (const Seen& s : seen())
        app += s.message == WM_ACTIVATEAPP && s.wparam;
    EXPECT_EQ(app, 1);
    // With the application inactive no window is in the foreground, and the dialog's caption
    // starts the flashing below in its inactive state.
    qvr::user::set_application_active(false);
    EXPECT_EQ(GetForegroundWindow(), 0u);

    // FlashWindow answers with the state before the call. The inactive caption gives FALSE and is
    // inverted, the second call therefore gives TRUE and inverts it back, and the third finds it
    // inactive again.
    EXPECT_FALSE(FlashWindow(dlg, TRUE));
    EXPECT_TRUE(FlashWindow(dlg, TRUE));
    EXPECT_FALSE(FlashWindow(dlg, FALSE));
    // The call with FALSE, which restores the caption, counts as well.
    EXPECT_EQ(qvr::user::flash_count(dlg), 3);

    HICON icon = LoadIcon(nullptr, IDI_APPLICATION);
    const LPARAM icon_param = static_cast<LPARAM>(reinterpret_cast<uintptr_t>(icon));
    // WM_SETICON answers with the icon it replaces: 0 here as none was set, and the icon itself
    // when it is taken away below.
    EXPECT_EQ(SendMessage(dlg, WM_SETICON, ICON_SMALL, icon_param), 0);
    EXPECT_EQ(SendMessage(dlg, WM_GETICON, ICON_SMALL, 0), icon_param);
    // The big and the small icon are kept apart, so setting one leaves the other empty.
    EXPECT_EQ(SendMessage(dlg, WM_GETICON, ICON_BIG, 0), 0);
    EXPECT_EQ(SendMessage(dlg, WM_SETICON, ICON_SMALL, 0), icon_param);

    // The dialog's font is its template's, and goes with the dialog.
    const auto dialog_font = reinterpret_cast<HFONT>(static_cast<uintptr_t>(SendMessage(dlg, WM_GETFONT, 0, 0)));
    auto described = qvr::gdi::font_of(dialog_font);
    ASSERT_TRUE(described);
    EXPECT_STREQ(described->lfFaceName, "MS Sans Serif");
    // A negative lfHeight gives the height of the characters rather than that of the whole cell.
    EXPECT_EQ(described->lfHeight, -11);
    // The controls share the dialog's font handle instead of having fonts of their own.
    EXPECT_EQ(SendDlgItemMessage(dlg, IDOK, WM_GETFONT, 0, 0), SendMessage(dlg, WM_GETFONT, 0, 0));
    // A bold font set on a control stays as long as the control.
    LOGFONT bold = *described;
    bold.lfWeight = FW_BOLD;
    HFONT heavy = CreateFontIndirect(&bold);
    // WM_SETFONT lends the font to the control; the program keeps the ownership and has to delete
    // it itself, as it does at the end.
    SendDlgItemMessage(dlg, IDC_NAME, WM_SETFONT, static_cast<WPARAM>(reinterpret_cast<uintptr_t>(heavy)), TRUE);
    const auto got = reinterpret_cast<HFONT>(static_cast<uintptr_t>(SendDlgItemMessage(dlg, IDC_NAME, WM_GETFONT, 0, 0)));
    EXPECT_EQ(got, heavy);
    EXPECT_EQ(qvr::gdi::font_of(got)->lfWeight, 700);
    // Counted while the dialog's font still exists, so its release shows as a drop. The bold font
    // is alive at both counts and does not affect the comparison.
    const size_t before = qvr::gdi::live_object_count();
    EXPECT_TRUE(DestroyWindow(dlg));
    EXPECT_FALSE(qvr::gdi::font_of(dialog_font));  // the dialog's own font went with it
    EXPECT_TRUE(qvr::gdi::font_of(heavy));           // the program's did not
    EXPECT_LT(qvr::gdi::live_object_count(), before);
    EXPECT_TRUE(DeleteObject(heavy));
    // The handle named nothing after the first delete, so a second one must fail.
    EXPECT_FALSE(DeleteObject(heavy));
}

TEST_F(WindowModelTest, RectanglesAndMoves) {
    RECT w, c;
    ASSERT_TRUE(GetWindowRect(main, &w));
    // Right and bottom are 100 + 400 and 50 + 300.
    EXPECT_EQ((std::array{w.left, w.top, w.right, w.bottom}), (std::array{100, 50, 500, 350}));
    ASSERT_TRUE(GetClientRect(main, &c));  // a sizing frame of 4 and a caption of 18
    // The frame counts on both sides and the caption once: 400 - 2 * 4 = 392 and 300 - 2 * 4 - 18
    // = 274.
    EXPECT_EQ((std::array{c.right, c.bottom}), (std::array{392, 274}));
    // The client area starts at x = 100 + 4 and y = 50 + 4 + 18, which is (104, 72); the point
    // lies 10 and 5 further in.
    POINT p{104 + 10, 50 + 22 + 5};
    ASSERT_TRUE(ScreenToClient(main, &p));
    EXPECT_EQ((std::array{p.x, p.y}), (std::array{10, 5}));
    // For a child window the menu parameter carries the control id, here 7, and the position
    // counts from the parent's client area.
    const HWND child = CreateWindow("ModelMain", "", WS_CHILD | WS_VISIBLE, 10, 20, 30, 40, main,
                                    reinterpret_cast<void*>(7), nullptr, nullptr);
    EXPECT_EQ(GetDlgCtrlID(child), 7);
    EXPECT_EQ(GetDlgItem(main, 7), child);
    ASSERT_TRUE(GetWindowRect(child, &w));
    // The client origin (104, 72) plus the child's (10, 20).
    EXPECT_EQ((std::array{w.left, w.top}), (std::array{114, 92}));
    ASSERT_TRUE(MoveWindow(child, 1, 2, 3, 4, TRUE));
    ASSERT_TRUE(GetWindowRect(child, &w));
    // MoveWindow takes parent coordinates and a size: 104 + 1 and 72 + 2 give the corner, and 3
    // and 4 more give right and bottom.
    EXPECT_EQ((std::array{w.left, w.top, w.right, w.bottom}), (std::array{105, 74, 108, 78}));
}

// Destroys its own window from inside a message, then once more through the dead handle, and still
// has to return a value to the sender.
LRESULT self_destroying(HWND h, UINT m, WPARAM w, LPARAM l) {
    if (m == WM_COMMAND) {
        DestroyWindow(h);
        DestroyWindow(h);
        return 1;
    }
    if (m == WM_DESTROY)
        DestroyWindow(h);  // during its own destruction: ignored
    return DefWindowProc(h, m, w, l);
}

TEST_F(WindowModelTest, AWindowDestroyedInItsOwnHandlerOrTwiceIsHarmless) {
    WNDCLASS wc{};
    wc.lpfnWndProc = self_destroying;
    wc.lpszClassName = "SelfDestroying";
    RegisterClass(&wc);
    const HWND h = CreateWindow("SelfDestroying", "", WS_OVERLAPPED, 0, 0, 10, 10, 0, nullptr, nullptr, nullptr);
    const HWND child = CreateWindow(WC_BUTTON, "b", WS_CHILD | WS_VISIBLE, 0, 0, 5, 5, h, nullptr, nullptr, nullptr);
    ASSERT_TRUE(h && child);
    // The 1 comes from a handler whose window was already gone when it returned.
    EXPECT_EQ(SendMessage(h, WM_COMMAND, 0, 0), 1);
    EXPECT_FALSE(IsWindow(h));
    EXPECT_FALSE(IsWindow(child));
    EXPECT_FALSE(DestroyWindow(h));
    // A dialog closed from its own command handler, in the middle of the
    // dialog manager's Enter.
    const HWND dlg = CreateDialogParam(nullptr, MAKEINTRESOURCE(IDD_EVERY), main,
                                       [](HWND d, UINT m, WPARAM w, LPARAM) -> BOOL {
                                           // The low word of wparam is the id of the control that
                                           // sent the command.
                                           if (m == WM_COMMAND && LOWORD(w) == IDOK)
                                               DestroyWindow(d);
                                           return m == WM_INITDIALOG;
                                       },
                                       0);
    ShowWindow(dlg, SW_SHOW);
    // Keys go to the window with the focus, so it has to be inside the dialog before Enter is
    // pressed.
    SetFocus(GetDlgItem(dlg, IDC_NAME));
    ASSERT_TRUE(input::press_key(VK_RETURN));
    // The loop goes on after the dialog is gone, so IsDialogMessage may be handed the dead handle
    // for what is left of the key press.
    MSG msg;
    while (PeekMessage(&msg, 0, 0, 0, PM_REMOVE))
        if (!IsDialogMessage(dlg, &msg))
            DispatchMessage(&msg);
    EXPECT_FALSE(IsWindow(dlg));
}

TEST_F(WindowModelTest, WinExecAnswersInTheOldWayAndBeepsAreHeard) {
    // WinExec reports success with a value above 31; lower values are error codes, such as 2 for a
    // file not found.
    EXPECT_GT(WinExec("qvr_controls_peer post 0 0 0", SW_SHOWNORMAL), 31u);
    EXPECT_EQ(WinExec("no_such_program_here", SW_HIDE), 2u);
    EXPECT_LE(WinExec("\"\"", SW_HIDE), 31u);
    EXPECT_LE(WinExec("../escape/program", SW_HIDE), 31u);
    // A program named by its Windows path is that file of the machine; its
    // arguments reach it as they are (the process log shows the start).
    const std::filesystem::path folder = qvr::machine::drive_c() / "Some Folder";
    std::filesystem::create_directories(folder);
    // The copy is named in lower case and without an extension, while the command below says
    // TOOL.EXE: the lookup must bridge both differences.
    std::filesystem::copy_file("/bin/true", folder / "tool");
    // The program's path contains a blank, so its quotes are what keeps it in one piece.
    EXPECT_GT(WinExec("\"C:\\Some Folder\\TOOL.EXE\" -p \"two words\"", SW_SHOWNORMAL), 31u);
    EXPECT_EQ(WinExec("C:\\Some Folder\\missing.exe", SW_SHOWNORMAL), 2u);
    const std::string log = qvr::files::read_whole_file(qvr::kernel::process_log_path()).value();
    // The log quotes each argument separately, which shows that "two words" arrived as one
    // argument.
    EXPECT_NE(log.find((folder / "tool").string() + " \"-p\" \"two words\"\n"), std::string::npos) << log;
    std::vector<UINT> heard;
    qvr::controls::set_beep_sink([&](UINT t) { heard.push_back(t); });
    for (UINT t : {MB_OK, MB_ICONHAND, MB_ICONEXCLAMATION})
        MessageBeep(t);
    // The sink holds a reference to the local vector, so it must be removed before the test
    // returns.
    qvr::controls::set_beep_sink(nullptr);
    EXPECT_EQ(heard, (std::vector<UINT>{MB_OK, MB_ICONHAND, MB_ICONEXCLAMATION}));
    EXPECT_EQ(qvr::controls::beeps_heard(), heard);
}

TEST_F(WindowModelTest, WinExecHandsTheProgramTheRestOfItsLineQuotesKept) {
    // Longer than the 30 second wait below, so a helper that does not signal fails the assertion
    // before the watchdog's time is up.
    qvr::user::testing::Watchdog watchdog{std::chrono::seconds(60)};
    // Created before the helper starts, since the helper opens it by name. With a manual reset it
    // stays set even if the helper signals before the wait begins.
    auto done = qvr::kernel::create_event("winexec-done", qvr::kernel::Reset::Manual,
                                          qvr::kernel::InitialState::Clear);
    ASSERT_TRUE(done.ok());
    // The helper reports its line, sets the event and ends before the words
    // that are not its steps.
    const std::string rest = "--tag winexec cmdline \"event.open winexec-done\" \"set winexec-done\" \"exit 0\" "
                             "/fn \"VH Lumora Photo Printer\" /st 2";
    // Two blanks follow the program's name, yet the report must begin with the first word: the
    // blanks between belong to neither part.
    const std::string line = "qvrtesthelper  " + rest;
    ASSERT_GT(WinExec(line.c_str(), SW_SHOWNORMAL), 31u);
    ASSERT_EQ(qvr::kernel::wait_for_single(done->handle, 30000).value().status, qvr::kernel::WaitStatus::Signalled);
    // The cmdline step comes before the one that sets the event, so the report's first line is
    // there once the wait ends.
    std::ifstream report(qvr::testing::helper_report_path("winexec"));
    std::string first;
    std::getline(report, first);
    EXPECT_EQ(first, "cmdline -> " + rest);
}

TEST_F(WindowModelTest, PointerParametersFromAnotherProcessNameNothingHere) {
    SetWindowText(main, "kept");
    // The token a pointer parameter in this process would get is of no use
    // to another process: there it names nothing.
    const std::string me = std::to_string(main);
    for (const char* guess : {"1", "2", "0x12345678"}) {
        // The peer gets the window handle and the message as decimal text, then the wparam and the
        // guessed lparam.
        auto peer = qvr::kernel::start_process(
            "qvr_controls_peer", std::vector<std::string>{"send", me, std::to_string(WM_SETTEXT), "0", guess});
        ASSERT_TRUE(peer);
        // The peer waits in its send until this thread serves it.
        while (qvr::kernel::wait_for_single(peer->handle, 0).value_or(qvr::kernel::WaitResult{}).status !=
               qvr::kernel::WaitStatus::Signalled)
            WaitMessageTimeout(50);
        // An exit code that cannot be read becomes 99, so it fails the check instead of passing as
        // 0.
        EXPECT_EQ(qvr::kernel::process_exit_code(peer->handle).value_or(99), 0u) << guess;  // FALSE
        (void)qvr::kernel::close_handle(peer->handle);
    }
    char text[16];
    GetWindowText(main, text, sizeof text);
    EXPECT_STREQ(text, "kept");
    // The same message with a parameter made in this process does change the text, so the refusals
    // above do not come from WM_SETTEXT itself.
    EXPECT_TRUE(SendMessage(main, WM_SETTEXT, 0, qvr::user::PointerParam("mine")));
    GetWindowText(main, text, sizeof text);
    EXPECT_STREQ(text, "mine");
}

} // namespace
