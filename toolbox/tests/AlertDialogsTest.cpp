// The alert and the cartridge-changed dialogs against a recording
// controller: their layout, their buttons, what they answer and when they
// go (headless, so boxes answer from the machine's script), and what a
// person sees of them on the offscreen screen.

#include "toolbox/AlertDlg.h"
#include "toolbox/CartridgeDlg.h"
#include "toolbox/ToolboxResource.h"

#include "platform/framework/App.h"
#include "platform/framework/tests/DialogFixture.h"
#include "platform/gdi/Gdi.h"
#include "platform/gdi/Surface.h"
#include "platform/user/MessageBoxScript.h"
#include "platform/user/MessageNumbers.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace {

// The controller as the dialogs see it: every call recorded.
class RecordingToolbox : public CToolboxInterface {
public:
    // Oldest first. A call whose argument matters carries it after a space, as in "OnAlertButton
    // 2", so a test can compare names and arguments as plain text. Tests that run several cases
    // clear it before each one.
    std::vector<std::string> calls;
    std::function<void()> on_closed;  // what OnAlertButton(0) does besides recording

    int GetOptions(int, char**, int*, int*, int*, int*) override { return note("GetOptions"); }
    int IsAlertActive(int) override { return note("IsAlertActive"); }
    // Answers 1 with the port and 0 with the product's name; any other index gets null. The call
    // is recorded as "GetCaption n", which actions() leaves out again.
    const char* GetCaption(int which) override {
        note("GetCaption " + std::to_string(which));
        return which == 1 ? "LPT1" : which == 0 ? "VH Lumora" : nullptr;
    }
    int SetCaption(int, const char*) override { return note("SetCaption"); }
    int OnSheetInitialized() override { return note("OnSheetInitialized"); }
    int OnSheetEvent(int) override { return note("OnSheetEvent"); }
    int QueryCloseSheet(int) override { return note("QueryCloseSheet"); }
    int OnStatusPageButton(int) override { return note("OnStatusPageButton"); }
    int ShowColorBalanceHelp(int) override { return note("ShowColorBalanceHelp"); }
    int AnswerCartridgeChanged(int answer) override { return note("AnswerCartridgeChanged " + std::to_string(answer)); }
    // Records first and runs the callback after, so the call is in the list even when the callback
    // destroys the alert that made it. The number names the source: 0 the close, 1 the right
    // button, 2 "show me", 3 cancel job.
    int OnAlertButton(int which) override {
        note("OnAlertButton " + std::to_string(which));
        // Calling an empty std::function throws, so tests that set no callback must not reach the
        // call.
        if (which == 0 && on_closed)
            on_closed();
        return 1;
    }
    int ShowProblemTopic(int) override { return note("ShowProblemTopic"); }
    int RunMaintenanceTask(int) override { return note("RunMaintenanceTask"); }
    int ShowHowDoITopic(int) override { return note("ShowHowDoITopic"); }
    int OnSheetButton(int) override { return note("OnSheetButton"); }
    int OnPageActivated(int) override { return note("OnPageActivated"); }
    int SetOptions(int, char**, int*, int*, int*, int*) override { return note("SetOptions"); }

    // The calls other than the captions' reads.
    std::vector<std::string> actions() const {
        std::vector<std::string> out;
        // With a start position of 0, rfind can match only at the very beginning, which makes this
        // a prefix test: "GetCaption 1" is dropped, "OnAlertButton 1" is kept.
        for (const auto& call : calls)
            if (call.rfind("GetCaption", 0) != 0)
                out.push_back(call);
        return out;
    }

private:
    // Returns 1 so that an override can record and answer in one expression.
    int note(std::string call) {
        calls.push_back(std::move(call));
        return 1;
    }
};

using Calls = std::vector<std::string>;

