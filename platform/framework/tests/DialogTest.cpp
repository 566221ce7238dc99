// Dialogs: modal runs, data exchange and its validation.

#include "TestIds.h"

#include "platform/controls/Controls.h"
#include "platform/framework/App.h"
#include "platform/framework/Dialog.h"
#include "platform/framework/Wrappers.h"
#include "platform/kernel/Process.h"
#include "platform/kernel/Wait.h"
#include "platform/user/MessageBoxScript.h"
#include "platform/user/tests/Watchdog.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <string>
#include <vector>

namespace {

// Drives dialogs made from templates by sending the messages and setting the control states that a
// person's input would cause, then checks members, controls, message boxes and focus. Most tests
// share one options dialog: creating it and UpdateData(FALSE) carry members out to the controls,
// while UpdateData(TRUE) and OK bring them back once they validate. Derived dialogs add a message
// map, a subclassed control or a posted message to it. Each test constructs its application object
// before its dialogs, and that object's name is the caption expected on message boxes. Two modal
// tests start a peer process whose thread message the application turns into a press of OK.
constexpr UINT kThreadMessage = WM_USER + 21;

// The starting values satisfy the validators in DoDataExchange (5 lies within 1 to 99, "Photo" has
// 5 characters), so an untouched dialog can be read back. Tests of refusal compare the members
// with these same values, so a change here has to be followed there.
class OptionsDlg : public CDialog {
public:
    OptionsDlg() : CDialog(IDD_OPTIONS) {}
    int count = 5;
    int loud = 1;
    // Zero-based place in the radio group that begins at IDC_SLOW: 0 is IDC_SLOW, 1 IDC_NORMAL, 2
    // IDC_FAST, and -1 means none is checked.
    int speed = 2;
    int kind = 1;
    std::string name = "Photo";
    int level = 3;
    int copies = 2;
    CComboBox kind_control;
    // Gets one entry for each click on IDC_AFTER: the button's check state when the handler ran.
    std::vector<int> clicks_after;

protected:
    // The base call makes the first exchange, so the list has to be filled and the ranges set
    // before it. Selecting entry 1 of a list that is still empty would leave nothing selected.
    BOOL OnInitDialog() override {
        for (const char* k : {"Plain", "Glossy", "Photo"})
            SendDlgItemMessage(m_hWnd, IDC_KIND, CB_ADDSTRING, 0, qvr::user::PointerParam(k));
        SendDlgItemMessage(m_hWnd, IDC_LEVEL, TBM_SETRANGE, FALSE, MAKELPARAM(0, 10));
        // The up-down takes its upper limit in the low word and its lower limit in the high word,
        // so this is 1 to 99. The trackbar above takes them the other way round, minimum first.
        SendDlgItemMessage(m_hWnd, IDC_COPIES_SPIN, UDM_SETRANGE, 0, MAKELPARAM(99, 1));
        return CDialog::OnInitDialog();
    }
    // Runs for both directions, with dx telling which. Each DDV call belongs to the DDX call just
    // above it, because a refusal puts the focus on the control exchanged last; keep the pairs
    // together.
    void DoDataExchange(CDataExchange* dx) override {
        // The first exchange ties the wrapper to its window; later exchanges find it tied already
        // and still succeed.
        DDX_Control(dx, IDC_KIND, kind_control);
        DDX_Text(dx, IDC_COUNT, count);
        // Both limits are allowed: 99 passes, 0 and 100 are refused.
        DDV_MinMaxInt(dx, count, 1, 99);
        DDX_Check(dx, IDC_LOUD, loud);
        // Names the first button of the group; the others are found from it.
        DDX_Radio(dx, IDC_SLOW, speed);
        DDX_CBIndex(dx, IDC_KIND, kind);
        DDX_Text(dx, IDC_NAME, name);
        DDV_MaxChars(dx, name, 8);
        DDX_Slider(dx, IDC_LEVEL, level);
        // Exchanges with the up-down, not with its buddy edit control, which follows the position
        // by itself.
        DDX_UpDown(dx, IDC_COPIES_SPIN, copies);
    }
    void OnAfter() { clicks_after.push_back(IsDlgButtonChecked(m_hWnd, IDC_AFTER)); }
    DECLARE_MESSAGE_MAP()
};

BEGIN_MESSAGE_MAP(OptionsDlg, CDialog)
    ON_BN_CLICKED(IDC_AFTER, &OptionsDlg::OnAfter)
END_MESSAGE_MAP()

std::string text_of(HWND dlg, int id) {
    // Holds 63 characters and the terminating null; GetDlgItemText would cut a longer text to fit.
    char text[64] = {};
    GetDlgItemText(dlg, id, text, sizeof text);
    return text;
}

class FrameworkDialogTest : public qvr::user::testing::UserTest {
protected:
    // Makes the dialog, shows it and serves what that queued (its paints).
    static void show(CDialog& dlg) {
        // A failed ASSERT returns from the function it stands in, which is why this helper returns
        // void.
        ASSERT_TRUE(dlg.Create(IDD_OPTIONS));
        ShowWindow(dlg.m_hWnd, SW_SHOWNORMAL);
        MSG msg;
        // PeekMessage does not wait, so the loop ends when the queue is empty. WM_PAINT keeps
        // coming back until its window has been validated, so a paint handler has to let the
        // painting really happen.
        while (PeekMessage(&msg, 0, 0, 0, PM_REMOVE))
            DispatchMessage(&msg);
    }
};

TEST_F(FrameworkDialogTest, DataExchangeCarriesEveryKindBothWays) {
    CWinApp app("Exchange");
    OptionsDlg dlg;
    ASSERT_TRUE(dlg.Create(IDD_OPTIONS));
    // OnInitDialog put the members into the controls.
    EXPECT_EQ(text_of(dlg.m_hWnd, IDC_COUNT), "5");
    EXPECT_EQ(IsDlgButtonChecked(dlg.m_hWnd, IDC_LOUD), BST_CHECKED);
    EXPECT_EQ(IsDlgButtonChecked(dlg.m_hWnd, IDC_FAST), BST_CHECKED);
    EXPECT_EQ(IsDlgButtonChecked(dlg.m_hWnd, IDC_SLOW), BST_UNCHECKED);
    EXPECT_EQ(SendDlgItemMessage(dlg.m_hWnd, IDC_KIND, CB_GETCURSEL, 0, 0), 1);
    // The exchange during creation also registered the member as the permanent wrapper of this
    // window.
    EXPECT_EQ(dlg.kind_control.m_hWnd, GetDlgItem(dlg.m_hWnd, IDC_KIND));
    EXPECT_EQ(CWnd::FromHandlePermanent(dlg.kind_control.m_hWnd), &dlg.kind_control);

    // Blanks around the number are ignored, so this reads back as 42.
    SetDlgItemText(dlg.m_hWnd, IDC_COUNT, " 42 ");
    CheckDlgButton(dlg.m_hWnd, IDC_LOUD, BST_UNCHECKED);
    // Clears the buttons from IDC_SLOW to IDC_FAST and checks IDC_SLOW, which reads back as 0.
    CheckRadioButton(dlg.m_hWnd, IDC_SLOW, IDC_FAST, IDC_SLOW);
    SendDlgItemMessage(dlg.m_hWnd, IDC_KIND, CB_SETCURSEL, 2, 0);
    ASSERT_TRUE(dlg.UpdateData(TRUE));
    EXPECT_EQ(dlg.count, 42);
    EXPECT_EQ(dlg.loud, 0);
    EXPECT_EQ(dlg.speed, 0);
    EXPECT_EQ(dlg.kind, 2);

    // None checked and none selected read back as -1, and go out as such.
    CheckDlgButton(dlg.m_hWnd, IDC_SLOW, BST_UNCHECKED);
    SendDlgItemMessage(dlg.m_hWnd, IDC_KIND, CB_SETCURSEL, static_cast<WPARAM>(-1), 0);
    ASSERT_TRUE(dlg.UpdateData(TRUE));
    EXPECT_EQ(dlg.speed, -1);
    EXPECT_EQ(dlg.kind, -1);
    dlg.speed = 1;
    // Lies outside 1 to 99, so a validator that ran on the way out would make the next call fail.
    dlg.count = -7;
    ASSERT_TRUE(dlg.UpdateData(FALSE));  // going out is never validated
    EXPECT_EQ(IsDlgButtonChecked(dlg.m_hWnd, IDC_NORMAL), BST_CHECKED);
    EXPECT_EQ(text_of(dlg.m_hWnd, IDC_COUNT), "-7");

    // The map still reaches the dialog's own handlers.
    CheckDlgButton(dlg.m_hWnd, IDC_AFTER, BST_CHECKED);
    // CheckDlgButton changes the state without notifying the dialog, so the click is sent by hand.
    SendMessage(dlg.m_hWnd, WM_COMMAND, MAKEWPARAM(IDC_AFTER, BN_CLICKED), 0);
    EXPECT_EQ(dlg.clicks_after, (std::vector<int>{BST_CHECKED}));
    dlg.DestroyWindow();
    EXPECT_EQ(dlg.m_hWnd, 0u);
}

TEST_F(FrameworkDialogTest, TextsSlidersAndUpDownsGoBothWays) {
    CWinApp app("Exchange");
    OptionsDlg dlg;
    ASSERT_TRUE(dlg.Create(IDD_OPTIONS));
    EXPECT_EQ(text_of(dlg.m_hWnd, IDC_NAME), "Photo");
    EXPECT_EQ(qvr::controls::trackbar_state(GetDlgItem(dlg.m_hWnd, IDC_LEVEL)).pos, 3);
    EXPECT_EQ(qvr::controls::updown_state(GetDlgItem(dlg.m_hWnd, IDC_COPIES_SPIN)).pos, 2);
    EXPECT_EQ(text_of(dlg.m_hWnd, IDC_COPIES), "2");  // the buddy shows it

    SetDlgItemText(dlg.m_hWnd, IDC_NAME, "Glossy");
    SendDlgItemMessage(dlg.m_hWnd, IDC_LEVEL, TBM_SETPOS, TRUE, 7);
    // The new position travels in the low word, here 12.
    SendDlgItemMessage(dlg.m_hWnd, IDC_COPIES_SPIN, UDM_SETPOS, 0, MAKELPARAM(12, 0));
    ASSERT_TRUE(dlg.UpdateData(TRUE));
    EXPECT_EQ(dlg.name, "Glossy");
    EXPECT_EQ(dlg.level, 7);
    EXPECT_EQ(dlg.copies, 12);
    dlg.DestroyWindow();
}

// What a person typed is stored only once every field has validated: a
// refusal leaves each member as it was, those before the refused field too.
TEST_F(FrameworkDialogTest, ARefusedFieldStoresNothing) {
    CWinApp app("Exchange");
    OptionsDlg dlg;
    ASSERT_TRUE(dlg.Create(IDD_OPTIONS));
    // The first row fails at the first validated field. The second passes the count and fails at
    // the 12-character name, so count must still be 5 although 7 was valid. The third has exactly
    // the 8 characters allowed.
    struct Case {
        const char* count;
        const char* name;
        const char* box;  // null: accepted
    } cases[] = {
        {"0", "Plain", "Enter a whole number from 1 to 99."},
        {"7", "Transparency", "Enter no more than 8 characters."},
        {"7", "12345678", nullptr},
    };
    // The rows share one dialog, so the accepted row has to come last: it changes the members that
    // the refused rows compare with their starting values.
    for (const Case& c : cases) {
        SetDlgItemText(dlg.m_hWnd, IDC_COUNT, c.count);
        CheckDlgButton(dlg.m_hWnd, IDC_LOUD, BST_UNCHECKED);
        SetDlgItemText(dlg.m_hWnd, IDC_NAME, c.name);
        SendDlgItemMessage(dlg.m_hWnd, IDC_LEVEL, TBM_SETPOS, TRUE, 9);
        // The log keeps earlier boxes, so each row counts from the size it found.
        const size_t boxes = qvr::user::MessageBoxScript::log().size();
        EXPECT_EQ(dlg.UpdateData(TRUE), c.box == nullptr) << c.name;
        if (c.box) {
            ASSERT_EQ(qvr::user::MessageBoxScript::log().size(), boxes + 1);
            EXPECT_EQ(qvr::user::MessageBoxScript::log().back().text, c.box);
            EXPECT_EQ(dlg.count, 5);
            EXPECT_EQ(dlg.loud, 1);
            EXPECT_EQ(dlg.name, "Photo");
            EXPECT_EQ(dlg.level, 3);
        } else {
            EXPECT_EQ(dlg.count, 7);
            EXPECT_EQ(dlg.loud, 0);
            EXPECT_EQ(dlg.name, c.name);
            EXPECT_EQ(dlg.level, 9);
        }
    }
    dlg.DestroyWindow();
}

// A dialog whose code names a control its template lacks fails its exchange
// both ways, and its wrapper stays unattached, instead of speaking to window 0.
TEST_F(FrameworkDialogTest, AnExchangeOfAControlTheTemplateLacksFails) {
    CWinApp app("Exchange");
    class Mismatched : public CDialog {
    public:
        Mismatched() : CDialog(IDD_MISMATCHED) {}
        int count = 4;
        CComboBox kind;
        void DoDataExchange(CDataExchange* dx) override {
            // Succeeds before the missing control is reached, which makes count the member to
            // watch: "9" is typed below, yet it stays 4.
            DDX_Text(dx, IDC_COUNT, count);
            DDX_Control(dx, IDC_KIND, kind);
        }
    } dlg;
    // Creation succeeds even though the first exchange fails.
    ASSERT_TRUE(dlg.Create(IDD_MISMATCHED));
    EXPECT_EQ(dlg.kind.m_hWnd, 0u);
    EXPECT_FALSE(dlg.UpdateData(FALSE));
    SetDlgItemText(dlg.m_hWnd, IDC_COUNT, "9");
    EXPECT_FALSE(dlg.UpdateData(TRUE));
    EXPECT_EQ(dlg.count, 4);
    dlg.DestroyWindow();
}

class ColouredDlg : public OptionsDlg {
public:
    // Owned by this object. The handler hands out the same brush for each request, so it has to
    // last as long as the window may paint; the test destroys the window before the destructor
    // deletes it.
    HBRUSH white = CreateSolidBrush(RGB(255, 255, 255));
    ~ColouredDlg() override { DeleteObject(white); }

protected:
    HBRUSH OnCtlColor(HDC dc, CWnd* control, UINT kind) {
        // A check box asks for its colours as a static control does, hence CTLCOLOR_STATIC for
        // IDC_LOUD.
        if (kind != CTLCOLOR_STATIC || control->GetDlgCtrlID() != IDC_LOUD)
            return OptionsDlg::OnCtlColor(dc, control, kind);
        // The text colour is set in the device context, while the background comes from the
        // returned brush.
        SetTextColor(dc, RGB(200, 0, 0));
        return white;
    }
    DECLARE_MESSAGE_MAP()
};

BEGIN_MESSAGE_MAP(ColouredDlg, OptionsDlg)
    ON_WM_CTLCOLOR()
END_MESSAGE_MAP()

// A dialog's WM_CTLCOLOR handler answers with its brush (the answer itself,
// not DWL_MSGRESULT); the controls it leaves to the default keep theirs.
TEST_F(FrameworkDialogTest, ADialogColoursItsControlsThroughItsMap) {
    CWinApp app("Colours");
    ColouredDlg dlg;
    show(dlg);
    const auto loud = qvr::controls::control_colors(GetDlgItem(dlg.m_hWnd, IDC_LOUD));
    ASSERT_TRUE(loud);
    EXPECT_EQ(loud->text, RGB(200, 0, 0));
    EXPECT_EQ(loud->background, RGB(255, 255, 255));
    // This control was left to the default, so there are no colours of the dialog's to report.
    EXPECT_FALSE(qvr::controls::control_colors(GetDlgItem(dlg.m_hWnd, IDC_AFTER)));
    dlg.DestroyWindow();
}

// A button class of the program's own: its map sees the control's paints.
class CountingButton : public CButton {
public:
    int paints = 0;

protected:
    // Default passes the message on to the control's own class, which paints and validates the
    // window. Without it the paint would stay pending and the loop in show would keep receiving
    // it.
    void OnPaint() {
        ++paints;
        Default();
    }
    DECLARE_MESSAGE_MAP()
};

BEGIN_MESSAGE_MAP(CountingButton, CButton)
    ON_WM_PAINT()
END_MESSAGE_MAP()

class SubclassingDlg : public OptionsDlg {
public:
    CountingButton after;

protected:
    void DoDataExchange(CDataExchange* dx) override {
        OptionsDlg::DoDataExchange(dx);
        DDX_Control(dx, IDC_AFTER, after);
    }
};

// A control tied by DDX_Control or SubclassDlgItem takes its messages in
// the object's map first; the rest, and the map's defaults, reach the
// control's own class, until it is unsubclassed.
TEST_F(FrameworkDialogTest, ASubclassedControlTakesItsMessagesInItsMapFirst) {
    CWinApp app("Subclass");
    SubclassingDlg dlg;
    show(dlg);
    // How many paints showing the dialog causes is not fixed, so this asks for at least one and
    // later checks count from the number reached.
    EXPECT_GE(dlg.after.paints, 1);
    const int painted = dlg.after.paints;
    dlg.after.SetCheck(BST_CHECKED);  // no entry: the button's own class
    EXPECT_EQ(IsDlgButtonChecked(dlg.m_hWnd, IDC_AFTER), BST_CHECKED);
    dlg.after.SendMessage(WM_PAINT);
    EXPECT_EQ(dlg.after.paints, painted + 1);

    CountingButton loud;
    ASSERT_TRUE(loud.SubclassDlgItem(IDC_LOUD, &dlg));
    // A window takes one permanent wrapper at a time, so the second object is refused while loud
    // holds it.
    EXPECT_FALSE(CountingButton().SubclassDlgItem(IDC_LOUD, &dlg));  // taken
    loud.SendMessage(WM_PAINT);
    EXPECT_EQ(loud.paints, 1);
    EXPECT_EQ(loud.UnsubclassWindow(), GetDlgItem(dlg.m_hWnd, IDC_LOUD));
    // Goes to the control's own class now, so the count in loud stays at 1.
    SendMessage(GetDlgItem(dlg.m_hWnd, IDC_LOUD), WM_PAINT, 0, 0);
    EXPECT_EQ(loud.paints, 1);
    EXPECT_EQ(loud.m_hWnd, 0u);
    // A window of the framework's own class reaches the map as it is.
    CWnd frame;
    ASSERT_TRUE(frame.CreateEx(0, nullptr, "frame", WS_CHILD, RECT{0, 0, 10, 10}, &dlg, 0));
    // Detach gives up the window without destroying it, which leaves it free for another wrapper
    // to take.
    const HWND frame_window = frame.Detach();
    CountingButton own;
    ASSERT_TRUE(own.SubclassWindow(frame_window));
    own.SendMessage(WM_PAINT);
    EXPECT_EQ(own.paints, 1);
    // Destroys the child windows too, among them the one held by own, and their wrappers let go of
    // them.
    dlg.DestroyWindow();
    EXPECT_EQ(dlg.after.m_hWnd, 0u);  // gone with its window
    EXPECT_EQ(own.m_hWnd, 0u);
}

TEST_F(FrameworkDialogTest, ABadIntegerRaisesTheBoxFocusesTheControlAndKeepsTheDialogUp) {
    CWinApp app("Exchange");
    OptionsDlg dlg;
    ASSERT_TRUE(dlg.Create(IDD_OPTIONS));
    ShowWindow(dlg.m_hWnd, SW_SHOWNORMAL);
    // Text that is no whole number, is empty or does not fit an int gets the first message; a
    // number that can be read but lies outside the limits gets the one naming them. So 99999999999
    // counts as unreadable, 100 as out of range.
    struct Case {
        const char* text;
        const char* box;  // null: accepted
    } cases[] = {
        {"12x", "Enter a whole number."},
        {"", "Enter a whole number."},
        {"99999999999", "Enter a whole number."},
        {"0", "Enter a whole number from 1 to 99."},
        {"100", "Enter a whole number from 1 to 99."},
        {"99", nullptr},
        {"+1", nullptr},
    };
    for (const Case& c : cases) {
        SetDlgItemText(dlg.m_hWnd, IDC_COUNT, c.text);
        // Moves the focus away first, so finding it on IDC_COUNT afterwards shows that the refusal
        // put it there.
        SetFocus(GetDlgItem(dlg.m_hWnd, IDC_LOUD));
        const size_t boxes = qvr::user::MessageBoxScript::log().size();
        EXPECT_EQ(dlg.UpdateData(TRUE), c.box == nullptr) << c.text;
        const auto log = qvr::user::MessageBoxScript::log();
        if (c.box) {
            ASSERT_EQ(log.size(), boxes + 1) << c.text;
            EXPECT_EQ(log.back().text, c.box);
            EXPECT_EQ(log.back().caption, "Exchange");
            EXPECT_EQ(GetFocus(), GetDlgItem(dlg.m_hWnd, IDC_COUNT)) << c.text;
        } else {
            EXPECT_EQ(log.size(), boxes) << c.text;
        }
    }
    // OK with a bad number leaves the dialog up.
    SetDlgItemText(dlg.m_hWnd, IDC_COUNT, "oops");
    // OK validates before it ends the dialog, so the refused number stops it there.
    SendMessage(dlg.m_hWnd, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
    EXPECT_TRUE(IsWindowVisible(dlg.m_hWnd));
}

// An application whose PreTranslateMessage watches for a thread message from
// another process while a modal dialog runs, and then presses OK.
class ModalApp : public CWinApp {
public:
    ModalApp() : CWinApp("Modal") {}
    // Set by PeerDlg::OnInitDialog; the press of OK is posted to this window.
    HWND dialog = 0;
    int thread_messages = 0;
    // A thread message has no window, so DispatchMessage would deliver it nowhere; this call is
    // the one place to catch it. Returning TRUE tells the loop that the message has been dealt
    // with.
    BOOL PreTranslateMessage(MSG* msg) override {
        if (msg->hwnd == 0 && msg->message == kThreadMessage) {
            ++thread_messages;
            PostMessage(dialog, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
            return TRUE;
        }
        return CWinApp::PreTranslateMessage(msg);
    }
};

// The app pointer, and that application's main window, must be set before DoModal, since
// OnInitDialog uses both.
class PeerDlg : public OptionsDlg {
public:
    ModalApp* app = nullptr;
    // Starts as true, so the test can find false here just when OnInitDialog saw the main window
    // disabled.
    bool owner_enabled_inside = true;
    qvr::kernel::StartedProcess peer{};

protected:
    BOOL OnInitDialog() override {
        // Has to come before the peer starts, because the peer's message leads to a post to this
        // handle.
        app->dialog = m_hWnd;
        owner_enabled_inside = ::IsWindowEnabled(app->m_pMainWnd->m_hWnd);
        // The peer is told which thread to post to, by the id of the thread running this dialog,
        // and which message to send.
        auto started = qvr::kernel::start_process(
            "qvr_controls_peer",
            std::vector<std::string>{"thread", std::to_string(::gettid()), std::to_string(kThreadMessage), "1"});
        // EXPECT and not ASSERT, because ASSERT returns without a value and this function returns
        // BOOL.
        EXPECT_TRUE(started);
        if (started)
            peer = *started;
        return OptionsDlg::OnInitDialog();
    }
};

TEST_F(FrameworkDialogTest, AModalDialogIsOwnedByTheMainWindowAndItsLoopPreTranslatesAnotherProcesssThreadMessage) {
    ModalApp app;
    CWnd main;
    ASSERT_TRUE(main.CreateEx(0, nullptr, "main", WS_OVERLAPPEDWINDOW | WS_VISIBLE, RECT{0, 0, 300, 200}, nullptr, 0));
    app.m_pMainWnd = &main;
    PeerDlg dlg;
    dlg.app = &app;
    dlg.count = 17;
    // Returns once the peer's message has passed through PreTranslateMessage and the OK posted
    // there has been handled.
    EXPECT_EQ(dlg.DoModal(), IDOK);
    EXPECT_EQ(app.thread_messages, 1);
    EXPECT_FALSE(dlg.owner_enabled_inside);
    EXPECT_TRUE(main.IsWindowEnabled());
    EXPECT_EQ(GetParent(app.dialog), 0u);  // gone
    EXPECT_EQ(dlg.count, 17);  // OK took the data back
    EXPECT_EQ(dlg.m_hWnd, 0u);
    auto waited = qvr::kernel::wait_for_single(dlg.peer.handle, 10000);
    ASSERT_TRUE(waited);
    // The fallback of 99 turns a missing exit code into a failure.
    EXPECT_EQ(qvr::kernel::process_exit_code(dlg.peer.handle).value_or(99), 0u);
    (void)qvr::kernel::close_handle(dlg.peer.handle);
}

// A dialog that, once up, runs the peer dialog modally inside its own modal
// loop and then ends with the inner one's result.
class OuterDlg : public OptionsDlg {
public:
    // Not owned; has to be set before the outer dialog runs.
    PeerDlg* inner = nullptr;

protected:
    BOOL OnInitDialog() override {
        // Posted and not sent, so the inner dialog starts from the outer dialog's running loop and
        // not in the middle of its initialisation.
        PostMessage(WM_USER + 3);
        return OptionsDlg::OnInitDialog();
    }
    LRESULT OnRunInner(WPARAM, LPARAM) {
        // DoModal returns here only when the inner dialog has ended. The 100 added tells the two
        // results apart: IDOK is 1, so the outer dialog ends with 101.
        EndDialog(inner->DoModal() + 100);
        return 0;
    }
    DECLARE_MESSAGE_MAP()
};

BEGIN_MESSAGE_MAP(OuterDlg, OptionsDlg)
    ON_MESSAGE(WM_USER + 3, &OuterDlg::OnRunInner)
END_MESSAGE_MAP()

TEST_F(FrameworkDialogTest, ANestedModalLoopPreTranslatesToo) {
    ModalApp app;
    CWnd main;
    ASSERT_TRUE(main.CreateEx(0, nullptr, "main", WS_OVERLAPPEDWINDOW | WS_VISIBLE, RECT{0, 0, 300, 200}, nullptr, 0));
    app.m_pMainWnd = &main;
    OuterDlg outer;
    PeerDlg inner;
    inner.app = &app;
    outer.inner = &inner;
    EXPECT_EQ(outer.DoModal(), 100 + IDOK);
    // The message was taken in the inner loop, while the outer one was still waiting inside its
    // handler.
    EXPECT_EQ(app.thread_messages, 1);
    EXPECT_TRUE(main.IsWindowEnabled());
    auto waited = qvr::kernel::wait_for_single(inner.peer.handle, 10000);
    ASSERT_TRUE(waited);
    (void)qvr::kernel::close_handle(inner.peer.handle);
}

TEST_F(FrameworkDialogTest, CancelEndsWithIdCancelAndLeavesTheMembers) {
    CWinApp app("Cancel");
    class Quick : public OptionsDlg {
        BOOL OnInitDialog() override {
            OptionsDlg::OnInitDialog();
            // Comes after the base call, whose exchange would otherwise overwrite it with 5. The
            // typed 88 is valid, so it is Cancel, not validation, that keeps it out of count.
            SetDlgItemText(m_hWnd, IDC_COUNT, "88");
            PostMessage(WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED));
            return TRUE;
        }
    } dlg;
    EXPECT_EQ(dlg.DoModal(), IDCANCEL);
    EXPECT_EQ(dlg.count, 5);
}

TEST_F(FrameworkDialogTest, StringsLoadIntoFixedBuffersCutAndFormatted) {
    CWinApp app("Strings");
    // Room for 5 characters and the null; the returned length leaves the null out.
    char small[6];
    EXPECT_EQ(AfxLoadString(IDS_GREETING, small, sizeof small), 5);
    EXPECT_STREQ(small, "Hello");
    EXPECT_EQ(AfxLoadString(IDS_GREETING), "Hello from the framework");
    EXPECT_EQ(AfxLoadString(9999), "");
    char formatted[8];
    // The whole text would be "3 of twelve"; 8 bytes hold its first 7 characters and the null, and
    // the result is the length stored.
    EXPECT_EQ(AfxFormatResource(formatted, sizeof formatted, IDS_COUNTED, 3, "twelve"), 7);
    EXPECT_STREQ(formatted, "3 of tw");
    AfxMessageBox(IDS_GREETING, MB_OKCANCEL);
    EXPECT_EQ(qvr::user::MessageBoxScript::log().back().text, "Hello from the framework");
    EXPECT_EQ(qvr::user::MessageBoxScript::log().back().caption, "Strings");
}

// No text is cut on its way: a string resource of 1100 bytes, a window text
// of 450 (the longest the programs show).
TEST_F(FrameworkDialogTest, LongTextsComeWhole) {
    CWinApp app("Texts");
    const std::string text = AfxLoadString(IDS_LONG);
    EXPECT_EQ(text.size(), 1100u);
    EXPECT_EQ(text.substr(0, 26), "The printer cannot print: ");
    OptionsDlg dlg;
    ASSERT_TRUE(dlg.Create(IDD_OPTIONS));
    const std::string caption = text.substr(0, 450);
    dlg.SetWindowText(caption.c_str());
    EXPECT_EQ(dlg.GetWindowText(), caption);
    dlg.DestroyWindow();
}

TEST_F(FrameworkDialogTest, WrappersSpeakToTheirControlsAndOwnTheirObjects) {
    CWinApp app("Wrappers");
    OptionsDlg dlg;
    ASSERT_TRUE(dlg.Create(IDD_OPTIONS));
    CComboBox kind;
    CButton loud;
    ASSERT_TRUE(kind.Attach(GetDlgItem(dlg.m_hWnd, IDC_KIND)) == FALSE);  // DDX_Control tied it to the dialog's member
    ASSERT_TRUE(loud.Attach(GetDlgItem(dlg.m_hWnd, IDC_LOUD)));
    CComboBox& combo = dlg.kind_control;
    EXPECT_EQ(combo.GetCount(), 3);
    EXPECT_EQ(combo.AddString("Transparency"), 3);
    EXPECT_EQ(combo.GetLBText(3), "Transparency");
    EXPECT_EQ(combo.GetLBText(9), "");
    EXPECT_EQ(combo.SetCurSel(3), 3);
    EXPECT_EQ(combo.GetCurSel(), 3);
    loud.SetCheck(BST_UNCHECKED);
    EXPECT_EQ(loud.GetCheck(), BST_UNCHECKED);
    // The exchange reads the controls themselves, so changes made through either wrapper arrive in
    // the members.
    ASSERT_TRUE(dlg.UpdateData(TRUE));
    EXPECT_EQ(dlg.kind, 3);
    EXPECT_EQ(dlg.loud, 0);
    // Lets go of the window without destroying it; the dialog still owns it.
    loud.Detach();

    CBitmap picture;
    EXPECT_TRUE(picture.LoadBitmap(130));
    EXPECT_FALSE(picture.LoadBitmap(130));  // holds one already
    // Frees the bitmap and empties the wrapper, which could then load another.
    EXPECT_TRUE(picture.DeleteObject());
    EXPECT_EQ(picture.m_hObject, nullptr);
    CBitmap missing;
    EXPECT_FALSE(missing.LoadBitmap(131));
    dlg.DestroyWindow();
}

} // namespace
