// The application object, message maps, windows and the profile.

#include "platform/framework/App.h"
#include "platform/gdi/Surface.h"
#include "platform/settings/Registry.h"
#include "platform/user/tests/Watchdog.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace {

// Drives the framework's windows and application object through real messages and checks which
// handlers ran, with what arguments and in what order. The small window classes and the recording
// application write what happened into a shared list or a list of their own, and the tests compare
// those lists whole, so an extra, missing or reordered call fails. Later tests cover the main loop
// with its exit code, timers, the profile as it lies in the registry, and the wait cursor. The
// shared list outlives a test, so the fixture empties it before each one.
constexpr UINT kUserMessage = WM_USER + 5;
constexpr UINT kThreadMessage = WM_USER + 9;
constexpr int kBaseCommand = 100;
// Has an entry in both the base and the derived map, so a click on it shows which map is searched
// first.
constexpr int kBothClick = 101;

// One list for the windows and the application, because the tests check the order of calls across
// objects. It is no member of any window, so a handler can still write to it while its window is
// being torn down.
std::vector<std::string>& calls() {
    static std::vector<std::string> c;
    return c;
}

class BaseWnd : public CWnd {
protected:
    void OnTimer(UINT id) { calls().push_back("base timer " + std::to_string(id)); }
    void OnBaseCommand() { calls().push_back("base command"); }
    void OnBothClicked() { calls().push_back("base click"); }
    DECLARE_MESSAGE_MAP()
};

// The second name is the map searched when this one has no match, here CWnd's.
BEGIN_MESSAGE_MAP(BaseWnd, CWnd)
    ON_WM_TIMER()
    ON_COMMAND(kBaseCommand, &BaseWnd::OnBaseCommand)
    ON_BN_CLICKED(kBothClick, &BaseWnd::OnBothClicked)
END_MESSAGE_MAP()

class DerivedWnd : public BaseWnd {
public:
    // Makes the click handler destroy its own window while the message is still being handled.
    bool delete_in_handler = false;
    // Set only for a window made with new: it receives true at the end, and its being set is also
    // what makes the window delete itself. Leave it null for a window on the stack or held as a
    // member.
    bool* finished = nullptr;

protected:
    LRESULT OnUser(WPARAM w, LPARAM l) {
        calls().push_back("derived user " + std::to_string(w) + " " + std::to_string(l));
        return 77;
    }
    // The line after DestroyWindow runs in a member function of a window already destroyed, so the
    // C++ object must outlast the handler. The order "derived click", "after destroy", "finished"
    // proves that it does.
    void OnBothClicked() {
        calls().push_back("derived click");
        if (delete_in_handler) {
            DestroyWindow();
            calls().push_back("after destroy");
        }
    }
    // The last call a window gets. The flag is written before the delete, since the pointer to it
    // is a member and is gone afterwards.
    void PostNcDestroy() override {
        calls().push_back("finished");
        if (finished) {
            *finished = true;
            delete this;
        }
    }
    DECLARE_MESSAGE_MAP()
};

// Only the user message and the click are matched here; the timer and the base command fall
// through to BaseWnd's map, which is what the first test relies on.
BEGIN_MESSAGE_MAP(DerivedWnd, BaseWnd)
    ON_MESSAGE(kUserMessage, &DerivedWnd::OnUser)
    ON_BN_CLICKED(kBothClick, &DerivedWnd::OnBothClicked)
END_MESSAGE_MAP()

