// Dialog templates: the resource script's DIALOG statements as the
// compiler reads them, and dialogs made from them in dialog units.

#include "platform/controls/Controls.h"
#include "platform/modules/rc/DialogScript.h"
#include "platform/modules/rc/ResourceScript.h"
#include "platform/user/Window.h"
#include "platform/user/tests/Watchdog.h"

#include <gtest/gtest.h>

namespace {

using qvr::modules::rc::parse_script;

constexpr DWORD kChild = WS_CHILD | WS_VISIBLE;

// Each line is wrapped in a minimal dialog and must yield exactly one item. The cases cover styles
// a keyword brings along, styles a line adds, and those it takes away with NOT.
TEST(DialogScriptTest, KeywordsBecomeClassesAndStyles) {
    struct Case {
        const char* line;
        const char* class_name;
        int id;
        const char* text;
        DWORD style;
        int x, y, cx, cy;
    } cases[] = {
        {"PUSHBUTTON \"Go\", 5, 1, 2, 3, 4", "Button", 5, "Go", kChild | BS_PUSHBUTTON | WS_TABSTOP, 1, 2, 3, 4},
        {"DEFPUSHBUTTON \"OK\", IDOK, 1, 2, 3, 4", "Button", 1, "OK", kChild | BS_DEFPUSHBUTTON | WS_TABSTOP, 1, 2, 3, 4},
        {"AUTOCHECKBOX \"a, b\", 7, 1, 2, 3, 4, WS_DISABLED", "Button", 7, "a, b",
         kChild | BS_AUTOCHECKBOX | WS_TABSTOP | WS_DISABLED, 1, 2, 3, 4},
        {"AUTORADIOBUTTON \"r\", 8, 1, 2, 3, 4, WS_GROUP", "Button", 8, "r", kChild | BS_AUTORADIOBUTTON | WS_GROUP,
         1, 2, 3, 4},
        {"GROUPBOX \"g\", IDC_STATIC, 1, 2, 3, 4", "Button", -1, "g", kChild | BS_GROUPBOX, 1, 2, 3, 4},
        {"LTEXT \"t\", -1, 1, 2, 3, 4", "Static", -1, "t", kChild | SS_LEFT | WS_GROUP, 1, 2, 3, 4},
        {"CTEXT \"t\", 9, 1, 2, 3, 4, SS_SUNKEN", "Static", 9, "t", kChild | SS_CENTER | WS_GROUP | SS_SUNKEN, 1, 2, 3, 4},
        {"EDITTEXT 10, 1, 2, 3, 4, ES_NUMBER | NOT WS_BORDER", "Edit", 10, "", kChild | WS_TABSTOP | ES_NUMBER, 1, 2, 3, 4},
        {"COMBOBOX 11, 1, 2, 3, 40, CBS_DROPDOWNLIST", "ComboBox", 11, "", kChild | WS_TABSTOP | CBS_DROPDOWNLIST,
         1, 2, 3, 40},
        {"ICON 128, 12, 1, 2", "Static", 12, "#128", kChild | SS_ICON, 1, 2, 0, 0},
        {"CONTROL \"\", 13, \"msctls_trackbar32\", TBS_AUTOTICKS | WS_TABSTOP, 1, 2, 3, 4", "msctls_trackbar32", 13, "",
         kChild | TBS_AUTOTICKS | WS_TABSTOP, 1, 2, 3, 4},
        {"CONTROL \"x\", 14, Button, BS_AUTOCHECKBOX | NOT WS_VISIBLE, 1, 2, 3, 4", "Button", 14, "x",
         WS_CHILD | BS_AUTOCHECKBOX, 1, 2, 3, 4},
    };
    for (const Case& c : cases) {
        const std::string script = std::string("5 DIALOG 0, 0, 10, 10\nBEGIN\n") + c.line + "\nEND\n";
        auto r = parse_script(script);
        ASSERT_TRUE(r) << c.line << ": " << r.error().what;
        ASSERT_EQ(r->dialogs.size(), 1u);
        ASSERT_EQ(r->dialogs[0].items.size(), 1u);
        const auto& item = r->dialogs[0].items[0];
        EXPECT_EQ(item.class_name, c.class_name) << c.line;
        EXPECT_EQ(item.id, c.id) << c.line;
        EXPECT_EQ(item.text, c.text) << c.line;
        // Compared as a whole, so a surplus style fails as well as a lacking one. EDITTEXT, for
        // example, has WS_BORDER by default, and NOT WS_BORDER must leave it out of the result.
        EXPECT_EQ(item.style, c.style) << c.line;
        EXPECT_EQ((std::array{item.x, item.y, item.cx, item.cy}), (std::array{c.x, c.y, c.cx, c.cy})) << c.line;
    }
}

// Reads a script, writes its first dialog out as canonical text and reads that again. The second
// reading must agree with the first, and needs no #define lines.
TEST(DialogScriptTest, DefinesNameDialogsAndIdsAndCanonicalTextReadsBack) {
    auto r = parse_script("#define IDD_ABOUT 108\n#define IDC_X 0x3E9\n"
                          "IDD_ABOUT DIALOGEX 3, 4, 186, 95\nSTYLE DS_MODALFRAME | WS_POPUP | WS_CAPTION\n"
                          "CAPTION \"About %s\"\nFONT 8, \"MS Sans Serif\"\nBEGIN\n"
                          "  LTEXT \"Hi \\\"you\\\"\", IDC_X, 7, 7, 50, 8\nEND\n"
                          "Named DIALOG 0, 0, 5, 5\nBEGIN\nEND\n");
    ASSERT_TRUE(r) << r.error().what;
    ASSERT_EQ(r->dialogs.size(), 2u);
    const auto& d = r->dialogs[0];
    // A defined name is replaced by its number, kept as text, while a name without a #define stays
    // as it is written.
    EXPECT_EQ(d.name, "108");
    EXPECT_EQ(r->dialogs[1].name, "Named");
    EXPECT_EQ(d.caption, "About %s");
    EXPECT_EQ(d.font_name, "MS Sans Serif");
    EXPECT_EQ(d.font_size, 8);
    EXPECT_EQ(d.style, DS_MODALFRAME | WS_POPUP | WS_CAPTION);
    // Hexadecimal defines are understood: 0x3E9 is 3 * 256 + 14 * 16 + 9 = 1001.
    EXPECT_EQ(d.items.at(0).id, 1001);
    auto back = qvr::modules::rc::parse_dialog(qvr::modules::rc::canonical_text(d));
    ASSERT_TRUE(back) << back.error().what;
    EXPECT_EQ(back->caption, d.caption);
    EXPECT_EQ(back->style, d.style);
    ASSERT_EQ(back->items.size(), 1u);
    // The backslashes belong to the script's notation and not to the text. The quotes have to be
    // escaped again on writing, or the second reading would end the text too early.
    EXPECT_EQ(back->items[0].text, "Hi \"you\"");
    EXPECT_EQ(back->items[0].style, d.items[0].style);
    EXPECT_EQ(back->items[0].class_name, "Static");
}

TEST(DialogScriptTest, RefusesMalformedDialogs) {
    struct Case {
        const char* script;
        const char* error;
    } cases[] = {
        {"1 DIALOG 0, 0, 10\nBEGIN\nEND\n", "line 1: a dialog takes x, y, cx, cy"},
        {"1 DIALOG 0, 0, 10, 10\nBEGIN\n", "DIALOG without END"},
        {"1 DIALOG 0, 0, 10, 10\nBEGIN\nPUSHBUTTON \"a\", NOPE, 1, 2, 3, 4\nEND\n", "line 3: unknown name NOPE"},
        {"1 DIALOG 0, 0, 10, 10\nBEGIN\nSLIDER 1, 2, 3, 4\nEND\n", "line 3: unknown control SLIDER"},
        {"1 DIALOG 0, 0, 10, 10\nBEGIN\nPUSHBUTTON \"a\", 1, 2, 3\nEND\n", "line 3: PUSHBUTTON needs more fields"},
        {"1 DIALOG 0, 0, 10, 10\nBEGIN\nLTEXT \"open, 1, 2, 3, 4, 5\nEND\n", "line 3: a text without its closing quote"},
        {"1 DIALOG 0, 0, 10, 10\nCAPTION nope\nBEGIN\nEND\n", "line 2: CAPTION takes one quoted text"},
        {"1 DIALOG 0, 0, 10, 10\nBEGIN\nEND\n1 DIALOG 0, 0, 5, 5\nBEGIN\nEND\n", "line 4: DIALOG 1 twice"},
    };
    for (const Case& c : cases) {
        auto r = parse_script(c.script);
        ASSERT_FALSE(r) << c.script;
        // Looks for the expected words anywhere in the message, so text around them does not
        // matter.
        EXPECT_NE(r.error().what.find(c.error), std::string::npos) << r.error().what;
    }
}

// These tests make real windows and so need the user fixture, unlike the parsing tests above.
class DialogUnitsTest : public qvr::user::testing::UserTest {};

BOOL quiet_proc(HWND, UINT message, WPARAM, LPARAM) { return message == WM_INITDIALOG; }

TEST_F(DialogUnitsTest, ControlsSitWhereTheTemplatePutsThemInPixels) {
    // Base units 6 x 13: x and width by 6/4, y and height by 13/8.
    const HWND dlg = qvr::controls::create_dialog_from_text(
        "1 DIALOG 0, 0, 56, 56\nSTYLE WS_POPUP | WS_CAPTION\nBEGIN\n"
        "  LTEXT \"a\", 5, 0, 0, 56, 56\n  PUSHBUTTON \"b\", 6, 7, 9, 50, 14\nEND\n",
        0, quiet_proc, 0, nullptr);
    ASSERT_TRUE(dlg);
    RECT client;
    ASSERT_TRUE(GetClientRect(dlg, &client));
    // The template's size is that of the client area, without the caption: 56 * 6 / 4 = 84 wide
    // and 56 * 13 / 8 = 91 high.
    EXPECT_EQ(client.right, 84);
    EXPECT_EQ(client.bottom, 91);
    struct Case {
        int id;
        RECT expected;  // in the dialog's client area
    } cases[] = {{5, {0, 0, 84, 91}}, {6, {11, 15, 86, 37}}};
    // Edges are converted and rounded, not sizes. For control 6 the left is 7 * 6 / 4 = 10.5, so
    // 11, and the top 9 * 13 / 8 = 14.625, so 15. The bottom is (9 + 14) * 13 / 8 = 37.375, so 37;
    // a height rounded by itself, 22.75 to 23, would end at 38.
    for (const Case& c : cases) {
        RECT r;
        // GetWindowRect answers in screen coordinates, so both corners are brought into the client
        // area before comparing.
        ASSERT_TRUE(GetWindowRect(GetDlgItem(dlg, c.id), &r));
        POINT tl{r.left, r.top}, br{r.right, r.bottom};
        ScreenToClient(dlg, &tl);
        ScreenToClient(dlg, &br);
        EXPECT_EQ((std::array{tl.x, tl.y, br.x, br.y}),
                  (std::array{c.expected.left, c.expected.top, c.expected.right, c.expected.bottom}))
            << c.id;
    }
    // The same rectangle as control 6, given by its edges: 7 + 50 = 57 and 9 + 14 = 23.
    // MapDialogRect must round just as the creation of the controls does.
    RECT mapped{7, 9, 57, 23};
    ASSERT_TRUE(MapDialogRect(dlg, &mapped));
    EXPECT_EQ((std::array{mapped.left, mapped.top, mapped.right, mapped.bottom}), (std::array{11, 15, 86, 37}));
    EXPECT_TRUE(DestroyWindow(dlg));
}

} // namespace
