#pragma once
// The standard controls and the dialog manager, with the platform's names.
//
// Controls: "Button" (push buttons, check boxes, radio buttons, group
// boxes), "Static" (text, frames, bitmaps and icons), "Edit" (single line;
// ES_NUMBER takes digits only), "ComboBox" (drop-down lists), and the common
// controls "msctls_updown32", "msctls_trackbar32", "msctls_progress32" and
// "SysTabControl32". Their classes are registered in every process that
// loads this library. Their behaviour is this layer's: a screen shows them
// and feeds them the person's input as the messages below.
//
// Dialogs come from DIALOG resources (rc/DialogScript.h): sizes in dialog
// units of "MS Sans Serif" 8, whose base units are 6 × 13 pixels, so x and
// width scale by 6/4 and y and height by 13/8 (56 × 56 units are 84 × 91
// pixels). A modal dialog (DialogBoxParam) disables its owner and runs a
// loop of its own on the calling thread until EndDialog; the loop handles
// timers, messages sent from other threads and processes, thread messages
// and the thread's modal message filter (set_modal_message_filter), then the
// dialog manager's keys (IsDialogMessage).
//
// Pointers in message parameters are PointerParam tokens (PointerParam.h).

#include "platform/gdi/Gdi.h"
#include "platform/kernel/Process.h"
#include "platform/user/MessageNumbers.h"
#include "platform/user/PointerParam.h"
#include "platform/user/Styles.h"
#include "platform/user/Types.h"
#include "platform/user/WindowState.h"

#include <functional>
#include <optional>
#include <span>

#include <string>
#include <vector>

typedef int16_t SHORT;
typedef BOOL (*DLGPROC)(HWND, UINT, WPARAM, LPARAM);

constexpr WORD LOWORD(DWORD v) { return static_cast<WORD>(v & 0xFFFF); }
constexpr WORD HIWORD(DWORD v) { return static_cast<WORD>(v >> 16); }
constexpr DWORD MAKELONG(WORD lo, WORD hi) { return lo | (static_cast<DWORD>(hi) << 16); }
constexpr WPARAM MAKEWPARAM(WORD lo, WORD hi) { return MAKELONG(lo, hi); }
constexpr LPARAM MAKELPARAM(WORD lo, WORD hi) { return static_cast<LPARAM>(MAKELONG(lo, hi)); }

// Dialog window words.
constexpr int DWL_MSGRESULT = 0;
constexpr int DWL_DLGPROC = 4;
constexpr int DWL_USER = 8;
constexpr int DLGWINDOWEXTRA = 12;

// WM_NOTIFY's header; lParam is a PointerParam to it.
struct NMHDR {
    HWND hwndFrom;
    UINT idFrom;
    UINT code;
};

// Up-down notification (UDN_DELTAPOS): a non-zero answer refuses the step.
struct NMUPDOWN {
    NMHDR hdr;
    int iPos;
    int iDelta;
};
constexpr UINT UDN_DELTAPOS = static_cast<UINT>(-722);

// Trackbar scroll codes (WM_HSCROLL / WM_VSCROLL, lParam the trackbar).
constexpr WPARAM TB_LINEUP = 0;
constexpr WPARAM TB_LINEDOWN = 1;
constexpr WPARAM TB_PAGEUP = 2;
constexpr WPARAM TB_PAGEDOWN = 3;
constexpr WPARAM TB_TOP = 6;
constexpr WPARAM TB_BOTTOM = 7;
constexpr WPARAM SB_THUMBPOSITION = 4;
constexpr WPARAM SB_ENDSCROLL = 8;

// Tab control.
constexpr UINT TCM_GETCURSEL = 0x130B;
constexpr UINT TCM_SETCURSEL = 0x130C;
constexpr UINT TCM_GETITEMCOUNT = 0x1304;
constexpr UINT TCN_SELCHANGE = static_cast<UINT>(-551);
constexpr UINT TCN_SELCHANGING = static_cast<UINT>(-552);

