// Classes and windows within a process: registration, words, text, show state.

#include "RecordingWindow.h"
#include "Watchdog.h"
#include "platform/files/Files.h"
#include "platform/kernel/Thread.h"
#include "platform/user/User.h"

#include <gtest/gtest.h>
#include <memory>
#include <set>
#include <thread>

using namespace qvr::user::testing;

namespace {

// Checks window classes and windows inside the test process, from registration through word
// storage, subclassing, text and show state to handle values and destruction. Tests either
// register a class built by class_named or make a RecordingWindow, whose log of received messages
// they read back afterwards. The subclass test routes messages through subclass_proc, which
// forwards what it does not take to the procedure saved in g_replaced, so that global has to be
// filled before messages flow. Posted messages reach a procedure when pump_until runs the loop,
// sent ones at once.
class ClassAndWindowTest : public UserTest {};

LRESULT plain_proc(HWND h, UINT m, WPARAM w, LPARAM l) { return DefWindowProc(h, m, w, l); }
// Answering -1 to WM_CREATE is how a procedure vetoes its own window; CreateWindow then returns 0.
LRESULT refuse_create(HWND h, UINT m, WPARAM w, LPARAM l) { return m == WM_CREATE ? -1 : 0; }

// The struct keeps the name pointer, not a copy, so the name must outlive it; the tests pass
// string literals. A null proc or an odd extra size goes in unchecked, which lets the refusal test
// build bad classes.
WNDCLASS class_named(const char* name, int extra = 12, WNDPROC proc = plain_proc) {
    WNDCLASS wc{};
    wc.lpfnWndProc = proc;
    wc.cbWndExtra = extra;
    wc.lpszClassName = name;
    return wc;
}

TEST_F(ClassAndWindowTest, ClassesRegisterOncePerProcessAndUnregisterWhenUnused) {
    const WNDCLASS wc = class_named("VHTOLMLCClass");
    EXPECT_NE(RegisterClass(&wc), 0);
    EXPECT_EQ(RegisterClass(&wc), 0);
    // Class names compare without regard to case, so this spelling counts as a duplicate of the
    // one above, and the lookup below finds the class under a third.
    const WNDCLASS other_case = class_named("vhtolmlcclass");
    EXPECT_EQ(RegisterClass(&other_case), 0);
    WNDCLASS got{};
    ASSERT_TRUE(GetClassInfo(nullptr, "VHTOLMLCCLASS", &got));
    EXPECT_EQ(got.cbWndExtra, 12);
    EXPECT_EQ(got.lpfnWndProc, &plain_proc);

    const HWND h = CreateWindow("VHTOLMLCClass", "", 0, 0, 0, 0, 0, 0, nullptr, nullptr, nullptr);
    ASSERT_NE(h, 0u);
    EXPECT_FALSE(UnregisterClass("VHTOLMLCClass", nullptr));  // a window of it lives
    // The window has to go first: its class can be unregistered once no window uses it.
    ASSERT_TRUE(DestroyWindow(h));
    EXPECT_TRUE(UnregisterClass("VHTOLMLCClass", nullptr));
    EXPECT_FALSE(GetClassInfo(nullptr, "VHTOLMLCClass", nullptr));
    EXPECT_EQ(CreateWindow("VHTOLMLCClass", "", 0, 0, 0, 0, 0, 0, nullptr, nullptr, nullptr), 0u);
}

TEST_F(ClassAndWindowTest, BadRegistrationsAreRefused) {
    // Each entry breaks one rule and is otherwise valid, so a refusal can be pinned to it: no
    // name, no procedure, 65 extra bytes, a negative size.
    const WNDCLASS bad[] = {class_named(""), class_named("NoProc", 0, nullptr), class_named("TooMuch", 65),
                            class_named("Negative", -1)};
    for (const WNDCLASS& wc : bad) {
        SCOPED_TRACE(wc.lpszClassName);
        EXPECT_EQ(RegisterClass(&wc), 0);
    }
    EXPECT_EQ(RegisterClass(nullptr), 0);
    EXPECT_FALSE(UnregisterClass("Never", nullptr));
}

TEST_F(ClassAndWindowTest, ACreationRefusedByItsProcedureLeavesNoWindow) {
    const WNDCLASS wc = class_named("Refuser", 0, refuse_create);
    ASSERT_NE(RegisterClass(&wc), 0);
    EXPECT_EQ(CreateWindow("Refuser", "", 0, 0, 0, 0, 0, 0, nullptr, nullptr, nullptr), 0u);
    // Success here also shows that the vetoed window is gone, since a living window would keep its
    // class registered.
    EXPECT_TRUE(UnregisterClass("Refuser", nullptr));
}

TEST_F(ClassAndWindowTest, WindowWordsStayInsideTheExtraBytes) {
    RecordingWindow w;  // 12 extra bytes, as the MLC blocking window has
    const HWND h = w.hwnd();
    // The setters return the value they replace, which is 0 in the fresh extra bytes.
    EXPECT_EQ(SetWindowWord(h, 0, 0x1234), 0);
    EXPECT_EQ(SetWindowLong(h, 4, 0x11223344), 0);
    EXPECT_EQ(SetWindowWord(h, 8, 0xBEEF), 0);
    EXPECT_EQ(SetWindowWord(h, 10, 1), 0);
    EXPECT_EQ(GetWindowWord(h, 0), 0x1234);
    EXPECT_EQ(GetWindowLong(h, 4), 0x11223344);
    // Two adjacent words read back as one long, low word first: 0xBEEF at offset 8 and 1 at offset
    // 10 make 0x0001BEEF.
    EXPECT_EQ(GetWindowLong(h, 8), static_cast<LONG>(0x0001BEEF));
    EXPECT_EQ(SetWindowLong(h, 4, 7), 0x11223344);
    struct Outside {
        int offset;
        bool as_long;
    };
    // With 12 extra bytes a long fits up to offset 8 and a word up to offset 10. A long at 9 or a
    // word at 11 starts inside but would run into byte 12, so it is refused whole.
    for (const Outside o : {Outside{-1, true}, Outside{9, true}, Outside{12, true}, Outside{11, false},
                            Outside{-2, false}, Outside{1000, false}}) {
        SCOPED_TRACE(o.offset);
        if (o.as_long) {
            EXPECT_EQ(SetWindowLong(h, o.offset, 99), 0);
            EXPECT_EQ(GetWindowLong(h, o.offset), 0);
        } else {
            EXPECT_EQ(SetWindowWord(h, o.offset, 99), 0);
            EXPECT_EQ(GetWindowWord(h, o.offset), 0);
        }
    }
    EXPECT_EQ(GetWindowLong(h, 8), static_cast<LONG>(0x0001BEEF));  // untouched by the refused writes
}

// A subclass of a recording window: takes kTaken itself (and sees
// WM_DESTROY), passes the rest on.
constexpr UINT kTaken = WM_USER + 1;
// Where subclass_proc forwards to. While it is null, CallWindowProc would answer 0 and the
// recorder would see nothing.
WNDPROC g_replaced = nullptr;
bool g_saw_destroy = false;
// Answers kTaken with 100 plus wParam, so 1 gives 101. The recorder answers wParam plus 1, so the
// result tells which of the two handled a message.
LRESULT subclass_proc(HWND h, UINT m, WPARAM w, LPARAM l) {
    if (m == kTaken)
        return 100 + static_cast<LRESULT>(w);
    if (m == WM_DESTROY)
        g_saw_destroy = true;
    return CallWindowProc(g_replaced, h, m, w, l);
}

TEST_F(ClassAndWindowTest, ASubclassSeesMessagesFirstPassesTheRestOnAndCanBeUndone) {
    // Held by pointer so that the test can destroy the window midway, while the subclass is still
    // installed.
    auto w = std::make_unique<RecordingWindow>();
    const HWND h = w->hwnd();
    const LONG_PTR original = GetWindowLongPtr(h, GWLP_WNDPROC);
    ASSERT_NE(original, 0);
    // The swap returns the procedure it replaced. Saving it before the next message is sent or
    // pumped keeps the chain whole.
    g_replaced = reinterpret_cast<WNDPROC>(SetWindowLongPtr(h, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&subclass_proc)));
    ASSERT_EQ(reinterpret_cast<LONG_PTR>(g_replaced), original);
    EXPECT_EQ(GetWindowLongPtr(h, GWLP_WNDPROC), reinterpret_cast<LONG_PTR>(&subclass_proc));

