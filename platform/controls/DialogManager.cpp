// The dialog manager: keyboard navigation, the default button, and the
// calls that address a dialog's controls by id.

#include "platform/controls/DialogRecord.h"

#include "platform/controls/ControlData.h"
#include "platform/user/Message.h"
#include "platform/user/PostFirst.h"
#include "platform/user/Window.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <set>

namespace qvr::controls {
namespace {

// Keys held down in this process, as the key messages that passed tell.
struct KeyState {
    std::mutex lock;
    std::set<int> down;
};

KeyState& key_state() {
    // Never destroyed, so key messages handled late in the process's life still find it.
    static KeyState* const k = new KeyState;
    return *k;
}

// Both IsDialogMessage and TranslateMessage call this for the same message; a set makes the second
// note harmless. The state must be updated before GetKeyState is asked about Shift.
void note_key(const MSG& msg) {
    if (msg.message != WM_KEYDOWN && msg.message != WM_KEYUP && msg.message != WM_SYSKEYDOWN)
        return;
    std::lock_guard guard(key_state().lock);
    if (msg.message == WM_KEYUP)
        key_state().down.erase(static_cast<int>(msg.wParam));
    else
        key_state().down.insert(static_cast<int>(msg.wParam));
}

bool usable(HWND h) { return IsWindowVisible(h) && IsWindowEnabled(h); }

// The dialog's controls in tab order; the controls of a child that is a
// control parent (a property page) take its place.
void collect(HWND parent, std::vector<HWND>& out) {
    for (HWND h : user::children_of(parent)) {
        // The container itself never enters the list. A hidden page is skipped with all its
        // children, so neither Tab nor the arrows can reach them.
        if (user::window_ex_style(h) & WS_EX_CONTROLPARENT) {
            if (IsWindowVisible(h))
                collect(h, out);
        } else {
            out.push_back(h);
        }
    }
}

std::vector<HWND> controls_of(HWND dialog) {
    std::vector<HWND> out;
    collect(dialog, out);
    return out;
}

// Presses a button as the keyboard does: WM_COMMAND to the dialog, for a
// hidden button too, not for a disabled one.
void press(HWND dialog, int id) {
    const HWND button = GetDlgItem(dialog, id);
    // A missing button is not an error: the command still goes out with a null handle, so Escape
    // reaches a dialog that has no Cancel button.
    if (button && !IsWindowEnabled(button)) {
        MessageBeep(0);
        return;
    }
    SendMessage(dialog, WM_COMMAND, MAKEWPARAM(static_cast<WORD>(id), BN_CLICKED), static_cast<LPARAM>(button));
}

void press_default(HWND dialog, HWND focus) {
    // A focused push button takes Enter ahead of the default button.
    if (focus && is_push_button(focus) && IsChild(dialog, focus)) {
        press(dialog, GetDlgCtrlID(focus));
        return;
    }
    const LRESULT def = SendMessage(dialog, DM_GETDEFID, 0, 0);
    // The id is only trusted together with DC_HASDEFID; otherwise IDOK is pressed.
    press(dialog, HIWORD(def) == DC_HASDEFID ? LOWORD(def) : IDOK);
}

} // namespace

} // namespace qvr::controls

using namespace qvr::controls;

