#include "platform/controls/Input.h"

#include "platform/controls/ControlData.h"
#include "platform/user/Message.h"
#include "platform/user/Window.h"

namespace qvr::controls::input {
namespace {

LPARAM point_param(POINT p) { return MAKELPARAM(static_cast<WORD>(p.x), static_cast<WORD>(p.y)); }

// The final 1 is the repeat count in the key message's lParam.
bool post_key(UINT message, WPARAM key) {
    const HWND focus = GetFocus();
    if (!focus || !accepts_input(focus))
        return false;
    return PostMessage(focus, message, key, 1);
}

} // namespace

bool accepts_input(HWND hwnd) {
    if (!IsWindow(hwnd) || !IsWindowVisible(hwnd) || !IsWindowEnabled(hwnd))
        return false;
    // Climbs from child to parent until it reaches a window without WS_CHILD. The climb must stop
    // there, since GetParent of a popup gives its owner, whose state doesn't decide whether the
    // popup takes input.
    for (HWND h = GetParent(hwnd); h && (user::window_style(hwnd) & WS_CHILD); h = GetParent(h)) {
        if (!IsWindowEnabled(h) || !IsWindowVisible(h))
            return false;
        hwnd = h;
        if (!(user::window_style(h) & WS_CHILD))
            break;
    }
    return true;
}

bool click_at(HWND window, POINT point) {
    if (!accepts_input(window))
        return false;
    return PostMessage(window, WM_LBUTTONDOWN, 1, point_param(point)) &&
           PostMessage(window, WM_LBUTTONUP, 0, point_param(point));
}

bool click(HWND window) {
    RECT r;
    if (!GetClientRect(window, &r))
        return false;
    return click_at(window, POINT{r.right / 2, r.bottom / 2});
}

bool right_click(HWND window) {
    if (!accepts_input(window))
        return false;
    RECT r;
    GetClientRect(window, &r);
    POINT p{r.right / 2, r.bottom / 2};
    // WM_CONTEXTMENU carries screen coordinates, unlike the button messages of click_at.
    ClientToScreen(window, &p);
    return PostMessage(window, WM_RBUTTONUP, 0, 0) &&
           PostMessage(window, WM_CONTEXTMENU, window, point_param(p));
}

bool press_key(WPARAM key, Shift shift) {
    if (shift == Shift::Down && !post_key(WM_KEYDOWN, VK_SHIFT))
        return false;
    const bool ok = post_key(WM_KEYDOWN, key) && post_key(WM_KEYUP, key);
    // Shift is let go even when the key itself could not be posted, so that it doesn't stay down.
    if (shift == Shift::Down)
        post_key(WM_KEYUP, VK_SHIFT);
    return ok;
}

// Stops at the first character that can't be posted; those before it stay in the queue.
bool type_text(std::string_view text) {
    for (char c : text)
        if (!post_key(WM_CHAR, static_cast<unsigned char>(c)))
            return false;
    return true;
}

bool choose_item(HWND combo, int index) {
    return accepts_input(combo) && PostMessage(combo, kChooseItem, static_cast<WPARAM>(index), 0);
}

bool close_box(HWND window) {
    return accepts_input(window) && PostMessage(window, WM_SYSCOMMAND, SC_CLOSE, 0);
}

bool minimize_box(HWND window) {
    return accepts_input(window) && PostMessage(window, WM_SYSCOMMAND, SC_MINIMIZE, 0);
}

bool restore(HWND window) { return IsWindow(window) && PostMessage(window, WM_SYSCOMMAND, SC_RESTORE, 0); }

} // namespace qvr::controls::input