    // Sent and posted alike, taken here or passed on to the recorder.
    EXPECT_EQ(SendMessage(h, kTaken, 1, 0), 101);
    EXPECT_EQ(SendMessage(h, WM_USER + 2, 1, 0), 2);
    ASSERT_TRUE(PostMessage(h, kTaken, 2, 0));
    ASSERT_TRUE(PostMessage(h, WM_USER + 3, 2, 0));
    // Two messages are enough to wait for: the sent WM_USER + 2 and the posted WM_USER + 3. Both
    // kTaken messages stop in the subclass and must be missing from the log.
    ASSERT_TRUE(pump_until([] { return RecordingWindow::user_messages().size() == 2; }));
    EXPECT_EQ(RecordingWindow::user_messages(),
              (std::vector<Received>{{h, WM_USER + 2, 1, 0}, {h, WM_USER + 3, 2, 0}}));

    // Putting the replaced procedure back ends the subclass.
    EXPECT_EQ(SetWindowLongPtr(h, GWLP_WNDPROC, original), reinterpret_cast<LONG_PTR>(&subclass_proc));
    // 5 + 1 = 6 comes from the recorder; the subclass would have answered 105.
    EXPECT_EQ(SendMessage(h, kTaken, 5, 0), 6);
    EXPECT_EQ(RecordingWindow::user_messages().back(), (Received{h, kTaken, 5, 0}));

