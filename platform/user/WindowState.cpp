// Window geometry, owner and id, enabled state, focus, activation, icons,
// font and flashing: the calls of WindowState.h.

#include "platform/user/WindowState.h"

#include "platform/user/SystemMenu.h"

#include "platform/user/Message.h"
#include "platform/user/MessageNumbers.h"
#include "platform/user/PointerParam.h"
#include "platform/user/Queue.h"
#include "platform/user/WindowSlots.h"
#include "platform/user/Styles.h"
#include "platform/user/TextCopy.h"
#include "platform/user/Window.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>

namespace qvr::user {
namespace {

// What this process keeps for one window. Styles are not here: styles_of reads them from the
// shared window table, so most queries below need both this record and a live slot.
struct State {
    uint64_t order = 0;  // creation order: the tab order of siblings
    // note_created fills either parent or owner from the same argument, chosen by WS_CHILD, and
    // leaves the other 0. A zero parent is therefore the mark of a top-level window throughout
    // this code.
    HWND parent = 0;     // for a child
    HWND owner = 0;      // for a top-level window
    int id = 0;
    RECT rect{};
    uint32_t icon_small = 0;
    uint32_t icon_big = 0;
    uint32_t font = 0;
    // Counts each FlashWindow call that finds the window, including one with invert FALSE that
    // only turns the flash off.
    int flashes = 0;
    bool flash_on = false;
    // Set by the default WM_SHOWWINDOW handling when the owner goes away and read in note_shown
    // when the owner returns. It keeps a window that was already hidden for its own reasons from
    // popping up with the owner.
    bool hidden_by_owner = false;
};

// The process's windows. The lock is never held while a message is sent.
struct Registry {
    std::mutex lock;
    std::map<HWND, State> windows;
    uint64_t next_order = 1;
    HWND focus = 0;
    // Stays set while another program is in front; app_active records that part. So
    // GetActiveWindow can name a window while GetForegroundWindow answers 0.
    HWND active = 0;
    bool app_active = false;
    WindowObserver* observer = nullptr;
    // These three hooks are atomic because their readers load them without taking the lock. Each
    // reader loads into a local and tests it, so a hook set to null in between is not called
    // through null.
    std::atomic<DefaultProcedurePart> drawing_part{nullptr};
    std::atomic<ShownHook> shown_hook{nullptr};
    std::atomic<PictureSaver> picture_saver{nullptr};
};

Registry& registry() {
    static Registry* const r = new Registry;  // outlives threads that end late
    return *r;
}

// Returns a copy, so the caller can send messages or take the table lock while using it. The copy
// may be out of date by then; code that must change the record goes through update instead.
std::optional<State> state_of(HWND hwnd) {
    Registry& r = registry();
    std::lock_guard guard(r.lock);
    auto it = r.windows.find(hwnd);
    return it == r.windows.end() ? std::nullopt : std::optional(it->second);
}

// Runs f on the record under the registry lock. The mutex is not recursive, so f must not call
// state_of, GetFocus or anything else that locks the registry, nor send a message. False means
// there is no record and f did not run.
template <typename F> bool update(HWND hwnd, F&& f) {
    Registry& r = registry();
    std::lock_guard guard(r.lock);
    auto it = r.windows.find(hwnd);
    if (it == r.windows.end())
        return false;
    f(it->second);
    return true;
}

// Gives style first, extended style second. Both are read under one table lock, so they belong to
// the same moment.
std::optional<std::pair<DWORD, DWORD>> styles_of(HWND hwnd) {
    if (!tables())
        return std::nullopt;
    TableLock lock;
    WindowSlot* w = find_window(lock.t(), hwnd);
    if (!w)
        return std::nullopt;
    return std::pair<DWORD, DWORD>{w->style, w->ex_style};
}

// Changes only the bits in mask, reading and writing under one lock so that another thread's
// change to other bits is not lost. It does not test tables() itself; EnableWindow calls it after
// styles_of has succeeded.
void set_style_bits(HWND hwnd, DWORD mask, DWORD bits) {
    TableLock lock;
    if (WindowSlot* w = find_window(lock.t(), hwnd))
        w->style = (w->style & ~mask) | (bits & mask);
}

// Call this with neither the registry lock nor the table lock held: the observer may ask for
// window data, which takes them again.
template <typename F> void tell(F&& f) {
    if (WindowObserver* o = registry().observer)
        f(*o);
}

// Packs the client size for WM_SIZE, height in the high word and width in the low one. A 200 by
// 100 window with a caption and a sizing frame loses 4 + 4 across and 22 + 4 down, giving 192 and
// 74. A window smaller than its frame gives 0, not a negative size.
LPARAM size_param(const RECT& r, DWORD style, DWORD ex_style) {
    const FrameMetrics f = frame_metrics(style, ex_style);
    const int w = std::max<int>(0, r.right - r.left - f.left - f.right);
    const int h = std::max<int>(0, r.bottom - r.top - f.top - f.bottom);
    return static_cast<LPARAM>((static_cast<uint32_t>(h) << 16) | (static_cast<uint32_t>(w) & 0xFFFF));
}

// The client area's origin in screen pixels.
std::optional<POINT> client_origin(HWND hwnd) {
    POINT origin{0, 0};
    // Walks from hwnd up to its top-level window, adding each rectangle's corner and frame, since
    // a child's rectangle starts at its parent's client area. Owners are not followed, because a
    // top-level rectangle is already in screen pixels. One unknown window on the way makes the
    // whole answer empty.
    for (HWND h = hwnd; h;) {
        auto s = state_of(h);
        auto st = styles_of(h);
        if (!s || !st)
            return std::nullopt;
        const FrameMetrics f = frame_metrics(st->first, st->second);
        origin.x += s->rect.left + f.left;
        origin.y += s->rect.top + f.top;
        h = s->parent;
    }
    return origin;
}

} // namespace

FrameMetrics frame_metrics(DWORD style, DWORD ex_style) {
    // The caption of the original look is 18 pixels high; a dialog frame
    // is 3 pixels wide, a sizing frame 4, a plain border 1, a sunken edge 2.
    int edge = 0;
    // The widest frame wins rather than the sum of them; only the sunken and static edges below
    // are added on top.
    if (style & WS_THICKFRAME)
        edge = 4;
    else if ((style & WS_DLGFRAME) || (ex_style & WS_EX_DLGMODALFRAME))
        edge = 3;
    else if (style & WS_BORDER)
        edge = 1;
    if (ex_style & WS_EX_CLIENTEDGE)
        edge += 2;
    if (ex_style & WS_EX_STATICEDGE)
        edge += 1;
    // WS_CAPTION is made of two bits, WS_BORDER and WS_DLGFRAME, so both must be present; a plain
    // test for non-zero would give every bordered window a caption. A captioned window without a
    // sizing frame has edge 3 and top 3 + 18 = 21.
    const int caption = (style & WS_CAPTION) == WS_CAPTION ? 18 : 0;
    return FrameMetrics{edge, edge + caption, edge, edge};
}

int flash_count(HWND hwnd) {
    auto s = state_of(hwnd);
    return s ? s->flashes : 0;
}

namespace {

// The live windows of this process whose record passes `pick`, in the order
// they were made.
template <typename Pick> std::vector<HWND> windows_in_order(Pick&& pick) {
    // Handles are collected with their creation number because the map is sorted by handle, not by
    // age. The pairs then sort by that number first.
    std::vector<std::pair<uint64_t, HWND>> found;
    {
        Registry& r = registry();
        std::lock_guard guard(r.lock);
        for (const auto& [h, s] : r.windows)
            if (pick(s))
                found.emplace_back(s.order, h);
    }
    std::sort(found.begin(), found.end());
    std::vector<HWND> out;
    // The liveness check comes after the lock's scope has ended, so IsWindow is not called under
    // the registry lock. A record whose window is no longer live is left out here.
    for (auto& [order, h] : found)
        if (IsWindow(h))
            out.push_back(h);
    return out;
}

} // namespace

std::string window_text(HWND hwnd) {
    // One byte more than the length leaves room for the terminating null; the resize below then
    // cuts the string to the bytes really copied, or to empty when nothing was.
    std::string text(static_cast<size_t>(GetWindowTextLength(hwnd)) + 1, '\0');
    const int n = GetWindowText(hwnd, text.data(), static_cast<int>(text.size()));
    text.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return text;
}

std::vector<HWND> children_of(HWND parent) {
    // The test of parent itself makes children_of(0) empty. Without it, 0 would match all
    // top-level windows, whose parent field is 0.
    return windows_in_order([&](const State& s) { return parent && s.parent == parent; });
}

std::vector<HWND> top_level_windows_of_process() {
    return windows_in_order([](const State& s) { return !s.parent; });
}

std::vector<HWND> owned_windows(HWND owner) {
    std::vector<HWND> out;
    // As with children_of, owner 0 gives an empty list instead of the windows that have no owner.
    for (HWND h : top_level_windows_of_process())
        if (auto s = state_of(h); s && s->owner == owner && owner)
            out.push_back(h);
    return out;
}

HWND top_level_of(HWND hwnd) {
    HWND h = hwnd;
    // A handle without a record here ends the loop at once and is returned as it is if the window
    // lives, so a window of another process can come back. SetForegroundWindow checks for a record
    // afterwards for that reason.
    for (auto s = state_of(h); s && s->parent; s = state_of(h))
        h = s->parent;
    return IsWindow(h) ? h : 0;
}

DWORD window_style(HWND hwnd) {
    auto s = styles_of(hwnd);
    return s ? s->first : 0;
}

DWORD window_ex_style(HWND hwnd) {
    auto s = styles_of(hwnd);
    return s ? s->second : 0;
}

uint32_t window_icon(HWND hwnd, WPARAM kind) {
    auto s = state_of(hwnd);
    // Any kind other than ICON_BIG reads the small icon, matching how WM_SETICON and WM_GETICON
    // choose below.
    return s ? (kind == ICON_BIG ? s->icon_big : s->icon_small) : 0;
}

void set_application_active(bool active) {
    {
        Registry& r = registry();
        std::lock_guard guard(r.lock);
        // Repeated calls with the same state stop here, so windows get WM_ACTIVATEAPP only on a
        // real change. The flag is stored before the messages go out, and a handler that asks for
        // the foreground window sees the new state.
        if (r.app_active == active)
            return;
        r.app_active = active;
    }
    for (HWND h : top_level_windows_of_process())
        SendMessage(h, WM_ACTIVATEAPP, active ? TRUE : FALSE, 0);
}

void set_window_observer(WindowObserver* observer) {
    Registry& r = registry();
    std::lock_guard guard(r.lock);
    r.observer = observer;
}

WindowObserver* window_observer() { return registry().observer; }

void set_default_procedure_part(DefaultProcedurePart part) { registry().drawing_part = part; }

void set_shown_hook(ShownHook hook) { registry().shown_hook = hook; }

void set_picture_saver(PictureSaver saver) { registry().picture_saver = saver; }

void note_created(HWND hwnd, HWND owner, int id, int x, int y, int width, int height) {
    // Read before the registry lock is taken, so the table lock is not taken inside it.
    DWORD style = window_style(hwnd);
    {
        Registry& r = registry();
        std::lock_guard guard(r.lock);
        State s;
        s.order = r.next_order++;
        if (style & WS_CHILD)
            s.parent = owner;
        else
            s.owner = owner;
        s.id = (style & WS_CHILD) ? id : 0;
        // A negative width or height counts as 0: x 10 with width -5 gives left and right both 10.
        s.rect = RECT{x, y, x + std::max(0, width), y + std::max(0, height)};
        r.windows[hwnd] = s;
    }
    // The record is stored by now, so the observer can already query the new window. A window
    // created visible gets the shown hook after that, since its drawing depends on the same data.
    tell([&](WindowObserver& o) { o.window_created(hwnd); });
    if (style & WS_VISIBLE)
        if (ShownHook hook = registry().shown_hook.load())
            hook(hwnd);
}

void note_destroyed(HWND hwnd) {
    // The observer hears of it first, while the record can still be looked up. Focus and
    // activation are then cleared under the same lock as the erase, so neither is left naming a
    // window without a record.
    tell([&](WindowObserver& o) { o.window_destroyed(hwnd); });
    Registry& r = registry();
    std::lock_guard guard(r.lock);
    r.windows.erase(hwnd);
    if (r.focus == hwnd)
        r.focus = 0;
    if (r.active == hwnd)
        r.active = 0;
}

void note_shown(HWND hwnd, bool was_visible, bool visible, int command) {
    // The lParam of 0 says the change comes from a show command on the window itself; the messages
    // to owned windows below carry SW_PARENTCLOSING or SW_PARENTOPENING instead.
    if (was_visible != visible)
        SendMessage(hwnd, WM_SHOWWINDOW, visible ? TRUE : FALSE, 0);
    const DWORD style = window_style(hwnd);
    if (!(style & WS_CHILD)) {
        // An owner going to or coming back from the task bar takes its owned
        // windows with it; each may refuse by not passing WM_SHOWWINDOW on.
        if (command == SW_MINIMIZE || command == SW_SHOWMINIMIZED || command == SW_SHOWMINNOACTIVE ||
            command == SW_HIDE) {
            // Only visible owned windows are told. One that is already hidden gets no message, so
            // its hidden_by_owner stays as it was.
            for (HWND h : owned_windows(hwnd))
                if (IsWindowVisible(h))
                    SendMessage(h, WM_SHOWWINDOW, FALSE, SW_PARENTCLOSING);
        } else if (visible && (command == SW_RESTORE || !was_visible)) {
            for (HWND h : owned_windows(hwnd))
                if (auto s = state_of(h); s && s->hidden_by_owner)
                    SendMessage(h, WM_SHOWWINDOW, TRUE, SW_PARENTOPENING);
        }
    }
    if (!visible) {
        // A hidden window loses the focus it or its children had.
        const HWND focus = GetFocus();
        // IsChild follows the whole parent chain, so focus in a nested control counts too.
        if (focus && (focus == hwnd || IsChild(hwnd, focus))) {
            Registry& r = registry();
            std::lock_guard guard(r.lock);
            // GetFocus released the lock, and another thread may have moved the focus since; only
            // the focus that was examined is cleared.
            if (r.focus == focus)
                r.focus = 0;
        }
    }
    if (visible && !was_visible)
        if (ShownHook hook = registry().shown_hook.load())
            hook(hwnd);
    // Showing a top-level window activates it, unless the command says not
    // to (SW_SHOWNA, SW_SHOWNOACTIVATE, SW_SHOWMINNOACTIVE).
    const bool activates = command == SW_SHOWNORMAL || command == SW_SHOW || command == SW_SHOWMAXIMIZED ||
                           command == SW_RESTORE || command == SW_SHOWDEFAULT || command == SW_SHOWMINIMIZED;
    // A child or a disabled window is shown without being activated. The owned windows that return
    // with SW_SHOWNA are not in the list above, so they do not take activation from their owner.
    if (visible && activates && !(style & WS_CHILD) && IsWindowEnabled(hwnd))
        SetForegroundWindow(hwnd);
    tell([&](WindowObserver& o) { o.window_shown(hwnd); });
}

void note_text_changed(HWND hwnd) {
    tell([&](WindowObserver& o) { o.window_changed(hwnd); });
}

LONG window_long_below_words(HWND hwnd, int offset) {
    switch (offset) {
    case GWL_STYLE: return static_cast<LONG>(window_style(hwnd));
    case GWL_EXSTYLE: return static_cast<LONG>(window_ex_style(hwnd));
    case GWL_ID: return GetDlgCtrlID(hwnd);
    // GetParent falls back to the owner, so a top-level window answers its owner here.
    case GWL_HWNDPARENT: return static_cast<LONG>(GetParent(hwnd));
    default: return 0;
    }
}

LONG set_window_long_below_words(HWND hwnd, int offset, LONG value) {
    // Taken before the write, since the caller gets the previous value back.
    LONG old = window_long_below_words(hwnd, offset);
    switch (offset) {
    // The braces end the TableLock before the observer is told below, so the observer runs without
    // the table lock.
    case GWL_STYLE: {
        TableLock lock;
        if (WindowSlot* w = find_window(lock.t(), hwnd))
            w->style = static_cast<uint32_t>(value);
        break;
    }
    case GWL_EXSTYLE: {
        TableLock lock;
        if (WindowSlot* w = find_window(lock.t(), hwnd))
            w->ex_style = static_cast<uint32_t>(value);
        break;
    }
    case GWL_ID:
        update(hwnd, [&](State& s) { s.id = value; });
        break;
    default:
        return 0;
    }
    tell([&](WindowObserver& o) { o.window_changed(hwnd); });
    return old;
}

LRESULT default_procedure(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    // The drawing part sees each message first and can take over any of them, even those handled
    // below. Its result counts only when it sets handled; otherwise the switch goes on as if it
    // were not there.
    if (DefaultProcedurePart part = registry().drawing_part.load()) {
        bool handled = false;
        const LRESULT result = part(hwnd, message, wparam, lparam, &handled);
        if (handled)
            return result;
    }
    switch (message) {
    case WM_SYSCOMMAND:
        if (!system_command_enabled(hwnd, wparam))
            return 0; // its item in the system menu is grey
        // The low four bits of a WM_SYSCOMMAND wParam are reserved for the system, so they are
        // masked off: 0xF063 is compared as 0xF060, SC_CLOSE.
        switch (wparam & 0xFFF0) {
        case SC_MINIMIZE: ShowWindow(hwnd, SW_MINIMIZE); break;
        case SC_MAXIMIZE: ShowWindow(hwnd, SW_MAXIMIZE); break;
        case SC_RESTORE: ShowWindow(hwnd, SW_RESTORE); break;
        // Sent as WM_CLOSE rather than destroying the window, so the window's own procedure can
        // ask or refuse.
        case SC_CLOSE: SendMessage(hwnd, WM_CLOSE, 0, 0); break;
        default: break;
        }
        return 0;
    case WM_SHOWWINDOW:
        if (lparam == SW_PARENTCLOSING && !wparam) {
            // The mark is set before hiding and cleared before showing, so it is already right for
            // whatever ShowWindow sets off. update has released the lock by the time ShowWindow is
            // called.
            update(hwnd, [](State& s) { s.hidden_by_owner = true; });
            ShowWindow(hwnd, SW_HIDE);
        } else if (lparam == SW_PARENTOPENING && wparam) {
            update(hwnd, [](State& s) { s.hidden_by_owner = false; });
            // SW_SHOWNA shows the window without activating it, leaving the activation with the
            // owner that came back.
            ShowWindow(hwnd, SW_SHOWNA);
        }
        return 0;
    case WM_SETICON: {
        uint32_t old = 0;
        // The old icon is read and the new one stored under one lock, so two threads setting icons
        // each get back the one they replaced. An unknown window answers 0.
        update(hwnd, [&](State& s) {
            uint32_t& slot = wparam == ICON_BIG ? s.icon_big : s.icon_small;
            old = slot;
            slot = static_cast<uint32_t>(lparam);
        });
        tell([&](WindowObserver& o) { o.window_changed(hwnd); });
        return static_cast<LRESULT>(old);
    }
    case WM_GETICON: {
        auto s = state_of(hwnd);
        return s ? static_cast<LRESULT>(wparam == ICON_BIG ? s->icon_big : s->icon_small) : 0;
    }
    case WM_SETFONT:
        update(hwnd, [&](State& s) { s.font = wparam; });
        return 0;
    case WM_GETFONT: {
        auto s = state_of(hwnd);
        return s ? static_cast<LRESULT>(s->font) : 0;
    }
    case WM_SETTEXT: {
        // A token this process did not make (a message from elsewhere)
        // changes nothing; 0 is no text.
        const char* text = param_pointer<const char>(lparam);
        if (lparam && !text)
            return FALSE;
        return SetWindowText(hwnd, text);
    }
    case WM_GETTEXT:
        return GetWindowText(hwnd, param_pointer<char>(lparam), static_cast<int>(wparam));
    case WM_GETTEXTLENGTH: return GetWindowTextLength(hwnd);
    case kSavePictureMessage: {
        PictureSaver saver = registry().picture_saver.load();
        // The number is checked before the saver is called, so the last one accepted is 999.
        // Without a saver the answer is 0 whatever the number.
        return saver && wparam < kPictureNumbers && saver(hwnd, static_cast<unsigned>(wparam)) ? 1 : 0;
    }
    // GetParent also answers an owner, so the WS_CHILD test keeps the message from passing from a
    // top-level window to its owner. Each parent that leaves it to this procedure passes it on in
    // turn.
    case WM_CONTEXTMENU:
        // Goes up to the parent, which may show a menu.
        if (HWND parent = GetParent(hwnd); parent && (window_style(hwnd) & WS_CHILD))
            return SendMessage(parent, WM_CONTEXTMENU, wparam, lparam);
        return 0;
    default:
        return 0;
    }
}

} // namespace qvr::user

