// Tab controls: a row of tabs with one selected, as the property sheet uses
// them.

#include "platform/controls/ControlData.h"

#include "platform/user/Message.h"
#include "platform/user/Window.h"

#include <algorithm>

namespace qvr::controls {
namespace {

// The order matters: a nonzero answer to TCN_SELCHANGING keeps the old tab, and TCN_SELCHANGE goes
// out after the change, so a parent that asks for the selection then gets the new one.
void select_by_user(HWND hwnd, int index) {
    auto d = data_of(hwnd);
    if (!d || index < 0 || index >= static_cast<int>(d->tabs.size()) || index == d->selected)
        return;
    NMHDR changing{0, 0, TCN_SELCHANGING};
    if (notify_parent_header(hwnd, changing))
        return;
    change_data(hwnd, [&](ControlData& r) { r.selected = index; });
    if (auto* o = user::window_observer())
        o->window_changed(hwnd);
    NMHDR change{0, 0, TCN_SELCHANGE};
    notify_parent_header(hwnd, change);
}

} // namespace

// Where tab `index` sits in the control's client area.
RECT tab_rect(HWND tab, int index) {
    auto d = data_of(tab);
    RECT r{0, 0, 0, 0};
    if (!d || index < 0 || index >= static_cast<int>(d->tabs.size()))
        return r;
    int x = 2;
    for (int i = 0; i <= index; ++i) {
        const int w = static_cast<int>(d->tabs[i].size()) * 6 + 12;
        if (i == index)
            r = RECT{x, 0, x + w, kTabRowHeight};
        x += w;
    }
    return r;
}

void set_tabs(HWND tab, const std::vector<std::string>& texts, int selected) {
    change_data(tab, [&](ControlData& d) {
        d.tabs = texts;
        d.selected = selected;
    });
    if (auto* o = user::window_observer())
        o->window_changed(tab);
}

LRESULT tab_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    switch (message) {
    case WM_CREATE: put_data(hwnd, ControlData{}); return 0;
    case WM_DESTROY: drop_data(hwnd); return 0;
    // Without this answer the dialog's keyboard handling would use the arrows to move the focus.
    case WM_GETDLGCODE: return DLGC_WANTARROWS;
    case WM_LBUTTONDOWN: {
        const int x = static_cast<int16_t>(LOWORD(lparam)), y = static_cast<int16_t>(HIWORD(lparam));
        auto d = data_of(hwnd);
        for (int i = 0; d && i < static_cast<int>(d->tabs.size()); ++i) {
            const RECT r = tab_rect(hwnd, i);
            // Right and bottom are exclusive, so x = 26 between two tabs belongs to the second
            // alone.
            if (x >= r.left && x < r.right && y >= r.top && y < r.bottom)
                select_by_user(hwnd, i);
        }
        return 0;
    }
    case WM_KEYDOWN: {
        auto d = data_of(hwnd);
        // No range check is needed here: left from tab 0 gives -1, which select_by_user ignores,
        // so the selection does not wrap.
        if (d && (wparam == VK_RIGHT || wparam == VK_LEFT))
            select_by_user(hwnd, d->selected + (wparam == VK_RIGHT ? 1 : -1));
        return 0;
    }
    case TCM_GETCURSEL: {
        auto d = data_of(hwnd);
        return d ? d->selected : -1;
    }
    case TCM_SETCURSEL: {
        int old = -1;
        change_data(hwnd, [&](ControlData& d) {
            old = d.selected;
            // An index at or past the count leaves the selection alone; the old index is answered
            // either way.
            if (static_cast<int>(wparam) < static_cast<int>(d.tabs.size()))
                d.selected = static_cast<int>(wparam);
        });
        if (auto* o = user::window_observer())
            o->window_changed(hwnd);
        return old;
    }
    case TCM_GETITEMCOUNT: {
        auto d = data_of(hwnd);
        return d ? static_cast<LRESULT>(d->tabs.size()) : 0;
    }
    default: return DefWindowProc(hwnd, message, wparam, lparam);
    }
}

TabItems tab_items(HWND tab) {
    auto d = data_of(tab);
    return d ? TabItems{d->tabs, d->selected} : TabItems{};
}

} // namespace qvr::controls
