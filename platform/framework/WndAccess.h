#pragma once
// What the framework's window and dialog procedures need of a CWnd.

#include "platform/framework/Wnd.h"

struct WndAccess {
    // The object of `hwnd`; the one expected when the window is new.
    static CWnd* object_of(HWND hwnd);
    // Around each handler call: a window destroyed meanwhile leaves the
    // thread's map, and its object is finished (PostNcDestroy) once no
    // handler of it runs.
    static void enter(CWnd* w);
    static void leave(CWnd* w, HWND hwnd, UINT message);
};
