// The maintenance procedures' dialogs run modal and answered by control id
// from inside their own loops: what each shows, what it stores through its
// pointer and when (headless, so boxes answer from the machine's script),
// and what a person sees of them on the offscreen screen.

#include "toolbox/MaintenanceDialogs.h"
#include "toolbox/ToolboxResource.h"
#include "toolbox/tests/RecordingToolbox.h"

#include "platform/framework/App.h"
#include "platform/framework/tests/DialogFixture.h"
#include "platform/user/MessageBoxScript.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using qvr::user::MessageBoxScript;

// The buffer starts zeroed, so a control whose text is empty reads as "". Text beyond 2047
// characters would be cut.
std::string text_of(HWND dialog, int id) {
    char text[2048] = {};
    ::GetDlgItemText(dialog, id, text, sizeof text);
    return text;
}
std::string title_of(HWND dialog) {
    char text[256] = {};
    ::GetWindowText(dialog, text, sizeof text);
    return text;
}
// IsWindowVisible also looks at the parents, so this is true only while the dialog itself is up.
bool shown(HWND dialog, int id) { return ::IsWindowVisible(::GetDlgItem(dialog, id)) != FALSE; }
// Gives 0 when the control reports no font of its own, which no check for bold (700) can mistake
// for a weight.
LONG weight_of(HWND control) {
    LOGFONT look{};
    const auto font = reinterpret_cast<HFONT>(static_cast<uintptr_t>(::SendMessage(control, WM_GETFONT, 0, 0)));
    return font && GetObject(font, sizeof look, &look) ? look.lfWeight : 0;
}
SIZE client_of(HWND control) {
    RECT r;
    ::GetClientRect(control, &r);
    return SIZE{r.right - r.left, r.bottom - r.top};
}
// Sent, not posted: the button's handler has run by the time this returns, so the next line can
// check its effect.
void click(HWND dialog, int id) { ::SendMessage(::GetDlgItem(dialog, id), BM_CLICK, 0, 0); }

class MaintenanceDialogsTest : public qvr::framework::testing::DialogTest {
protected:
    void SetUp() override {
        DialogTest::SetUp();
        // The script's log outlives a single test, so the test remembers where its own part
        // begins.
        m_boxes_before = MessageBoxScript::log().size();
    }
    // The boxes raised since the test began.
    std::vector<qvr::user::MessageBoxRecord> boxes() const {
        const auto log = MessageBoxScript::log();
        // The min keeps the start inside the log if it has become shorter than it was at SetUp;
        // the result is then empty.
        return {log.begin() + static_cast<long>(std::min(m_boxes_before, log.size())), log.end()};
    }

    CWinApp app{"QVRDESK"};
    RecordingToolbox toolbox;

private:
    size_t m_boxes_before = 0;
};

// Every step runs twice, once for each button, because callers learn the answer only from what
// DoModal returns.
TEST_F(MaintenanceDialogsTest, EachStepShowsItsTitleTextsAndButtons) {
    struct Step {
        int kind;
        UINT title;
        UINT texts[3];  // 0 hidden
        UINT ok, cancel;
    };
    // The numbers are string ids, looked up again with AfxLoadString. In the first row texts 77
    // and 78 must be visible with those strings, while the 0 means that the third control must be
    // hidden and its text is not compared.
    const Step steps[] = {
        {kStepPerformancePage, 79, {77, 78, 0}, 81, 82},  {kStepCleanBefore, 83, {84, 85, 119}, 86, 82},
        {kStepCleanResult, 83, {87, 88, 89}, 90, 91},     {kStepSuperCleanResult, 83, {92, 93, 0}, 95, 91},
        {kStepAlignBefore, 99, {96, 97, 98}, 100, 82},    {kStepAlignResult, 99, {101, 102, 0}, 103, 91},
    };
    const int text_ids[] = {IDC_STEP_TEXT1, IDC_STEP_TEXT2, IDC_STEP_TEXT3};
    for (const Step& step : steps) {
        SCOPED_TRACE(step.kind);
        for (const int answer : {IDOK, IDCANCEL}) {
            CStepDlg dialog(step.kind);
            // Has to be set up before DoModal, which does not return until this function has
            // closed the dialog.
            drive_next_modal([&](HWND d) {
                EXPECT_EQ(title_of(d), AfxLoadString(step.title));
                for (int i = 0; i < 3; ++i) {
                    EXPECT_EQ(shown(d, text_ids[i]), step.texts[i] != 0) << text_ids[i];
                    if (step.texts[i]) {
                        EXPECT_EQ(text_of(d, text_ids[i]), AfxLoadString(step.texts[i]));
                    }
                }
                EXPECT_EQ(text_of(d, IDOK), AfxLoadString(step.ok));
                EXPECT_EQ(text_of(d, IDCANCEL), AfxLoadString(step.cancel));
                // The template's picture is smaller: it grows to 115 x 170.
                const SIZE picture = client_of(::GetDlgItem(d, IDC_STEP_PICTURE));
                EXPECT_EQ(picture.cx, CStepDlg::kPictureWidth);
                EXPECT_EQ(picture.cy, CStepDlg::kPictureHeight);
                press(d, answer);
            });
            EXPECT_EQ(dialog.DoModal(), answer);
        }
    }
}

