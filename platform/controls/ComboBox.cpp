// Combo boxes: the list, its selection and its drop-down state. A
// drop-down list's text is its selected item's.

#include "platform/controls/ControlData.h"
#include "platform/controls/Input.h"

#include "platform/user/Message.h"
#include "platform/user/Window.h"

#include <algorithm>
#include <cstring>
#include <strings.h>

namespace qvr::controls {
namespace {

// Rewrites the window text from the record, with empty text when selected is -1. Any change to the
// selection has to be followed by this call, or the text goes stale. It relies on selected being
// -1 or a valid index, which the insert, delete, reset and select paths maintain.
void show_selection(HWND hwnd) {
    auto d = data_of(hwnd);
    if (!d)
        return;
    const std::string text = d->selected >= 0 ? d->items[d->selected].first : std::string();
    SetWindowText(hwnd, text.c_str());
}

// Returns the index the item landed at, or CB_ERR for null text or a window without a record. New
// items start with item data 0.
LRESULT insert(HWND hwnd, int at, const char* text, bool sorted) {
    if (!text)
        return CB_ERR;
    LRESULT index = CB_ERR;
    change_data(hwnd, [&](ControlData& d) {
        const int count = static_cast<int>(d.items.size());
        // A negative or too large position appends; CB_ADDSTRING passes -1 for this.
        int pos = at < 0 || at > count ? count : at;
        if (sorted) {
            pos = 0;
            // Steps past items equal but for case, so a duplicate goes after its twin: "PEAR"
            // added to "Apple", "pear" gets index 2. The scan stops at the first greater item, so
            // it finds the right place only in a list already in order.
            while (pos < count && strcasecmp(d.items[pos].first.c_str(), text) <= 0)
                ++pos;
        }
        d.items.insert(d.items.begin() + pos, {text, 0});
        // Keeps the same item selected when one is put at or before it: selected 1 with an insert
        // at 1 becomes 2. A selection of -1 is below any pos and stays -1.
        if (d.selected >= pos)
            ++d.selected;
        index = pos;
    });
    if (auto* o = user::window_observer())
        o->window_changed(hwnd);
    return index;
}

// The path for choices made by keyboard or from the open list. An index out of range or already
// selected does nothing. Otherwise the record changes first, then the window text, then
// CBN_SELCHANGE is sent, so the parent's handler finds both up to date.
void select_by_user(HWND hwnd, int index) {
    bool changed = false;
    change_data(hwnd, [&](ControlData& d) {
        if (index < 0 || index >= static_cast<int>(d.items.size()) || index == d.selected)
            return;
        d.selected = index;
        changed = true;
    });
    if (!changed)
        return;
    show_selection(hwnd);
    notify_parent(hwnd, CBN_SELCHANGE);
}

// Notifies only on a real change, so WM_KILLFOCUS on a closed list sends no CBN_CLOSEUP.
void set_dropped(HWND hwnd, bool dropped) {
    bool changed = false;
    change_data(hwnd, [&](ControlData& d) {
        changed = d.dropped != dropped;
        d.dropped = dropped;
    });
    if (!changed)
        return;
    notify_parent(hwnd, dropped ? CBN_DROPDOWN : CBN_CLOSEUP);
    if (auto* o = user::window_observer())
        o->window_changed(hwnd);
}

} // namespace

LRESULT combo_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    switch (message) {
    case WM_CREATE: put_data(hwnd, ControlData{}); return 0;
    case WM_DESTROY: drop_data(hwnd); return 0;
    case WM_GETDLGCODE: return DLGC_WANTARROWS | DLGC_WANTCHARS;
    case WM_LBUTTONDOWN: {
        SetFocus(hwnd);
        // Read after SetFocus, so the toggle starts from whatever state the focus change left.
        auto d = data_of(hwnd);
        set_dropped(hwnd, d && !d->dropped);
        return 0;
    }
    case WM_KILLFOCUS: set_dropped(hwnd, false); return 0;
    case WM_KEYDOWN: {
        auto d = data_of(hwnd);
        if (!d)
            return 0;
        const int count = static_cast<int>(d->items.size());
        // The clamped index may still be invalid, and select_by_user refuses it: in an empty list
        // Down gives min(-1, 0) = -1. With nothing selected in a filled list, both Down and Up
        // choose item 0.
        if (wparam == VK_DOWN || wparam == VK_RIGHT)
            select_by_user(hwnd, std::min(count - 1, d->selected + 1));
        else if (wparam == VK_UP || wparam == VK_LEFT)
            select_by_user(hwnd, std::max(0, d->selected - 1));
        else if (wparam == VK_HOME)
            select_by_user(hwnd, 0);
        else if (wparam == VK_END)
            select_by_user(hwnd, count - 1);
        else if (wparam == VK_F4)
            set_dropped(hwnd, !d->dropped);
        else if ((wparam == VK_RETURN || wparam == VK_ESCAPE) && d->dropped) {
            // Enter sends CBN_CLOSEUP and then CBN_SELENDOK. Escape only closes: the arrow keys
            // have already changed the selection, and it is not restored.
            set_dropped(hwnd, false);
            if (wparam == VK_RETURN)
                notify_parent(hwnd, CBN_SELENDOK);
        }
        return 0;
    }
    case CB_ADDSTRING:
        return insert(hwnd, -1, user::param_pointer<const char>(lparam), user::window_style(hwnd) & CBS_SORT);
    case CB_INSERTSTRING:
        // The given place is kept even in a CBS_SORT list.
        return insert(hwnd, static_cast<int>(wparam), user::param_pointer<const char>(lparam), false);
    case CB_DELETESTRING: {
        LRESULT left = CB_ERR;
        // Deleting the selected item clears the selection; deleting an earlier one shifts it, so
        // selected 3 becomes 2 when item 1 goes. The answer is the number of items left, and no
        // CBN_SELCHANGE is sent.
        change_data(hwnd, [&](ControlData& d) {
            const int i = static_cast<int>(wparam);
            if (i < 0 || i >= static_cast<int>(d.items.size()))
                return;
            d.items.erase(d.items.begin() + i);
            if (d.selected == i)
                d.selected = -1;
            else if (d.selected > i)
                --d.selected;
            left = static_cast<LRESULT>(d.items.size());
        });
        show_selection(hwnd);
        return left;
    }
    case CB_RESETCONTENT:
        // The drop-down state is left as it was; only the items and the selection go.
        change_data(hwnd, [](ControlData& d) {
            d.items.clear();
            d.selected = -1;
        });
        show_selection(hwnd);
        return 0;
    case CB_GETCOUNT: {
        auto d = data_of(hwnd);
        return d ? static_cast<LRESULT>(d->items.size()) : CB_ERR;
    }
    case CB_GETCURSEL: {
        auto d = data_of(hwnd);
        return d ? d->selected : CB_ERR;
    }
    case CB_SETCURSEL: {
        // Out of range clears the selection and answers CB_ERR; no
        // notification either way.
        LRESULT result = CB_ERR;
        change_data(hwnd, [&](ControlData& d) {
            const int i = static_cast<int>(wparam);
            if (i >= 0 && i < static_cast<int>(d.items.size())) {
                d.selected = i;
                result = i;
            } else {
                d.selected = -1;
            }
        });
        show_selection(hwnd);
        return result;
    }
    case CB_GETLBTEXTLEN:
    case CB_GETLBTEXT: {
        auto d = data_of(hwnd);
        const int i = static_cast<int>(wparam);
        if (!d || i < 0 || i >= static_cast<int>(d->items.size()))
            return CB_ERR;
        const std::string& t = d->items[i].first;
        if (message == CB_GETLBTEXT) {
            char* out = user::param_pointer<char>(lparam);
            if (!out)
                return CB_ERR;
            // Copies the terminator too, so the caller's buffer needs one byte more than
            // CB_GETLBTEXTLEN answers: "abc" writes 4 bytes and returns 3.
            std::memcpy(out, t.c_str(), t.size() + 1);
        }
        return static_cast<LRESULT>(t.size());
    }
    case CB_FINDSTRINGEXACT: {
        auto d = data_of(hwnd);
        const char* text = user::param_pointer<const char>(lparam);
        if (!d || !text)
            return CB_ERR;
        const int count = static_cast<int>(d->items.size());
        const int start = static_cast<int>(wparam) < 0 ? -1 : static_cast<int>(wparam);
        // The search starts after the given item, wraps round and looks at that item last: with 3
        // items and start 1 the order is 2, 0, 1, and with -1 it is 0, 1, 2. An empty list never
        // enters the loop, so there is no division by zero.
        for (int n = 1; n <= count; ++n) {
            const int i = (start + n) % count;
            if (strcasecmp(d->items[i].first.c_str(), text) == 0)
                return i;
        }
        return CB_ERR;
    }
    case CB_SETITEMDATA: {
        LRESULT r = CB_ERR;
        change_data(hwnd, [&](ControlData& d) {
            const int i = static_cast<int>(wparam);
            if (i >= 0 && i < static_cast<int>(d.items.size())) {
                d.items[i].second = static_cast<uint32_t>(lparam);
                r = 0;
            }
        });
        return r;
    }
    case CB_GETITEMDATA: {
        auto d = data_of(hwnd);
        const int i = static_cast<int>(wparam);
        if (!d || i < 0 || i >= static_cast<int>(d->items.size()))
            return CB_ERR;
        return static_cast<LRESULT>(d->items[i].second);
    }
    case input::kChooseItem: choose_combo_item(hwnd, static_cast<int>(wparam)); return 0;
    case CB_SHOWDROPDOWN: set_dropped(hwnd, wparam != 0); return TRUE;
    case CB_GETDROPPEDSTATE: {
        auto d = data_of(hwnd);
        return d && d->dropped;
    }
    default: return DefWindowProc(hwnd, message, wparam, lparam);
    }
}

// A snapshot without the item data. A window without a record gives no texts, selected -1 and not
// dropped.
ComboItems combo_items(HWND combo) {
    auto d = data_of(combo);
    ComboItems out;
    if (!d)
        return out;
    for (auto& [text, data] : d->items)
        out.texts.push_back(text);
    out.selected = d->selected;
    out.dropped = d->dropped;
    return out;
}

// The parent gets CBN_SELCHANGE, CBN_CLOSEUP and CBN_SELENDOK in that order. Picking the item
// already selected skips the first, and a list that was not open skips the second; CBN_SELENDOK is
// sent regardless.
void choose_combo_item(HWND combo, int index) {
    select_by_user(combo, index);
    set_dropped(combo, false);
    notify_parent(combo, CBN_SELENDOK);
}

} // namespace qvr::controls
