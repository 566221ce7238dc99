// The controls that hold a position in a range: up-downs, trackbars and
// progress bars.

#include "platform/controls/ControlData.h"

#include "platform/user/Message.h"
#include "platform/user/Window.h"

#include <algorithm>
#include <charconv>
#include <map>
#include <mutex>

namespace qvr::controls {
namespace {

// Tells the window observer, when one is set, that the control's state differs from what it last
// saw.
void changed(HWND hwnd) {
    if (auto* o = user::window_observer())
        o->window_changed(hwnd);
}

// ---------------------------------------------------------------- up-downs

// The up-downs of this process by their buddy, for the buddy's arrow keys.
struct Buddies {
    std::mutex lock;
    std::map<HWND, HWND> updown_of;
};

// Allocated once and not freed, so the map outlasts static destruction at exit.
Buddies& buddies() {
    static Buddies* const b = new Buddies;
    return *b;
}

bool buddy_takes_int(HWND updown) { return user::window_style(updown) & UDS_SETBUDDYINT; }

// Writes the position as plain decimal text, and only for an up-down with UDS_SETBUDDYINT. For an
// edit as buddy this also raises EN_CHANGE, through its WM_SETTEXT.
void show_in_buddy(HWND updown, int pos) {
    auto d = data_of(updown);
    if (!d || !d->buddy || !buddy_takes_int(updown))
        return;
    SetWindowText(d->buddy, std::to_string(pos).c_str());
}

// The position, read back from an integer buddy as the person may have
// typed into it; error when its text is no number in range.
std::pair<int, bool> current_pos(HWND updown) {
    auto d = data_of(updown);
    if (!d)
        return {0, true};
    // Without an integer buddy the stored position is the only source and can't be in error.
    if (!d->buddy || !buddy_takes_int(updown))
        return {d->pos, false};
    char text[64];
    const int n = GetWindowText(d->buddy, text, sizeof text);
    std::string clean;
    // Commas are taken as digit grouping, so "1,234" reads as 1234.
    for (int i = 0; i < n; ++i)
        if (text[i] != ',')
            clean.push_back(text[i]);
    int value = 0;
    auto [p, ec] = std::from_chars(clean.data(), clean.data() + clean.size(), value);
    const int lo = std::min(d->min, d->max), hi = std::max(d->min, d->max);
    // The whole text must be the number: "12a" fails because from_chars stops at the a, and blanks
    // or a leading plus fail as well. The bounds were ordered first, since min may be the larger
    // one. On failure the last good position is returned with the error flag.
    if (clean.empty() || ec != std::errc() || p != clean.data() + clean.size() || value < lo || value > hi)
        return {d->pos, true};
    // A typed value becomes the stored position as soon as it is read.
    change_data(updown, [&](ControlData& r) { r.pos = value; });
    return {value, false};
}

void set_buddy(HWND updown, HWND buddy) {
    HWND old = 0;
    change_data(updown, [&](ControlData& d) {
        old = d.buddy;
        d.buddy = buddy;
    });
    {
        // The old buddy's entry goes first, so its arrow keys no longer reach this up-down. A new
        // entry is made only with UDS_ARROWKEYS, and a buddy of 0 just detaches.
        std::lock_guard guard(buddies().lock);
        if (old)
            buddies().updown_of.erase(old);
        if (buddy && (user::window_style(updown) & UDS_ARROWKEYS))
            buddies().updown_of[buddy] = updown;
    }
    if (!buddy)
        return;
    // Aligned to its buddy's side, the up-down takes the buddy's height and
    // the buddy gives up the width it covers.
    const DWORD style = user::window_style(updown);
    if (!(style & (UDS_ALIGNRIGHT | UDS_ALIGNLEFT)))
        return;
    const HWND parent = GetParent(updown);
    RECT b, u;
    if (!GetWindowRect(buddy, &b) || !GetWindowRect(updown, &u))
        return;
    POINT bp{b.left, b.top};
    // Window rectangles are in screen coordinates, while MoveWindow wants those of the parent.
    ScreenToClient(parent, &bp);
    const int bw = b.right - b.left, bh = b.bottom - b.top, uw = u.right - u.left;
    constexpr int kOverlap = 2;  // the up-down sits on the buddy's border
    if (style & UDS_ALIGNRIGHT) {
        // With a buddy at x 10 of width 60 and an up-down of width 16, the buddy shrinks to 46 and
        // covers 10 to 56, and the up-down covers 54 to 70. Together they keep the buddy's former
        // span, with 2 shared.
        MoveWindow(buddy, bp.x, bp.y, bw - uw + kOverlap, bh, FALSE);
        MoveWindow(updown, bp.x + bw - uw, bp.y, uw, bh, FALSE);
    } else {
        // The mirror case: with the same numbers the up-down covers 10 to 26 and the buddy 24 to
        // 70.
        MoveWindow(buddy, bp.x + uw - kOverlap, bp.y, bw - uw + kOverlap, bh, FALSE);
        MoveWindow(updown, bp.x, bp.y, uw, bh, FALSE);
    }
}

void auto_buddy(HWND updown) {
    const HWND parent = GetParent(updown);
    if (!parent)
        return;
    const auto siblings = user::children_of(parent);
    auto it = std::find(siblings.begin(), siblings.end(), updown);
    // The buddy is the sibling just before the up-down in the parent's list, so creation order
    // matters. An up-down that comes first gets none.
    if (it != siblings.end() && it != siblings.begin())
        set_buddy(updown, *(it - 1));
}

// ---------------------------------------------------------------- trackbars

int clamp_pos(const ControlData& d, int pos) { return std::clamp(pos, std::min(d.min, d.max), std::max(d.min, d.max)); }

// The observer is told even when the caller asked for no redraw, as the state may have changed
// anyway.
void redraw_if(HWND hwnd, WPARAM redraw) {
    if (redraw)
        InvalidateRect(hwnd, nullptr, TRUE);
    changed(hwnd);
}

// Common end of mouse and keyboard moves. The position is stored before the parent is told, so a
// parent that asks with TBM_GETPOS reads the new one. The parent gets both messages even when
// clamping left the position where it was.
void track_by_user(HWND hwnd, WPARAM code, int pos) {
    bool moved = false;
    change_data(hwnd, [&](ControlData& d) {
        const int p = clamp_pos(d, pos);
        moved = p != d.pos;
        d.pos = p;
    });
    const HWND parent = GetParent(hwnd);
    const UINT scroll = (user::window_style(hwnd) & TBS_VERT) ? WM_VSCROLL : WM_HSCROLL;
    if (moved) {
        InvalidateRect(hwnd, nullptr, FALSE);
        changed(hwnd);
    }
    if (parent) {
        SendMessage(parent, scroll, code, static_cast<LPARAM>(hwnd));
        SendMessage(parent, scroll, TB_ENDTRACK, static_cast<LPARAM>(hwnd));
    }
}

} // namespace

// Knows only up-downs with UDS_ARROWKEYS, since set_buddy enters no others; 0 means there is none.
HWND updown_of_buddy(HWND edit) {
    std::lock_guard guard(buddies().lock);
    auto it = buddies().updown_of.find(edit);
    return it == buddies().updown_of.end() ? 0 : it->second;
}

void step_updown(HWND updown, bool up) {
    if (!IsWindowEnabled(updown))
        return;
    auto d = data_of(updown);
    if (!d)
        return;
    // Reads the buddy first, so a step starts from what was typed there. If that text is no valid
    // number, the step starts from the last good position.
    const auto [pos, error] = current_pos(updown);
    (void)error;
    // "Up" goes towards the upper end, whichever number is larger.
    const int delta = (d->max >= d->min) == up ? 1 : -1;
    NMUPDOWN nm{{0, 0, UDN_DELTAPOS}, pos, delta};
    // The parent may forbid the step with a nonzero answer, or alter iDelta, which is why the next
    // position is computed from nm afterwards.
    if (notify_parent_header(updown, nm.hdr))
        return;
    const int lo = std::min(d->min, d->max), hi = std::max(d->min, d->max);
    int next = pos + nm.iDelta;
    // In a range of 0 to 10, stepping up from 10 gives 11: with UDS_WRAP that becomes 0, otherwise
    // it is clamped back to 10 and the step ends without scroll messages. Wrapping lands exactly
    // on the other end, however large the step was.
    if (next < lo || next > hi) {
        if (!(user::window_style(updown) & UDS_WRAP))
            next = std::clamp(next, lo, hi);
        else
            next = next < lo ? hi : lo;
    }
    if (next == pos)
        return;
    // Position and buddy text are both updated before the parent hears of the step, so its handler
    // finds them in agreement.
    change_data(updown, [&](ControlData& r) { r.pos = next; });
    show_in_buddy(updown, next);
    changed(updown);
    if (HWND parent = GetParent(updown)) {
        const UINT scroll = (user::window_style(updown) & UDS_HORZ) ? WM_HSCROLL : WM_VSCROLL;
        // The message has room for just the low 16 bits of the position; a parent with a wider
        // range has to ask with UDM_GETPOS32.
        SendMessage(parent, scroll, MAKEWPARAM(static_cast<WORD>(SB_THUMBPOSITION), static_cast<WORD>(next)),
                    static_cast<LPARAM>(updown));
        SendMessage(parent, scroll, MAKEWPARAM(static_cast<WORD>(SB_ENDSCROLL), static_cast<WORD>(next)),
                    static_cast<LPARAM>(updown));
    }
}

LRESULT updown_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    switch (message) {
    case WM_CREATE: {
        // The original's default range runs from 100 down to 0.
        ControlData d;
        d.min = 100;
        d.max = 0;
        d.pos = 0;
        // The data must be in place before auto_buddy, because set_buddy records the buddy in it.
        put_data(hwnd, d);
        if (user::window_style(hwnd) & UDS_AUTOBUDDY)
            auto_buddy(hwnd);
        return 0;
    }
    case WM_DESTROY: {
        std::lock_guard guard(buddies().lock);
        // The map is keyed by buddy, so the entries of this up-down are found by value. Removing
        // them keeps arrow keys in the buddy from stepping a destroyed window.
        for (auto it = buddies().updown_of.begin(); it != buddies().updown_of.end();)
            it = it->second == hwnd ? buddies().updown_of.erase(it) : std::next(it);
        drop_data(hwnd);
        return 0;
    }
    case WM_LBUTTONDOWN: {
        RECT r;
        GetClientRect(hwnd, &r);
        const int x = static_cast<int16_t>(LOWORD(lparam)), y = static_cast<int16_t>(HIWORD(lparam));
        // Up is the right half of a horizontal control and the top half of a vertical one.
        const bool up = (user::window_style(hwnd) & UDS_HORZ) ? x >= r.right / 2 : y < r.bottom / 2;
        step_updown(hwnd, up);
        return 0;
    }
    case UDM_SETRANGE:
        change_data(hwnd, [&](ControlData& d) {
            // Here the low word is the maximum and the high word the minimum, the reverse of
            // TBM_SETRANGE. Both are signed, so negative bounds survive. The position itself is
            // left alone.
            d.max = static_cast<int16_t>(LOWORD(lparam));
            d.min = static_cast<int16_t>(HIWORD(lparam));
        });
        changed(hwnd);
        return 0;
    case UDM_SETRANGE32:
        change_data(hwnd, [&](ControlData& d) {
            d.min = static_cast<int>(wparam);
            d.max = static_cast<int>(lparam);
        });
        changed(hwnd);
        return 0;
    case UDM_GETRANGE: {
        auto d = data_of(hwnd);
        return d ? static_cast<LRESULT>(MAKELONG(static_cast<WORD>(d->max), static_cast<WORD>(d->min))) : 0;
    }
    case UDM_SETPOS:
    case UDM_SETPOS32: {
        // The older message carries a signed 16-bit position in the low word, the newer one a full
        // int.
        const int requested = message == UDM_SETPOS ? static_cast<int16_t>(LOWORD(lparam)) : static_cast<int>(lparam);
        int old = 0, now = 0;
        change_data(hwnd, [&](ControlData& d) {
            old = d.pos;
            d.pos = clamp_pos(d, requested);
            now = d.pos;
        });
        show_in_buddy(hwnd, now);
        changed(hwnd);
        return message == UDM_SETPOS ? static_cast<LRESULT>(static_cast<WORD>(old)) : old;
    }
    case UDM_GETPOS: {
        const auto [pos, error] = current_pos(hwnd);
        // The high word is the error flag: 1 when the buddy's text was not a number in range.
        return static_cast<LRESULT>(MAKELONG(static_cast<WORD>(pos), error ? 1 : 0));
    }
    case UDM_GETPOS32: {
        const auto [pos, error] = current_pos(hwnd);
        // The error pointer is optional; the position is returned either way.
        if (BOOL* e = user::param_pointer<BOOL>(lparam))
            *e = error ? TRUE : FALSE;
        return pos;
    }
    case UDM_SETBUDDY: {
        auto d = data_of(hwnd);
        const HWND old = d ? d->buddy : 0;
        set_buddy(hwnd, static_cast<HWND>(wparam));
        return static_cast<LRESULT>(old);
    }
    case UDM_GETBUDDY: {
        auto d = data_of(hwnd);
        return d ? static_cast<LRESULT>(d->buddy) : 0;
    }
    default: return DefWindowProc(hwnd, message, wparam, lparam);
    }
}