// An unknown kind is not refused: the dialog still opens, with the template's own title and button
// and an empty first text, and can be cancelled as usual.
TEST_F(MaintenanceDialogsTest, AStepOfAnUnknownKindIsLeftAsItsTemplate) {
    for (const int kind : {0, 7}) {
        SCOPED_TRACE(kind);
        CStepDlg dialog(kind);
        drive_next_modal([&](HWND d) {
            EXPECT_EQ(title_of(d), "Dialog");
            EXPECT_EQ(text_of(d, IDOK), "OK");
            EXPECT_EQ(text_of(d, IDC_STEP_TEXT1), "");
            press(d, IDCANCEL);
        });
        EXPECT_EQ(dialog.DoModal(), IDCANCEL);
    }
}

TEST_F(MaintenanceDialogsTest, TheAlignmentChoiceAsksForALetterUntilOneIsChosen) {
    // A value that stands for no letter, so the check at the end shows that the dialog really
    // wrote its answer.
    int choice = -7;
    CAlignChoiceDlg dialog(&choice);
    // OK with no letter: message 112, then the dialog again with none
    // checked; C and OK.
    drive_next_modal([&](HWND d) {
        EXPECT_EQ(title_of(d), AfxLoadString(IDS_ALIGN_TITLE));
        EXPECT_EQ(text_of(d, IDC_STEP_TEXT1), AfxLoadString(IDS_ALIGN_PRINTING));
        EXPECT_EQ(text_of(d, IDC_ALIGN_GROUP), "Please choose one");
        // These are the letters' labels, controls apart from the radio buttons further down. Their
        // ids do not run on evenly, so each is listed in order: 1102 is at index 2 and must read
        // "C".
        const int letters[] = {1092, 1093, 1102, 1103, 1104, 1105, 1106, 1107, 1108};
        for (int i = 0; i < 9; ++i) {
            EXPECT_EQ(text_of(d, letters[i]), std::string(1, char('A' + i)));
            EXPECT_EQ(weight_of(::GetDlgItem(d, letters[i])), 700) << letters[i];
        }
        EXPECT_NE(weight_of(::GetDlgItem(d, IDC_STEP_TEXT1)), 700);
        // The press is queued before the next dialog's drive.
        press(d, IDOK);
        // Registered from inside the first drive because a single DoModal call covers both
        // showings; the test gets no turn between them.
        drive_next_modal([&](HWND again) {
            for (const int radio : {1085, 1094, 1095, 1096, 1097, 1098, 1099, 1100, 1101})
                EXPECT_EQ(::IsDlgButtonChecked(again, radio), BST_UNCHECKED) << radio;
            // The third radio button in the list above, hence C, which is stored counting from
            // zero as 2.
            click(again, 1095);
            press(again, IDOK);
        });
    });
    EXPECT_EQ(dialog.DoModal(), IDOK);
    EXPECT_EQ(choice, 2);
    const auto raised = boxes();
    ASSERT_EQ(raised.size(), 1u);
    EXPECT_EQ(raised[0].text, AfxLoadString(IDS_ALIGN_CHOOSE_LETTER));
    EXPECT_EQ(raised[0].caption, "VH Lumora Toolbox");
    // Only the modality bits are compared; the box's other style bits are left open.
    EXPECT_EQ(raised[0].type & MB_TASKMODAL, static_cast<uint32_t>(MB_TASKMODAL));
}

