// Buttons: push buttons, check boxes, radio buttons and group boxes.

#include "platform/controls/ControlData.h"

#include "platform/user/Message.h"
#include "platform/user/Window.h"

namespace qvr::controls {
namespace {

bool is_radio(DWORD kind) { return kind == BS_RADIOBUTTON || kind == BS_AUTORADIOBUTTON; }

// The comparison happens inside the change and the observer is told only after change_data has
// written the record back, so an observer that reads the control sees the new check. Setting the
// same value, or a window with no record, tells nobody.
void set_check(HWND hwnd, int check) {
    bool changed = false;
    change_data(hwnd, [&](ControlData& d) {
        changed = d.check != check;
        d.check = check;
    });
    if (changed)
        if (auto* o = user::window_observer())
            o->window_changed(hwnd);
}

// Shared by mouse release, space release and BM_CLICK. The check is updated before BN_CLICKED goes
// out, so the parent's handler already reads the new state.
void click(HWND hwnd) {
    if (!IsWindowEnabled(hwnd))
        return;
    switch (button_kind(hwnd)) {
    case BS_AUTOCHECKBOX: set_check(hwnd, data_of(hwnd)->check ? 0 : 1); break;
    // Cycles 0, 1, 2 and back: from 2, (2 + 1) % 3 gives 0.
    case BS_AUTO3STATE: set_check(hwnd, (data_of(hwnd)->check + 1) % 3); break;
    case BS_AUTORADIOBUTTON:
        // The group list includes hwnd itself, hence the test. Plain BS_RADIOBUTTON members keep
        // their check.
        for (HWND other : radio_group(hwnd))
            if (other != hwnd && button_kind(other) == BS_AUTORADIOBUTTON)
                set_check(other, 0);
        set_check(hwnd, 1);
        break;
    // Returns instead of breaking, so a group box sends no BN_CLICKED.
    case BS_GROUPBOX: return;
    default: break;
    }
    notify_parent(hwnd, BN_CLICKED);
}

// Unlike set_check, this tells the observer on each call, even when the state stays the same.
void set_pushed(HWND hwnd, bool pushed) {
    change_data(hwnd, [&](ControlData& d) { d.pushed = pushed; });
    if (auto* o = user::window_observer())
        o->window_changed(hwnd);
}

} // namespace

LRESULT button_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    switch (message) {
    case WM_CREATE: put_data(hwnd, ControlData{}); return 0;
    case WM_DESTROY: drop_data(hwnd); return 0;
    case WM_GETDLGCODE: {
        const DWORD kind = button_kind(hwnd);
        if (kind == BS_DEFPUSHBUTTON)
            return DLGC_BUTTON | DLGC_DEFPUSHBUTTON;
        if (kind == BS_PUSHBUTTON)
            return DLGC_BUTTON | DLGC_UNDEFPUSHBUTTON;
        if (is_radio(kind))
            return DLGC_BUTTON | DLGC_RADIOBUTTON;
        if (kind == BS_GROUPBOX)
            return DLGC_STATIC;
        return DLGC_BUTTON;
    }
    case WM_PAINT: {
        const DWORD kind = button_kind(hwnd);
        paint_with_parent_colors(hwnd, kind == BS_PUSHBUTTON || kind == BS_DEFPUSHBUTTON ? WM_CTLCOLORBTN
                                                                                           : WM_CTLCOLORSTATIC);
        return 0;
    }
    case WM_LBUTTONDOWN:
        if (button_kind(hwnd) == BS_GROUPBOX || !IsWindowEnabled(hwnd))
            return 0;
        SetFocus(hwnd);
        set_pushed(hwnd, true);
        return 0;
    case WM_LBUTTONUP: {
        auto d = data_of(hwnd);
        // A release counts only after a press that was recorded here; a press on a group box or
        // disabled button leaves pushed false.
        if (!d || !d->pushed)
            return 0;
        // The button comes up before the click, so BN_CLICKED handlers never see it held by this
        // press.
        set_pushed(hwnd, false);
        click(hwnd);
        return 0;
    }
    case WM_KEYDOWN:
        // Key repeat merely sets pushed again; the click comes once, at WM_KEYUP.
        if (wparam == VK_SPACE && IsWindowEnabled(hwnd))
            set_pushed(hwnd, true);
        return 0;
    case WM_KEYUP:
        if (wparam == VK_SPACE) {
            auto d = data_of(hwnd);
            if (d && d->pushed) {
                set_pushed(hwnd, false);
                click(hwnd);
            }
        }
        return 0;
    case BM_CLICK:
        click(hwnd);
        return 0;
    case BM_GETCHECK: {
        auto d = data_of(hwnd);
        return d ? d->check : 0;
    }
    case BM_SETCHECK: {
        const DWORD kind = button_kind(hwnd);
        if (kind == BS_PUSHBUTTON || kind == BS_DEFPUSHBUTTON || kind == BS_GROUPBOX)
            return 0;
        const bool three = kind == BS_3STATE || kind == BS_AUTO3STATE;
        // BST_INDETERMINATE gives 2 on three-state kinds but 1 on a two-state box, as does any
        // other non-zero value. No BN_CLICKED is sent, and the rest of a radio group is left
        // alone.
        set_check(hwnd, wparam == BST_INDETERMINATE && three ? 2 : (wparam ? 1 : 0));
        // A checked radio button is where Tab lands in its group.
        if (is_radio(kind)) {
            const DWORD style = user::window_style(hwnd);
            SetWindowLong(hwnd, GWL_STYLE, static_cast<LONG>(wparam ? style | WS_TABSTOP : style & ~WS_TABSTOP));
        }
        return 0;
    }
    case BM_GETSTATE: {
        auto d = data_of(hwnd);
        if (!d)
            return 0;
        // The check fills the low two bits, below the flags: checked (1) and pushed (4) answer 5.
        return d->check | (d->pushed ? BST_PUSHED : 0) | (GetFocus() == hwnd ? BST_FOCUS : 0);
    }
    case BM_SETSTATE:
        set_pushed(hwnd, wparam != 0);
        return 0;
    case BM_SETSTYLE: {
        const DWORD style = user::window_style(hwnd);
        // Only the low word, which holds the button's own styles, is replaced: 0x50010000 with
        // wparam 1 becomes 0x50010001, keeping WS_TABSTOP and the other window styles.
        SetWindowLong(hwnd, GWL_STYLE, static_cast<LONG>((style & ~0xFFFFu) | (wparam & 0xFFFF)));
        if (lparam)
            InvalidateRect(hwnd, nullptr, TRUE);
        return 0;
    }
    default: return DefWindowProc(hwnd, message, wparam, lparam);
    }
}

} // namespace qvr::controls

namespace qvr::controls {

bool button_pushed(HWND button) {
    auto d = data_of(button);
    return d && d->pushed;
}

} // namespace qvr::controls
