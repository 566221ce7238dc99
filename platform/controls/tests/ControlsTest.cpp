// The standard controls' messages and states, addressed as (dialog, id)
// and driven by the person's input.

#include "DialogFixture.h"

#include "platform/gdi/Surface.h"

#include <string>

namespace {

using namespace qvr::controls::testing;
namespace input = qvr::controls::input;
using qvr::user::PointerParam;

// Builds the string from the count GetWindowText returns, so an empty text gives an empty string.
// A text of more than 255 characters comes back cut to the buffer.
std::string text_of(HWND h) {
    char b[256];
    return std::string(b, GetWindowText(h, b, sizeof b));
}

using ButtonTest = DialogTest;

// The steps run on one dialog and build on each other: the check box set by the first step must
// still read 1 after the two radio clicks, until the fourth step clears it.
TEST_F(ButtonTest, ClicksCheckAndNotifyByKind) {
    struct Step {
        int clicked;
        // In the order IDC_CHECK, IDC_RADIO1, IDC_RADIO2, IDC_RADIO3, the same order in which the
        // loop reads the buttons back.
        std::vector<int> checked;  // check box and radio buttons after the click
        bool notified;
    } steps[] = {
        {IDC_CHECK, {1, 0, 0, 0}, true},
        {IDC_RADIO2, {1, 0, 1, 0}, true},
        {IDC_RADIO3, {1, 0, 0, 1}, true},
        {IDC_CHECK, {0, 0, 0, 1}, true},
        {IDC_RADIO3, {0, 0, 0, 1}, true},  // a checked radio button stays checked
    };
    for (const Step& s : steps) {
        // Cleared for each step, so that clicks() below holds this step's notifications and
        // nothing from the steps before or from showing the dialog.
        seen().clear();
        ASSERT_TRUE(input::click(item(s.clicked)));
        // The click is only queued input until the pump serves it; reading the check states before
        // this would show the step before.
        pump();
        const std::vector<int> checked = {
            static_cast<int>(IsDlgButtonChecked(dlg, IDC_CHECK)), static_cast<int>(IsDlgButtonChecked(dlg, IDC_RADIO1)),
            static_cast<int>(IsDlgButtonChecked(dlg, IDC_RADIO2)), static_cast<int>(IsDlgButtonChecked(dlg, IDC_RADIO3))};
        EXPECT_EQ(checked, s.checked) << s.clicked;
        // Exactly one notification is expected, also for the last step, where the radio button was
        // already checked and no state changes.
        EXPECT_EQ(clicks(), (std::vector<int>{s.clicked})) << s.clicked;
        EXPECT_EQ(GetFocus(), item(s.clicked));
    }
}

// The record is cleared once at the start and never again, so each later look at clicks() also
// covers everything done before it.
TEST_F(ButtonTest, SetCheckNotifiesNothingAndDisabledOrHiddenButtonsTakeNoInput) {
    seen().clear();
    EXPECT_TRUE(CheckRadioButton(dlg, IDC_RADIO1, IDC_RADIO3, IDC_RADIO1));
    EXPECT_EQ(SendDlgItemMessage(dlg, IDC_RADIO1, BM_GETCHECK, 0, 0), BST_CHECKED);
    SendDlgItemMessage(dlg, IDC_CHECK, BM_SETCHECK, BST_CHECKED, 0);
    EXPECT_EQ(IsDlgButtonChecked(dlg, IDC_CHECK), BST_CHECKED);
    // Serves the queue first, so that a notification that was posted rather than sent would be
    // noticed too.
    pump();
    EXPECT_TRUE(clicks().empty());

    EnableWindow(item(IDC_CHECK), FALSE);
    // The input helper itself answers false here: a disabled or hidden window is no target for a
    // click.
    EXPECT_FALSE(input::click(item(IDC_CHECK)));
    EXPECT_FALSE(input::click(item(IDC_HIDDEN_DEFAULT)));
    // Input posted before the button was disabled is not taken either.
    EnableWindow(item(IDC_LATER), TRUE);
    // The click is accepted because the button is still enabled; it is disabled before the pump
    // runs, so the queued input meets a disabled button.
    ASSERT_TRUE(input::click(item(IDC_LATER)));
    EnableWindow(item(IDC_LATER), FALSE);
    pump();
    EXPECT_TRUE(clicks().empty());
    // BM_CLICK is sent, not queued, so its effect is there on return and no pump is needed.
    // Disabled, the button ignores it; enabled again, the same message notifies.
    SendDlgItemMessage(dlg, IDC_LATER, BM_CLICK, 0, 0);
    EXPECT_TRUE(clicks().empty());
    EnableWindow(item(IDC_LATER), TRUE);
    SendDlgItemMessage(dlg, IDC_LATER, BM_CLICK, 0, 0);
    EXPECT_EQ(clicks(), (std::vector<int>{IDC_LATER}));
}

using EditTest = DialogTest;

// The cases share the dialog, so the second one starts from the first one's text: "Ab c" plus x is
// "Ab cx", two backspaces leave "Ab ", and y makes "Ab y".
TEST_F(EditTest, TypedTextAndItsNotifications) {
    struct Case {
        int id;
        const char* typed;
        const char* text;
    } cases[] = {
        {IDC_NAME, "Ab c", "Ab c"},
        {IDC_NAME, "x\b\by", "Ab y"},
        {IDC_COUNT, "4a2", "42"},  // ES_NUMBER takes digits only
    };
    for (const Case& c : cases) {
        seen().clear();
        ASSERT_TRUE(input::click(item(c.id)));
        pump();
        // A start of -1 drops any selection, so that the first typed character is inserted instead
        // of replacing what an earlier case left in the control.
        SendMessage(item(c.id), EM_SETSEL, static_cast<WPARAM>(-1), 0);
        ASSERT_TRUE(input::type_text(c.typed));
        pump();
        EXPECT_EQ(text_of(item(c.id)), c.text) << c.typed;
        // Checked to be more than zero and not for an exact number, as the test does not settle
        // how many EN_CHANGE a typed string gives.
        int changes = 0;
        for (auto [id, code] : commands())
            changes += id == c.id && code == EN_CHANGE;
        EXPECT_GT(changes, 0) << c.typed;
    }
    BOOL ok = FALSE;
    // Relies on the last case above having left "42" in the control. IDC_NAME holds "Ab y", which
    // is no number, so there the flag must turn false.
    EXPECT_EQ(GetDlgItemInt(dlg, IDC_COUNT, &ok, FALSE), 42u);
    EXPECT_TRUE(ok);
    GetDlgItemInt(dlg, IDC_NAME, &ok, FALSE);
    EXPECT_FALSE(ok);
    // ES_NUMBER restrains typing, not the program: the signed form writes "-5" into the same
    // control, and reading it back as signed gives -5.
    EXPECT_TRUE(SetDlgItemInt(dlg, IDC_COUNT, static_cast<UINT>(-5), TRUE));
    EXPECT_EQ(static_cast<int>(GetDlgItemInt(dlg, IDC_COUNT, &ok, TRUE)), -5);
    // Room for three characters and the terminator, so "Ab y" comes back as "Ab " with a count of
    // 3.
    char buffer[4];
    EXPECT_EQ(GetDlgItemText(dlg, IDC_NAME, buffer, sizeof buffer), 3u);  // cut to the buffer
    EXPECT_STREQ(buffer, "Ab ");
}

using ComboTest = DialogTest;

// First the selection is set by messages, which must stay silent, then by mouse and key, which
// must notify. The final comparison covers the whole sequence, so the order of the input steps
// matters.
TEST_F(ComboTest, ListSelectionByProgramAndByPerson) {
    const HWND combo = item(IDC_KIND);
    for (const char* t : {"Plain", "Photo", "Glossy"})
        SendMessage(combo, CB_ADDSTRING, 0, PointerParam(t));
    EXPECT_EQ(SendMessage(combo, CB_GETCOUNT, 0, 0), 3);
    EXPECT_EQ(SendMessage(combo, CB_GETCURSEL, 0, 0), CB_ERR);
    // An index past the end, such as 5 among three items, answers CB_ERR and also clears the
    // selection. An index of -1 clears it on purpose but gives the same answer. The last case
    // leaves item 2 selected, so that choosing item 0 later is a real change.
    struct Case {
        WPARAM index;
        LRESULT answer;
        LRESULT selected;
        const char* text;
    } cases[] = {{1, 1, 1, "Photo"}, {5, CB_ERR, CB_ERR, ""}, {static_cast<WPARAM>(-1), CB_ERR, CB_ERR, ""}, {2, 2, 2, "Glossy"}};
    for (const Case& c : cases) {
        EXPECT_EQ(SendMessage(combo, CB_SETCURSEL, c.index, 0), c.answer);
        EXPECT_EQ(SendMessage(combo, CB_GETCURSEL, 0, 0), c.selected);
        EXPECT_EQ(text_of(combo), c.text);
    }
    pump();
    EXPECT_TRUE(commands_of(IDC_KIND).empty());  // the program's selection is not announced

    ASSERT_TRUE(input::click(combo));
    pump();
    EXPECT_TRUE(qvr::controls::combo_items(combo).dropped);
    ASSERT_TRUE(input::choose_item(combo, 0));
    pump();
    EXPECT_EQ(SendMessage(combo, CB_GETCURSEL, 0, 0), 0);
    EXPECT_FALSE(qvr::controls::combo_items(combo).dropped);
    // With the list closed, the arrow key moves the selection from 0 to 1 directly, which adds a
    // lone CBN_SELCHANGE to the end of the record.
    ASSERT_TRUE(input::press_key(VK_DOWN));
    pump();
    EXPECT_EQ(SendMessage(combo, CB_GETCURSEL, 0, 0), 1);
    char text[32];
    // The answer is the length without the terminator: 5 for "Photo".
    EXPECT_EQ(SendMessage(combo, CB_GETLBTEXT, 1, PointerParam(text)), 5);
    EXPECT_STREQ(text, "Photo");
    // The click gives CBN_DROPDOWN, the choice gives the next three codes in this order, and the
    // arrow key gives the last one.
    EXPECT_EQ(commands_of(IDC_KIND), (std::vector<std::pair<int, int>>{{IDC_KIND, CBN_DROPDOWN},
                                                            {IDC_KIND, CBN_SELCHANGE},
                                                            {IDC_KIND, CBN_CLOSEUP},
                                                            {IDC_KIND, CBN_SELENDOK},
                                                            {IDC_KIND, CBN_SELCHANGE}}));
}

using UpDownTest = DialogTest;

TEST_F(UpDownTest, BuddyIntegerRangePositionAndWrap) {
    const HWND spin = item(IDC_SPIN);
    const HWND count = item(IDC_COUNT);
    EXPECT_EQ(qvr::controls::updown_buddy(spin), count);  // UDS_AUTOBUDDY: the control before it
    // UDS_ALIGNRIGHT: the buddy gives up the up-down's width, less the border
    // they share; the up-down takes its height.
    RECT b, u;
    GetWindowRect(count, &b);
    GetWindowRect(spin, &u);
    // The buddy was 60 wide and keeps 47. The up-down starts at 45 from the buddy's left edge, so
    // the two overlap by the 2 pixels of border.
    EXPECT_EQ(b.right - b.left, 60 - 15 + 2);
    EXPECT_EQ(u.left, b.left + 60 - 15);
    EXPECT_EQ(u.bottom - u.top, b.bottom - b.top);

    // The upper end goes in the low word and the lower end in the high word, the reverse of the
    // trackbar and progress bar ranges.
    SendMessage(spin, UDM_SETRANGE, 0, MAKELPARAM(10, 1));  // upper 10, lower 1
    EXPECT_EQ(SendMessage(spin, UDM_GETRANGE, 0, 0), static_cast<LRESULT>(MAKELONG(10, 1)));
    // The steps are one run, each starting from the position the last one left. Set sends
    // UDM_SETPOS, Up and Down click the arrows, and Type writes the buddy's text behind the
    // up-down's back. From 10 Up wraps to 1, and from 1 Down wraps to 10, while setting 50 is
    // clamped to 10.
    struct Step {
        enum { Set, Up, Down, Type } what;
        int value;
        int pos;
        const char* text;
        bool error;
    } steps[] = {
        {Step::Set, 9, 9, "9", false},  {Step::Up, 0, 10, "10", false},  {Step::Up, 0, 1, "1", false},  // wraps
        {Step::Down, 0, 10, "10", false}, {Step::Set, 50, 10, "10", false},                              // clamped
        {Step::Type, 4, 4, "4", false},   {Step::Up, 0, 5, "5", false},
    };
    for (const Step& s : steps) {
        switch (s.what) {
        case Step::Set: SendMessage(spin, UDM_SETPOS, 0, MAKELPARAM(static_cast<WORD>(s.value), 0)); break;
        case Step::Up:
        case Step::Down: {
            RECT r;
            GetClientRect(spin, &r);
            // One pixel inside the top edge hits the up arrow, one pixel inside the bottom edge
            // the down arrow.
            ASSERT_TRUE(input::click_at(spin, POINT{r.right / 2, s.what == Step::Up ? 1 : r.bottom - 1}));
            pump();
            break;
        }
        case Step::Type: SetWindowText(count, std::to_string(s.value).c_str()); break;
        }
        // The position is in the low word as a signed 16-bit number, and a nonzero high word
        // reports an error. After a Type step the answer has to come from the buddy's text, since
        // nothing else told the up-down of the new value.
        const LRESULT got = SendMessage(spin, UDM_GETPOS, 0, 0);
        EXPECT_EQ(static_cast<int16_t>(LOWORD(got)), s.pos) << s.value;
        EXPECT_EQ(HIWORD(got) != 0, s.error);
        EXPECT_EQ(text_of(count), s.text);
    }
    SetWindowText(count, "abc");
    // A buddy text that is no number is reported as an error in the high word.
    EXPECT_NE(HIWORD(SendMessage(spin, UDM_GETPOS, 0, 0)), 0);
    // The arrow keys in the buddy step the up-down.
    SetWindowText(count, "3");
    // The key goes to the window with the focus, so the buddy and not the up-down must have it.
    SetFocus(count);
    ASSERT_TRUE(input::press_key(VK_UP));
    pump();
    EXPECT_EQ(text_of(count), "4");
}

using TrackbarTest = DialogTest;

TEST_F(TrackbarTest, RangeWithAndWithoutRedrawPositionTicksAndKeys) {
    const HWND level = item(IDC_LEVEL);
    // Lets the first painting finish, so that it does not count as an update caused by the cases
    // below.
    pump();
    ValidateRect(level, nullptr);
    RECT update;
    // Each case goes on from the one before: 7 is pulled down to 5 by the range 0 to 5, -3 is
    // clamped to 0, and raising the maximum to 20 leaves the position alone. The redraw flag alone
    // decides whether the window is invalidated.
    struct Case {
        UINT message;
        WPARAM redraw;
        LPARAM value;
        int min, max, pos;
        bool invalidated;
    } cases[] = {
        {TBM_SETRANGE, FALSE, MAKELPARAM(0, 10), 0, 10, 0, false},
        {TBM_SETPOS, TRUE, 7, 0, 10, 7, true},
        {TBM_SETRANGE, TRUE, MAKELPARAM(0, 5), 0, 5, 5, true},  // the position follows into the range
        {TBM_SETPOS, FALSE, -3, 0, 5, 0, false},
        {TBM_SETRANGEMAX, FALSE, 20, 0, 20, 0, false},
    };
    for (const Case& c : cases) {
        // The update area stays until it is painted or validated; without this, a case without
        // redraw would see the area left by the case before it.
        ValidateRect(level, nullptr);
        SendMessage(level, c.message, c.redraw, c.value);
        EXPECT_EQ(SendMessage(level, TBM_GETRANGEMIN, 0, 0), c.min);
        EXPECT_EQ(SendMessage(level, TBM_GETRANGEMAX, 0, 0), c.max);
        EXPECT_EQ(SendMessage(level, TBM_GETPOS, 0, 0), c.pos);
        EXPECT_EQ(GetUpdateRect(level, &update, FALSE) != 0, c.invalidated) << c.message;
    }
    EXPECT_EQ(SendMessage(level, TBM_GETNUMTICS, 0, 0), 21);  // TBS_AUTOTICKS: every step and both ends
    // Every fifth step of 0 to 20 leaves ticks at 0, 5, 10, 15 and 20.
    SendMessage(level, TBM_SETTICFREQ, 5, 0);
    EXPECT_EQ(qvr::controls::trackbar_tick_count(level), 5);

    seen().clear();
    SetFocus(level);
    // The keys are queued together and served by one pump. End comes last, so the final position
    // is the maximum, 20.
    for (WPARAM key : {VK_RIGHT, VK_RIGHT, VK_NEXT, VK_HOME, VK_END})
        ASSERT_TRUE(input::press_key(key));
    pump();
    EXPECT_EQ(SendMessage(level, TBM_GETPOS, 0, 0), 20);
    std::vector<WPARAM> codes;
    // The record may hold scroll messages of other controls; the window in lparam picks out the
    // trackbar's. Each of the five keys must give its own code followed by TB_ENDTRACK.
    for (const Seen& s : seen())
        if (s.message == WM_HSCROLL && static_cast<HWND>(s.lparam) == level)
            codes.push_back(s.wparam);
    EXPECT_EQ(codes, (std::vector<WPARAM>{TB_LINEDOWN, TB_ENDTRACK, TB_LINEDOWN, TB_ENDTRACK, TB_PAGEDOWN, TB_ENDTRACK,
                                          TB_TOP, TB_ENDTRACK, TB_BOTTOM, TB_ENDTRACK}));
}

using ProgressTest = DialogTest;

TEST_F(ProgressTest, RangePositionAndSteps) {
    const HWND bar = item(IDC_PROGRESS);
    // The answer is the range before the call, here the default of 0 to 100, with the minimum in
    // the low word.
    EXPECT_EQ(SendMessage(bar, PBM_SETRANGE, 0, MAKELPARAM(0, 50)), static_cast<LRESULT>(MAKELONG(0, 100)));
    // PBM_SETPOS, PBM_DELTAPOS and PBM_STEPIT answer with the position before the change,
    // PBM_SETSTEP with the former step, 10. In the last case 35 plus 30 is 65, which is 15 past
    // the end of 50, so the bar stands at 15.
    struct Case {
        UINT message;
        WPARAM wparam;
        LRESULT answer;
        int pos;
    } cases[] = {
        {PBM_SETPOS, 20, 0, 20}, {PBM_SETPOS, 80, 20, 50}, {PBM_DELTAPOS, static_cast<WPARAM>(-45), 50, 5},
        {PBM_SETSTEP, 30, 10, 5}, {PBM_STEPIT, 0, 5, 35},   {PBM_STEPIT, 0, 35, 15},  // past the end: from the start
    };
    for (const Case& c : cases) {
        EXPECT_EQ(SendMessage(bar, c.message, c.wparam, 0), c.answer) << c.message;
        EXPECT_EQ(SendMessage(bar, PBM_GETPOS, 0, 0), c.pos) << c.message;
    }
    // TRUE asks for the lower end of the range, FALSE for the upper.
    EXPECT_EQ(SendMessage(bar, PBM_GETRANGE, TRUE, 0), 0);
    EXPECT_EQ(SendMessage(bar, PBM_GETRANGE, FALSE, 0), 50);
}

using StaticTest = DialogTest;

TEST_F(StaticTest, ImagesFromTemplateAndSetImageHandsBackTheOld) {
    const HWND picture = item(IDC_PICTURE);
    HGDIOBJ from_template = qvr::controls::static_image(picture);
    ASSERT_TRUE(from_template);
    BITMAP bm{};
    // GetObject answers with the number of bytes it filled in, so the full size shows that the
    // handle is a live bitmap.
    ASSERT_EQ(GetObject(from_template, sizeof bm, &bm), static_cast<int>(sizeof bm));
    EXPECT_EQ(bm.bmWidth, 100);
    EXPECT_EQ(bm.bmBitsPixel, 8);
    // A bitmap static takes its bitmap's size (and a frame's), unless it
    // centres the image.
    RECT r;
    GetClientRect(picture, &r);
    EXPECT_EQ((std::array{r.right, r.bottom}), (std::array{100, 50}));
    GetClientRect(item(IDC_CENTERED), &r);
    EXPECT_EQ((std::array{r.right, r.bottom}), (std::array{30, 33}));

    HBITMAP other = CreateCompatibleBitmap(nullptr, 4, 4);
    const LRESULT old = SendMessage(picture, STM_SETIMAGE, IMAGE_BITMAP,
                                    static_cast<LPARAM>(reinterpret_cast<uintptr_t>(other)));
    EXPECT_EQ(old, static_cast<LRESULT>(reinterpret_cast<uintptr_t>(from_template)));
    EXPECT_EQ(SendMessage(picture, STM_GETIMAGE, IMAGE_BITMAP, 0), static_cast<LRESULT>(reinterpret_cast<uintptr_t>(other)));
    // The old bitmap is the caller's now and still good.
    EXPECT_EQ(GetObject(from_template, sizeof bm, &bm), static_cast<int>(sizeof bm));
    EXPECT_TRUE(DeleteObject(from_template));
    // An icon goes only into an icon static.
    HICON icon = LoadIcon(nullptr, IDI_EXCLAMATION);
    EXPECT_EQ(SendMessage(picture, STM_SETIMAGE, IMAGE_ICON, static_cast<LPARAM>(reinterpret_cast<uintptr_t>(icon))), 0);
    EXPECT_EQ(SendDlgItemMessage(dlg, IDC_ICON, STM_SETIMAGE, IMAGE_ICON,
                                 static_cast<LPARAM>(reinterpret_cast<uintptr_t>(icon))),
              0);
    // The 0 above means that no image was there before, but a refused icon answers 0 as well; only
    // this look at the control tells the two apart.
    EXPECT_EQ(qvr::controls::static_image(item(IDC_ICON)), icon);
}

// A static frees the image it loaded from its template when it goes; an
// image handed back by STM_SETIMAGE, or set by the program, stays the
// program's.
TEST_F(StaticTest, AStaticFreesWhatItLoadedAndNothingElse) {
    // The fixture's dialog holds images of its own, so it goes before the baseline count is taken.
    DestroyWindow(dlg);
    const size_t before = qvr::gdi::live_object_count();
    // Compared with the same baseline in every round, so that even one object left behind by a
    // round shows at once.
    for (int round = 0; round < 3; ++round) {
        HWND again = CreateDialogParam(nullptr, MAKEINTRESOURCE(IDD_EVERY), 0, recording_proc, 0);
        ASSERT_TRUE(again);
        ASSERT_TRUE(qvr::controls::static_image(GetDlgItem(again, IDC_PICTURE)));
        DestroyWindow(again);
        EXPECT_EQ(qvr::gdi::live_object_count(), before) << "round " << round;
    }

    // Stored in the fixture's member, because item() looks there and TearDown destroys the dialog
    // if an assertion ends the test early.
    dlg = CreateDialogParam(nullptr, MAKEINTRESOURCE(IDD_EVERY), 0, recording_proc, 0);
    HBITMAP mine = CreateCompatibleBitmap(nullptr, 4, 4);
    const LRESULT old = SendMessage(item(IDC_PICTURE), STM_SETIMAGE, IMAGE_BITMAP,
                                    static_cast<LPARAM>(reinterpret_cast<uintptr_t>(mine)));
    const auto handed_back = reinterpret_cast<HGDIOBJ>(static_cast<uintptr_t>(old));
    ASSERT_TRUE(handed_back);
    // Both bitmaps must outlive the control: one was made by the program, the other was loaded by
    // the static but passed to the program by the swap.
    DestroyWindow(dlg);
    BITMAP bm{};
    EXPECT_EQ(GetObject(mine, sizeof bm, &bm), static_cast<int>(sizeof bm));
    EXPECT_EQ(GetObject(handed_back, sizeof bm, &bm), static_cast<int>(sizeof bm));
    EXPECT_TRUE(DeleteObject(mine));
    EXPECT_TRUE(DeleteObject(handed_back));
    // Deleting these two brings the count back to the baseline, so the control neither kept nor
    // freed anything it should not have.
    EXPECT_EQ(qvr::gdi::live_object_count(), before);
}

TEST_F(StaticTest, CentredBitmapIsDrawnInTheMiddleOnItsCornerColour) {
    pump();
    const HWND centred = item(IDC_CENTERED);
    auto surface = qvr::gdi::window_surface(centred);
    ASSERT_TRUE(surface);
    // Loaded a second time as the reference for the pixels; this copy belongs to the test and is
    // deleted at the end.
    HBITMAP small = LoadBitmap(nullptr, "Small");
    auto bitmap = qvr::gdi::bitmap_surface(small);
    ASSERT_TRUE(bitmap);
    // 5 x 3 in 30 x 33: at (12, 15); the rest has the bitmap's top-left colour.
    for (int y = 0; y < surface->height; ++y)
        for (int x = 0; x < surface->width; ++x) {
            // The width leaves 25 spare pixels, halved and rounded down to 12 on the left, with 13
            // on the right. The height leaves 30, so 15 above and 15 below.
            const bool inside = x >= 12 && x < 17 && y >= 15 && y < 18;
            const uint32_t expected = inside ? bitmap->at(x - 12, y - 15) : bitmap->at(0, 0);
            ASSERT_EQ(surface->at(x, y), expected) << x << "," << y;
        }
    DeleteObject(small);
}

// Answers the colour messages with a brush handle in place of the usual TRUE or FALSE. For other
// controls it returns FALSE, which leaves them their usual colours.
BOOL coloring_proc(HWND dlg, UINT message, WPARAM wparam, LPARAM lparam) {
    // Made once and kept, as the control paints with the brush after this procedure has returned.
    static HBRUSH white = CreateSolidBrush(RGB(255, 255, 255));
    const auto hdc = reinterpret_cast<HDC>(static_cast<uintptr_t>(wparam));
    // A check box asks with the message for statics, not with one for buttons; lparam tells which
    // control is asking.
    if (message == WM_CTLCOLORSTATIC && static_cast<HWND>(lparam) == GetDlgItem(dlg, IDC_CHECK)) {
        SetTextColor(hdc, RGB(200, 0, 0));
        return static_cast<BOOL>(reinterpret_cast<uintptr_t>(white));
    }
    if (message == WM_CTLCOLORDLG)
        return static_cast<BOOL>(reinterpret_cast<uintptr_t>(GetStockObject(DKGRAY_BRUSH)));
    return message == WM_INITDIALOG;
}

using ColorTest = qvr::user::testing::UserTest;

TEST_F(ColorTest, ControlsPaintInTheColoursTheirDialogGives) {
    const HWND dlg = CreateDialogParam(nullptr, MAKEINTRESOURCE(IDD_EVERY), 0, coloring_proc, 0);
    ASSERT_TRUE(dlg);
    ShowWindow(dlg, SW_SHOWNORMAL);
    MSG msg;
    // The colours are asked for while painting, so the queue must be served before they can be
    // looked at.
    while (PeekMessage(&msg, 0, 0, 0, PM_REMOVE))
        DispatchMessage(&msg);
    const auto check = qvr::controls::control_colors(GetDlgItem(dlg, IDC_CHECK));
    ASSERT_TRUE(check);
    EXPECT_EQ(check->text, RGB(200, 0, 0));
    EXPECT_EQ(check->background, RGB(255, 255, 255));
    auto surface = qvr::gdi::window_surface(GetDlgItem(dlg, IDC_CHECK));
    ASSERT_TRUE(surface);
    // The brush must have covered the whole surface, with no pixel left in another colour.
    for (uint32_t px : surface->pixels)
        ASSERT_EQ(px, 0xFFFFFFu);
    EXPECT_FALSE(qvr::controls::control_colors(GetDlgItem(dlg, IDC_RADIO1)));  // the usual colours
    auto face = qvr::gdi::window_surface(dlg);
    ASSERT_TRUE(face);
    // The colour of DKGRAY_BRUSH, taken at a corner of the dialog's own surface.
    EXPECT_EQ(face->at(1, 1), 0x404040u);
    DestroyWindow(dlg);
}

} // namespace