// Property sheets.
struct PROPSHEETPAGE {
    DWORD dwSize;
    DWORD dwFlags;
    HINSTANCE hInstance;
    const char* pszTemplate;  // a name or MAKEINTRESOURCE(id)
    const char* pszTitle;     // with PSP_USETITLE; else the template's caption
    DLGPROC pfnDlgProc;
    LPARAM lParam;
};
// With PSH_USECALLBACK: called with PSCB_PRECREATE (sheet 0, lParam a
// pointer parameter to the sheet's DLGTEMPLATE) before the sheet's window is
// made, and with PSCB_INITIALIZED (lParam 0) once the sheet's window and its
// first page are up, before a modeless sheet is shown or a modal one runs;
// the answer is not looked at.
using PFNPROPSHEETCALLBACK = int (*)(HWND sheet, UINT message, LPARAM lParam);
// The part of the sheet's template that PSCB_PRECREATE may change: a
// modeless sheet without WS_VISIBLE is made hidden (shown later by its
// owner); WS_MINIMIZEBOX and extended styles are the window's.
struct DLGTEMPLATE {
    DWORD style;
    DWORD dwExtendedStyle;
};
constexpr UINT PSCB_PRECREATE = 2;
struct PROPSHEETHEADER {
    DWORD dwSize;
    DWORD dwFlags;
    HWND hwndParent;
    HINSTANCE hInstance;
    const char* pszCaption;
    UINT nPages;
    UINT nStartPage;
    const PROPSHEETPAGE* ppsp;
    PFNPROPSHEETCALLBACK pfnCallback;
};
constexpr UINT PSCB_INITIALIZED = 1;
constexpr DWORD PSP_USETITLE = 0x0008;
constexpr DWORD PSP_HASHELP = 0x0020;
constexpr DWORD PSH_PROPTITLE = 0x0001;
constexpr DWORD PSH_NOAPPLYNOW = 0x0080;
constexpr DWORD PSH_USECALLBACK = 0x0100;
constexpr DWORD PSH_HASHELP = 0x0200;
constexpr DWORD PSH_MODELESS = 0x0400;
constexpr int ID_APPLY_NOW = 12321;
constexpr UINT PSN_SETACTIVE = static_cast<UINT>(-200);
constexpr UINT PSN_KILLACTIVE = static_cast<UINT>(-201);
constexpr UINT PSN_APPLY = static_cast<UINT>(-202);
constexpr UINT PSN_RESET = static_cast<UINT>(-203);
constexpr UINT PSN_HELP = static_cast<UINT>(-205);
constexpr UINT PSM_SETCURSEL = WM_USER + 101;
constexpr UINT PSM_CHANGED = WM_USER + 104;
constexpr UINT PSM_UNCHANGED = WM_USER + 109;
constexpr UINT PSM_PRESSBUTTON = WM_USER + 113;
constexpr UINT PSM_SETTITLE = WM_USER + 111;
constexpr UINT PSM_GETCURRENTPAGEHWND = WM_USER + 118;
constexpr UINT PSM_GETTABCONTROL = WM_USER + 116;
constexpr UINT PSM_INDEXTOHWND = WM_USER + 130;
constexpr WPARAM PSBTN_OK = 1;
constexpr WPARAM PSBTN_APPLYNOW = 4;
constexpr WPARAM PSBTN_CANCEL = 5;
constexpr WPARAM PSBTN_HELP = 6;
constexpr LRESULT PSNRET_NOERROR = 0;
constexpr LRESULT PSNRET_INVALID = 1;