// An alert that tells when it is gone.
class WatchedAlert : public CAlertDlg {
public:
    // The flag is written from the destructor, so it must outlive the alert; the tests declare it
    // before they make the alert.
    WatchedAlert(CToolboxInterface* toolbox, bool* gone) : CAlertDlg(toolbox, nullptr), m_gone(gone) {}
    // The tests never delete an alert themselves. They make it with new, and destroying its window
    // is what brings this destructor about, so the flag shows that the object went along with the
    // window.
    ~WatchedAlert() override { *m_gone = true; }

private:
    bool* m_gone;
};

// Id 0 stands for the dialog itself and gives screen coordinates; any other id gives that
// control's outer rectangle in the dialog's client coordinates. Controls of two dialogs can
// therefore be compared wherever the dialogs stand on the screen, but for id 0 only the sizes can.
RECT rect_in(HWND dialog, int id) {
    RECT r;
    GetWindowRect(id ? GetDlgItem(dialog, id) : dialog, &r);
    if (id) {
        POINT corners[2] = {{r.left, r.top}, {r.right, r.bottom}};
        ScreenToClient(dialog, &corners[0]);
        ScreenToClient(dialog, &corners[1]);
        r = RECT{corners[0].x, corners[0].y, corners[1].x, corners[1].y};
    }
    return r;
}
// Right and bottom lie just outside a RECT, so no 1 is added: left 10 and right 122 make a width
// of 112.
int width(const RECT& r) { return r.right - r.left; }
int height(const RECT& r) { return r.bottom - r.top; }

// Each test gets a new fixture, so the recorded calls start empty and no callback is left over
// from another test.
class AlertDialogsTest : public qvr::framework::testing::DialogTest {
protected:
    // Fills the alert as the controller's builders do.
    static void fill(CAlertDlg& alert, const char* picture, const char* title_text, const char* body,
                     bool cancel_shown) {
        ::SetWindowText(alert.m_hGroupBox, title_text);
        alert.m_text.SetWindowText(body);
        // SetPicture hands back the bitmap it replaced, and the caller has to delete it. This
        // matters when the same alert is filled a second time.
        if (const HBITMAP replaced = alert.m_picture.SetPicture(picture))
            DeleteObject(replaced);
        ::SetWindowText(GetDlgItem(alert.m_hWnd, IDC_ALERT_SHOWME), AfxLoadString(IDS_SHOW_ME).c_str());
        ::SetWindowText(GetDlgItem(alert.m_hWnd, IDC_ALERT_CANCELJOB), AfxLoadString(IDS_CANCEL_JOB).c_str());
        ::SetWindowText(GetDlgItem(alert.m_hWnd, IDC_ALERT_RIGHT), AfxLoadString(IDS_RESTART).c_str());
        ::ShowWindow(GetDlgItem(alert.m_hWnd, IDC_ALERT_CANCELJOB), cancel_shown ? SW_SHOWNA : SW_HIDE);
        // Shown last: the alert is created hidden, so its texts, picture and buttons are in place
        // before it appears.
        alert.ShowWindow(SW_SHOWNORMAL);
    }

    // The message is sent, not posted, so the button's handler has finished when this returns and
    // the tests can read the recorded calls without pumping.
    static void click(HWND dialog, int id) { ::SendMessage(GetDlgItem(dialog, id), BM_CLICK, 0, 0); }

    CWinApp app{"QVRDESK"};
    RecordingToolbox toolbox;
};