TEST_F(MaintenanceDialogsTest, CancellingTheAlignmentChoiceGivesTheMiddleLetter) {
    for (const bool letter_first : {false, true}) {
        SCOPED_TRACE(letter_first);
        int choice = -7;
        CAlignChoiceDlg dialog(&choice);
        drive_next_modal([&](HWND d) {
            if (letter_first)
                click(d, IDC_ALIGN_I);
            press(d, IDCANCEL);
        });
        EXPECT_EQ(dialog.DoModal(), IDCANCEL);
        EXPECT_EQ(choice, CAlignChoiceDlg::kNoChoice);
    }
    // Unlike OK without a letter, Cancel raises no message.
    EXPECT_TRUE(boxes().empty());
}

TEST_F(MaintenanceDialogsTest, TheColorBalanceStartPrintsItsPageUnlessTheWarningIsConfirmed) {
    struct Case {
        const char* what;
        bool uncheck;
        // Has no meaning in a row that does not uncheck the box, since no warning comes up there.
        int warning_answer;
        int result;
        int print;
        size_t warnings;
    };
    // In "unchecked, then kept" the warning is answered with Cancel, which checks the box again,
    // so OK stores 1. In "cancelled" the unchecking is confirmed, but leaving the dialog with
    // Cancel stores nothing and -5 stays.
    const Case cases[] = {
        {"printed", false, 0, IDOK, 1, 0},
        {"unchecked and confirmed", true, IDOK, IDOK, 0, 1},
        {"unchecked, then kept", true, IDCANCEL, IDOK, 1, 1},
        {"cancelled", true, IDOK, IDCANCEL, -5, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Boxes add up over the cases, so each one counts from here: the third case starts at 1
        // and must end at 2.
        const size_t before = boxes().size();
        int print = -5;
        CColorBalanceDlg dialog(&toolbox, &print);
        drive_next_modal([&](HWND d) {
            EXPECT_EQ(title_of(d), "Color Balance");
            EXPECT_EQ(text_of(d, IDC_STEP_TEXT1), AfxLoadString(IDS_BALANCE_ABOUT));
            EXPECT_EQ(text_of(d, IDC_STEP_TEXT2), AfxLoadString(IDS_BALANCE_NOTE));
            EXPECT_EQ(text_of(d, IDC_STEP_TEXT3), AfxLoadString(IDS_BALANCE_PAPER));
            EXPECT_EQ(text_of(d, IDC_BALANCE_START), AfxLoadString(IDS_BALANCE_START));
            EXPECT_EQ(::IsDlgButtonChecked(d, IDC_BALANCE_PRINT), BST_CHECKED);
            if (c.uncheck) {
                // The answer has to be queued first, because the click raises the warning and
                // waits for its answer before it returns.
                MessageBoxScript::queue_answer("*", c.warning_answer);
                click(d, IDC_BALANCE_PRINT);
                EXPECT_EQ(::IsDlgButtonChecked(d, IDC_BALANCE_PRINT),
                          c.warning_answer == IDCANCEL ? BST_CHECKED : BST_UNCHECKED);
            }
            press(d, c.result);
        });
        EXPECT_EQ(dialog.DoModal(), c.result);
        EXPECT_EQ(print, c.print);
        const auto raised = boxes();
        ASSERT_EQ(raised.size(), before + c.warnings);
        if (c.warnings) {
            EXPECT_EQ(raised.back().text, AfxLoadString(IDS_BALANCE_NO_PAGE));
            EXPECT_EQ(raised.back().buttons, "OK|Cancel");
        }
    }
}

TEST_F(MaintenanceDialogsTest, TheColorBalanceHelpAsksTheController) {
    int print = 0;
    CColorBalanceDlg dialog(&toolbox, &print);
    drive_next_modal([&](HWND d) {
        // Help leaves the dialog open, so the same window can still be asked about the palette and
        // then cancelled.
        click(d, IDC_BALANCE_HELP);
        EXPECT_EQ(::SendMessage(d, WM_QUERYNEWPALETTE, 0, 0), TRUE);
        press(d, IDCANCEL);
    });
    EXPECT_EQ(dialog.DoModal(), IDCANCEL);
    // Compares the whole list: one help request and nothing else, so neither the palette message
    // nor Cancel may reach the controller as an action.
    EXPECT_EQ(toolbox.actions(), std::vector<std::string>{"ShowColorBalanceHelp 0"});
}

TEST_F(MaintenanceDialogsTest, ThePictureSelectionStartsAtTheStoredNumberAndTakesOneToThirtySix) {
    struct Case {
        const char* what;
        int number;
        int shown;
        const char* typed;  // null: as shown
        bool use_default;
        int result;
        int stored;
    };
    // A stored number outside 1 to 36 is replaced on show: 40 and 0 both come up as 21. Typing 36
    // proves that the upper limit itself is accepted. In the last row 30 is typed, but Cancel
    // leaves the caller's 12 untouched.
    const Case cases[] = {
        {"kept", 7, 7, nullptr, false, IDOK, 7},
        {"outside the range", 40, 21, nullptr, false, IDOK, 21},
        {"zero", 0, 21, "36", false, IDOK, 36},
        {"the default", 12, 12, nullptr, true, IDOK, 21},
        {"cancelled", 12, 12, "30", false, IDCANCEL, 12},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        int number = c.number;
        CHueSelectDlg dialog(&number);
        drive_next_modal([&](HWND d) {
            EXPECT_EQ(title_of(d), "Color Balance");
            EXPECT_EQ(text_of(d, IDC_STEP_TEXT1), AfxLoadString(IDS_HUE_WAIT));
            EXPECT_EQ(text_of(d, IDC_STEP_TEXT2), AfxLoadString(IDS_HUE_FIND));
            EXPECT_EQ(text_of(d, IDC_HUE_NUMBER), std::to_string(c.shown));
            EXPECT_EQ(::SendMessage(d, WM_QUERYNEWPALETTE, 0, 0), TRUE);
            if (c.typed)
                ::SetDlgItemText(d, IDC_HUE_NUMBER, c.typed);
            // The default button only fills in the field; the caller's 12 becomes 21 when OK
            // stores it.
            if (c.use_default) {
                click(d, IDC_HUE_USE_DEFAULT);
                EXPECT_EQ(text_of(d, IDC_HUE_NUMBER), "21");
            }
            press(d, c.result);
        });
        EXPECT_EQ(dialog.DoModal(), c.result);
        EXPECT_EQ(number, c.stored);
    }
}

// Tries the number just above the range, 37, and then the lowest allowed one, 1. The refused OK
// must neither close the dialog nor end DoModal.
TEST_F(MaintenanceDialogsTest, APictureNumberOutOfRangeKeepsTheSelectionUp) {
    int number = 5;
    CHueSelectDlg dialog(&number);
    drive_next_modal([&](HWND d) {
        ::SetDlgItemText(d, IDC_HUE_NUMBER, "37");
        ::SendMessage(d, WM_COMMAND, IDOK, 0);
        // WM_COMMAND was sent directly, so the range check and its message are over by now and the
        // window's state shows the outcome.
        EXPECT_TRUE(::IsWindow(d)) << "the range message, and the dialog stays";
        ::SetDlgItemText(d, IDC_HUE_NUMBER, "1");
        press(d, IDOK);
    });
    EXPECT_EQ(dialog.DoModal(), IDOK);
    EXPECT_EQ(number, 1);
    // One box in all: the second OK, with a valid number, raises none.
    ASSERT_EQ(boxes().size(), 1u);
}

TEST_F(MaintenanceDialogsTest, TheDryingTimeSliderStartsAtTheSettingAndGivesItsPosition) {
    struct Case {
        int setting;
        int shown;
        int moved_to;  // -1: not moved
        int result;
        int stored;
    };
    // Settings outside 0 to 2 start the slider in the middle: 5 shows 1, and OK stores that 1
    // rather than the 5. The row with -1 also starts at 1 and is then moved to 2. In the cancelled
    // row the slider is moved too, but -9 stays.
    const Case cases[] = {
        {0, 0, -1, IDOK, 0}, {2, 2, 0, IDOK, 0}, {5, 1, -1, IDOK, 1}, {-1, 1, 2, IDOK, 2}, {1, 1, 2, IDCANCEL, -9},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.setting);
        int stored = -9;
        CDryTimeDlg dialog(c.setting, &stored);
        drive_next_modal([&](HWND d) {
            EXPECT_EQ(title_of(d), "Set the Amount of Time to Dry Each Print");
            const HWND slider = ::GetDlgItem(d, IDC_DRY_TIME_SLIDER);
            EXPECT_EQ(::SendMessage(slider, TBM_GETPOS, 0, 0), c.shown);
            EXPECT_EQ(::SendMessage(slider, TBM_GETRANGEMIN, 0, 0), 0);
            EXPECT_EQ(::SendMessage(slider, TBM_GETRANGEMAX, 0, 0), 2);
            // Position 0 is a real move, as in the second row, so "not moved" needs a negative
            // number.
            if (c.moved_to >= 0)
                ::SendMessage(slider, TBM_SETPOS, TRUE, c.moved_to);
            press(d, c.result);
        });
        EXPECT_EQ(dialog.DoModal(), c.result);
        EXPECT_EQ(stored, c.stored);
    }
}