LRESULT trackbar_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    switch (message) {
    case WM_CREATE: put_data(hwnd, ControlData{}); return 0;
    case WM_DESTROY: drop_data(hwnd); return 0;
    case WM_GETDLGCODE: return DLGC_WANTARROWS;
    case WM_LBUTTONDOWN: {
        SetFocus(hwnd);
        auto d = data_of(hwnd);
        RECT r;
        GetClientRect(hwnd, &r);
        const bool vertical = user::window_style(hwnd) & TBS_VERT;
        const int at = vertical ? static_cast<int16_t>(HIWORD(lparam)) : static_cast<int16_t>(LOWORD(lparam));
        // At least 1, so an empty client area can't cause a division by zero below.
        const int length = std::max<int>(1, (vertical ? r.bottom : r.right) - 1);
        // Adding half the length rounds to the nearest position. With a range of 0 to 10 and a
        // length of 100, a click at 34 gives 390 / 100 = 3 and one at 35 gives 400 / 100 = 4. The
        // product is taken in 64 bits so that wide ranges don't overflow it.
        const int pos = d->min + static_cast<int>((static_cast<int64_t>(at) * (d->max - d->min) + length / 2) / length);
        track_by_user(hwnd, SB_THUMBPOSITION | (static_cast<WPARAM>(static_cast<WORD>(pos)) << 16), pos);
        return 0;
    }
    case WM_KEYDOWN: {
        auto d = data_of(hwnd);
        // A page is a fifth of the range but at least 1: 20 for 0 to 100, 1 for 0 to 3.
        const int page = std::max(1, (d->max - d->min) / 5);
        switch (wparam) {
        case VK_RIGHT:
        // Moves past either end need no check here, because track_by_user clamps them.
        case VK_DOWN: track_by_user(hwnd, TB_LINEDOWN, d->pos + 1); break;
        case VK_LEFT:
        case VK_UP: track_by_user(hwnd, TB_LINEUP, d->pos - 1); break;
        case VK_NEXT: track_by_user(hwnd, TB_PAGEDOWN, d->pos + page); break;
        case VK_PRIOR: track_by_user(hwnd, TB_PAGEUP, d->pos - page); break;
        case VK_HOME: track_by_user(hwnd, TB_TOP, d->min); break;
        case VK_END: track_by_user(hwnd, TB_BOTTOM, d->max); break;
        default: break;
        }
        return 0;
    }
    case TBM_GETPOS: {
        auto d = data_of(hwnd);
        return d ? d->pos : 0;
    }
    case TBM_GETRANGEMIN: {
        auto d = data_of(hwnd);
        return d ? d->min : 0;
    }
    case TBM_GETRANGEMAX: {
        auto d = data_of(hwnd);
        return d ? d->max : 0;
    }
    case TBM_SETPOS:
        change_data(hwnd, [&](ControlData& d) { d.pos = clamp_pos(d, static_cast<int>(lparam)); });
        redraw_if(hwnd, wparam);
        return 0;
    case TBM_SETRANGE:
        change_data(hwnd, [&](ControlData& d) {
            d.min = static_cast<int16_t>(LOWORD(lparam));
            d.max = static_cast<int16_t>(HIWORD(lparam));
            // A new range pulls the position inside it, so it can change without any scroll
            // message to the parent.
            d.pos = clamp_pos(d, d.pos);
        });
        redraw_if(hwnd, wparam);
        return 0;
    case TBM_SETRANGEMIN:
    case TBM_SETRANGEMAX:
        change_data(hwnd, [&](ControlData& d) {
            (message == TBM_SETRANGEMIN ? d.min : d.max) = static_cast<int>(lparam);
            d.pos = clamp_pos(d, d.pos);
        });
        redraw_if(hwnd, wparam);
        return 0;
    case TBM_SETTICFREQ:
        // Kept at 1 or more because trackbar_tick_count divides by it.
        change_data(hwnd, [&](ControlData& d) { d.tic_freq = std::max<int>(1, static_cast<int>(wparam)); });
        redraw_if(hwnd, TRUE);
        return 0;
    case TBM_GETNUMTICS: return trackbar_tick_count(hwnd);
    default: return DefWindowProc(hwnd, message, wparam, lparam);
    }
}

