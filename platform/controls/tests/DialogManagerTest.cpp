// The dialog manager's keys, modal loops and property sheets.

#include "DialogFixture.h"

#include "platform/kernel/Process.h"
#include "platform/kernel/Wait.h"
#include "platform/user/Timer.h"

#include <atomic>
#include <thread>

namespace {

using namespace qvr::controls::testing;
namespace input = qvr::controls::input;
using qvr::user::PointerParam;

using DialogManagerTest = DialogTest;

// The table is one walk through the dialog: a row with focus 0 goes on from where the row before
// ended, so rows cannot be reordered or removed alone. The recording procedure never ends the
// dialog, so it survives the presses of IDOK and IDCANCEL.
TEST_F(DialogManagerTest, TabAndArrowsMoveTheFocusEnterAndEscapePressButtons) {
    struct Step {
        int focus;  // where the focus is put first (0: where it is)
        WPARAM key;
        // With Shift down, Tab goes backwards: from IDC_NAME, the first stop, it goes round to
        // IDCANCEL and passes the hidden button in that direction too.
        input::Shift shift;
        int focus_after;  // 0: not checked
        int command;      // the button pressed, 0 for none
    } steps[] = {
        {IDC_NAME, VK_TAB, input::Shift::Up, IDC_COUNT, 0},
        {0, VK_TAB, input::Shift::Up, IDC_LEVEL, 0},  // the up-down and the progress bar are no tab stops
        {0, VK_TAB, input::Shift::Up, IDC_KIND, 0},
        {0, VK_TAB, input::Shift::Up, IDC_CHECK, 0},
        {0, VK_TAB, input::Shift::Up, IDC_RADIO1, 0},
        {0, VK_TAB, input::Shift::Up, IDC_LATER, 0},  // one stop per radio group
        {0, VK_TAB, input::Shift::Up, IDOK, 0},
        {0, VK_TAB, input::Shift::Up, IDCANCEL, 0},
        {0, VK_TAB, input::Shift::Up, IDC_NAME, 0},  // the hidden button is passed by; round again
        {0, VK_TAB, input::Shift::Down, IDCANCEL, 0},
        {IDC_RADIO1, VK_DOWN, input::Shift::Up, IDC_RADIO2, IDC_RADIO2},  // arrows move and check
        {0, VK_DOWN, input::Shift::Up, IDC_RADIO3, IDC_RADIO3},
        {0, VK_DOWN, input::Shift::Up, IDC_RADIO1, IDC_RADIO1},  // round within the group
        {0, VK_UP, input::Shift::Up, IDC_RADIO3, IDC_RADIO3},
        {IDC_NAME, VK_RETURN, input::Shift::Up, IDC_NAME, IDOK},     // the default button
        {IDC_LATER, VK_RETURN, input::Shift::Up, IDC_LATER, IDC_LATER},  // a focused push button
        {IDC_NAME, VK_ESCAPE, input::Shift::Up, IDC_NAME, IDCANCEL},
    };
    for (const Step& s : steps) {
        if (s.focus)
            SetFocus(item(s.focus));
        // Cleared after the focus is placed, so that anything SetFocus itself brings about is not
        // counted as the key's doing.
        seen().clear();
        ASSERT_TRUE(input::press_key(s.key, s.shift));
        pump();
        if (s.focus_after) {
            EXPECT_EQ(GetDlgCtrlID(GetFocus()), s.focus_after) << "key " << s.key << " from " << s.focus;
        }
        // Compares the whole list, so a key that should press nothing must leave it empty, and an
        // arrow that checks a radio button must count as one click.
        EXPECT_EQ(clicks(), s.command ? std::vector<int>{s.command} : std::vector<int>{}) << "key " << s.key;
    }
    // The last arrow step went up from IDC_RADIO1 round to IDC_RADIO3, and the Enter and Escape
    // rows after it must not have changed the group.
    EXPECT_EQ(IsDlgButtonChecked(dlg, IDC_RADIO3), BST_CHECKED);
    EXPECT_EQ(IsDlgButtonChecked(dlg, IDC_RADIO1), BST_UNCHECKED);
}

TEST_F(DialogManagerTest, EnterGoesToTheDefaultButtonEvenHiddenButNotDisabled) {
    // The low word is the button's id, and DC_HASDEFID in the high word says that there is one.
    EXPECT_EQ(SendMessage(dlg, DM_GETDEFID, 0, 0), static_cast<LRESULT>(MAKELONG(IDOK, DC_HASDEFID)));
    SendMessage(dlg, DM_SETDEFID, IDC_HIDDEN_DEFAULT, 0);
    EXPECT_EQ(LOWORD(SendMessage(dlg, DM_GETDEFID, 0, 0)), IDC_HIDDEN_DEFAULT);
    // Making another button the default must also take the default state from IDOK, which now
    // reports itself as a plain push button.
    EXPECT_EQ(SendDlgItemMessage(dlg, IDOK, WM_GETDLGCODE, 0, 0), DLGC_BUTTON | DLGC_UNDEFPUSHBUTTON);
    // The focus is put in an edit control, because a focused push button would take Enter itself
    // and the default would not be tried.
    SetFocus(item(IDC_NAME));
    seen().clear();
    ASSERT_TRUE(input::press_key(VK_RETURN));
    pump();
    EXPECT_EQ(clicks(), (std::vector<int>{IDC_HIDDEN_DEFAULT}));
    // Once the default is disabled, Enter presses nothing at all; it does not fall back to IDOK.
    EnableWindow(item(IDC_HIDDEN_DEFAULT), FALSE);
    seen().clear();
    ASSERT_TRUE(input::press_key(VK_RETURN));
    pump();
    EXPECT_TRUE(clicks().empty());
}

TEST_F(DialogManagerTest, TheCloseBoxIsCancel) {
    seen().clear();
    ASSERT_TRUE(input::close_box(dlg));
    pump();
    // Closing arrives as a click of IDCANCEL, so a dialog procedure needs no separate handling of
    // the close box.
    EXPECT_EQ(clicks(), (std::vector<int>{IDCANCEL}));
    EXPECT_TRUE(IsWindow(dlg));  // ending is the dialog procedure's business
}

// ---------------------------------------------------------------- modal loop

constexpr UINT kSent = WM_APP + 1;
// Given to the peer as decimal text on its command line, so the peer needs no header shared with
// this test.
constexpr UINT kPostedFromPeer = WM_APP + 2;
// Posted to a thread, so it belongs to no window and no dialog procedure gets it; only the loop's
// filter can see it.
constexpr UINT kThreadMessage = WM_APP + 3;
// Sent, so the peer waits for the answer and hands it on as its exit code.
constexpr UINT kSentFromPeer = WM_APP + 4;

// Shared by the test, the dialog procedure, the loop's filter and the sending thread. The flags
// are set on the thread that runs the loop; the sending thread writes only send_answer, which is
// why that one is atomic.
struct ModalRun {
    HWND owner = 0;
    HWND dialog = 0;
    // Starts as true, so the test also fails if the dialog procedure never gets to look at the
    // owner.
    bool owner_enabled_inside = true;
    bool timer = false, sent = false, posted = false, thread_message = false, peer_sent = false;
    // Has to be joined before the struct goes, since destroying a thread that is still joinable
    // ends the program.
    std::thread sender;
    std::atomic<LRESULT> send_answer{0};
    qvr::kernel::StartedProcess posting{}, thread_posting{}, sending{};
};
// Points to the run on the test's stack. It must be set before the dialog is made and is cleared
// when the test ends.
ModalRun* g_run = nullptr;

// Called after each arrival, because the five come in no fixed order; whichever is last ends the
// dialog with 42. If one never comes, DialogBoxParam does not return.
void maybe_end(HWND dlg) {
    if (g_run->timer && g_run->sent && g_run->posted && g_run->thread_message && g_run->peer_sent)
        EndDialog(dlg, 42);
}

BOOL modal_proc(HWND dlg, UINT message, WPARAM wparam, LPARAM lparam) {
    switch (message) {
    case WM_INITDIALOG: {
        g_run->dialog = dlg;
        // Read at this point to show that the owner is disabled before the dialog is initialised
        // and not just once the loop runs.
        g_run->owner_enabled_inside = IsWindowEnabled(g_run->owner);
        EXPECT_EQ(lparam, 5);
        SetTimer(dlg, 7, 20, nullptr);
        // The send waits until the modal loop serves it, so joining the thread here would block
        // for good. The window is captured by value, as this call has returned by the time the
        // thread uses it.
        g_run->sender = std::thread([dlg] { g_run->send_answer = SendMessage(dlg, kSent, 0, 0); });
        const std::string me = std::to_string(dlg);
        // The dialog runs on the thread that called DialogBoxParam, so this is the id that a
        // thread message must be posted to for the modal loop to find it.
        const std::string tid = std::to_string(::gettid());
        auto a = qvr::kernel::start_process("qvr_controls_peer",
                                            std::vector<std::string>{"post", me, std::to_string(kPostedFromPeer), "9"});
        auto b = qvr::kernel::start_process(
            "qvr_controls_peer", std::vector<std::string>{"thread", tid, std::to_string(kThreadMessage), "4"});
        auto c = qvr::kernel::start_process("qvr_controls_peer",
                                            std::vector<std::string>{"send", me, std::to_string(kSentFromPeer), "0"});
        // A failed start is reported, but the loop then lacks one of its arrivals and cannot end
        // by way of maybe_end.
        EXPECT_TRUE(a && b && c);
        if (a)
            g_run->posting = *a;
        if (b)
            g_run->thread_posting = *b;
        if (c)
            g_run->sending = *c;
        return TRUE;
    }
    case WM_TIMER:
        if (wparam == 7) {
            g_run->timer = true;
            // One tick is enough, so the timer is stopped before it can fire again.
            KillTimer(dlg, 7);
            maybe_end(dlg);
        }
        return TRUE;
    case kSent:
        g_run->sent = true;
        // The procedure's own return value only says that the message was handled; the answer the
        // sender gets is the one stored here. It must reach the sender even when this message is
        // the last arrival and ends the dialog.
        SetWindowLong(dlg, DWL_MSGRESULT, 55);
        maybe_end(dlg);
        return TRUE;
    case kSentFromPeer:
        g_run->peer_sent = true;
        // Becomes the peer's exit code, which the test compares with 66.
        SetWindowLong(dlg, DWL_MSGRESULT, 66);
        maybe_end(dlg);
        return TRUE;
    case kPostedFromPeer:
        // The peer was started with "9" as its last argument, so this shows that the parameter
        // crossed between the processes intact.
        EXPECT_EQ(wparam, 9u);
        g_run->posted = true;
        maybe_end(dlg);
        return TRUE;
    default: return FALSE;
    }
}

LRESULT plain_proc(HWND h, UINT m, WPARAM w, LPARAM l) { return DefWindowProc(h, m, w, l); }

// Called by several tests. The answer of RegisterClass is not looked at, since the class may be
// there from an earlier call; a window that could not be made shows as a null result.
HWND make_owner() {
    WNDCLASS wc{};
    wc.lpfnWndProc = plain_proc;
    wc.lpszClassName = "ModalOwner";
    RegisterClass(&wc);
    const HWND owner = CreateWindow("ModalOwner", "owner", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 300, 200, 0,
                                    nullptr, nullptr, nullptr);
    return owner;
}

using ModalTest = qvr::user::testing::UserTest;

TEST_F(ModalTest, TheLoopDeliversTimersSendsFromThreadsAndProcessesPostsAndThreadMessages) {
    ModalRun run;
    g_run = &run;
    run.owner = make_owner();
    ASSERT_TRUE(run.owner);
    int filtered = 0;
    // Must stay in scope for as long as the dialog runs. The dialog's handle is already known when
    // the thread message comes, because WM_INITDIALOG stores it before it starts the peer that
    // posts.
    qvr::controls::ModalFilterScope filter([&](MSG& m) {
        if (m.hwnd == 0 && m.message == kThreadMessage) {
            ++filtered;
            g_run->thread_message = true;
            maybe_end(g_run->dialog);
            return true;
        }
        return false;
    });
    // Returns only when the last of the five arrivals has called EndDialog, so the flags need no
    // check of their own; 42 proves them.
    const int result = DialogBoxParam(nullptr, MAKEINTRESOURCE(IDD_EVERY), run.owner, modal_proc, 5);
    EXPECT_EQ(result, 42);
    EXPECT_FALSE(run.owner_enabled_inside);
    // The owner is given back enabled once the dialog has ended.
    EXPECT_TRUE(IsWindowEnabled(run.owner));
    EXPECT_EQ(filtered, 1);
    // Joined before the answer is read, as the dialog may end before the sending thread has stored
    // it.
    run.sender.join();
    EXPECT_EQ(run.send_answer, 55);
    // The posting peers exit 0; the sending one with the dialog's answer.
    for (auto [p, code] : {std::pair{run.posting, 0u}, std::pair{run.thread_posting, 0u}, std::pair{run.sending, 66u}}) {
        auto waited = qvr::kernel::wait_for_single(p.handle, 10000);
        ASSERT_TRUE(waited);
        EXPECT_EQ(waited->status, qvr::kernel::WaitStatus::Signalled);
        // 99 takes the place of an exit code that cannot be read; it differs from the codes
        // expected here, so that case fails the comparison.
        EXPECT_EQ(qvr::kernel::process_exit_code(p.handle).value_or(99), code);
        (void)qvr::kernel::close_handle(p.handle);
    }
    // The run is about to go out of scope, so the pointer must not outlive it.
    g_run = nullptr;
}

// Three ways in which the loop does not run its usual course: ended during WM_INITDIALOG, ended by
// a quit request, and never begun because there is no such template.
TEST_F(ModalTest, AQuitRequestEndsTheLoopAndIsPassedOnAndEndDialogInInitShowsNothing) {
    const HWND owner = make_owner();
    // The result given to EndDialog must come through although the loop had nothing to do, and the
    // owner must be usable afterwards.
    EXPECT_EQ(DialogBoxParam(nullptr, MAKEINTRESOURCE(IDD_EVERY), owner,
                             [](HWND d, UINT m, WPARAM, LPARAM) -> BOOL {
                                 if (m == WM_INITDIALOG)
                                     EndDialog(d, 3);
                                 return FALSE;
                             },
                             0),
              3);
    EXPECT_TRUE(IsWindowEnabled(owner));
    DialogBoxParam(nullptr, MAKEINTRESOURCE(IDD_EVERY), owner,
                   [](HWND, UINT m, WPARAM, LPARAM) -> BOOL {
                       if (m == WM_INITDIALOG)
                           PostQuitMessage(6);
                       return FALSE;
                   },
                   0);
    MSG msg;
    // Looks for WM_QUIT alone: the modal loop ended because of it, but has to put it back for the
    // loop outside, with its exit code of 6 unchanged.
    ASSERT_TRUE(PeekMessage(&msg, 0, WM_QUIT, WM_QUIT, PM_REMOVE));
    EXPECT_EQ(msg.wParam, 6u);
    EXPECT_TRUE(IsWindowEnabled(owner));
    // A dialog that cannot be made answers -1. The procedure named here reads g_run, which this
    // test does not set, so the failure has to come before any message is delivered.
    EXPECT_EQ(DialogBoxParam(nullptr, "NoSuchDialog", owner, modal_proc, 0), -1);
}

// ---------------------------------------------------------------- property sheets

struct SheetLog {
    // Holds the initialisation and the notifications of all pages in one list, so the order
    // between pages can be compared as well.
    std::vector<std::pair<int, UINT>> notes;  // (page, code)
    // Read when the notification comes, so a test can change the two flags between clicks on the
    // same sheet.
    bool refuse_leaving_first = false;
    bool refuse_second = false;
};
SheetLog* g_sheet = nullptr;

// The page number is a template argument, so each page has a procedure of its own and the notes
// can tell the pages apart without looking anything up by window.
template <int Page> BOOL page_proc(HWND page, UINT message, WPARAM, LPARAM lparam) {
    if (message == WM_INITDIALOG) {
        // A page's WM_INITDIALOG carries its PROPSHEETPAGE, and lParam in it is the index that
        // page() stored.
        const auto* psp = qvr::user::param_pointer<const PROPSHEETPAGE>(lparam);
        EXPECT_TRUE(psp && psp->lParam == Page);
        g_sheet->notes.push_back({Page, WM_INITDIALOG});
        return TRUE;
    }
    if (message != WM_NOTIFY)
        return FALSE;
    const auto* h = qvr::user::param_pointer<const NMHDR>(lparam);
    g_sheet->notes.push_back({Page, h->code});
    // Zero agrees to whatever is asked. TRUE to PSN_KILLACTIVE keeps the sheet on the page, and -1
    // to PSN_SETACTIVE keeps the page from being shown.
    LONG answer = 0;
    if (h->code == PSN_KILLACTIVE && Page == 0 && g_sheet->refuse_leaving_first)
        answer = TRUE;
    if (h->code == PSN_SETACTIVE && Page == 1 && g_sheet->refuse_second)
        answer = -1;
    // The sheet reads the answer from here; the TRUE returned below only says that the
    // notification was handled.
    SetWindowLong(page, DWL_MSGRESULT, answer);
    return TRUE;
}

// The page procedures reach the log through g_sheet, so a sheet may only live between SetUp and
// TearDown. The log is a member and starts empty for each test.
class PropertySheetTest : public qvr::user::testing::UserTest {
protected:
    void SetUp() override { g_sheet = &log; }
    void TearDown() override { g_sheet = nullptr; }