class RecordingApp : public CWinApp {
public:
    // Constructing it is enough to make it the current application: AfxWinMain is given no
    // application, yet runs this one.
    RecordingApp() : CWinApp("Recorder") {}
    BOOL init_result = TRUE;
    int helps = 0;
    std::vector<UINT> pretranslated;
    DerivedWnd main;
    BOOL InitInstance() override {
        calls().push_back("init");
        if (!init_result)
            return FALSE;
        // EXPECT and not ASSERT, because a fatal gtest assertion returns without a value and so
        // compiles only in a void function.
        EXPECT_TRUE(main.CreateEx(0, nullptr, "main", WS_OVERLAPPEDWINDOW, RECT{0, 0, 200, 100}, nullptr, 0));
        m_pMainWnd = &main;
        // Belongs to no window, so PreTranslateMessage is the one place where this application can
        // see it.
        PostThreadMessage(m_nThreadID, kThreadMessage, 3, 0);
        main.PostMessage(WM_COMMAND, kBaseCommand);
        // Quit is posted last, yet the loop still serves the two messages queued before it. Its 7
        // is the code that ExitInstance starts from.
        PostQuitMessage(7);
        return TRUE;
    }
    int ExitInstance() override {
        calls().push_back("exit");
        // The added 100 shows that the program's exit code comes from here: quit code 7 gives 107,
        // and a failed start, where the base answers 0, gives 100.
        return CWinApp::ExitInstance() + 100;
    }
    // Records first and then lets the base decide, so messages are still dispatched as usual.
    BOOL PreTranslateMessage(MSG* msg) override {
        pretranslated.push_back(msg->message);
        return CWinApp::PreTranslateMessage(msg);
    }
    void OnHelp() override { ++helps; }
};

// A window that takes every kind of map entry and writes down what each
// handler was given.
class EveryEntryWnd : public CWnd {
public:
    static constexpr int kFirstCommand = 200;
    static constexpr int kLastCommand = 204;
    static constexpr int kFirstButton = 300;
    static constexpr int kLastButton = 302;
    HBRUSH brush = nullptr;
    HICON icon = nullptr;
    std::vector<std::string> seen;

protected:
    // Tells the window itself from another one and from null, which a handler gets when the
    // message carries no window.
    std::string name(CWnd* w) const { return w == this ? "self" : w ? "other" : "none"; }
    void OnPaint() {
        // BeginPaint validates the window; without it the update region would stay and WM_PAINT
        // would keep coming.
        PAINTSTRUCT ps;
        BeginPaint(m_hWnd, &ps);
        EndPaint(m_hWnd, &ps);
        seen.push_back("paint");
    }
    // Takes signed values so that a coordinate of -1 is written as "-1".
    static std::string numbers(long a, long b) { return std::to_string(a) + " " + std::to_string(b); }
    void OnShowWindow(BOOL show, UINT status) { seen.push_back("show " + numbers(show, status)); }
    // Writes nothing down, so its case in the table expects no record and checks the answer alone.
    HCURSOR OnQueryDragIcon() { return icon; }
    void OnHScroll(UINT code, UINT pos, CWnd* bar) { seen.push_back("h " + numbers(code, pos) + " " + name(bar)); }
    void OnVScroll(UINT code, UINT pos, CWnd* bar) { seen.push_back("v " + numbers(code, pos) + " " + name(bar)); }
    void OnContextMenu(CWnd* w, POINT p) { seen.push_back("menu " + name(w) + " " + numbers(p.x, p.y)); }
    BOOL OnQueryNewPalette() { seen.push_back("new palette"); return TRUE; }
    void OnPaletteChanged(CWnd* focus) { seen.push_back("palette " + name(focus)); }
    HBRUSH OnCtlColor(HDC, CWnd* w, UINT kind) {
        seen.push_back("color " + name(w) + " " + std::to_string(kind));
        return brush;
    }
    void OnCommandRange(UINT id) { seen.push_back("command " + std::to_string(id)); }
    void OnButtonRange(UINT id) { seen.push_back("button " + std::to_string(id)); }
    DECLARE_MESSAGE_MAP()
};

// Both ends of a range belong to it: commands 200 to 204 and buttons 300 to 302. The button range
// also asks for the notification code, so button 301 with CBN_SELCHANGE finds no handler.
BEGIN_MESSAGE_MAP(EveryEntryWnd, CWnd)
    ON_WM_PAINT()
    ON_WM_SHOWWINDOW()
    ON_WM_QUERYDRAGICON()
    ON_WM_HSCROLL()
    ON_WM_VSCROLL()
    ON_WM_CONTEXTMENU()
    ON_WM_QUERYNEWPALETTE()
    ON_WM_PALETTECHANGED()
    ON_WM_CTLCOLOR()
    ON_COMMAND_RANGE(kFirstCommand, kLastCommand, &EveryEntryWnd::OnCommandRange)
    ON_CONTROL_RANGE(BN_CLICKED, kFirstButton, kLastButton, &EveryEntryWnd::OnButtonRange)
