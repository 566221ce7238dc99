// The application object, message maps, windows and the profile.

#include "platform/framework/App.h"
#include "platform/settings/Registry.h"
#include "platform/user/tests/Watchdog.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

constexpr UINT kUserMessage = WM_USER + 5;
// Posted to the thread and not to a window, so it arrives with no window handle and no message map
// sees it.
constexpr UINT kThreadMessage = WM_USER + 9;
constexpr int kBaseCommand = 100;
// Has an entry in both message maps, which lets a test see that the derived one wins.
constexpr int kBothClick = 101;

// The log that handlers and the application append to, so tests can compare the order of calls. It
// is static and outlives each test, which is why SetUp clears it.
std::vector<std::string>& calls() {
    static std::vector<std::string> c;
    return c;
}

// Its timer and command entries are not repeated in DerivedWnd, so they are reached there only if
// the map search goes on into the base map.
class BaseWnd : public CWnd {
protected:
    void OnTimer(UINT id) { calls().push_back("base timer " + std::to_string(id)); }
    void OnBaseCommand() { calls().push_back("base command"); }
    void OnBothClicked() { calls().push_back("base click"); }
    DECLARE_MESSAGE_MAP()
};

BEGIN_MESSAGE_MAP(BaseWnd, CWnd)
    ON_WM_TIMER()
    ON_COMMAND(kBaseCommand, &BaseWnd::OnBaseCommand)
    ON_BN_CLICKED(kBothClick, &BaseWnd::OnBothClicked)
END_MESSAGE_MAP()

class DerivedWnd : public BaseWnd {
public:
    bool delete_in_handler = false;
    // Doubles as the ownership switch: when set, PostNcDestroy deletes the object. Leave it null
    // for windows on the stack or held as members.
    bool* finished = nullptr;

protected:
    LRESULT OnUser(WPARAM w, LPARAM l) {
        calls().push_back("derived user " + std::to_string(w) + " " + std::to_string(l));
        // A distinctive result, so the test can tell that the handler's return value travels back
        // through SendMessage.
        return 77;
    }
    void OnBothClicked() {
        calls().push_back("derived click");
        if (delete_in_handler) {
            // The object is still used after this call, so the handler relies on PostNcDestroy
            // being held back until it has returned.
            DestroyWindow();
            calls().push_back("after destroy");
        }
    }
    // The last call the window object gets. The flag is written before the delete because the
    // pointer to it is itself a member, and nothing of the object may be touched afterwards.
    void PostNcDestroy() override {
        calls().push_back("finished");
        if (finished) {
            *finished = true;
            delete this;
        }
    }
    DECLARE_MESSAGE_MAP()
};

BEGIN_MESSAGE_MAP(DerivedWnd, BaseWnd)
    ON_MESSAGE(kUserMessage, &DerivedWnd::OnUser)
    ON_BN_CLICKED(kBothClick, &DerivedWnd::OnBothClicked)
END_MESSAGE_MAP()

class RecordingApp : public CWinApp {
public:
    RecordingApp() : CWinApp("Recorder") {}
    // Set to FALSE before AfxWinMain to make InitInstance fail before it creates a window or posts
    // anything.
    BOOL init_result = TRUE;
    int helps = 0;
    std::vector<UINT> pretranslated;
    DerivedWnd main;
    BOOL InitInstance() override {
        calls().push_back("init");
        if (!init_result)
            return FALSE;
        EXPECT_TRUE(main.CreateEx(0, nullptr, "main", WS_OVERLAPPEDWINDOW, RECT{0, 0, 200, 100}, nullptr, 0));
        m_pMainWnd = &main;
        PostThreadMessage(m_nThreadID, kThreadMessage, 3, 0);
        main.PostMessage(WM_COMMAND, kBaseCommand);
        // Quit is delivered only once the posted messages have been taken, so the thread message
        // and the command above are still handled before the loop ends with 7.
        PostQuitMessage(7);
        return TRUE;
    }
    int ExitInstance() override {
        calls().push_back("exit");
        // The added 100 proves that the program's result comes from here and not straight from the
        // quit code: 7 becomes 107.
        return CWinApp::ExitInstance() + 100;
    }
    BOOL PreTranslateMessage(MSG* msg) override {
        // Records first and then defers to the base, so the log also holds messages that the base
        // would consume.
        pretranslated.push_back(msg->message);
        return CWinApp::PreTranslateMessage(msg);
    }
    void OnHelp() override { ++helps; }
};

