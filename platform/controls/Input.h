#pragma once
// The person's input, as the screen makes it and tests script it: messages
// posted to the window under the pointer or to the one with the focus, which
// the thread's pump (a modal loop's among them) then handles.
//
// Input to a window that is hidden or disabled, or whose top-level window is
// disabled (the owner of a running modal dialog), is dropped: the screen
// never delivers it. Every call returns whether the input was posted.

#include "platform/controls/Controls.h"

#include <string_view>

namespace qvr::controls::input {

// The private message that picks an item of a combo box's open list
// (wParam the index), as a click in the list does.
constexpr UINT kChooseItem = WM_USER + 0x3F00;

bool accepts_input(HWND hwnd);

// A left click at a point of the window's client area (default: its
// centre): button down, button up.
bool click(HWND window);
bool click_at(HWND window, POINT point);
bool right_click(HWND window);

// A key pressed and let go, sent to the focus window (the character of a
// printable key follows by translation). With shift, Shift is held around it.
enum class Shift { Up, Down };
bool press_key(WPARAM key, Shift shift = Shift::Up);

// Characters typed into the focus window.
bool type_text(std::string_view text);

// An item of a combo box's list chosen.
bool choose_item(HWND combo, int index);

// The caption's buttons of a top-level window: close, minimise, restore.
bool close_box(HWND window);
bool minimize_box(HWND window);
bool restore(HWND window);

} // namespace qvr::controls::input
