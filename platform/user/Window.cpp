// Window classes and windows: the calls of Window.h.

#include "platform/user/Window.h"

#include "platform/files/Files.h"

#include "platform/user/ClassRegistry.h"
#include "platform/user/Queue.h"
#include "platform/user/TextCopy.h"
#include "platform/user/WindowSlots.h"
#include "platform/user/WindowState.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <unistd.h>
#include <vector>

namespace qvr::user {
namespace {

// Keeps the window records in a table shared by the machine's processes, and the procedures, which
// are addresses, in the process's own ClassRegistry. A window therefore exists in both places:
// creation fills the table slot first and then the registry, and destruction empties them in the
// same order. Table access happens in short TableLock scopes, while window procedures, enumeration
// callbacks and the note_ functions run after the lock is released. Calls on a handle look it up
// afresh, so a dead window gives 0 or FALSE.
constexpr uint32_t kFirstGeneration = 16;  // keeps handles above 0xFFFF
constexpr uint32_t kLastGeneration = 0xFFFFE;

// The generation fills the upper 20 bits and slot + 1 the lower 12, so slot + 1 has to stay below
// 4096. Slot 4 in generation 17 gives 0x11005; the lowest handle, slot 0 in generation 16, is
// 0x10001, just above HWND_BROADCAST.
HWND handle_of(uint32_t slot, uint32_t generation) { return (generation << 12) | (slot + 1); }

// Takes the next free slot after the last one given out, so that a freed
// handle comes back only after every other slot has been used.
WindowSlot* allocate_window(Tables& t) {
    for (uint32_t n = 0; n < kMaxWindows; ++n) {
        const uint32_t slot = (t.window_cursor + n) % kMaxWindows;
        WindowSlot& w = t.windows[slot];
        if (w.handle)
            continue;
        t.window_cursor = (slot + 1) % kMaxWindows;
        // The generation is read before the memset below wipes it. A slot never used goes from 0
        // to 1 and is raised to 16; one at 0xFFFFE would reach 0xFFFFF and starts again at 16.
        uint32_t gen = w.generation + 1;
        if (gen < kFirstGeneration || gen > kLastGeneration)
            gen = kFirstGeneration;
        std::memset(&w, 0, sizeof w);
        w.generation = gen;
        w.handle = handle_of(slot, gen);
        return &w;
    }
    return nullptr;
}

// The window if it belongs to the calling thread.
WindowSlot* my_window(Tables& t, HWND hwnd, QueueRef me) {
    // The queue's index alone is not enough: a window recorded under another generation of the
    // same queue slot must not pass as the caller's.
    WindowSlot* w = find_window(t, hwnd);
    return w && w->queue == me.index && w->queue_generation == me.generation ? w : nullptr;
}

// hwnd and its descendants, parents before children.
std::vector<HWND> family_of(Tables& t, HWND hwnd) {
    std::vector<HWND> out{hwnd};
    // The list grows while it is walked, so it is indexed rather than iterated: push_back may move
    // the storage. If A has children B and C, and B has D, the result is A, B, C, D.
    for (size_t i = 0; i < out.size(); ++i)
        for (const WindowSlot& w : t.windows)
            if (w.handle && w.parent == out[i])
                out.push_back(w.handle);
    return out;
}

template <typename T> T read_extra(HWND hwnd, int offset) {
    if (!tables())
        return 0;
    TableLock lock;
    WindowSlot* w = find_window(lock.t(), hwnd);
    // The negative test comes first because the cast would turn a negative offset into a large
    // one. With 8 extra bytes a LONG fits at offset 4 (4 + 4 = 8) but not at 5.
    if (!w || offset < 0 || static_cast<uint32_t>(offset) + sizeof(T) > w->extra_size)
        return 0;
    T value;
    // Offsets need not be aligned for T, hence memcpy instead of a typed load.
    std::memcpy(&value, w->extra + offset, sizeof value);
    return value;
}

template <typename T> T write_extra(HWND hwnd, int offset, T value) {
    if (!tables())
        return 0;
    TableLock lock;
    WindowSlot* w = find_window(lock.t(), hwnd);
    if (!w || offset < 0 || static_cast<uint32_t>(offset) + sizeof(T) > w->extra_size)
        return 0;
    // Old value out and new value in happen under one lock, so no other holder of the lock can
    // write between them. A returned 0 may be the old value or a refusal.
    T old;
    std::memcpy(&old, w->extra + offset, sizeof old);
    std::memcpy(w->extra + offset, &value, sizeof value);
    return old;
}

// Empty when there is no such window. An empty optional compares unequal to every ShowState, which
// IsIconic and IsZoomed rely on to answer FALSE.
std::optional<ShowState> show_state_of(HWND hwnd) {
    if (!tables())
        return std::nullopt;
    TableLock lock;
    WindowSlot* w = find_window(lock.t(), hwnd);
    return w ? std::optional(w->show) : std::nullopt;
}

// SW_NORMAL and SW_MAXIMIZE have no labels because they equal SW_SHOWNORMAL and SW_SHOWMAXIMIZED,
// and duplicate labels do not compile. An unknown command leaves the state alone.
void apply_show_command(WindowSlot& w, int command) {
    switch (command) {
    case SW_HIDE:
        w.show = ShowState::Hidden;
        break;
    case SW_SHOWMINIMIZED:
    case SW_MINIMIZE:
    case SW_SHOWMINNOACTIVE:
        w.show = ShowState::Minimized;
        break;
    case SW_SHOWMAXIMIZED:
        w.show = ShowState::Maximized;
        break;
    case SW_SHOWNORMAL:
    case SW_SHOWNOACTIVATE:
    case SW_RESTORE:
    case SW_SHOWDEFAULT:
        w.show = ShowState::Normal;
        break;
    // These only undo hiding: a minimized or maximized window stays as it is.
    case SW_SHOW:
    case SW_SHOWNA:
        if (w.show == ShowState::Hidden)
            w.show = ShowState::Normal;
        break;
    default:
        break;
    }
}

// The procedure of a window of this process, or null with the last error set.
WNDPROC own_procedure(HWND hwnd) {
    if (WNDPROC proc = ClassRegistry::get().procedure_of(hwnd))
        return proc;
    // The registry knows only this process's windows, so a miss is looked up in the machine's
    // table to tell a foreign window from a dead handle.
    SetLastError(IsWindow(hwnd) ? ERROR_ACCESS_DENIED : ERROR_INVALID_WINDOW_HANDLE);
    return nullptr;
}

} // namespace
} // namespace qvr::user