extern "C" {

void InitCommonControls();

// Dialogs. The template is the module's DIALOG resource of that name or
// integer id. CreateDialogParam makes a modeless dialog (shown when its
// template has WS_VISIBLE); DialogBoxParam runs a modal one and returns
// EndDialog's result, or -1 when the dialog could not be made. A dialog
// procedure returns TRUE for a message it handled (its answer, where one is
// asked, in DWL_MSGRESULT), FALSE for the default handling.
HWND CreateDialogParam(HINSTANCE instance, const char* name, HWND owner, DLGPROC proc, LPARAM param);
int DialogBoxParam(HINSTANCE instance, const char* name, HWND owner, DLGPROC proc, LPARAM param);
// Ends a modal dialog when its loop next looks (the dialog is hidden at
// once); FALSE for a window that is not a dialog.
BOOL EndDialog(HWND dialog, int result);
LRESULT DefDlgProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);

// The dialog manager: Tab and Shift+Tab move between WS_TABSTOP controls,
// the arrow keys within a WS_GROUP group, Enter presses the default button
// (DM_GETDEFID, else IDOK; also a hidden one; not a disabled one), Escape
// presses IDCANCEL. TRUE when the message was for the dialog (and is
// handled); FALSE for messages of other windows.
BOOL IsDialogMessage(HWND dialog, MSG* msg);
HWND GetNextDlgTabItem(HWND dialog, HWND control, BOOL previous);
HWND GetNextDlgGroupItem(HWND dialog, HWND control, BOOL previous);
// Dialog units to pixels, with the dialog's base units.
BOOL MapDialogRect(HWND dialog, RECT* rect);
// Makes the WM_CHAR of a WM_KEYDOWN (letters by the Shift state, digits,
// space, Enter, Escape, Tab, Backspace) and posts it to be taken next.
BOOL TranslateMessage(const MSG* msg);
SHORT GetKeyState(int key);

LRESULT SendDlgItemMessage(HWND dialog, int id, UINT message, WPARAM wParam, LPARAM lParam);
BOOL SetDlgItemText(HWND dialog, int id, const char* text);
UINT GetDlgItemText(HWND dialog, int id, char* buffer, int size);
BOOL SetDlgItemInt(HWND dialog, int id, UINT value, BOOL is_signed);
// The control's text as a number; *ok (when given) FALSE when it is none
// or out of range.
UINT GetDlgItemInt(HWND dialog, int id, BOOL* ok, BOOL is_signed);
BOOL CheckDlgButton(HWND dialog, int id, UINT check);
UINT IsDlgButtonChecked(HWND dialog, int id);
BOOL CheckRadioButton(HWND dialog, int first, int last, int check);

// Property sheets: modal (returns 1 after OK, 0 after Cancel, -1 on
// failure) or, with PSH_MODELESS, the sheet's window, which stays until it
// is destroyed (after OK or Cancel, PSM_GETCURRENTPAGEHWND answers 0). Pages
// are made when first shown and kept until the sheet goes; a page's
// WM_INITDIALOG gets a PointerParam to its PROPSHEETPAGE; a page refuses
// activation by answering PSN_SETACTIVE with -1 and refuses to be left by
// answering PSN_KILLACTIVE with TRUE (DWL_MSGRESULT). The buttons are OK,
// Cancel, Apply (ID_APPLY_NOW, enabled by PSM_CHANGED; none with
// PSH_NOAPPLYNOW) and, with PSH_HASHELP, Help (IDHELP); a framework that
// wants no buttons on a modeless sheet hides them.
int PropertySheet(const PROPSHEETHEADER* header);

// Starts a program, searched in the running program's directory, then as
// the kernel's process start searches; a program named by a Windows path
// with a directory ("D:\ENG\AUTORUN.EXE") is that file of the machine. The
// line is split into the program and its arguments at blanks (a part in
// double quotes may hold blanks) and started without a shell; the program
// reads the rest of the line after its name, quotes kept, as its command
// line (platform/kernel/CommandLine.h). Returns a
// number above 31 on success; 2 (file not found) or another number of 31 or
// less on failure.
UINT WinExec(const char* command_line, UINT show);

// Beeps: MB_OK, MB_ICONHAND, MB_ICONEXCLAMATION, MB_ICONASTERISK or
// 0xFFFFFFFF. Recorded (beeps_heard) and handed to the screen.
BOOL MessageBeep(UINT type);

} // extern "C"