// Measures an initialised alert against a bare dialog made from the same template. All expected
// positions are the template's plus a share of the growth, so the test depends on no fixed layout.
TEST_F(AlertDialogsTest, TheAlertGrowsToAPictureOf112AndTitlesItselfWithThePort) {
    // The template as it stands, without the alert's own initialisation.
    CDialog plain(IDD_ALERT);
    ASSERT_TRUE(plain.Create(IDD_ALERT));
    RECT client;
    GetClientRect(GetDlgItem(plain.m_hWnd, IDC_ALERT_PICTURE), &client);
    // The growth the picture needs to reach a client area of 112 by 112. If the template's were
    // 100 by 90, dw would be 12 and dh 22: the dialog would widen by 12 and the buttons move by 6.
    const int dw = 112 - width(client);
    const int dh = 112 - height(client);
    // Without a real growth in width, the comparisons below would also hold for an alert that
    // never widened anything, so the test stops here.
    ASSERT_GT(dw, 0) << "the template's picture is smaller than 112 pixels";

    bool gone = false;
    auto* alert = new WatchedAlert(&toolbox, &gone);
    ASSERT_TRUE(alert->Create(nullptr));
    const HWND a = alert->m_hWnd;
    const HWND p = plain.m_hWnd;
    EXPECT_FALSE(IsWindowVisible(a)) << "the alert is made hidden";
    EXPECT_EQ(alert->GetWindowText(), " VH Lumora on LPT1!");
    // The whole list is compared, not just actions(): creation reads the port once and asks for
    // nothing else. The product's name in the title therefore does not come from GetCaption(0).
    EXPECT_EQ(toolbox.calls, (Calls{"GetCaption 1"}));

    EXPECT_EQ(width(rect_in(a, 0)), width(rect_in(p, 0)) + dw);
    // Only the width of the dialog follows the picture. The extra height is taken up inside it, so
    // the buttons keep their top.
    EXPECT_EQ(height(rect_in(a, 0)), height(rect_in(p, 0)));
    GetClientRect(alert->m_picture.m_hWnd, &client);
    EXPECT_EQ(width(client), 112);
    EXPECT_EQ(height(client), 112);
    // These are outer rectangles while dh was taken from client areas; the two grow alike because
    // the control's border stays the same.
    EXPECT_EQ(height(rect_in(a, IDC_ALERT_PICTURE)), height(rect_in(p, IDC_ALERT_PICTURE)) + dh);
    EXPECT_EQ(width(rect_in(a, IDC_ALERT_GROUP)), width(rect_in(p, IDC_ALERT_GROUP)) + dw);
    EXPECT_EQ(rect_in(a, IDC_ALERT_TEXT).left, rect_in(p, IDC_ALERT_TEXT).left + dw);
    for (const int button : {IDC_ALERT_SHOWME, IDC_ALERT_CANCELJOB, IDC_ALERT_RIGHT}) {
        // The buttons move by half the widening, which keeps the row as centred as it was. The
        // division drops a remainder: a dw of 13 moves them by 6.
        EXPECT_EQ(rect_in(a, button).left, rect_in(p, button).left + dw / 2) << button;
        EXPECT_EQ(rect_in(a, button).top, rect_in(p, button).top) << button;
    }

    // The title's group box is bold; the template's font is not.
    const auto font_of = [](HWND control) {
        // Zeroed, so a failed GetObject leaves a defined weight of 0 to compare; the failure
        // itself is reported by the expectation around the call.
        LOGFONT look{};
        EXPECT_TRUE(GetObject(reinterpret_cast<HFONT>(static_cast<uintptr_t>(::SendMessage(control, WM_GETFONT, 0, 0))),
                              sizeof look, &look));
        return look;
    };
    const LOGFONT bold = font_of(alert->m_hGroupBox), normal = font_of(GetDlgItem(p, IDC_ALERT_GROUP));
    EXPECT_EQ(bold.lfWeight, 700);
    EXPECT_NE(normal.lfWeight, 700);
    plain.DestroyWindow();
    alert->DestroyWindow();
    // Checked with no pumping in between: the alert has deleted itself by the time DestroyWindow
    // returns, so the pointer must not be used any more.
    EXPECT_TRUE(gone);
}