    // Subclassed to the end: the subclass sees WM_DESTROY.
    SetWindowLongPtr(h, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&subclass_proc));
    w.reset();
    EXPECT_TRUE(g_saw_destroy);
    EXPECT_FALSE(IsWindow(h));
}

TEST_F(ClassAndWindowTest, SubclassingRefusesNoWindowAndANullProcedure) {
    RecordingWindow w;
    const LONG_PTR original = GetWindowLongPtr(w.hwnd(), GWLP_WNDPROC);
    // A return of 0 can also be a genuine old value, so the last error decides. Clearing it first
    // keeps an earlier error from satisfying the check.
    SetLastError(0);
    EXPECT_EQ(SetWindowLongPtr(w.hwnd(), GWLP_WNDPROC, 0), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    EXPECT_EQ(GetWindowLongPtr(w.hwnd(), GWLP_WNDPROC), original);
    for (HWND none : {HWND{0}, HWND{0x7FFFFFF0}}) {
        SetLastError(0);
        EXPECT_EQ(GetWindowLongPtr(none, GWLP_WNDPROC), 0);
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_WINDOW_HANDLE));
        SetLastError(0);
        EXPECT_EQ(SetWindowLongPtr(none, GWLP_WNDPROC, original), 0);
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_WINDOW_HANDLE));
    }
    // A null procedure is answered with 0 instead of being called.
    EXPECT_EQ(CallWindowProc(nullptr, w.hwnd(), WM_USER, 0, 0), 0);
    // Other offsets are the window longs.
    EXPECT_EQ(SetWindowLongPtr(w.hwnd(), 4, 42), 0);
    EXPECT_EQ(GetWindowLongPtr(w.hwnd(), 4), 42);
    EXPECT_EQ(GetWindowLong(w.hwnd(), 4), 42);
}

TEST_F(ClassAndWindowTest, TextIsCutToFitAndShowStateFollowsTheCommands) {
    RecordingWindow w;
    const HWND h = w.hwnd();
    char buf[1200];
    EXPECT_EQ(GetWindowText(h, buf, sizeof buf), 8);
    EXPECT_STREQ(buf, "recorder");
    // A text of 450 bytes (the longest the programs show) is whole.
    ASSERT_TRUE(SetWindowText(h, std::string(450, 'y').c_str()));
    EXPECT_EQ(GetWindowText(h, buf, sizeof buf), 450);
    EXPECT_EQ(GetWindowTextLength(h), 450);
    ASSERT_TRUE(SetWindowText(h, std::string(1500, 'x').c_str()));
    EXPECT_EQ(GetWindowText(h, buf, sizeof buf), 1023);
    EXPECT_EQ(GetWindowTextLength(h), 1023);
    EXPECT_EQ(GetWindowText(h, buf, 4), 3);
    EXPECT_STREQ(buf, "xxx");

    struct Step {
        int command;
        BOOL was_visible, visible, iconic, zoomed;
    };
    const Step steps[] = {
        {SW_SHOWMINIMIZED, FALSE, TRUE, TRUE, FALSE}, {SW_SHOW, TRUE, TRUE, TRUE, FALSE},
        {SW_RESTORE, TRUE, TRUE, FALSE, FALSE},       {SW_SHOWMAXIMIZED, TRUE, TRUE, FALSE, TRUE},
        {SW_HIDE, TRUE, FALSE, FALSE, FALSE},          {SW_SHOW, FALSE, TRUE, FALSE, FALSE},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.command);
        EXPECT_EQ(ShowWindow(h, s.command), s.was_visible);
        EXPECT_EQ(IsWindowVisible(h), s.visible);
        EXPECT_EQ(IsIconic(h), s.iconic);
        EXPECT_EQ(IsZoomed(h), s.zoomed);
    }
}

