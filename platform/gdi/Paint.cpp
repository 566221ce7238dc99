// Painting: update regions, WM_PAINT and WM_ERASEBKGND, and the drawing
// layer's part of the default window procedure.

#include "platform/gdi/Objects.h"

#include "platform/user/Message.h"
#include "platform/user/MessageNumbers.h"
#include "platform/user/Styles.h"
#include "platform/user/Window.h"

#include <algorithm>

namespace qvr::gdi {
namespace {

// An inverted rectangle counts as empty too, which is what clip yields when its two rectangles do
// not meet.
bool empty(const RECT& r) { return r.right <= r.left || r.bottom <= r.top; }

RECT unite(const RECT& a, const RECT& b) {
    // An empty operand is dropped rather than merged, because the zeroed RECT that means "no
    // update" would pull the result to the origin. {1,2,10,10} and {20,5,30,40} give {1,2,30,40}.
    if (empty(a))
        return b;
    if (empty(b))
        return a;
    return RECT{std::min(a.left, b.left), std::min(a.top, b.top), std::max(a.right, b.right),
                std::max(a.bottom, b.bottom)};
}

RECT clip(const RECT& r, const RECT& to) {
    return RECT{std::max(r.left, to.left), std::max(r.top, to.top), std::min(r.right, to.right),
                std::min(r.bottom, to.bottom)};
}

// Windows that died leave their surfaces behind until the table grows.
void forget_dead_windows(ObjectTable& t) {
    // Below 64 records the sweep is skipped, so most calls cost nothing. The caller holds the
    // table's lock.
    if (t.windows.size() < 64)
        return;
    for (auto it = t.windows.begin(); it != t.windows.end();)
        it = IsWindow(it->first) ? std::next(it) : t.windows.erase(it);
}

// Null when a lookup fails or the class has no brush; WM_ERASEBKGND then answers 0 and leaves the
// background to the painter.
HBRUSH class_brush(HWND hwnd) {
    char name[64] = {};
    if (!GetClassName(hwnd, name, sizeof name))
        return nullptr;
    WNDCLASS wc{};
    if (!GetClassInfo(nullptr, name, &wc))
        return nullptr;
    return static_cast<HBRUSH>(wc.hbrBackground);
}

// A result of 0 is ambiguous, as a handled message may return it too, so *handled tells the caller
// whether the message was answered here.
LRESULT drawing_defaults(HWND hwnd, UINT message, WPARAM wparam, LPARAM, bool* handled) {
    switch (message) {
    case WM_PAINT: {
        *handled = true;
        PAINTSTRUCT ps;
        // The pair does the work of painting nothing: BeginPaint clears the update region and has
        // the background erased when that was asked for.
        BeginPaint(hwnd, &ps);
        EndPaint(hwnd, &ps);
        return 0;
    }
    case WM_ERASEBKGND: {
        *handled = true;
        HBRUSH brush = class_brush(hwnd);
        if (!brush)
            return 0;
        RECT r;
        GetClientRect(hwnd, &r);
        FillRect(handle_of<HDC>(wparam), &r, brush);
        return 1;
    }
    case WM_CTLCOLORMSGBOX:
    case WM_CTLCOLORBTN:
    case WM_CTLCOLORDLG:
    case WM_CTLCOLORSTATIC:
    case WM_CTLCOLORSCROLLBAR:
        *handled = true;
        return static_cast<LRESULT>(id_of(GetSysColorBrush(COLOR_BTNFACE)));
    case WM_CTLCOLOREDIT:
    case WM_CTLCOLORLISTBOX:
        *handled = true;
        return static_cast<LRESULT>(id_of(GetSysColorBrush(COLOR_WINDOW)));
    default:
        return 0;
    }
}

// A window that comes on screen is painted whole, its children with it.
void came_on_screen(HWND hwnd) {
    InvalidateRect(hwnd, nullptr, TRUE);
    // A hidden child is skipped with its whole subtree, since the recursion does not enter it.
    for (HWND child : user::children_of(hwnd))
        if (IsWindowVisible(child))
            came_on_screen(child);
}

// Exists for its initializer, which registers both hooks during static initialization.
const bool installed = [] {
    user::set_default_procedure_part(&drawing_defaults);
    user::set_shown_hook(&came_on_screen);
    return true;
}();

} // namespace
} // namespace qvr::gdi