// A picture of 112 × 112 or more moves nothing; one that is smaller one way
// only is fitted both ways, the other one shrinking.
TEST_F(AlertDialogsTest, AFittedPictureStaysAndOneSmallerOneWayIsFittedBothWays) {
    bool gone = false;
    auto* alert = new WatchedAlert(&toolbox, &gone);
    ASSERT_TRUE(alert->Create(nullptr));
    const HWND a = alert->m_hWnd;
    const HWND picture = alert->m_picture.m_hWnd;
    // The order matters, as the checks below index the layout by it: 0 is the dialog, 1 the group
    // box, 2 the text, 3 to 5 the buttons. The picture is left out because the test resizes it
    // itself.
    const int ids[] = {0, IDC_ALERT_GROUP, IDC_ALERT_TEXT, IDC_ALERT_SHOWME, IDC_ALERT_CANCELJOB, IDC_ALERT_RIGHT};
    // Each one's left, top, width and height.
    const auto layout = [&] {
        std::vector<std::array<int, 4>> out;
        for (const int id : ids) {
            const RECT r = rect_in(a, id);
            out.push_back({r.left, r.top, width(r), height(r)});
        }
        return out;
    };
    const auto before = layout();
    alert->FitPicture();
    EXPECT_EQ(layout(), before) << "a picture of 112 x 112 already";

    // The outer rectangle in the dialog's client coordinates, which is what MoveWindow takes for a
    // child window. Adding to its size adds the same to the client area, so the 112 by 112 picture
    // becomes 152 by 152 below.
    const RECT p = rect_in(a, IDC_ALERT_PICTURE);
    MoveWindow(picture, p.left, p.top, width(p) + 40, height(p) + 40, TRUE);
    alert->FitPicture();
    EXPECT_EQ(layout(), before) << "a larger picture";

    // 120 wide, 100 high: the dialog becomes 8 narrower, the buttons move 4 left.
    MoveWindow(picture, p.left, p.top, width(p) + 8, height(p) - 12, TRUE);
    // The height of 100 alone calls for a fit, which then works on both sides: the width changes
    // by 112 - 120 = -8 and the height by 112 - 100 = 12.
    alert->FitPicture();
    RECT client;
    GetClientRect(picture, &client);
    EXPECT_EQ(width(client), 112);
    EXPECT_EQ(height(client), 112);
    const auto after = layout();
    EXPECT_EQ(after[0][2], before[0][2] - 8);
    // The picture has grown 12 higher, yet the dialog's height is again left alone.
    EXPECT_EQ(after[0][3], before[0][3]);
    EXPECT_EQ(after[1][2], before[1][2] - 8);
    // The text moves by the full 8, with the picture's right edge, while the buttons move by half
    // of it.
    EXPECT_EQ(after[2][0], before[2][0] - 8);
    for (const int button : {3, 4, 5})
        EXPECT_EQ(after[button][0], before[button][0] - 4) << ids[button];
    alert->DestroyWindow();
}

TEST_F(AlertDialogsTest, EachButtonAndTheCloseBoxGoToTheController) {
    bool gone = false;
    auto* alert = new WatchedAlert(&toolbox, &gone);
    ASSERT_TRUE(alert->Create(nullptr));
    alert->ShowWindow(SW_SHOWNORMAL);
    const struct {
        int button;
        const char* call;
    } cases[] = {
        {IDC_ALERT_RIGHT, "OnAlertButton 1"},
        {IDC_ALERT_SHOWME, "OnAlertButton 2"},
        {IDC_ALERT_CANCELJOB, "OnAlertButton 3"},
    };
    // One alert serves all the cases, which works because a button only reports to the controller
    // and leaves the window standing.
    for (const auto& c : cases) {
        toolbox.calls.clear();
        click(alert->m_hWnd, c.button);
        EXPECT_EQ(toolbox.actions(), (Calls{c.call})) << c.button;
    }
    // Ending the alert is left to the controller. This one only records, so the test has to
    // destroy the window itself.
    EXPECT_FALSE(gone);
    alert->DestroyWindow();
}