    PROPSHEETPAGE page(int template_id, DLGPROC proc, int index) {
        PROPSHEETPAGE p{};
        p.dwSize = sizeof p;
        p.pszTemplate = MAKEINTRESOURCE(template_id);
        p.pfnDlgProc = proc;
        p.lParam = index;
        return p;
    }
    // Passes the sheet to IsDialogMessage, so that keys are handled for the sheet as for a dialog;
    // what it does not take is dispatched as usual.
    static void pump(HWND sheet) {
        MSG msg;
        while (PeekMessage(&msg, 0, 0, 0, PM_REMOVE))
            if (!IsDialogMessage(sheet, &msg)) {
                TranslateMessage(&msg);
                DispatchMessage(&msg);
            }
    }
    // Gives 0 for a page that has not been made yet, which the tests use to see when pages come
    // into being.
    static HWND page_hwnd(HWND sheet, int i) { return static_cast<HWND>(SendMessage(sheet, PSM_INDEXTOHWND, i, 0)); }
    // Clicks the middle of the tab and serves the input, so the change of page is done on return.
    // A failed assertion in here leaves this helper but not the test that called it.
    static void click_tab(HWND sheet, int i) {
        const HWND tab = static_cast<HWND>(SendMessage(sheet, PSM_GETTABCONTROL, 0, 0));
        const RECT r = qvr::controls::tab_rect(tab, i);
        ASSERT_TRUE(input::click_at(tab, POINT{(r.left + r.right) / 2, (r.top + r.bottom) / 2}));
        pump(sheet);
    }