// While a maintenance page is prepared the wait box is up and the cursor
// waits; both go afterwards.
TEST_F(MaintenanceDialogsTest, AMaintenancePageShowsTheWaitBoxAndCursorWhileItIsPrepared) {
    CPreparingPageSite site(2);
    EXPECT_EQ(site.GetConnectedPort(), 2);
    // The system's wait cursor is shared, so loading it here gives a handle that can be compared
    // with the one in use.
    const HCURSOR wait = LoadCursor(nullptr, IDC_WAIT);
    site.ShowPreparing();
    ASSERT_TRUE(site.box());
    EXPECT_TRUE(::IsWindowVisible(site.box()));
    EXPECT_EQ(title_of(site.box()), "VH Lumora Toolbox");
    EXPECT_EQ(GetCursor(), wait);
    // Kept because the site forgets its box on hiding; only the old handle can show that the
    // window was really destroyed.
    const HWND box = site.box();
    site.HidePreparing();
    EXPECT_FALSE(site.box());
    EXPECT_FALSE(::IsWindow(box));
    EXPECT_NE(GetCursor(), wait);
}

// What a person sees: every dialog drawn on the offscreen screen with its
// pictures, and the wait box.
TEST_F(MaintenanceDialogsTest, TheDialogsOnTheScreen) {
    open_screen();
    int value = 21;
    // The inner function keeps the bare pointer, not a copy of the name, so the string must live
    // until the dialog has closed.
    const auto shoot_and_close = [&](const char* name) {
        return [this, name](HWND d) {
            shoot(d, name);
            press(d, IDCANCEL);
        };
    };
    // Counts through the kinds, which relies on the step constants being consecutive numbers from
    // first to last.
    for (int kind = kStepPerformancePage; kind <= kStepAlignResult; ++kind) {
        CStepDlg step(kind);
        // A named string, not a temporary, because the drive reads it later, inside DoModal.
        const std::string name = "step" + std::to_string(kind) + ".png";
        drive_next_modal(shoot_and_close(name.c_str()));
        EXPECT_EQ(step.DoModal(), IDCANCEL);
    }
    CAlignChoiceDlg choice(&value);
    drive_next_modal(shoot_and_close("align-choice.png"));
    // Cancel writes kNoChoice into `value`, so the dialogs below are handed that and not the 21
    // set at the start.
    EXPECT_EQ(choice.DoModal(), IDCANCEL);
    CColorBalanceDlg balance(&toolbox, &value);
    drive_next_modal(shoot_and_close("color-balance.png"));
    EXPECT_EQ(balance.DoModal(), IDCANCEL);
    CHueSelectDlg hue(&value);
    drive_next_modal(shoot_and_close("hue-select.png"));
    EXPECT_EQ(hue.DoModal(), IDCANCEL);
    CDryTimeDlg dry(1, &value);
    drive_next_modal(shoot_and_close("dry-time.png"));
    EXPECT_EQ(dry.DoModal(), IDCANCEL);

    CPreparingDlg preparing;
    // The wait box is modeless: Create returns at once with the window up, so it is checked and
    // drawn directly, without a drive, and has to be destroyed by hand.
    ASSERT_TRUE(preparing.Create());
    EXPECT_TRUE(preparing.IsWindowVisible());
    EXPECT_EQ(title_of(preparing.m_hWnd), "VH Lumora Toolbox");
    shoot(preparing.m_hWnd, "preparing.png");
    preparing.DestroyWindow();
}

} // namespace
