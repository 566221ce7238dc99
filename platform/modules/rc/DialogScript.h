#pragma once
// DIALOG templates of resource scripts, and their text in a module.
//
//     #define IDC_VOLUME 1001
//     108 DIALOG 0, 0, 186, 95
//     STYLE DS_MODALFRAME | WS_POPUP | WS_CAPTION | WS_SYSMENU
//     CAPTION "About %s"
//     FONT 8, "MS Sans Serif"
//     BEGIN
//         DEFPUSHBUTTON "OK", IDOK, 129, 7, 50, 14
//         LTEXT "Volume:", IDC_STATIC, 7, 7, 50, 8
//         EDITTEXT IDC_VOLUME, 7, 20, 40, 12, ES_NUMBER
//         CONTROL "", 1002, "msctls_trackbar32", TBS_AUTOTICKS | WS_TABSTOP, 7, 40, 100, 15
//     END
//
// Statements: DIALOG or DIALOGEX (position and size in dialog units), then
// STYLE, EXSTYLE, CAPTION, FONT in any order, then the controls between
// BEGIN and END, one a line: PUSHBUTTON, DEFPUSHBUTTON, CHECKBOX,
// AUTOCHECKBOX, RADIOBUTTON, AUTORADIOBUTTON, GROUPBOX, LTEXT, CTEXT, RTEXT
// ("text", id, x, y, cx, cy [, style [, exstyle]]); EDITTEXT and COMBOBOX
// (id, x, y, cx, cy [, style [, exstyle]]); ICON (name, id, x, y [, cx, cy
// [, style]]); CONTROL ("text", id, class, style, x, y, cx, cy [, exstyle]).
// Styles are names and numbers joined by '|', "NOT name" taking a default
// away. Ids are numbers, names of the script's #define lines, or the
// standard ones (IDOK, IDCANCEL, IDC_STATIC, IDHELP ...). A dialog's own name
// is a number or a #define (its decimal text), else the name as written.
//
// In the module a dialog is a "DIALOG" resource holding the template as
// canonical script text (every control as CONTROL, numbers resolved), which
// parse_dialog reads back.

#include "platform/base/Result.h"

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace qvr::modules::rc {

struct DialogItem {
    std::string class_name;
    int id = 0;
    std::string text;
    int x = 0, y = 0, cx = 0, cy = 0;
    uint32_t style = 0;
    uint32_t ex_style = 0;
};

struct DialogTemplate {
    std::string name;
    int x = 0, y = 0, cx = 0, cy = 0;
    uint32_t style = 0;
    uint32_t ex_style = 0;
    std::string caption;
    std::string font_name;
    int font_size = 0;
    std::vector<DialogItem> items;
};

using Symbols = std::map<std::string, int64_t>;

// Reads one dialog from lines [first, ...) of a script; `next` is left at
// the line after its END. Errors name the line.
Result<DialogTemplate> parse_dialog_lines(const std::vector<std::string_view>& lines, size_t& next,
                                          const Symbols& symbols);

// Reads a dialog template from its text (as canonical_text writes it, or as
// a script writes it).
Result<DialogTemplate> parse_dialog(std::string_view text);

// The canonical script text of a template.
std::string canonical_text(const DialogTemplate& dialog);

// The value of a style or id expression ("WS_CHILD | 0x10", "NOT WS_BORDER"
// applied to `base`); error for an unknown name.
Result<int64_t> evaluate(std::string_view expression, const Symbols& symbols, int64_t base = 0);

} // namespace qvr::modules::rc