extern "C" {

// Walks the visible, enabled tab stops in a ring. A control that is not in the dialog, null
// included, yields the first stop, or the last when going back.
HWND GetNextDlgTabItem(HWND dialog, HWND control, BOOL previous) {
    const auto all = controls_of(dialog);
    std::vector<HWND> stops;
    for (HWND h : all)
        if ((qvr::user::window_style(h) & WS_TABSTOP) && usable(h))
            stops.push_back(h);
    if (stops.empty())
        return 0;
    auto it = std::find(stops.begin(), stops.end(), control);
    if (it == stops.end()) {
        // From a control that is no tab stop: the next one after it in the
        // dialog's order.
        auto at = std::find(all.begin(), all.end(), control);
        if (at == all.end())
            return previous ? stops.back() : stops.front();
        // With stop A, label L and stop B in that order, going on from L gives B and going back
        // gives A, the stop before B. Past the last stop it wraps to the first one.
        for (auto i = at; i != all.end(); ++i)
            if (auto s = std::find(stops.begin(), stops.end(), *i); s != stops.end())
                return previous ? (s == stops.begin() ? stops.back() : *(s - 1)) : *s;
        return previous ? stops.back() : stops.front();
    }
    const size_t i = static_cast<size_t>(it - stops.begin());
    // The size is added before subtracting 1 so the unsigned index cannot go below zero: from 0 of
    // 3, back gives (0 + 3 - 1) % 3 = 2.
    return previous ? stops[(i + stops.size() - 1) % stops.size()] : stops[(i + 1) % stops.size()];
}

HWND GetNextDlgGroupItem(HWND dialog, HWND control, BOOL previous) {
    const auto all = controls_of(dialog);
    auto at = std::find(all.begin(), all.end(), control);
    if (at == all.end())
        return 0;
    // The group: from the last WS_GROUP control at or before `control` to
    // the next WS_GROUP control.
    auto begin = at;
    // If no control at or before this one has WS_GROUP, the group starts at the first control of
    // the dialog.
    while (begin != all.begin() && !(qvr::user::window_style(*begin) & WS_GROUP))
        --begin;
    auto end = at + 1;
    while (end != all.end() && !(qvr::user::window_style(*end) & WS_GROUP))
        ++end;
    std::vector<HWND> group(begin, end);
    const size_t i = static_cast<size_t>(at - begin);
    // Begins one step away and ends on the control itself, at n equal to the group's size. Hidden
    // and disabled members are passed over; if none is usable, the control is returned unchanged.
    // In a group of 3, going back from index 0 tries 2, 1 and then 0.
    for (size_t n = 1; n <= group.size(); ++n) {
        const size_t j = previous ? (i + group.size() - n) % group.size() : (i + n) % group.size();
        if (usable(group[j]))
            return group[j];
    }
    return control;
}

// TRUE means the message has been dealt with, dispatching included, so the caller must not
// dispatch it again. FALSE is for messages to windows outside the dialog.
BOOL IsDialogMessage(HWND dialog, MSG* msg) {
    if (!msg || !dialog || (msg->hwnd != dialog && !IsChild(dialog, msg->hwnd)))
        return FALSE;
    note_key(*msg);
    const HWND focus = GetFocus();
    // A focus outside this dialog is ignored, and the window the message was addressed to is used
    // instead.
    const HWND target = focus && (focus == dialog || IsChild(dialog, focus)) ? focus : msg->hwnd;
    if (msg->message == WM_KEYDOWN || msg->message == WM_CHAR) {
        // The target is asked per key which keys it wants for itself; an edit that asks for all
        // keys, for instance, keeps Enter and Escape.
        const LRESULT code = SendMessage(target, WM_GETDLGCODE, msg->wParam, 0);
        const bool all_keys = code & DLGC_WANTALLKEYS;
        const WPARAM key = msg->wParam;
        // A Tab, Enter or Escape character may still arrive from other code after its key was used
        // for navigation; it is swallowed unless the target asked for it.
        if (msg->message == WM_CHAR) {
            // The characters of the keys handled here go nowhere.
            if ((key == '\t' && !(code & DLGC_WANTTAB)) || ((key == '\r' || key == 27) && !all_keys))
                return TRUE;
        } else {
            switch (key) {
            case VK_TAB:
                if (!(code & DLGC_WANTTAB) && !all_keys) {
                    // GetKeyState is negative while Shift is down, which turns Tab into a step
                    // back.
                    focus_control(dialog, GetNextDlgTabItem(dialog, target, GetKeyState(static_cast<int>(VK_SHIFT)) < 0));
                    return TRUE;
                }
                break;
            case VK_LEFT:
            case VK_UP:
            case VK_RIGHT:
            case VK_DOWN:
                // Left and Up go back within the group, Right and Down go on. The key is used up
                // even when there is nowhere to move.
                if (!(code & DLGC_WANTARROWS) && !all_keys) {
                    const HWND next = GetNextDlgGroupItem(dialog, target, key == VK_LEFT || key == VK_UP);
                    if (next && next != target) {
                        focus_control(dialog, next);
                        // Radio buttons are clicked as well as focused, so the arrows move the
                        // choice along with the focus.
                        if (is_radio_button(next))
                            SendMessage(next, BM_CLICK, 0, 0);
                    }
                    return TRUE;
                }
                break;
            case VK_RETURN:
                if (!all_keys) {
                    press_default(dialog, target);
                    return TRUE;
                }
                break;
            case VK_ESCAPE:
                if (!all_keys) {
                    press(dialog, IDCANCEL);
                    return TRUE;
                }
                break;
            default: break;
            }
        }
        // The target is checked again because answering WM_GETDLGCODE may have destroyed it. The
        // caller's message stays untouched, and translating the copy sends the character to the
        // focus too.
        if (msg->hwnd != target && IsWindow(target)) {
            // Keys go to the focus, wherever the screen delivered them.
            MSG to_focus = *msg;
            to_focus.hwnd = target;
            TranslateMessage(&to_focus);
            DispatchMessage(&to_focus);
            return TRUE;
        }
    }
    TranslateMessage(msg);
    DispatchMessage(msg);
    return TRUE;
}

// Makes a WM_CHAR for letters, digits, Space, Enter, Escape, Tab and Backspace. Other keys return
// FALSE and produce no character.
BOOL TranslateMessage(const MSG* msg) {
    if (!msg || msg->message != WM_KEYDOWN)
        return FALSE;
    note_key(*msg);
    const WPARAM key = msg->wParam;
    char c = 0;
    const bool shift = GetKeyState(static_cast<int>(VK_SHIFT)) < 0;
    // Letter key codes are the capitals, so without Shift 'A' (65) becomes 65 - 65 + 97 = 'a'.
    if (key >= 'A' && key <= 'Z')
        c = static_cast<char>(shift ? key : key - 'A' + 'a');
    else if (key >= '0' && key <= '9')
        c = static_cast<char>(key);
    else if (key == VK_SPACE || key == VK_RETURN || key == VK_ESCAPE || key == VK_TAB || key == VK_BACK)
        c = static_cast<char>(key);
    if (!c)
        return FALSE;
    return qvr::user::post_message_first(msg->hwnd, WM_CHAR, static_cast<unsigned char>(c), msg->lParam);
}

SHORT GetKeyState(int key) {
    std::lock_guard guard(key_state().lock);
    // As a signed SHORT, 0x8000 is negative, which is what the callers test for. The low toggle
    // bit is never set.
    return key_state().down.contains(key) ? static_cast<SHORT>(0x8000) : 0;
}

BOOL MapDialogRect(HWND dialog, RECT* rect) {
    if (!rect || !IsWindow(dialog))
        return FALSE;
    *rect = dialog_units_to_pixels(*rect);
    return TRUE;
}

LRESULT SendDlgItemMessage(HWND dialog, int id, UINT message, WPARAM wParam, LPARAM lParam) {
    const HWND h = GetDlgItem(dialog, id);
    return h ? SendMessage(h, message, wParam, lParam) : 0;
}

BOOL SetDlgItemText(HWND dialog, int id, const char* text) {
    const HWND h = GetDlgItem(dialog, id);
    // Null text is sent as an empty string, which clears the control.
    return h ? static_cast<BOOL>(SendMessage(h, WM_SETTEXT, 0, qvr::user::PointerParam(text ? text : ""))) : FALSE;
}

UINT GetDlgItemText(HWND dialog, int id, char* buffer, int size) {
    const HWND h = GetDlgItem(dialog, id);
    // Whenever there is room for it, the buffer is terminated even if the control is missing, so
    // the caller can read it after a return of 0.
    if (!h || !buffer || size <= 0) {
        if (buffer && size > 0)
            buffer[0] = 0;
        return 0;
    }
    return static_cast<UINT>(SendMessage(h, WM_GETTEXT, static_cast<WPARAM>(size), qvr::user::PointerParam(buffer)));
}

BOOL SetDlgItemInt(HWND dialog, int id, UINT value, BOOL is_signed) {
    // The sign flag only picks how the bits are read: 0xFFFFFFFF is written as "-1" when signed
    // and as "4294967295" otherwise.
    const std::string text = is_signed ? std::to_string(static_cast<int>(value)) : std::to_string(value);
    return SetDlgItemText(dialog, id, text.c_str());
}

// A return of 0 is ambiguous, so callers who care must pass ok; it becomes TRUE only after the
// whole text has been read as a number.
UINT GetDlgItemInt(HWND dialog, int id, BOOL* ok, BOOL is_signed) {
    char text[64];
    const UINT n = GetDlgItemText(dialog, id, text, sizeof text);
    std::string_view s(text, n);
    // from_chars accepts no leading blanks, and trailing ones would fail the full-length test, so
    // spaces are trimmed at both ends.
    while (!s.empty() && s.front() == ' ')
        s.remove_prefix(1);
    while (!s.empty() && s.back() == ' ')
        s.remove_suffix(1);
    if (ok)
        *ok = FALSE;
    if (s.empty())
        return 0;
    if (is_signed) {
        int v = 0;
        auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
        // Text left over, as in "12x", or a value outside the type's range counts as failure, not
        // as a partial number.
        if (ec != std::errc() || p != s.data() + s.size())
            return 0;
        if (ok)
            *ok = TRUE;
        return static_cast<UINT>(v);
    }
    UINT v = 0;
    // Parsing into an unsigned type refuses a minus sign, so "-1" fails here but works in the
    // signed case.
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || p != s.data() + s.size())
        return 0;
    if (ok)
        *ok = TRUE;
    return v;
}

BOOL CheckDlgButton(HWND dialog, int id, UINT check) {
    const HWND h = GetDlgItem(dialog, id);
    if (!h)
        return FALSE;
    SendMessage(h, BM_SETCHECK, check, 0);
    return TRUE;
}

UINT IsDlgButtonChecked(HWND dialog, int id) {
    const HWND h = GetDlgItem(dialog, id);
    // A missing control reads the same as an unchecked one.
    return h ? static_cast<UINT>(SendMessage(h, BM_GETCHECK, 0, 0)) : 0;
}

// Goes over the ids from first to last, both included, and skips gaps. If check is not among the
// controls found, every button in the range ends up unchecked and the result is FALSE.
BOOL CheckRadioButton(HWND dialog, int first, int last, int check) {
    bool found = false;
    for (int id = first; id <= last; ++id)
        if (HWND h = GetDlgItem(dialog, id)) {
            SendMessage(h, BM_SETCHECK, id == check ? BST_CHECKED : BST_UNCHECKED, 0);
            found = found || id == check;
        }
    return found ? TRUE : FALSE;
}

} // extern "C"