    SheetLog log;
};

TEST_F(PropertySheetTest, PagesAreMadeWhenFirstShownKeptAndMayRefuse) {
    const PROPSHEETPAGE pages[] = {page(IDD_PAGE_A, page_proc<0>, 0), page(IDD_PAGE_B, page_proc<1>, 1),
                                   page(IDD_PAGE_C, page_proc<2>, 2)};
    PROPSHEETHEADER h{};
    h.dwSize = sizeof h;
    // Modeless, so PropertySheet returns the sheet's window at once and the test serves the
    // messages itself.
    h.dwFlags = PSH_MODELESS;
    h.pszCaption = "Sheet";
    h.nPages = 3;
    h.ppsp = pages;
    const HWND sheet = static_cast<HWND>(PropertySheet(&h));
    ASSERT_TRUE(IsWindow(sheet));
    EXPECT_TRUE(IsWindowVisible(sheet));
    const HWND tab = static_cast<HWND>(SendMessage(sheet, PSM_GETTABCONTROL, 0, 0));
    EXPECT_EQ(qvr::controls::tab_items(tab).texts, (std::vector<std::string>{"First", "Second", "Third"}));
    // Only the first page exists yet.
    const HWND first = page_hwnd(sheet, 0);
    EXPECT_TRUE(first);
    EXPECT_FALSE(page_hwnd(sheet, 1));
    EXPECT_FALSE(page_hwnd(sheet, 2));
    // Making the sheet initialises the first page and then activates it; the other pages get
    // nothing yet.
    EXPECT_EQ(log.notes, (std::vector<std::pair<int, UINT>>{{0, WM_INITDIALOG}, {0, PSN_SETACTIVE}}));

    // Each step starts on the page the one before left active. The first two both stay on page 0,
    // for different reasons, and the third makes the same click with nobody refusing.
    struct Step {
        bool refuse_leaving_first;
        bool refuse_second;
        int clicked;
        int active_after;
    } steps[] = {
        {true, false, 1, 0},   // the first page will not be left
        {false, true, 1, 0},   // the second will not be shown (made all the same)
        {false, false, 1, 1},
        {false, false, 0, 0},
        {false, false, 2, 2},
    };
    for (const Step& s : steps) {
        log.refuse_leaving_first = s.refuse_leaving_first;
        log.refuse_second = s.refuse_second;
        click_tab(sheet, s.clicked);
        EXPECT_EQ(qvr::controls::tab_items(tab).selected, s.active_after) << s.clicked;
        EXPECT_TRUE(IsWindowEnabled(page_hwnd(sheet, s.active_after))) << s.clicked;
        const HWND active = static_cast<HWND>(SendMessage(sheet, PSM_GETCURRENTPAGEHWND, 0, 0));
        EXPECT_EQ(active, page_hwnd(sheet, s.active_after));
        // Pages not made yet are passed over; of those that exist, only the active one may be
        // visible, so the others are hidden and not destroyed.
        for (int i = 0; i < 3; ++i)
            if (HWND p = page_hwnd(sheet, i)) {
                EXPECT_EQ(IsWindowVisible(p) != 0, i == s.active_after) << "page " << i;
            }
    }
    EXPECT_EQ(page_hwnd(sheet, 0), first);  // kept, not made again
    int inits = 0;
    for (auto [p, code] : log.notes)
        inits += code == WM_INITDIALOG;
    // One for each page: the first with the sheet, the second at the click it refused, the third
    // at the last click. Going back to a page does not initialise it again.
    EXPECT_EQ(inits, 3);

    // The buttons: OK, Cancel, Apply (enabled by PSM_CHANGED); no Help
    // without PSH_HASHELP.
    EXPECT_TRUE(GetDlgItem(sheet, IDOK));
    EXPECT_TRUE(GetDlgItem(sheet, IDCANCEL));
    EXPECT_FALSE(GetDlgItem(sheet, IDHELP));
    const HWND apply = GetDlgItem(sheet, ID_APPLY_NOW);
    ASSERT_TRUE(apply);
    EXPECT_FALSE(IsWindowEnabled(apply));
    // The page reports a change of its own, and that is what makes Apply available.
    SendMessage(sheet, PSM_CHANGED, static_cast<WPARAM>(first), 0);
    EXPECT_TRUE(IsWindowEnabled(apply));

    log.notes.clear();
    ASSERT_TRUE(input::click(GetDlgItem(sheet, IDOK)));
    pump(sheet);
    // The active page, 2, is first asked whether it may be left; then the three pages get
    // PSN_APPLY in page order, not in the order in which they were shown.
    EXPECT_EQ(log.notes, (std::vector<std::pair<int, UINT>>{{2, PSN_KILLACTIVE}, {0, PSN_APPLY}, {1, PSN_APPLY},
                                                            {2, PSN_APPLY}}));
    // After OK a modeless sheet still exists but has no current page any more. That is the sign
    // for its owner to destroy it, which the next line does; the pages go with it.
    EXPECT_FALSE(SendMessage(sheet, PSM_GETCURRENTPAGEHWND, 0, 0));
    EXPECT_TRUE(DestroyWindow(sheet));
    EXPECT_FALSE(IsWindow(first));
}

TEST_F(PropertySheetTest, ModalSheetDisablesItsOwnerAndAnswersOk) {
    const HWND owner = make_owner();
    const PROPSHEETPAGE pages[] = {page(IDD_PAGE_A,
                                        [](HWND page, UINT m, WPARAM, LPARAM) -> BOOL {
                                            if (m == WM_INITDIALOG) {
                                                // The page's parent is the sheet and the sheet's
                                                // owner is the test's window, which must already be
                                                // disabled when the first page is initialised.
                                                EXPECT_FALSE(IsWindowEnabled(GetWindow(GetParent(page), GW_OWNER)));
                                                // Posted and not sent, so that the button is pressed
                                                // by the modal run and not in the middle of making
                                                // the page.
                                                PostMessage(GetParent(page), PSM_PRESSBUTTON, PSBTN_OK, 0);
                                            }
                                            return FALSE;
                                        },
                                        0)};
    PROPSHEETHEADER h{};
    h.dwSize = sizeof h;
    h.dwFlags = PSH_HASHELP;
    h.hwndParent = owner;
    h.nPages = 1;
    h.ppsp = pages;
    // Without PSH_MODELESS the call returns when the sheet has ended, with 1 for OK.
    EXPECT_EQ(PropertySheet(&h), 1);
    EXPECT_TRUE(IsWindowEnabled(owner));
}

TEST_F(PropertySheetTest, TheCallbackComesOnceTheFirstPageIsUpBeforeTheModalRun) {
    const PROPSHEETPAGE pages[] = {page(IDD_PAGE_A, page_proc<0>, 0), page(IDD_PAGE_B, page_proc<1>, 1)};
    // Static because the callback is a plain function pointer: its lambda can capture nothing.
    // They keep their values between runs of the test, so they are reset below.
    static std::vector<UINT> calls;
    static HWND page_then;
    calls.clear();
    page_then = 0;
    PROPSHEETHEADER h{};
    h.dwSize = sizeof h;
    h.dwFlags = PSH_USECALLBACK;
    h.nPages = 2;
    // Starts on the second page, so the callback can tell the page that is really up from a
    // default of 0.
    h.nStartPage = 1;
    h.ppsp = pages;
    h.pfnCallback = [](HWND sheet, UINT message, LPARAM lParam) -> int {
        calls.push_back(message);
        if (message == PSCB_PRECREATE) {
            // Before the window: its template's styles.
            EXPECT_EQ(sheet, 0u);
            // At this stage the parameter is the dialog template, so the styles can be read before
            // any window is made from it.
            const auto* look = qvr::user::param_pointer<DLGTEMPLATE>(lParam);
            EXPECT_TRUE(look && (look->style & WS_CAPTION));
            return 0;
        }
        EXPECT_EQ(lParam, 0);
        // The start page must already be made and current when PSCB_INITIALIZED comes.
        page_then = static_cast<HWND>(SendMessage(sheet, PSM_GETCURRENTPAGEHWND, 0, 0));
        EXPECT_EQ(page_then, static_cast<HWND>(SendMessage(sheet, PSM_INDEXTOHWND, 1, 0)));
        // The posted press waits in the queue until the modal run begins and then ends it, which
        // makes PropertySheet answer 0 for Cancel.
        PostMessage(sheet, PSM_PRESSBUTTON, PSBTN_CANCEL, 0);
        return 0;
    };
    EXPECT_EQ(PropertySheet(&h), 0);
    EXPECT_EQ(calls, (std::vector<UINT>{PSCB_PRECREATE, PSCB_INITIALIZED}));
    EXPECT_NE(page_then, 0u);
    // Without the flag the callback is not called.
    h.dwFlags = PSH_MODELESS;
    // The callback is still set in the header, but its flag was replaced, so the number of calls
    // must stay at the two from the first sheet.
    const HWND sheet = static_cast<HWND>(PropertySheet(&h));
    ASSERT_TRUE(IsWindow(sheet));
    EXPECT_EQ(calls.size(), 2u);
    EXPECT_TRUE(DestroyWindow(sheet));
}

} // namespace