using namespace qvr::user;

extern "C" {

ATOM RegisterClass(const WNDCLASS* wc) { return wc ? ClassRegistry::get().add_class(*wc) : 0; }

BOOL UnregisterClass(const char* className, HINSTANCE) {
    return className && ClassRegistry::get().remove_class(className) ? TRUE : FALSE;
}

BOOL GetClassInfo(HINSTANCE, const char* className, WNDCLASS* out) {
    if (!className)
        return FALSE;
    auto wc = ClassRegistry::get().find_class(className);
    if (!wc)
        return FALSE;
    if (out)
        *out = *wc;
    return TRUE;
}

HWND CreateWindowEx(DWORD exStyle, const char* className, const char* windowName, DWORD style, int x, int y,
                    int width, int height, HWND owner, void* menu, HINSTANCE, void*) {
    // Without WS_CHILD the window named is the owner of a top-level window.
    const HWND parent = (style & WS_CHILD) ? owner : 0;
    if (!className)
        return 0;
    auto wc = ClassRegistry::get().find_class(className);
    auto me = my_queue();
    if (!wc || !me)
        return 0;
    HWND hwnd;
    {
        TableLock lock;
        Tables& t = lock.t();
        // A parent must belong to the calling thread, which lets DestroyWindow run the whole
        // family's procedures on one thread. An owner may be any live window.
        if ((parent && !my_window(t, parent, *me)) || (owner && !parent && !find_window(t, owner)))
            return 0;
        WindowSlot* w = allocate_window(t);
        if (!w)
            return 0;
        hwnd = w->handle;
        w->queue = me->index;
        w->queue_generation = me->generation;
        w->pid = t.queues[me->index].pid;
        w->tid = t.queues[me->index].tid;
        w->parent = parent;
        w->style = style;
        w->ex_style = exStyle;
        w->show = (style & WS_VISIBLE) ? ((style & WS_MINIMIZE) ? ShowState::Minimized : ShowState::Normal)
                                       : ShowState::Hidden;
        w->extra_size = static_cast<uint32_t>(wc->cbWndExtra);
        // Copying one byte less than the limit leaves the last byte from allocate_window's memset
        // as the NUL, for the class name and the text alike.
        std::strncpy(w->class_name, wc->lpszClassName, kMaxClassName - 1);
        if (windowName)
            std::strncpy(w->text, windowName, kMaxWindowText - 1);
    }
    // Registered before WM_CREATE is delivered, so the procedure can already use calls that need
    // the registry, such as SetWindowLongPtr with GWLP_WNDPROC.
    ClassRegistry::get().add_window(hwnd, wc->lpfnWndProc, wc->lpszClassName);
    // A place and size left to the system: the screen's top left, 640 by 480.
    if (x == CW_USEDEFAULT)
        x = y = 0;
    // A default width overrides the height too, just as a default x overrides y.
    if (width == CW_USEDEFAULT) {
        width = 640;
        height = 480;
    }
    note_created(hwnd, owner, static_cast<int>(reinterpret_cast<intptr_t>(menu)), x, y, width, height);
    if (wc->lpfnWndProc(hwnd, WM_CREATE, 0, 0) == -1) {
        DestroyWindow(hwnd);
        return 0;
    }
    return hwnd;
}

HWND CreateWindow(const char* className, const char* windowName, DWORD style, int x, int y, int width, int height,
                  HWND parent, void* menu, HINSTANCE instance, void* param) {
    return CreateWindowEx(0, className, windowName, style, x, y, width, height, parent, menu, instance, param);
}

BOOL DestroyWindow(HWND hwnd) {
    // Make::No avoids making a queue just to fail: a thread without one owns no windows.
    auto me = my_queue(Make::No);
    if (!me)
        return FALSE;
    std::vector<HWND> family;
    {
        TableLock lock;
        if (!my_window(lock.t(), hwnd, *me))
            return FALSE;
        family = family_of(lock.t(), hwnd);
    }
    // A window already on its way out (DestroyWindow from its own
    // WM_DESTROY, or WM_CLOSE during it) is left to the first call.
    if (!ClassRegistry::get().begin_destroy(hwnd))
        return TRUE;
    for (HWND h : family) {
        // The root was marked above, so only descendants are marked here. One already being
        // destroyed gets no second WM_DESTROY, but its slot is still freed below.
        if (h != hwnd && !ClassRegistry::get().begin_destroy(h))
            continue;
        if (WNDPROC proc = ClassRegistry::get().procedure_of(h))
            proc(h, WM_DESTROY, 0, 0);
    }
    {
        // Slots are freed only after the handlers have run, so the handles stay valid during
        // WM_DESTROY. Each is looked up again because a handler may have destroyed some of them
        // meanwhile.
        TableLock lock;
        for (HWND h : family)
            if (WindowSlot* w = my_window(lock.t(), h, *me))
                free_window(lock.t(), *w);
    }
    for (HWND h : family) {
        note_destroyed(h);
        ClassRegistry::get().remove_window(h);
    }
    return TRUE;
}

BOOL IsWindow(HWND hwnd) {
    if (!tables())
        return FALSE;
    TableLock lock;
    return find_window(lock.t(), hwnd) ? TRUE : FALSE;
}

DWORD GetWindowThreadProcessId(HWND hwnd, DWORD* processId) {
    if (!tables())
        return 0;
    TableLock lock;
    WindowSlot* w = find_window(lock.t(), hwnd);
    if (processId)
        *processId = w ? w->pid : 0;
    return w ? w->tid : 0;
}

} // extern "C"