using namespace qvr::gdi;

extern "C" {

BOOL InvalidateRect(HWND hwnd, const RECT* rect, BOOL erase) {
    RECT client;
    if (!GetClientRect(hwnd, &client))
        return FALSE;
    const RECT r = rect ? clip(*rect, client) : client;
    bool post = false;
    {
        ObjectTable& t = ObjectTable::get();
        std::lock_guard guard(t.lock);
        forget_dead_windows(t);
        WindowPaint& w = t.window(hwnd);
        if (!empty(r)) {
            w.update = unite(w.update, r);
            // The erase request is sticky: a later call with FALSE does not cancel an earlier
            // TRUE.
            w.erase = w.erase || erase;
            // Only the first invalidation since the last BeginPaint posts a WM_PAINT; later ones
            // just widen the region it will find.
            post = !w.update_pending;
            w.update_pending = true;
        }
    }
    // Done after the guard's scope ends, because the mutex is not recursive and code reached from
    // here may need the table.
    if (post)
        PostMessage(hwnd, WM_PAINT, 0, 0);
    if (auto* o = qvr::user::window_observer())
        o->window_changed(hwnd);
    return TRUE;
}

BOOL ValidateRect(HWND hwnd, const RECT*) {
    if (!IsWindow(hwnd))
        return FALSE;
    ObjectTable& t = ObjectTable::get();
    std::lock_guard guard(t.lock);
    WindowPaint& w = t.window(hwnd);
    // A WM_PAINT already posted stays queued and finds nothing to paint.
    w.update = RECT{};
    // update_pending stays set, so an invalidation that comes before the queued WM_PAINT is
    // handled relies on that message and posts no other.
    w.erase = false;
    return TRUE;
}

BOOL GetUpdateRect(HWND hwnd, RECT* rect, BOOL) {
    if (!IsWindow(hwnd))
        return FALSE;
    ObjectTable& t = ObjectTable::get();
    std::lock_guard guard(t.lock);
    const RECT u = t.window(hwnd).update;
    if (rect)
        *rect = u;
    return empty(u) ? FALSE : TRUE;
}

BOOL UpdateWindow(HWND hwnd) {
    RECT r;
    // Sent directly, bypassing the queue, and only when there is something to paint. GetUpdateRect
    // has released the lock by then.
    if (GetUpdateRect(hwnd, &r, FALSE))
        SendMessage(hwnd, WM_PAINT, 0, 0);
    return IsWindow(hwnd);
}

HDC BeginPaint(HWND hwnd, PAINTSTRUCT* paint) {
    if (!paint || !IsWindow(hwnd))
        return nullptr;
    bool erase;
    RECT update;
    {
        ObjectTable& t = ObjectTable::get();
        std::lock_guard guard(t.lock);
        WindowPaint& w = t.window(hwnd);
        erase = w.erase;
        update = w.update;
        // The state is taken and cleared before any drawing, so an invalidation made while
        // painting starts a fresh region and posts its own WM_PAINT.
        w.update = RECT{};
        w.update_pending = false;
        w.erase = false;
        w.painted = true;
    }
    HDC hdc = GetDC(hwnd);
    *paint = PAINTSTRUCT{hdc, erase ? TRUE : FALSE, update, FALSE, FALSE, {}};
    // The window procedure runs here without the lock, as it may call InvalidateRect. A zero
    // answer leaves fErase TRUE, telling the painter the background is still to be drawn.
    if (erase)
        paint->fErase = SendMessage(hwnd, WM_ERASEBKGND, id_of(hdc), 0) ? FALSE : TRUE;
    return hdc;
}

BOOL EndPaint(HWND hwnd, const PAINTSTRUCT* paint) {
    if (!paint)
        return FALSE;
    ReleaseDC(hwnd, paint->hdc);
    if (auto* o = qvr::user::window_observer())
        o->window_changed(hwnd);
    return TRUE;
}

} // extern "C"