class FrameworkTest : public qvr::user::testing::UserTest {
protected:
    void SetUp() override { calls().clear(); }
};

TEST_F(FrameworkTest, MessagesFindTheirHandlersByMessageCommandAndNotificationThroughTheBase) {
    // Needed although it is never run: the ID_HELP command below has no entry in either window map
    // and ends in this object's OnHelp.
    RecordingApp app;
    DerivedWnd w;
    ASSERT_TRUE(w.CreateEx(0, nullptr, "maps", WS_OVERLAPPEDWINDOW, RECT{0, 0, 100, 100}, nullptr, 0));
    char name[64] = {};
    GetClassName(w.m_hWnd, name, sizeof name);
    EXPECT_STREQ(name, "QvrFrameWnd:0");
    EXPECT_EQ(CWnd::FromHandlePermanent(w.m_hWnd), &w);

    // The -2 also checks that the LPARAM keeps its sign on the way to the handler.
    EXPECT_EQ(w.SendMessage(kUserMessage, 4, -2), 77);
    w.SendMessage(WM_TIMER, 9);
    w.SendMessage(WM_COMMAND, MAKEWPARAM(kBaseCommand, 0));
    w.SendMessage(WM_COMMAND, MAKEWPARAM(kBothClick, BN_CLICKED));
    // CBN_SELCHANGE is 1, while ON_COMMAND entries match code 0 only, so this leaves no trace in
    // the log.
    w.SendMessage(WM_COMMAND, MAKEWPARAM(kBaseCommand, CBN_SELCHANGE));  // no entry has this code
    w.SendMessage(WM_COMMAND, MAKEWPARAM(ID_HELP, 0));
    // There is no "base click": the search stops at the first match, in the derived map.
    EXPECT_EQ(calls(), (std::vector<std::string>{"derived user 4 -2", "base timer 9", "base command", "derived click"}));
    EXPECT_EQ(app.helps, 1);

    w.SendMessage(WM_CLOSE);  // no entry: the default destroys
    EXPECT_FALSE(IsWindow(w.m_hWnd));
    // The wrapper lives on the stack and outlives its window, so its handle has to be cleared.
    EXPECT_EQ(w.m_hWnd, 0u);
    EXPECT_EQ(calls().back(), "finished");
}

TEST_F(FrameworkTest, AWindowDestroyedInItsOwnHandlerIsFinishedAfterTheHandler) {
    bool finished = false;
    auto* w = new DerivedWnd;
    w->delete_in_handler = true;
    w->finished = &finished;
    ASSERT_TRUE(w->CreateEx(0, nullptr, "heap", WS_OVERLAPPEDWINDOW, RECT{0, 0, 100, 100}, nullptr, 0));
    // Kept aside because w is deleted by the time the SendMessage below returns. From there on,
    // only this handle and the local flag may be used.
    const HWND hwnd = w->m_hWnd;
    SendMessage(hwnd, WM_COMMAND, MAKEWPARAM(kBothClick, BN_CLICKED), 0);
    EXPECT_TRUE(finished);
    EXPECT_FALSE(IsWindow(hwnd));
    // "finished" comes after "after destroy", which shows that the object was still alive while
    // its handler ran to its end.
    EXPECT_EQ(calls(), (std::vector<std::string>{"derived click", "after destroy", "finished"}));
    EXPECT_EQ(CWnd::FromHandlePermanent(hwnd), nullptr);
}

TEST_F(FrameworkTest, TheMainLoopPreTranslatesThreadMessagesAndEndsWithExitInstancesCode) {
    RecordingApp app;
    // 107 is the quit code 7 plus the 100 that ExitInstance adds.
    EXPECT_EQ(AfxWinMain(nullptr, "/s fast", SW_SHOWNORMAL), 107);
    EXPECT_STREQ(app.m_lpCmdLine, "/s fast");
    // Both posted messages pass through in posting order, and WM_QUIT is not among them.
    EXPECT_EQ(app.pretranslated, (std::vector<UINT>{kThreadMessage, WM_COMMAND}));
    EXPECT_EQ(calls(), (std::vector<std::string>{"init", "base command", "exit"}));
}

TEST_F(FrameworkTest, AFailedInitInstanceEndsThroughExitInstance) {
    RecordingApp app;
    app.init_result = FALSE;
    // With no message loop run the base result is 0, and ExitInstance still adds its 100.
    EXPECT_EQ(AfxWinMain(nullptr, "", SW_SHOWNORMAL), 100);
    EXPECT_EQ(calls(), (std::vector<std::string>{"init", "exit"}));
}