// The controller destroys the alert inside OnAlertButton(0), which the
// alert's own WM_CLOSE handler calls: the object stays whole until that
// handler has returned, then goes once.
TEST_F(AlertDialogsTest, AnAlertDestroyedFromItsOwnCloseGoesOnceItsHandlerHasReturned) {
    bool gone = false;
    auto* alert = new WatchedAlert(&toolbox, &gone);
    ASSERT_TRUE(alert->Create(nullptr));
    alert->ShowWindow(SW_SHOWNORMAL);
    // Kept apart because both the object and the pointer to it are gone when the window is checked
    // at the end.
    const HWND window = alert->m_hWnd;
    bool alive_in_handler = false;
    // Runs nested inside the alert's WM_CLOSE handler. The flag is read right after DestroyWindow
    // returns: were the object deleted at once, it would already be set and the handler would go
    // on in freed memory.
    toolbox.on_closed = [&] {
        alert->DestroyWindow();
        alive_in_handler = !gone;
        alert = nullptr;  // the controller forgets it
    };
    ::SendMessage(window, WM_CLOSE, 0, 0);
    EXPECT_EQ(toolbox.actions(), (Calls{"OnAlertButton 0"}));
    EXPECT_TRUE(alive_in_handler);
    // Nothing is pumped after the send, so the deletion has to happen before SendMessage returns
    // rather than through a later posted message.
    EXPECT_TRUE(gone);
    EXPECT_FALSE(IsWindow(window));
}

TEST_F(AlertDialogsTest, TheAlertStaysOnScreenWhenItsOwnerIsMinimised) {
    CWnd owner;
    ASSERT_TRUE(owner.CreateEx(0, nullptr, "sheet", WS_POPUP | WS_VISIBLE | WS_CAPTION, RECT{0, 0, 200, 100},
                               nullptr, 0));
    bool gone = false;
    auto* alert = new WatchedAlert(&toolbox, &gone);
    ASSERT_TRUE(alert->Create(&owner));
    alert->ShowWindow(SW_SHOWNORMAL);
    // A plain dialog of the same owner, for what the owner's minimising does.
    CDialog plain(IDD_ALERT);
    ASSERT_TRUE(plain.Create(IDD_ALERT, &owner));
    plain.ShowWindow(SW_SHOWNORMAL);
    owner.ShowWindow(SW_MINIMIZE);
    pump();
    // The control for the next check: it proves that minimising the owner does hide an ordinary
    // owned dialog, so the alert's staying visible is its own doing.
    EXPECT_FALSE(plain.IsWindowVisible());
    EXPECT_TRUE(alert->IsWindowVisible());
    // The owned windows go before their owner. Destroying an owner destroys what it owns too,
    // which would leave this pointer to a deleted alert.
    alert->DestroyWindow();
    plain.DestroyWindow();
    owner.DestroyWindow();
}