END_MESSAGE_MAP()

// Takes the entries but not the handlers: CWnd's defaults pass each message
// on as it came.
class DefaultsWnd : public CWnd {
    DECLARE_MESSAGE_MAP()
};

BEGIN_MESSAGE_MAP(DefaultsWnd, CWnd)
    ON_WM_PAINT()
    ON_WM_CONTEXTMENU()
    ON_WM_CTLCOLOR()
END_MESSAGE_MAP()

class FrameworkTest : public qvr::user::testing::UserTest {
protected:
    void SetUp() override { calls().clear(); }
};

TEST_F(FrameworkTest, MessagesFindTheirHandlersByMessageCommandAndNotificationThroughTheBase) {
    RecordingApp app;
    DerivedWnd w;
    ASSERT_TRUE(w.CreateEx(0, nullptr, "maps", WS_OVERLAPPEDWINDOW, RECT{0, 0, 100, 100}, nullptr, 0));
    char name[64] = {};
    GetClassName(w.m_hWnd, name, sizeof name);
    EXPECT_STREQ(name, "QvrFrameWnd:0");
    EXPECT_EQ(CWnd::FromHandlePermanent(w.m_hWnd), &w);

    // The handler's 77 must come back as the answer of SendMessage, and the negative lParam must
    // keep its sign.
    EXPECT_EQ(w.SendMessage(kUserMessage, 4, -2), 77);
    w.SendMessage(WM_TIMER, 9);
    w.SendMessage(WM_COMMAND, MAKEWPARAM(kBaseCommand, 0));
    w.SendMessage(WM_COMMAND, MAKEWPARAM(kBothClick, BN_CLICKED));
    w.SendMessage(WM_COMMAND, MAKEWPARAM(kBaseCommand, CBN_SELCHANGE));  // no entry has this code
    // Neither window map has an entry for this command, so it goes on to the application, whose
    // OnHelp counts it.
    w.SendMessage(WM_COMMAND, MAKEWPARAM(ID_HELP, 0));
    EXPECT_EQ(calls(), (std::vector<std::string>{"derived user 4 -2", "base timer 9", "base command", "derived click"}));
    EXPECT_EQ(app.helps, 1);

    w.SendMessage(WM_CLOSE);  // no entry: the default destroys
    EXPECT_FALSE(IsWindow(w.m_hWnd));
    EXPECT_EQ(w.m_hWnd, 0u);
    EXPECT_EQ(calls().back(), "finished");
}

