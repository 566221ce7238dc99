// Statics: text, frames, and the bitmaps and icons a static shows.

#include "platform/controls/ControlData.h"

#include "platform/gdi/Surface.h"
#include "platform/user/Message.h"
#include "platform/user/Window.h"

namespace qvr::controls {
namespace {

// Runs controls that show text, a bitmap or an icon. static_proc keeps one ControlData per window
// from WM_CREATE to WM_DESTROY, and its image field holds the bitmap or icon handle as a 32-bit
// number. A new image goes through set_image, which swaps the handle, lets fit_to_image resize the
// window and invalidates it, so that the next WM_PAINT draws it through paint. Kinds other than
// SS_BITMAP and SS_ICON are painted in the parent's colours instead. The kind comes from the
// window style at the time of the call and is not stored.
DWORD static_kind(HWND hwnd) { return user::window_style(hwnd) & SS_TYPEMASK; }

template <typename H> uint32_t id_of(H h) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(h)); }

// A static showing a bitmap takes the bitmap's size unless it centres the
// image in its own rectangle (SS_CENTERIMAGE) or keeps its size
// (SS_REALSIZEIMAGE does the former on the original, so the same here).
void fit_to_image(HWND hwnd, uint32_t image) {
    const DWORD style = user::window_style(hwnd);
    if (style & SS_CENTERIMAGE || !image)
        return;
    // An icon counts as 32 by 32, the same size paint uses to centre one; a bitmap is asked for
    // its own size below.
    int width = 32, height = 32;
    if (static_kind(hwnd) == SS_BITMAP) {
        BITMAP bm{};
        if (!GetObject(reinterpret_cast<HGDIOBJ>(static_cast<uintptr_t>(image)), sizeof bm, &bm))
            return;
        width = bm.bmWidth;
        height = bm.bmHeight;
    }
    RECT r;
    if (!GetWindowRect(hwnd, &r))
        return;
    POINT origin{r.left, r.top};
    // GetWindowRect answers in screen coordinates but MoveWindow places a child in its parent's
    // client area. Without this step the control would shift by the parent's place on the screen.
    ScreenToClient(GetParent(hwnd), &origin);
    const auto f = user::frame_metrics(style, user::window_ex_style(hwnd));
    // The image has to fill the client area, so the frame is added around it: 100 by 50 with a
    // one-pixel border makes a window of 102 by 52.
    MoveWindow(hwnd, origin.x, origin.y, width + f.left + f.right, height + f.top + f.bottom, TRUE);
}

void paint(HWND hwnd) {
    PAINTSTRUCT ps;
    HDC hdc = BeginPaint(hwnd, &ps);
    const auto d = data_of(hwnd);
    const DWORD kind = static_kind(hwnd);
    RECT client;
    GetClientRect(hwnd, &client);
    if (d && d->image && kind == SS_BITMAP) {
        auto bitmap = reinterpret_cast<HBITMAP>(static_cast<uintptr_t>(d->image));
        BITMAP bm{};
        GetObject(bitmap, sizeof bm, &bm);
        HDC memory = CreateCompatibleDC(hdc);
        HGDIOBJ old = SelectObject(memory, bitmap);
        int x = 0, y = 0;
        if (user::window_style(hwnd) & SS_CENTERIMAGE) {
            // The area around a centred bitmap takes the colour of its
            // top-left pixel.
            HBRUSH around = CreateSolidBrush(GetPixel(memory, 0, 0));
            FillRect(hdc, &client, around);
            DeleteObject(around);
            // A 5 by 3 bitmap in a 30 by 33 client area lands at (12, 15). A bitmap larger than
            // the client area gets a negative offset and shows its middle.
            x = (client.right - bm.bmWidth) / 2;
            y = (client.bottom - bm.bmHeight) / 2;
        } else {
            FillRect(hdc, &client, GetSysColorBrush(COLOR_BTNFACE));
        }
        BitBlt(hdc, x, y, bm.bmWidth, bm.bmHeight, memory, 0, 0, SRCCOPY);
        // The bitmap must leave the memory DC before that is deleted; the control goes on showing
        // it.
        SelectObject(memory, old);
        DeleteDC(memory);
    } else if (d && d->image && kind == SS_ICON) {
        FillRect(hdc, &client, GetSysColorBrush(COLOR_BTNFACE));
        int x = 0, y = 0;
        if (user::window_style(hwnd) & SS_CENTERIMAGE) {
            x = (client.right - 32) / 2;
            y = (client.bottom - 32) / 2;
        }
        DrawIcon(hdc, x, y, reinterpret_cast<HICON>(static_cast<uintptr_t>(d->image)));
    }
    EndPaint(hwnd, &ps);
}

// The image handed back is the caller's, the one the static loaded too.
LRESULT set_image(HWND hwnd, uint32_t image) {
    uint32_t old = 0;
    change_data(hwnd, [&](ControlData& d) {
        old = d.image;
        d.image = image;
        if (d.loaded_image == old)
            d.loaded_image = 0;
    });
    fit_to_image(hwnd, image);
    InvalidateRect(hwnd, nullptr, TRUE);
    return static_cast<LRESULT>(old);
}

void free_loaded_image(HWND hwnd) {
    const auto d = data_of(hwnd);
    if (!d || !d->loaded_image)
        return;
    const HGDIOBJ loaded = reinterpret_cast<HGDIOBJ>(static_cast<uintptr_t>(d->loaded_image));
    if (static_kind(hwnd) == SS_ICON)
        DestroyIcon(static_cast<HICON>(loaded));
    else
        DeleteObject(loaded);
}

} // namespace

void show_loaded_image(HWND control, HGDIOBJ image) {
    const UINT type = static_kind(control) == SS_ICON ? IMAGE_ICON : IMAGE_BITMAP;
    SendMessage(control, STM_SETIMAGE, type, static_cast<LPARAM>(reinterpret_cast<uintptr_t>(image)));
    change_data(control, [&](ControlData& d) { d.loaded_image = id_of(image); });
}

LRESULT static_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    switch (message) {
    case WM_CREATE: put_data(hwnd, ControlData{}); return 0;
    case WM_DESTROY:
        free_loaded_image(hwnd);
        drop_data(hwnd);
        return 0;
    case WM_GETDLGCODE: return DLGC_STATIC;
    case WM_PAINT:
        if (static_kind(hwnd) == SS_BITMAP || static_kind(hwnd) == SS_ICON)
            paint(hwnd);
        else
            paint_with_parent_colors(hwnd, WM_CTLCOLORSTATIC);
        return 0;
    case WM_LBUTTONUP:
        if (user::window_style(hwnd) & SS_NOTIFY)
            notify_parent(hwnd, STN_CLICKED);
        return 0;
    case STM_SETIMAGE:
        if ((wparam == IMAGE_BITMAP && static_kind(hwnd) == SS_BITMAP) ||
            (wparam == IMAGE_ICON && static_kind(hwnd) == SS_ICON))
            return set_image(hwnd, static_cast<uint32_t>(lparam));
        return 0;
    case STM_SETICON:
        return static_kind(hwnd) == SS_ICON ? set_image(hwnd, wparam) : 0;
    case STM_GETIMAGE:
    case STM_GETICON: {
        auto d = data_of(hwnd);
        return d ? static_cast<LRESULT>(d->image) : 0;
    }
    default: return DefWindowProc(hwnd, message, wparam, lparam);
    }
}

HGDIOBJ static_image(HWND control) {
    auto d = data_of(control);
    return d ? reinterpret_cast<HGDIOBJ>(static_cast<uintptr_t>(d->image)) : nullptr;
}

} // namespace qvr::controls