TEST_F(FrameworkTest, TimersRestartWhenSetAgainAndFailWhenTold) {
    DerivedWnd w;
    ASSERT_TRUE(w.CreateEx(0, nullptr, "timers", WS_OVERLAPPEDWINDOW, RECT{0, 0, 100, 100}, nullptr, 0));
    // At 100 seconds this timer would leave the GetMessage below waiting, so the test only moves
    // on if the second SetTimer replaces the period.
    EXPECT_EQ(w.SetTimer(5, 100000), 5u);
    EXPECT_EQ(w.SetTimer(5, 1), 5u);  // the same timer, now soon
    MSG msg;
    ASSERT_TRUE(GetMessage(&msg, 0, 0, 0));
    EXPECT_EQ(msg.message, WM_TIMER);
    EXPECT_EQ(msg.wParam, 5u);
    EXPECT_TRUE(w.KillTimer(5));
    // This switch is not tied to one window, so it is turned off again before the test ends.
    qvr::framework::set_timer_failure(true);
    EXPECT_EQ(w.SetTimer(6, 10), 0u);
    qvr::framework::set_timer_failure(false);
    // The failed SetTimer left no timer 6 behind, so there is nothing to kill.
    EXPECT_FALSE(w.KillTimer(6));
}

TEST_F(FrameworkTest, TheProfileLivesInTheRegistryUnderTheMakersKeyAndTheProfileName) {
    CWinApp app("Toolbox");
    // The second name, not the "Toolbox" given to the constructor, becomes part of the registry
    // path checked below.
    app.SetRegistryKey("Maker", "Photo Toolbox");
    EXPECT_EQ(app.GetProfileInt("Options", "DryTime", 12), 12u);
    EXPECT_EQ(app.GetProfileString("Options", "Port", "LPT1"), "LPT1");
    EXPECT_TRUE(app.WriteProfileInt("Options", "DryTime", -3));
    EXPECT_TRUE(app.WriteProfileString("Options", "Port", "LPT2"));
    // GetProfileInt returns an unsigned value, so a negative number needs the cast to come back as
    // -3.
    EXPECT_EQ(static_cast<int>(app.GetProfileInt("Options", "DryTime", 12)), -3);
    EXPECT_EQ(app.GetProfileString("Options", "Port", "LPT1"), "LPT2");

    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\Maker\\Photo Toolbox\\Options", 0, KEY_READ, &key),
              ERROR_SUCCESS);
    DWORD type = 0, value = 0, size = sizeof value;
    EXPECT_EQ(RegQueryValueExA(key, "DryTime", nullptr, &type, reinterpret_cast<BYTE*>(&value), &size), ERROR_SUCCESS);
    EXPECT_EQ(type, REG_DWORD);
    // The 32-bit two's complement of -3, as it sits in the DWORD.
    EXPECT_EQ(value, 0xFFFFFFFDu);
    char text[16] = {};
    size = sizeof text;
    EXPECT_EQ(RegQueryValueExA(key, "Port", nullptr, &type, reinterpret_cast<BYTE*>(text), &size), ERROR_SUCCESS);
    EXPECT_EQ(type, REG_SZ);
    EXPECT_STREQ(text, "LPT2");
    RegCloseKey(key);

    // A null string deletes the value, so the next read falls back to its default.
    EXPECT_TRUE(app.WriteProfileString("Options", "Port", nullptr));
    EXPECT_EQ(app.GetProfileString("Options", "Port", "none"), "none");
    EXPECT_FALSE(app.WriteProfileString("Options", "Port", nullptr));  // nothing left to delete
    // A number stored as text is no number.
    EXPECT_TRUE(app.WriteProfileString("Options", "Text", "5"));
    // The text "5" has the type REG_SZ, so the default 1 is returned and the text is not parsed.
    EXPECT_EQ(app.GetProfileInt("Options", "Text", 1), 1u);
}

TEST_F(FrameworkTest, TheWaitCursorNests) {
    CWinApp app("Cursor");
    app.BeginWaitCursor();
    app.BeginWaitCursor();
    app.EndWaitCursor();
    // Two begins less one end leaves 1, so the cursor is still in its waiting state.
    EXPECT_EQ(app.WaitCursorCount(), 1);
    app.EndWaitCursor();
    app.EndWaitCursor();  // one too many is nothing
    EXPECT_EQ(app.WaitCursorCount(), 0);
}

} // namespace