// The expected answer adds 1 for a new orange cartridge and 2 for a new purple one: both new make
// 3, both the same 0. A changed cartridge without a choice gives no answer but a message box.
TEST_F(AlertDialogsTest, TheCartridgeDialogAnswersTheChosenCartridgesOrAsksAgain) {
    // Being 0, it also reads as false below, where a radio is clicked only if one is named.
    constexpr int none = 0;
    const struct {
        int which;
        int orange;  // the radio clicked, or none
        int purple;
        int answer;  // -1: the dialog asks and stays
        UINT text;   // the string the box shows
    } cases[] = {
        {CCartridgeDlg::kPurple, none, none, -1, IDS_CHOOSE_NEW_OR_SAME},
        {CCartridgeDlg::kPurple, none, IDC_PURPLE_SAME, 0, 0},
        {CCartridgeDlg::kPurple, none, IDC_PURPLE_NEW, 2, 0},
        {CCartridgeDlg::kOrange, none, none, -1, IDS_CHOOSE_NEW_OR_SAME},
        {CCartridgeDlg::kOrange, IDC_ORANGE_NEW, none, 1, 0},
        {CCartridgeDlg::kBoth, IDC_ORANGE_NEW, IDC_PURPLE_SAME, 1, 0},
        {CCartridgeDlg::kBoth, IDC_ORANGE_SAME, IDC_PURPLE_NEW, 2, 0},
        {CCartridgeDlg::kBoth, IDC_ORANGE_NEW, IDC_PURPLE_NEW, 3, 0},
        {CCartridgeDlg::kBoth, IDC_ORANGE_SAME, IDC_PURPLE_SAME, 0, 0},
        {CCartridgeDlg::kBoth, IDC_ORANGE_NEW, none, -1, IDS_CHOOSE_FOR_EACH},
        {CCartridgeDlg::kBoth, none, IDC_PURPLE_SAME, -1, IDS_CHOOSE_FOR_EACH},
    };
    // One object is created and destroyed for all the cases, so choices must not survive from one
    // to the next. The last case would show it: an orange choice left from the case before would
    // turn the expected question into an answer.
    CCartridgeDlg dialog;
    for (const auto& c : cases) {
        SCOPED_TRACE("which " + std::to_string(c.which) + ", orange " + std::to_string(c.orange) + ", purple " +
                     std::to_string(c.purple));
        toolbox.calls.clear();
        // The log keeps growing over the cases, so each one looks at how many boxes were added
        // since this point.
        const size_t boxes = qvr::user::MessageBoxScript::log().size();
        ASSERT_TRUE(dialog.Create(c.which, &toolbox, nullptr));
        EXPECT_EQ(dialog.GetWindowText(), " VH Lumora on LPT1!");
        const HWND d = dialog.m_hWnd;
        // Only the changed cartridges show.
        const bool orange = c.which != CCartridgeDlg::kPurple, purple = c.which != CCartridgeDlg::kOrange;
        for (const int id : {IDC_ORANGE_GROUP, IDC_ORANGE_NEW, IDC_ORANGE_SAME, IDC_ORANGE_PICTURE})
            EXPECT_EQ(bool(IsWindowVisible(GetDlgItem(d, id))), orange) << id;
        for (const int id : {IDC_PURPLE_GROUP, IDC_PURPLE_NEW, IDC_PURPLE_SAME, IDC_PURPLE_PICTURE})
            EXPECT_EQ(bool(IsWindowVisible(GetDlgItem(d, id))), purple) << id;
        if (c.orange)
            click(d, c.orange);
        if (c.purple)
            click(d, c.purple);
        click(d, IDOK);
        const auto log = qvr::user::MessageBoxScript::log();
        if (c.answer < 0) {
            EXPECT_TRUE(toolbox.actions().empty());
            // An assertion rather than an expectation, because back() on an empty log would be
            // undefined.
            ASSERT_EQ(log.size(), boxes + 1);
            EXPECT_EQ(log.back().text, AfxLoadString(c.text));
            EXPECT_EQ(log.back().caption, "VH Lumora Toolbox");
            EXPECT_TRUE(IsWindow(d)) << "the dialog stays for the answer";
            // Esc, or the close box, answers both the same.
            ::SendMessage(d, WM_COMMAND, IDCANCEL, 0);
            // A choice already made is dropped: in the case with only "orange new" clicked the
            // answer is still 0, not 1.
            EXPECT_EQ(toolbox.actions(), (Calls{"AnswerCartridgeChanged 0"}));
        } else {
            EXPECT_EQ(log.size(), boxes);
            EXPECT_EQ(toolbox.actions(), (Calls{"AnswerCartridgeChanged " + std::to_string(c.answer)}));
        }
        // Holds on both paths, after OK as after cancelling, and leaves the dialog free to be
        // created again for the next case.
        EXPECT_FALSE(IsWindow(d));
    }
}

TEST_F(AlertDialogsTest, TheCartridgeDialogsShowMeGoesToTheController) {
    CCartridgeDlg dialog;
    ASSERT_TRUE(dialog.Create(CCartridgeDlg::kBoth, &toolbox, nullptr));
    click(dialog.m_hWnd, IDC_CARTRIDGE_SHOWME);
    // The same number as the alert's own "show me", so the controller gets one request from either
    // dialog.
    EXPECT_EQ(toolbox.actions(), (Calls{"OnAlertButton 2"}));
    EXPECT_TRUE(IsWindow(dialog.m_hWnd));
    dialog.DestroyWindow();
}