TEST_F(FrameworkTest, EveryMapEntryHandsItsHandlerTheMessageDecoded) {
    EveryEntryWnd w;
    ASSERT_TRUE(w.CreateEx(0, nullptr, "entries", WS_OVERLAPPEDWINDOW, RECT{0, 0, 100, 100}, nullptr, 0));
    CWnd other;
    ASSERT_TRUE(other.CreateEx(0, nullptr, "other", WS_OVERLAPPEDWINDOW, RECT{0, 0, 10, 10}, nullptr, 0));
    // The test owns the brush and the icon: the window merely hands them out as answers, so they
    // are freed at the end, after the last message that needs them.
    w.brush = CreateSolidBrush(RGB(1, 2, 3));
    w.icon = LoadIcon(nullptr, IDI_EXCLAMATION);
    const auto param = [](HWND h) { return static_cast<LPARAM>(h); };
    // Each row is a raw message, the text its handler should record and the answer SendMessage
    // should give. For example, code 4 and position 17 packed into one wParam, with a zero lParam,
    // read "v 4 17 none"; the packed point 0xFFFF, 0xFFFF reads as -1 -1, since coordinates are
    // signed. Rows for 205 and 299 lie just outside the two ranges and must reach no handler.
    struct Case {
        UINT message;
        WPARAM wParam;
        LPARAM lParam;
        const char* seen;  // null: none
        LRESULT answer;
    } cases[] = {
        {WM_PAINT, 0, 0, "paint", 0},
        {WM_SHOWWINDOW, TRUE, SW_PARENTOPENING, "show 1 3", 0},
        {WM_HSCROLL, MAKEWPARAM(TB_PAGEDOWN, 0), param(other.m_hWnd), "h 3 0 other", 0},
        {WM_VSCROLL, MAKEWPARAM(SB_THUMBPOSITION, 17), 0, "v 4 17 none", 0},
        {WM_CONTEXTMENU, w.m_hWnd, MAKELPARAM(0xFFFF, 0xFFFF), "menu self -1 -1", 0},
        {WM_CONTEXTMENU, other.m_hWnd, MAKELPARAM(40, 50), "menu other 40 50", 0},
        {WM_QUERYNEWPALETTE, 0, 0, "new palette", TRUE},
        {WM_PALETTECHANGED, other.m_hWnd, 0, "palette other", 0},
        {WM_CTLCOLORSTATIC, 0, param(other.m_hWnd), "color other 6", QVR_HANDLE_ANSWER(w.brush)},
        {WM_CTLCOLORDLG, 0, param(w.m_hWnd), "color self 4", QVR_HANDLE_ANSWER(w.brush)},
        {WM_QUERYDRAGICON, 0, 0, nullptr, QVR_HANDLE_ANSWER(w.icon)},
        {WM_COMMAND, MAKEWPARAM(EveryEntryWnd::kFirstCommand, 0), 0, "command 200", 0},
        {WM_COMMAND, MAKEWPARAM(EveryEntryWnd::kLastCommand, 0), 0, "command 204", 0},
        {WM_COMMAND, MAKEWPARAM(EveryEntryWnd::kLastCommand + 1, 0), 0, nullptr, 0},
        {WM_COMMAND, MAKEWPARAM(EveryEntryWnd::kFirstButton + 1, BN_CLICKED), 0, "button 301", 0},
        {WM_COMMAND, MAKEWPARAM(EveryEntryWnd::kFirstButton + 1, CBN_SELCHANGE), 0, nullptr, 0},
        {WM_COMMAND, MAKEWPARAM(EveryEntryWnd::kFirstButton - 1, BN_CLICKED), 0, nullptr, 0},
    };
    for (const Case& c : cases) {
        // Drops what earlier messages left, including those sent while the window was created.
        w.seen.clear();
        EXPECT_EQ(w.SendMessage(c.message, c.wParam, c.lParam), c.answer) << c.message;
        const auto expected = c.seen ? std::vector<std::string>{c.seen} : std::vector<std::string>{};
        EXPECT_EQ(w.seen, expected) << c.message;
    }
    DeleteObject(w.brush);
    DestroyIcon(w.icon);
}

TEST_F(FrameworkTest, AnEntryWithoutAHandlerOfItsOwnPassesTheMessageOnAsItCame) {
    DefaultsWnd lone;
    ASSERT_TRUE(lone.CreateEx(0, nullptr, "defaults", WS_OVERLAPPEDWINDOW, RECT{0, 0, 100, 100}, nullptr, 0));
    EveryEntryWnd parent;
    ASSERT_TRUE(parent.CreateEx(0, nullptr, "parent", WS_OVERLAPPEDWINDOW, RECT{0, 0, 100, 100}, nullptr, 0));
    DefaultsWnd child;
    ASSERT_TRUE(child.CreateEx(0, nullptr, "child", WS_CHILD, RECT{0, 0, 10, 10}, &parent, 0));
    // A child's context menu goes up to its parent by default, as it came.
    child.SendMessage(WM_CONTEXTMENU, child.m_hWnd, MAKELPARAM(7, 8));
    // The parent is told of the child, hence "other", and the point is not converted on the way
    // up.
    EXPECT_EQ(parent.seen, (std::vector<std::string>{"menu other 7 8"}));
    // Asks the system directly for its brush, so the window's answer can be compared without
    // fixing a handle value.
    const LRESULT system_brush = ::DefWindowProc(lone.m_hWnd, WM_CTLCOLORSTATIC, 0, 0);
    EXPECT_NE(system_brush, 0);
    EXPECT_EQ(lone.SendMessage(WM_CTLCOLORSTATIC, 0, 0), system_brush);
    // Gives the window something to paint; otherwise the update region could be empty before
    // WM_PAINT and the last check would prove nothing.
    InvalidateRect(lone.m_hWnd, nullptr, TRUE);
    lone.SendMessage(WM_PAINT);  // the default validates the window
    EXPECT_FALSE(GetUpdateRect(lone.m_hWnd, nullptr, FALSE));
}