namespace qvr::controls {

// The calling thread's filter of modal loops (dialogs, property sheets,
// message boxes on screen): called with every message a modal loop takes,
// before the dialog manager; true means handled, the loop takes the next.
// The framework's pre-translation hangs here. The previous filter comes
// back when the scope ends.
using MessageFilter = std::function<bool(MSG&)>;
class ModalFilterScope {
public:
    explicit ModalFilterScope(MessageFilter filter);
    ~ModalFilterScope();
    ModalFilterScope(const ModalFilterScope&) = delete;
    ModalFilterScope& operator=(const ModalFilterScope&) = delete;

private:
    MessageFilter m_previous;
};
// Runs the filter on a message; false when there is none or it declines.
bool run_modal_filter(MSG& msg);

// A dialog made from a template in memory (the text of a DIALOG statement);
// for tests and for programs that build templates.
HWND create_dialog_from_text(const char* text, HWND owner, DLGPROC proc, LPARAM param, HINSTANCE instance);
int dialog_box_from_text(const char* text, HWND owner, DLGPROC proc, LPARAM param, HINSTANCE instance);

// Messages whose answer is what a dialog procedure returns, not what it
// puts in DWL_MSGRESULT: WM_CTLCOLOR*, WM_INITDIALOG, WM_QUERYDRAGICON.
bool answers_directly(UINT message);

// Starts a program with its arguments as they are, as WinExec does once it
// has split its line: no word of an argument can become another program.
// `command_line`, when given, is the command line the program reads.
Result<kernel::StartedProcess> start_program(std::string_view program, std::span<const std::string> arguments,
                                             const std::string_view* command_line = nullptr);

// Whether a dialog runs modally, and the base units of its font.
bool is_modal_dialog(HWND dialog);
SIZE dialog_base_units(HWND dialog);

// What a control holds, for tests and the screen.
struct ComboItems {
    std::vector<std::string> texts;
    int selected = -1;
    bool dropped = false;
};
ComboItems combo_items(HWND combo);
struct Range {
    int min = 0;
    int max = 0;
    int pos = 0;
};
Range trackbar_state(HWND trackbar);
int trackbar_tick_count(HWND trackbar);
Range progress_state(HWND progress);
Range updown_state(HWND updown);
HWND updown_buddy(HWND updown);
struct TabItems {
    std::vector<std::string> texts;
    int selected = -1;
};
TabItems tab_items(HWND tab);
// The height of a tab control's row of tabs, in pixels (the model's and the
// screen's).
constexpr int kTabRowHeight = 20;
// Where a tab sits in its tab control's client area.
RECT tab_rect(HWND tab, int index);
// Whether a window is a radio button ("Button" in any case, BS_RADIOBUTTON
// or BS_AUTORADIOBUTTON), and the radio buttons of the group that holds
// `member` (from the WS_GROUP control at or before it up to the next), in
// their order.
bool is_radio_button(HWND h);
std::vector<HWND> radio_group(HWND member);
// The image a static shows (SS_BITMAP: a bitmap, SS_ICON: an icon).
HGDIOBJ static_image(HWND control);
// Whether the control's push state is down (a button held).
bool button_pushed(HWND button);
// The caret and selection of an edit.
struct Selection {
    int start = 0;
    int end = 0;
};
Selection edit_selection(HWND edit);

// The text and background colours a control's parent gave it at its last
// paint (WM_CTLCOLOR*), when it gave any but the defaults.
struct ControlColors {
    COLORREF text = 0;
    COLORREF background = 0;
    bool transparent = false;
};
std::optional<ControlColors> control_colors(HWND control);

// The beeps heard in this process, oldest first.
std::vector<UINT> beeps_heard();
// The screen's beep (a screen installs one); null for none.
void set_beep_sink(std::function<void(UINT)> sink);

} // namespace qvr::controls