using namespace qvr::user;

extern "C" {

BOOL MoveWindow(HWND hwnd, int x, int y, int width, int height, BOOL) {
    RECT r{x, y, x + std::max(0, width), y + std::max(0, height)};
    // Fails before any message is sent when this process has no record of the window.
    if (!update(hwnd, [&](State& s) { s.rect = r; }))
        return FALSE;
    // Packs the rectangle's corner, y high and x low. The mask keeps a negative x from spilling
    // its sign bits over y: x -5 and y 20 give 0x0014FFFB.
    SendMessage(hwnd, WM_MOVE, 0, static_cast<LPARAM>((static_cast<uint32_t>(y) << 16) | (x & 0xFFFF)));
    // The styles are read after WM_MOVE has been handled, so a handler that changed the frame is
    // accounted for in the client size.
    SendMessage(hwnd, WM_SIZE, 0, size_param(r, window_style(hwnd), window_ex_style(hwnd)));
    tell([&](WindowObserver& o) { o.window_moved(hwnd); });
    return TRUE;
}

BOOL GetWindowRect(HWND hwnd, RECT* rect) {
    auto s = state_of(hwnd);
    if (!s || !rect || !IsWindow(hwnd))
        return FALSE;
    POINT origin{0, 0};
    // The origin comes from the parent's client area, not its rectangle. A child at 10, 20 in a
    // captioned, sizable parent at 100, 50 starts at 100 + 4 + 10 = 114 and 50 + 22 + 20 = 92. A
    // top-level window keeps origin 0, 0.
    if (s->parent) {
        auto o = client_origin(s->parent);
        if (!o)
            return FALSE;
        origin = *o;
    }
    *rect = RECT{origin.x + s->rect.left, origin.y + s->rect.top, origin.x + s->rect.right, origin.y + s->rect.bottom};
    return TRUE;
}

BOOL GetClientRect(HWND hwnd, RECT* rect) {
    auto s = state_of(hwnd);
    auto st = styles_of(hwnd);
    if (!s || !st || !rect)
        return FALSE;
    const FrameMetrics f = frame_metrics(st->first, st->second);
    *rect = RECT{0, 0, std::max<LONG>(0, s->rect.right - s->rect.left - f.left - f.right),
                 std::max<LONG>(0, s->rect.bottom - s->rect.top - f.top - f.bottom)};
    return TRUE;
}

BOOL ScreenToClient(HWND hwnd, POINT* point) {
    auto o = client_origin(hwnd);
    if (!o || !point)
        return FALSE;
    // The exact inverse of ClientToScreen: with the client origin at 104, 72, the screen point
    // 114, 92 becomes 10, 20.
    point->x -= o->x;
    point->y -= o->y;
    return TRUE;
}

BOOL ClientToScreen(HWND hwnd, POINT* point) {
    auto o = client_origin(hwnd);
    if (!o || !point)
        return FALSE;
    point->x += o->x;
    point->y += o->y;
    return TRUE;
}

int GetClassName(HWND hwnd, char* buffer, int size) {
    if (!buffer || size <= 0 || !tables())
        return 0;
    // The lock is held through the copy because the name lies in the shared slot. An unknown
    // window copies an empty name, so the buffer does not keep old text.
    TableLock lock;
    WindowSlot* w = find_window(lock.t(), hwnd);
    return copy_bounded(w ? w->class_name : "", buffer, size);
}

HWND GetParent(HWND hwnd) {
    auto s = state_of(hwnd);
    // The record and the window table are separate, so both are asked: a record alone does not
    // prove that the window still lives.
    if (!s || !IsWindow(hwnd))
        return 0;
    return s->parent ? s->parent : s->owner;
}

HWND GetWindow(HWND hwnd, UINT relation) {
    auto s = state_of(hwnd);
    if (!s)
        return 0;
    switch (relation) {
    case GW_OWNER: return s->owner;
    case GW_CHILD: {
        auto kids = children_of(hwnd);
        return kids.empty() ? 0 : kids.front();
    }
    case GW_HWNDNEXT:
    case GW_HWNDPREV: {
        // Siblings are ordered by creation, so next means made later. With A, B, C made in that
        // order, B's next is C and its previous A; A's previous and C's next are 0, as the list
        // does not wrap.
        auto sibs = s->parent ? children_of(s->parent) : top_level_windows_of_process();
        auto it = std::find(sibs.begin(), sibs.end(), hwnd);
        if (it == sibs.end())
            return 0;
        if (relation == GW_HWNDNEXT)
            return it + 1 == sibs.end() ? 0 : *(it + 1);
        return it == sibs.begin() ? 0 : *(it - 1);
    }
    default: return 0;
    }
}

BOOL IsChild(HWND parent, HWND hwnd) {
    if (!parent)
        return FALSE;
    // Starts from the parent of hwnd, so a window is not its own child. Owner links are not
    // followed, so an owned dialog is not a child of its owner.
    for (auto s = state_of(hwnd); s && s->parent; s = state_of(s->parent))
        if (s->parent == parent)
            return TRUE;
    return FALSE;
}

int GetDlgCtrlID(HWND hwnd) {
    auto s = state_of(hwnd);
    return s && IsWindow(hwnd) ? s->id : 0;
}

HWND GetDlgItem(HWND dialog, int id) {
    for (HWND h : children_of(dialog))
        if (GetDlgCtrlID(h) == id)
            return h;
    return 0;
}

BOOL EnableWindow(HWND hwnd, BOOL enable) {
    auto st = styles_of(hwnd);
    if (!st)
        return FALSE;
    const bool was_disabled = st->first & WS_DISABLED;
    // Nothing to do when the state already fits: enabling an enabled window compares false with
    // false, sends no message and returns FALSE.
    if (was_disabled == !enable)
        return was_disabled ? TRUE : FALSE;
    set_style_bits(hwnd, WS_DISABLED, enable ? 0 : WS_DISABLED);
    // Comes after WS_DISABLED is set, so a WM_KILLFOCUS handler that tries to put the focus back
    // on this window is refused by SetFocus.
    if (!enable && (GetFocus() == hwnd || IsChild(hwnd, GetFocus())))
        SetFocus(0);
    SendMessage(hwnd, WM_ENABLE, enable ? TRUE : FALSE, 0);
    tell([&](WindowObserver& o) { o.window_changed(hwnd); });
    return was_disabled ? TRUE : FALSE;
}

BOOL IsWindowEnabled(HWND hwnd) {
    auto st = styles_of(hwnd);
    return st && !(st->first & WS_DISABLED) ? TRUE : FALSE;
}

HWND GetFocus() {
    Registry& r = registry();
    std::lock_guard guard(r.lock);
    return r.focus;
}

HWND SetFocus(HWND hwnd) {
    if (hwnd && (!state_of(hwnd) || !IsWindowEnabled(hwnd)))
        return 0;
    HWND old;
    {
        Registry& r = registry();
        std::lock_guard guard(r.lock);
        old = r.focus;
        // Setting the focus where it already is sends no messages and returns that window.
        if (old == hwnd)
            return old;
        r.focus = hwnd;
    }
    // The new focus is already stored, so GetFocus inside the WM_KILLFOCUS handler answers the new
    // window. The old one may have been destroyed meanwhile, hence the check.
    if (old && IsWindow(old))
        SendMessage(old, WM_KILLFOCUS, hwnd, 0);
    if (hwnd) {
        SendMessage(hwnd, WM_SETFOCUS, old, 0);
        tell([&](WindowObserver& o) { o.window_focused(hwnd); });
    }
    return old;
}

BOOL SetForegroundWindow(HWND hwnd) {
    const HWND top = top_level_of(hwnd);
    if (!top || !state_of(top))
        return FALSE;
    HWND old;
    bool was_active;
    {
        Registry& r = registry();
        std::lock_guard guard(r.lock);
        // The old window and the application state are captured together before anything is sent,
        // because set_application_active below changes the flag.
        old = r.active;
        r.active = top;
        was_active = r.app_active;
    }
    // If the window was active but the application was not, the work goes on: WM_ACTIVATEAPP is
    // sent and the observer told, while the WM_ACTIVATE messages are skipped because old equals
    // top.
    if (old == top && was_active)
        return TRUE;
    if (old && old != top && IsWindow(old))
        SendMessage(old, WM_ACTIVATE, WA_INACTIVE, static_cast<LPARAM>(top));
    set_application_active(true);
    if (old != top) {
        SendMessage(top, WM_ACTIVATE, WA_ACTIVE, static_cast<LPARAM>(old));
        // A window coming to the front may realise its palette; on this
        // true-colour screen that maps nothing, but it is asked all the same.
        SendMessage(top, WM_QUERYNEWPALETTE, 0, 0);
    }
    tell([&](WindowObserver& o) { o.window_activated(top); });
    return TRUE;
}

HWND GetForegroundWindow() {
    Registry& r = registry();
    std::lock_guard guard(r.lock);
    return r.app_active ? r.active : 0;
}

HWND GetActiveWindow() {
    Registry& r = registry();
    std::lock_guard guard(r.lock);
    return r.active;
}

BOOL FlashWindow(HWND hwnd, BOOL invert) {
    bool before = false;
    if (!update(hwnd, [&](State& s) {
            // The state before the change is captured inside the update, under its lock. From an
            // unlit caption, two calls with invert TRUE return FALSE and then TRUE and leave it
            // unlit again; invert FALSE turns it off whatever it was.
            before = s.flash_on;
            ++s.flashes;
            s.flash_on = invert ? !s.flash_on : false;
        }))
        return FALSE;
    tell([&](WindowObserver& o) { o.window_flashed(hwnd); });
    return before ? TRUE : FALSE;
}

} // extern "C"