TEST_F(FrameworkTest, AWindowDestroyedInItsOwnHandlerIsFinishedAfterTheHandler) {
    bool finished = false;
    // On the heap because it deletes itself in PostNcDestroy. After the click below w dangles, so
    // the handle is copied first and only the copy is used.
    auto* w = new DerivedWnd;
    w->delete_in_handler = true;
    w->finished = &finished;
    ASSERT_TRUE(w->CreateEx(0, nullptr, "heap", WS_OVERLAPPEDWINDOW, RECT{0, 0, 100, 100}, nullptr, 0));
    const HWND hwnd = w->m_hWnd;
    SendMessage(hwnd, WM_COMMAND, MAKEWPARAM(kBothClick, BN_CLICKED), 0);
    EXPECT_TRUE(finished);
    EXPECT_FALSE(IsWindow(hwnd));
    EXPECT_EQ(calls(), (std::vector<std::string>{"derived click", "after destroy", "finished"}));
    EXPECT_EQ(CWnd::FromHandlePermanent(hwnd), nullptr);
}

TEST_F(FrameworkTest, TheMainLoopPreTranslatesThreadMessagesAndEndsWithExitInstancesCode) {
    RecordingApp app;
    EXPECT_EQ(AfxWinMain(nullptr, "/s fast", SW_SHOWNORMAL), 107);
    EXPECT_STREQ(app.m_lpCmdLine, "/s fast");
    // The quit message ends the loop without passing through PreTranslateMessage, so it is not in
    // this list.
    EXPECT_EQ(app.pretranslated, (std::vector<UINT>{kThreadMessage, WM_COMMAND}));
    EXPECT_EQ(calls(), (std::vector<std::string>{"init", "base command", "exit"}));
}

TEST_F(FrameworkTest, AFailedInitInstanceEndsThroughExitInstance) {
    RecordingApp app;
    app.init_result = FALSE;
    // The loop never runs, but ExitInstance still does and supplies the exit code.
    EXPECT_EQ(AfxWinMain(nullptr, "", SW_SHOWNORMAL), 100);
    EXPECT_EQ(calls(), (std::vector<std::string>{"init", "exit"}));
}

TEST_F(FrameworkTest, TimersRestartWhenSetAgainAndFailWhenTold) {
    DerivedWnd w;
    ASSERT_TRUE(w.CreateEx(0, nullptr, "timers", WS_OVERLAPPEDWINDOW, RECT{0, 0, 100, 100}, nullptr, 0));
    EXPECT_EQ(w.SetTimer(5, 100000), 5u);
    // Had this started a second timer or kept the first period, GetMessage would have nothing to
    // return for up to 100 seconds.
    EXPECT_EQ(w.SetTimer(5, 1), 5u);  // the same timer, now soon
    MSG msg;
    ASSERT_TRUE(GetMessage(&msg, 0, 0, 0));
    EXPECT_EQ(msg.message, WM_TIMER);
    EXPECT_EQ(msg.wParam, 5u);
    EXPECT_TRUE(w.KillTimer(5));
    {
        qvr::framework::TimerFailureScope failing;
        EXPECT_EQ(w.SetTimer(6, 10), 0u);
    }
    // The failed SetTimer left no timer behind, so there is none to kill.
    EXPECT_FALSE(w.KillTimer(6));
    EXPECT_EQ(w.SetTimer(6, 100000), 6u);  // no failure once the scope is gone
}

