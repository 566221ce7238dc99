#pragma once
// Where a child window stands in its parent, for the dialogs that move
// their controls.

#include "platform/user/Window.h"
#include "platform/user/WindowState.h"

namespace qvr::toolbox {

// The child's rectangle in its parent's client coordinates.
inline RECT ChildRect(HWND child) {
    RECT r;
    GetWindowRect(child, &r);
    POINT corners[2] = {{r.left, r.top}, {r.right, r.bottom}};
    const HWND parent = GetParent(child);
    ScreenToClient(parent, &corners[0]);
    ScreenToClient(parent, &corners[1]);
    return RECT{corners[0].x, corners[0].y, corners[1].x, corners[1].y};
}

} // namespace qvr::toolbox