TEST_F(ClassAndWindowTest, HandlesAreNotReusedSoon) {
    std::set<HWND> seen;
    for (int i = 0; i < 5000; ++i) {
        // Destroyed at the end of each pass, which frees its handle. The set remembers earlier
        // values, so a handle given out twice within the 5000 passes fails the insert.
        RecordingWindow w;
        ASSERT_NE(w.hwnd(), 0u);
        ASSERT_NE(w.hwnd(), HWND_BROADCAST);
        ASSERT_TRUE(seen.insert(w.hwnd()).second) << "handle came back after " << i << " windows";
    }
}

TEST_F(ClassAndWindowTest, DestroyingAParentDestroysItsChildren) {
    RecordingWindow parent;
    RecordingWindow child(parent.hwnd());
    RecordingWindow grandchild(child.hwnd());
    const HWND p = parent.hwnd(), c = child.hwnd(), g = grandchild.hwnd();
    ASSERT_NE(g, 0u);
    // One call on the topmost window takes down two generations. The handles were copied
    // beforehand, and the three objects go out of scope after their windows are gone.
    EXPECT_TRUE(DestroyWindow(p));
    for (HWND h : {p, c, g})
        EXPECT_FALSE(IsWindow(h));
}

} // namespace

namespace {

// What the enumeration saw (LPARAM holds 32 bits, no pointer): the windows,
// and the calls the stop case counts.
thread_local std::set<HWND> g_found;
BOOL collect(HWND h, LPARAM) {
    g_found.insert(h);
    return TRUE;
}
std::set<HWND> windows_of(DWORD thread) {
    g_found.clear();
    EnumThreadWindows(thread, collect, 0);
    return g_found;
}

TEST_F(ClassAndWindowTest, AThreadsTopLevelWindowsAreEnumeratedWithoutItsChildrenOrOtherThreads) {
    const DWORD me = static_cast<DWORD>(qvr::kernel::current_thread_id());
    RecordingWindow first;
    RecordingWindow second;
    RecordingWindow child(first.hwnd());
    std::thread other([&] {
        RecordingWindow theirs;
        EXPECT_EQ(windows_of(static_cast<DWORD>(qvr::kernel::current_thread_id())), std::set<HWND>{theirs.hwnd()});
        EXPECT_EQ(windows_of(me), (std::set<HWND>{first.hwnd(), second.hwnd()}));
    });
    other.join();
    EXPECT_EQ(windows_of(me), (std::set<HWND>{first.hwnd(), second.hwnd()}));
    // The enumeration stops at the first FALSE.
    static int calls = 0;
    EXPECT_TRUE(EnumThreadWindows(me, [](HWND, LPARAM) { return ++calls, FALSE; }, 0));
    EXPECT_EQ(calls, 1);
    EXPECT_FALSE(EnumThreadWindows(0, collect, 0));
}

TEST_F(ClassAndWindowTest, AWindowsChildrenAreEnumeratedToTheLastGeneration) {
    RecordingWindow top;
    RecordingWindow child(top.hwnd());
    RecordingWindow grandchild(child.hwnd());
    RecordingWindow other;
    g_found.clear();
    EXPECT_TRUE(EnumChildWindows(top.hwnd(), collect, 0));
    EXPECT_EQ(g_found, (std::set<HWND>{child.hwnd(), grandchild.hwnd()}));
    g_found.clear();
    EXPECT_FALSE(EnumChildWindows(other.hwnd(), collect, 0));
    EXPECT_TRUE(g_found.empty());
}

} // namespace