TEST_F(AlertDialogsTest, EscAndTheCloseBoxAnswerBothCartridgesTheSame) {
    const struct {
        const char* way;
        std::function<void(HWND)> end;
    } ways[] = {
        {"Esc", [](HWND d) { PostMessage(GetFocus() ? GetFocus() : d, WM_KEYDOWN, VK_ESCAPE, 0); }},
        {"close box", [](HWND d) { PostMessage(d, WM_CLOSE, 0, 0); }},
    };
    CCartridgeDlg dialog;
    for (const auto& way : ways) {
        toolbox.calls.clear();
        ASSERT_TRUE(dialog.Create(CCartridgeDlg::kBoth, &toolbox, nullptr));
        const HWND d = dialog.m_hWnd;
        // Makes the result telling: if closing kept the choice, the answer would be 1 instead of
        // 0.
        click(d, IDC_ORANGE_NEW);
        way.end(d);
        // Both ways only post their message, so nothing has reached the dialog until this runs.
        // The key has to go through the message loop to be taken as Esc.
        pump();
        EXPECT_EQ(toolbox.actions(), (Calls{"AnswerCartridgeChanged 0"})) << way.way;
        EXPECT_FALSE(IsWindow(d)) << way.way;
    }
}

// What a person sees: the paper jam, both cartridges missing and the
// cartridge-changed dialog.
TEST_F(AlertDialogsTest, TheDialogsOnTheScreen) {
    open_screen();
    bool gone = false;
    auto* alert = new WatchedAlert(&toolbox, &gone);
    ASSERT_TRUE(alert->Create(nullptr));
    fill(*alert, "IDB_PAPJAM", "Paper jam.",
         "Check areas 1,2, and 3 to remove the jammed paper.  Make sure the paper you want to print on is clean and "
         "straight.\n\n> Click \"Restart\" to reset the printer.\n",
         false);
    shoot(alert->m_hWnd, "toolbox-alert-paper-jam.png");
    // The picture paints its black frame.
    const auto painted = qvr::gdi::window_surface(alert->m_picture.m_hWnd);
    ASSERT_TRUE(painted);
    // The top left pixel belongs to the frame, so it is black whatever the bitmap inside shows.
    EXPECT_EQ(painted->at(0, 0), 0x000000u);

    // Fills the same alert again, which replaces the first bitmap. The changes to the buttons have
    // to follow this call, as it sets their texts and shows the cancel button anew.
    fill(*alert, "IDB_PENMISBOTH", "Photo cartridge(s) missing.",
         "Photo cartridge(s) pictured are missing.\n\n> Insert the missing photo cartridge(s). Make sure the "
         "cartridge(s) are snapped in completely.",
         true);
    ::SetWindowText(GetDlgItem(alert->m_hWnd, IDC_ALERT_RIGHT), AfxLoadString(IDS_CONTINUE).c_str());
    ::EnableWindow(GetDlgItem(alert->m_hWnd, IDC_ALERT_CANCELJOB), FALSE);
    ::ShowWindow(GetDlgItem(alert->m_hWnd, IDC_ALERT_RIGHT), SW_HIDE);
    shoot(alert->m_hWnd, "toolbox-alert-cartridges-missing.png");
    alert->DestroyWindow();

    CCartridgeDlg dialog;
    ASSERT_TRUE(dialog.Create(CCartridgeDlg::kBoth, &toolbox, nullptr));
    // One radio is chosen first, so the picture shows a selected group beside one without a
    // choice.
    click(dialog.m_hWnd, IDC_ORANGE_NEW);
    shoot(dialog.m_hWnd, "toolbox-cartridge-changed.png");
    dialog.DestroyWindow();
}

} // namespace
