// Single-line edits; ES_NUMBER edits take digits only.

#include "platform/controls/ControlData.h"

#include "platform/user/Message.h"
#include "platform/user/Window.h"

#include <algorithm>
#include <cctype>

namespace qvr::controls {
namespace {

std::string text_of(HWND hwnd) { return user::window_text(hwnd); }

// Common end of typing, Backspace and Delete. The caret must be stored after SetWindowText,
// because that call arrives at this control as WM_SETTEXT, whose handler puts the selection back
// to 0.
void changed_by_user(HWND hwnd, const std::string& text, int caret) {
    notify_parent(hwnd, EN_UPDATE);
    SetWindowText(hwnd, text.c_str());
    change_data(hwnd, [&](ControlData& d) { d.sel_start = d.sel_end = caret; });
    notify_parent(hwnd, EN_CHANGE);
}

void type_char(HWND hwnd, char c) {
    const DWORD style = user::window_style(hwnd);
    if (style & ES_READONLY)
        return;
    auto d = data_of(hwnd);
    if (!d)
        return;
    std::string text = text_of(hwnd);
    const int len = static_cast<int>(text.size());
    // The selection may be stored with its start after its end, so both edges are ordered and then
    // clamped to the text: a is the left edge, b the right, and a == b is a bare caret.
    int a = std::clamp(std::min(d->sel_start, d->sel_end), 0, len);
    int b = std::clamp(std::max(d->sel_start, d->sel_end), 0, len);
    // Backspace is itself a control character, so it has to be handled before the test that drops
    // everything below 0x20. With a selection it erases just that; with a bare caret it widens the
    // range by one character to the left.
    if (c == '\b') {
        if (a == b && a > 0)
            --a;
        text.erase(a, b - a);
        changed_by_user(hwnd, text, a);
        return;
    }
    if (static_cast<unsigned char>(c) < 0x20)
        return;
    if ((style & ES_NUMBER) && !std::isdigit(static_cast<unsigned char>(c))) {
        MessageBeep(0);
        return;
    }
    if (style & ES_UPPERCASE)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (style & ES_LOWERCASE)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // The selected characters are about to go, so they don't count. With "abcd" and 1 to 3
    // selected, the new length is 4 - 2 + 1 = 3, and typing X gives "aXd" with the caret at 2.
    if (len - (b - a) + 1 > d->limit) {
        notify_parent(hwnd, EN_MAXTEXT);
        return;
    }
    text.replace(a, b - a, 1, c);
    changed_by_user(hwnd, text, a + 1);
}

void move_caret(HWND hwnd, WPARAM key) {
    const int len = static_cast<int>(text_of(hwnd).size());
    change_data(hwnd, [&](ControlData& d) {
        int caret = d.sel_end;
        switch (key) {
        // The comparison adds one step only when nothing is selected. A selection from 2 to 5
        // collapses to 2 with Left and to 5 with Right, while a bare caret at 3 moves to 2 or 4.
        case VK_LEFT: caret = std::max(0, std::min(d.sel_start, d.sel_end) - (d.sel_start == d.sel_end)); break;
        case VK_RIGHT: caret = std::min(len, std::max(d.sel_start, d.sel_end) + (d.sel_start == d.sel_end)); break;
        case VK_HOME: caret = 0; break;
        case VK_END: caret = len; break;
        default: break;
        }
        d.sel_start = d.sel_end = caret;
    });
}

} // namespace

LRESULT edit_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    switch (message) {
    case WM_CREATE: put_data(hwnd, ControlData{}); return 0;
    case WM_DESTROY: drop_data(hwnd); return 0;
    // Tells the dialog manager to leave characters and arrow keys to the edit, and that the edit
    // understands EM_SETSEL.
    case WM_GETDLGCODE: return DLGC_WANTCHARS | DLGC_HASSETSEL | DLGC_WANTARROWS;
    case WM_LBUTTONDOWN: SetFocus(hwnd); return 0;
    case WM_PAINT:
        // A read-only or disabled edit is coloured as a static.
        paint_with_parent_colors(hwnd, (user::window_style(hwnd) & ES_READONLY) || !IsWindowEnabled(hwnd)
                                           ? WM_CTLCOLORSTATIC
                                           : WM_CTLCOLOREDIT);
        return 0;
    case WM_SETFOCUS: notify_parent(hwnd, EN_SETFOCUS); return 0;
    case WM_KILLFOCUS: notify_parent(hwnd, EN_KILLFOCUS); return 0;
    case WM_CHAR: type_char(hwnd, static_cast<char>(wparam)); return 0;
    case WM_KEYDOWN:
        if (wparam == VK_UP || wparam == VK_DOWN) {
            // Up and Down step the up-down that has this edit as its buddy; without one the keys
            // do nothing.
            if (HWND updown = updown_of_buddy(hwnd))
                step_updown(updown, wparam == VK_UP);
        } else if (wparam == VK_DELETE) {
            auto d = data_of(hwnd);
            std::string text = text_of(hwnd);
            const int len = static_cast<int>(text.size());
            int a = std::clamp(std::min(d->sel_start, d->sel_end), 0, len);
            int b = std::clamp(std::max(d->sel_start, d->sel_end), 0, len);
            // With a bare caret, Delete takes the character to its right: in "abc" with the caret
            // at 1, b becomes 2 and "ac" remains. At the end of the text a still equals b, so
            // nothing is changed or notified.
            if (a == b && b < len)
                ++b;
            if (a != b && !(user::window_style(hwnd) & ES_READONLY)) {
                text.erase(a, b - a);
                changed_by_user(hwnd, text, a);
            }
        } else {
            move_caret(hwnd, wparam);
        }
        return 0;
    case WM_SETTEXT: {
        // The default procedure stores the text first. The old selection offsets mean nothing in
        // the new text, so they go back to 0 before the parent hears of the change.
        const LRESULT r = DefWindowProc(hwnd, message, wparam, lparam);
        change_data(hwnd, [](ControlData& d) { d.sel_start = d.sel_end = 0; });
        notify_parent(hwnd, EN_CHANGE);
        return r;
    }
    case EM_SETSEL: {
        const int len = static_cast<int>(text_of(hwnd).size());
        change_data(hwnd, [&](ControlData& d) {
            const int start = static_cast<int>(wparam);
            const int end = static_cast<int>(lparam);
            // A negative start drops the selection and leaves the caret at its end. A negative end
            // means the end of the text, so 0 and -1 select everything. A start beyond the end is
            // kept in that order, which is why readers take the minimum and maximum.
            if (start < 0) {
                d.sel_start = d.sel_end;
                return;
            }
            d.sel_start = std::min(start, len);
            d.sel_end = end < 0 ? len : std::min(end, len);
        });
        return 0;
    }
    case EM_GETSEL: {
        auto d = data_of(hwnd);
        return d ? MAKELONG(static_cast<WORD>(d->sel_start), static_cast<WORD>(d->sel_end)) : 0;
    }
    case EM_LIMITTEXT:
        // Zero asks for the largest limit, 255, which is also the most that text_of can read back.
        change_data(hwnd, [&](ControlData& d) { d.limit = wparam ? std::min<int>(wparam, 255) : 255; });
        return 0;
    case EM_SETREADONLY: {
        const DWORD style = user::window_style(hwnd);
        // The style bit is the whole read-only state: type_char, Delete and the choice of paint
        // colours look it up each time.
        SetWindowLong(hwnd, GWL_STYLE, static_cast<LONG>(wparam ? style | ES_READONLY : style & ~ES_READONLY));
        return TRUE;
    }
    default: return DefWindowProc(hwnd, message, wparam, lparam);
    }
}

Selection edit_selection(HWND edit) {
    auto d = data_of(edit);
    return d ? Selection{d->sel_start, d->sel_end} : Selection{};
}

} // namespace qvr::controls