namespace {

// Calls proc for the windows of the machine's table that `pick` takes,
// until it answers FALSE; FALSE when there were none.
template <typename Pick>
BOOL enumerate_windows(WNDENUMPROC proc, LPARAM lParam, Pick pick) {
    if (!proc || !tables())
        return FALSE;
    // Handles are collected under the lock and proc is called without it, so proc may itself make
    // or destroy windows. Those made meanwhile are not visited, and those that died are skipped by
    // the IsWindow test.
    std::vector<HWND> windows;
    {
        TableLock lock;
        for (const WindowSlot& w : lock.t().windows)
            if (w.handle && pick(lock.t(), w))
                windows.push_back(w.handle);
    }
    for (HWND hwnd : windows)
        if (IsWindow(hwnd) && !proc(hwnd, lParam))
            break;
    // Tells whether windows were found, not whether the walk finished: stopping early still gives
    // TRUE.
    return windows.empty() ? FALSE : TRUE;
}

} // namespace

extern "C" {

BOOL EnumThreadWindows(DWORD threadId, WNDENUMPROC proc, LPARAM lParam) {
    return threadId ? enumerate_windows(proc, lParam, [&](auto&, const WindowSlot& w) {
        return !w.parent && w.tid == threadId;
    })
                    : FALSE;
}

BOOL EnumChildWindows(HWND parent, WNDENUMPROC proc, LPARAM lParam) {
    // A chain of parents is never longer than the table.
    return parent ? enumerate_windows(proc, lParam, [&](auto& table, const WindowSlot& w) {
        // Climbs from the window towards the top. For C in B in A, asked about A: C's parent B
        // does not match, B's parent A does. A missing link ends the climb with false.
        const WindowSlot* at = &w;
        for (size_t depth = 0; at && at->parent && depth < std::size(table.windows); ++depth) {
            if (at->parent == parent)
                return true;
            at = find_window(table, at->parent);
        }
        return false;
    })
                  : FALSE;
}

LONG GetWindowLong(HWND hwnd, int offset) {
    return offset < 0 ? window_long_below_words(hwnd, offset) : read_extra<LONG>(hwnd, offset);
}
LONG SetWindowLong(HWND hwnd, int offset, LONG value) {
    return offset < 0 ? set_window_long_below_words(hwnd, offset, value) : write_extra<LONG>(hwnd, offset, value);
}

LONG_PTR GetWindowLongPtr(HWND hwnd, int offset) {
    if (offset != GWLP_WNDPROC)
        return GetWindowLong(hwnd, offset);
    return reinterpret_cast<LONG_PTR>(own_procedure(hwnd));
}

LONG_PTR SetWindowLongPtr(HWND hwnd, int offset, LONG_PTR value) {
    // Only the low 32 bits are kept for these offsets; the old value comes back sign-extended.
    if (offset != GWLP_WNDPROC)
        return SetWindowLong(hwnd, offset, static_cast<LONG>(value));
    if (!own_procedure(hwnd))
        return 0;
    // Tested after the window, so a null procedure for a foreign or dead window reports the
    // window's error instead.
    if (!value) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    WNDPROC old = ClassRegistry::get().set_procedure(hwnd, reinterpret_cast<WNDPROC>(value));
    // The window may have died between the two looks.
    if (!old)
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return reinterpret_cast<LONG_PTR>(old);
}

LRESULT CallWindowProc(WNDPROC proc, HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    return proc ? proc(hwnd, message, wParam, lParam) : 0;
}

WORD GetWindowWord(HWND hwnd, int offset) { return read_extra<WORD>(hwnd, offset); }
WORD SetWindowWord(HWND hwnd, int offset, WORD value) { return write_extra<WORD>(hwnd, offset, value); }

BOOL SetWindowText(HWND hwnd, const char* text) {
    if (!tables())
        return FALSE;
    {
        TableLock lock;
        WindowSlot* w = find_window(lock.t(), hwnd);
        if (!w)
            return FALSE;
        // Clearing the whole field makes a null text an empty one and leaves the final NUL that
        // strncpy may not write.
        std::memset(w->text, 0, sizeof w->text);
        if (text)
            std::strncpy(w->text, text, kMaxWindowText - 1);
    }
    note_text_changed(hwnd);
    return TRUE;
}

int GetWindowText(HWND hwnd, char* buffer, int size) {
    if (!tables() || !buffer || size <= 0)
        return 0;
    TableLock lock;
    WindowSlot* w = find_window(lock.t(), hwnd);
    // An invalid window is treated as having empty text, so the buffer still receives a NUL.
    // Copying under the lock keeps the text from changing midway.
    return copy_bounded(w ? w->text : "", buffer, size);
}

int GetWindowTextLength(HWND hwnd) {
    if (!tables())
        return 0;
    TableLock lock;
    WindowSlot* w = find_window(lock.t(), hwnd);
    return w ? static_cast<int>(strnlen(w->text, sizeof w->text)) : 0;
}

BOOL ShowWindow(HWND hwnd, int command) {
    if (!tables())
        return FALSE;
    bool was_visible;
    bool visible;
    {
        TableLock lock;
        WindowSlot* w = find_window(lock.t(), hwnd);
        if (!w)
            return FALSE;
        // Both visibilities are taken under the same lock as the change, so they describe exactly
        // this command. SW_SHOW on a hidden window gives false then true, and the call returns
        // FALSE.
        was_visible = w->show != ShowState::Hidden;
        apply_show_command(*w, command);
        visible = w->show != ShowState::Hidden;
    }
    note_shown(hwnd, was_visible, visible, command);
    return was_visible ? TRUE : FALSE;
}

BOOL IsWindowVisible(HWND hwnd) {
    auto show = show_state_of(hwnd);
    // A minimized window counts as visible, and the state of its parent is not consulted.
    return show && *show != ShowState::Hidden ? TRUE : FALSE;
}

BOOL IsIconic(HWND hwnd) { return show_state_of(hwnd) == ShowState::Minimized ? TRUE : FALSE; }

BOOL IsZoomed(HWND hwnd) { return show_state_of(hwnd) == ShowState::Maximized ? TRUE : FALSE; }

} // extern "C"