TEST_F(FrameworkTest, TheProfileLivesInTheRegistryUnderTheMakersKeyAndTheProfileName) {
    CWinApp app("Toolbox");
    app.SetRegistryKey("Maker", "Photo Toolbox");
    // Nothing is stored yet, so both reads give the default that was passed in.
    EXPECT_EQ(app.GetProfileInt("Options", "DryTime", 12), 12u);
    EXPECT_EQ(app.GetProfileString("Options", "Port", "LPT1"), "LPT1");
    EXPECT_TRUE(app.WriteProfileInt("Options", "DryTime", -3));
    EXPECT_TRUE(app.WriteProfileString("Options", "Port", "LPT2"));
    // GetProfileInt answers unsigned, so a negative entry needs the cast to be read back as -3.
    EXPECT_EQ(static_cast<int>(app.GetProfileInt("Options", "DryTime", 12)), -3);
    EXPECT_EQ(app.GetProfileString("Options", "Port", "LPT1"), "LPT2");

    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\Maker\\Photo Toolbox\\Options", 0, KEY_READ, &key),
              ERROR_SUCCESS);
    DWORD type = 0, value = 0, size = sizeof value;
    EXPECT_EQ(RegQueryValueExA(key, "DryTime", nullptr, &type, reinterpret_cast<BYTE*>(&value), &size), ERROR_SUCCESS);
    EXPECT_EQ(type, REG_DWORD);
    // The same -3 as the 32 bits of a REG_DWORD.
    EXPECT_EQ(value, 0xFFFFFFFDu);
    char text[16] = {};
    // The size is both input and output: the query above left it at 4, too small for "LPT2" with
    // its terminator, which takes 5 bytes.
    size = sizeof text;
    EXPECT_EQ(RegQueryValueExA(key, "Port", nullptr, &type, reinterpret_cast<BYTE*>(text), &size), ERROR_SUCCESS);
    EXPECT_EQ(type, REG_SZ);
    EXPECT_STREQ(text, "LPT2");
    RegCloseKey(key);

    // A null value deletes the entry, so the next read falls back to its default.
    EXPECT_TRUE(app.WriteProfileString("Options", "Port", nullptr));
    EXPECT_EQ(app.GetProfileString("Options", "Port", "none"), "none");
    EXPECT_FALSE(app.WriteProfileString("Options", "Port", nullptr));  // nothing left to delete
    // A number stored as text is no number.
    EXPECT_TRUE(app.WriteProfileString("Options", "Text", "5"));
    // The stored text "5" is not converted; the default 1 comes back.
    EXPECT_EQ(app.GetProfileInt("Options", "Text", 1), 1u);
}

TEST_F(FrameworkTest, TheWaitCursorNests) {
    CWinApp app("Cursor");
    app.BeginWaitCursor();
    app.BeginWaitCursor();
    app.EndWaitCursor();
    // Two begins and one end leave a count of 1, so the inner end does not take the cursor from
    // the outer wait.
    EXPECT_EQ(app.WaitCursorCount(), 1);
    app.EndWaitCursor();
    app.EndWaitCursor();  // one too many is nothing
    EXPECT_EQ(app.WaitCursorCount(), 0);

    // The scope ends it on every way out.
    const auto work = [&](bool fail) {
        // Its destructor ends the wait, on a normal return as well as when the exception below
        // unwinds the stack.
        CWaitCursor wait;
        EXPECT_TRUE(qvr::gdi::wait_cursor_shown());
        if (fail)
            throw std::runtime_error("failed");
    };
    work(false);
    EXPECT_THROW(work(true), std::runtime_error);
    EXPECT_EQ(app.WaitCursorCount(), 0);
    EXPECT_FALSE(qvr::gdi::wait_cursor_shown());
}

} // namespace