int trackbar_tick_count(HWND trackbar) {
    auto d = data_of(trackbar);
    const DWORD style = user::window_style(trackbar);
    if (!d || (style & TBS_NOTICKS))
        return 0;
    if (!(style & TBS_AUTOTICKS))
        return 2;  // the ends
    // A last tick is added when the frequency doesn't divide the range evenly. For 0 to 10 with
    // frequency 3 that is 3 + 1 + 1 = 5 ticks: 0, 3, 6, 9 and 10.
    return std::abs(d->max - d->min) / d->tic_freq + 1 + (std::abs(d->max - d->min) % d->tic_freq ? 1 : 0);
}

LRESULT progress_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    // Shared by the messages that move the bar: f works out the new position from the current
    // data, and the previous position is returned as the message's result.
    auto set_pos = [&](auto&& f) {
        int old = 0;
        change_data(hwnd, [&](ControlData& d) {
            old = d.pos;
            d.pos = f(d);
        });
        InvalidateRect(hwnd, nullptr, FALSE);
        changed(hwnd);
        return static_cast<LRESULT>(old);
    };
    switch (message) {
    case WM_CREATE: put_data(hwnd, ControlData{}); return 0;
    case WM_DESTROY: drop_data(hwnd); return 0;
    case PBM_SETRANGE:
    case PBM_SETRANGE32: {
        LRESULT old = 0;
        change_data(hwnd, [&](ControlData& d) {
            // The previous range is captured before it is overwritten, with min in the low word
            // and max in the high word, 16 bits each.
            old = static_cast<LRESULT>(MAKELONG(static_cast<WORD>(d.min), static_cast<WORD>(d.max)));
            if (message == PBM_SETRANGE) {
                d.min = static_cast<int16_t>(LOWORD(lparam));
                d.max = static_cast<int16_t>(HIWORD(lparam));
            } else {
                d.min = static_cast<int>(wparam);
                d.max = static_cast<int>(lparam);
            }
            d.pos = clamp_pos(d, d.pos);
        });
        changed(hwnd);
        return old;
    }
    case PBM_SETPOS: return set_pos([&](ControlData& d) { return clamp_pos(d, static_cast<int>(wparam)); });
    case PBM_DELTAPOS: return set_pos([&](ControlData& d) { return clamp_pos(d, d.pos + static_cast<int>(wparam)); });
    case PBM_SETSTEP: {
        int old = 0;
        change_data(hwnd, [&](ControlData& d) { old = std::exchange(d.step, static_cast<int>(wparam)); });
        return old;
    }
    case PBM_STEPIT:
        // Past the end, the bar starts again from the low end.
        return set_pos([&](ControlData& d) {
            // In a range of 0 to 100, a step of 10 from 95 gives 105 and lands on 5. A negative
            // step wraps the other way: -10 from 5 gives -5 and lands on 95.
            const int next = d.pos + d.step;
            return next > d.max ? d.min + (next - d.max) : (next < d.min ? d.max - (d.min - next) : next);
        });
    case PBM_GETRANGE: {
        auto d = data_of(hwnd);
        // A nonzero wParam asks for the low end, zero for the high end.
        return d ? (wparam ? d->min : d->max) : 0;
    }
    case PBM_GETPOS: {
        auto d = data_of(hwnd);
        return d ? d->pos : 0;
    }
    default: return DefWindowProc(hwnd, message, wparam, lparam);
    }
}

// Trackbars, progress bars and up-downs keep their range in the same ControlData fields, so this
// one reader serves the two functions below as well. A window without data gives a default Range.
Range trackbar_state(HWND trackbar) {
    auto d = data_of(trackbar);
    return d ? Range{d->min, d->max, d->pos} : Range{};
}

Range progress_state(HWND progress) { return trackbar_state(progress); }

// Reports the stored position; unlike UDM_GETPOS it doesn't read the buddy's text again, so a
// number typed since then isn't seen.
Range updown_state(HWND updown) { return trackbar_state(updown); }

HWND updown_buddy(HWND updown) {
    auto d = data_of(updown);
    return d ? d->buddy : 0;
}

} // namespace qvr::controls
