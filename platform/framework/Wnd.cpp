// Windows of the framework: the thread's handle map, message-map dispatch and
// the finishing of objects whose windows are gone.

#include "platform/framework/Wnd.h"

#include "platform/framework/App.h"
#include "platform/framework/WndAccess.h"

#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <unordered_map>
#include <utility>

namespace {

// The objects of this thread's windows, and temporary ones for windows
// without an object of their own.
thread_local std::unordered_map<HWND, CWnd*> t_permanent;
// These objects are owned here and are not in t_permanent, so messages are not dispatched to them.
thread_local std::unordered_map<HWND, std::unique_ptr<CWnd>> t_temporary;
// The object whose window CreateEx is making. It is claimed by the first message that reaches
// window_procedure for a window without an object.
thread_local CWnd* t_expected = nullptr;

// The thread's TimerFailureScopes.
thread_local int t_timer_failures = 0;

constexpr size_t kTemporaryPrune = 64;

// Below the threshold nothing is walked; from 64 entries on, those whose window is gone are
// deleted, and pointers to them go stale.
void prune_temporaries() {
    if (t_temporary.size() < kTemporaryPrune)
        return;
    for (auto it = t_temporary.begin(); it != t_temporary.end();)
        it = IsWindow(it->first) ? std::next(it) : t_temporary.erase(it);
}

} // namespace

CWnd* WndAccess::object_of(HWND hwnd) {
    if (CWnd* w = CWnd::FromHandlePermanent(hwnd))
        return w;
    if (!t_expected)
        return nullptr;
    // A new window gets messages before CreateWindowEx returns, so the object is tied here, in
    // time for them. Clearing t_expected first keeps child windows made by those handlers from
    // claiming it too.
    CWnd* w = std::exchange(t_expected, nullptr);
    w->Attach(hwnd);
    return w;
}

void WndAccess::enter(CWnd* w) { ++w->m_handler_depth; }

void WndAccess::leave(CWnd* w, HWND hwnd, UINT message) {
    // The object loses its window at WM_DESTROY, but PostNcDestroy waits for the outermost
    // handler. If a button handler at depth 1 destroys the window, WM_DESTROY runs at depth 2 and
    // leaves depth 1; PostNcDestroy runs only when the button handler returns.
    if (message == WM_DESTROY && !w->m_destroyed) {
        w->m_destroyed = true;
        t_permanent.erase(hwnd);
        w->m_hWnd = 0;
        w->m_pfnSuper = nullptr;
    }
    if (--w->m_handler_depth == 0 && w->m_destroyed && !w->m_in_destructor) {
        // Reset before the call, because PostNcDestroy may delete the object, after which w must
        // not be touched.
        w->m_destroyed = false;
        w->PostNcDestroy();
    }
}

CWnd::~CWnd() {
    // Keeps leave from calling PostNcDestroy on an object already being destroyed. By this point
    // derived parts are gone, so the window's last messages reach only CWnd's own handlers.
    m_in_destructor = true;
    // A temporary object fails the last test, so deleting it leaves the window it stands for
    // alone.
    if (m_hWnd && IsWindow(m_hWnd) && FromHandlePermanent(m_hWnd) == this)
        ::DestroyWindow(m_hWnd);
    Detach();
}

CWnd* CWnd::FromHandlePermanent(HWND hwnd) {
    auto it = t_permanent.find(hwnd);
    return it == t_permanent.end() ? nullptr : it->second;
}

// The result for a window without an object of its own is a temporary: use it at once and don't
// store it, since pruning or a later Attach deletes it.
CWnd* CWnd::FromHandle(HWND hwnd) {
    if (!hwnd)
        return nullptr;
    if (CWnd* w = FromHandlePermanent(hwnd))
        return w;
    auto& slot = t_temporary[hwnd];
    if (!slot) {
        prune_temporaries();
        slot = std::make_unique<CWnd>();
        slot->m_hWnd = hwnd;
    }
    return slot.get();
}

BOOL CWnd::Attach(HWND hwnd) {
    // Window and object pair one to one: an object that has a window, or a window that has an
    // object, is refused and nothing changes.
    if (!hwnd || m_hWnd || FromHandlePermanent(hwnd))
        return FALSE;
    m_hWnd = hwnd;
    t_permanent[hwnd] = this;
    t_temporary.erase(hwnd);
    return TRUE;
}

HWND CWnd::Detach() {
    HWND hwnd = std::exchange(m_hWnd, 0);
    auto it = t_permanent.find(hwnd);
    // Only the object's own entry is removed; a temporary may hold a handle that belongs to
    // another object.
    if (it != t_permanent.end() && it->second == this)
        t_permanent.erase(it);
    return hwnd;
}

BOOL CWnd::SubclassWindow(HWND hwnd) {
    // Attached before the procedure is swapped, so that the first message through window_procedure
    // finds this object.
    if (!IsWindow(hwnd) || !Attach(hwnd))
        return FALSE;
    const auto framework = reinterpret_cast<LONG_PTR>(&qvr::framework::window_procedure);
    // A window of the framework's own classes reaches the map already.
    if (GetWindowLongPtr(hwnd, GWLP_WNDPROC) != framework)
        m_pfnSuper = reinterpret_cast<WNDPROC>(SetWindowLongPtr(hwnd, GWLP_WNDPROC, framework));
    return TRUE;
}

BOOL CWnd::SubclassDlgItem(UINT id, CWnd* parent) {
    return parent ? SubclassWindow(::GetDlgItem(parent->m_hWnd, static_cast<int>(id))) : FALSE;
}

HWND CWnd::UnsubclassWindow() {
    // Covers windows whose procedure SubclassWindow did not replace: the answer is 0 and the
    // object stays attached.
    if (!m_pfnSuper)
        return 0;
    // The old procedure goes back before Detach, which zeroes m_hWnd.
    SetWindowLongPtr(m_hWnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(std::exchange(m_pfnSuper, nullptr)));
    return Detach();
}

BOOL CWnd::CreateEx(DWORD exStyle, const char* className, const char* windowName, DWORD style, const RECT& rect,
                    CWnd* parent, UINT idOrMenu) {
    if (m_hWnd)
        return FALSE;
    qvr::framework::expect_window(this);
    HWND hwnd = CreateWindowEx(exStyle, className ? className : AfxRegisterWndClass(0), windowName, style,
                               rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top,
                               parent ? parent->m_hWnd : 0, reinterpret_cast<void*>(uintptr_t{idOrMenu}),
                               AfxGetInstanceHandle(), nullptr);
    // Still set when no message went through window_procedure, as with a system class such as
    // BUTTON. Such a window is attached but not subclassed, so its messages don't reach the map.
    if (t_expected == this) {
        // A class not of the framework: the window (if any) has no object yet.
        t_expected = nullptr;
        if (hwnd)
            Attach(hwnd);
    }
    // Also FALSE if the object did not end up tied to this very window.
    return hwnd != 0 && m_hWnd == hwnd;
}

BOOL CWnd::DestroyWindow() { return m_hWnd ? ::DestroyWindow(m_hWnd) : FALSE; }

UINT CWnd::SetTimer(UINT id, UINT elapse) {
    // While a TimerFailureScope lives on this thread, the answer is the one SetTimer gives on
    // failure.
    if (t_timer_failures > 0)
        return 0;
    return ::SetTimer(m_hWnd, id, elapse, nullptr);
}

BOOL CWnd::KillTimer(UINT id) { return ::KillTimer(m_hWnd, id); }

LRESULT CWnd::SendMessage(UINT message, WPARAM wParam, LPARAM lParam) const {
    return ::SendMessage(m_hWnd, message, wParam, lParam);
}

BOOL CWnd::PostMessage(UINT message, WPARAM wParam, LPARAM lParam) const {
    return ::PostMessage(m_hWnd, message, wParam, lParam);
}

std::string CWnd::GetWindowText() const { return qvr::framework::window_text(m_hWnd); }

int CWnd::MessageBox(const char* text, const char* caption, UINT type) const {
    CWinApp* app = AfxGetApp();
    return ::MessageBox(m_hWnd, text, caption ? caption : (app ? app->m_pszAppName : ""), type);
}

BOOL CWnd::PreTranslateMessage(MSG*) { return FALSE; }

const MessageMap* CWnd::GetThisMessageMap() {
    // The null call marks the end of the entries, and a null base ends the chain of maps; OnWndMsg
    // depends on both.
    static const MessageMapEntry entries[] = {{0, 0, 0, 0, nullptr}};
    static const MessageMap map{nullptr, entries};
    return &map;
}

const MessageMap* CWnd::GetMessageMap() const { return GetThisMessageMap(); }

bool CWnd::OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) {
    UINT code = 0;
    UINT id = 0;
    if (message == WM_COMMAND) {
        // The notification code is the high word and the control id the low one: 0x00010002 gives
        // code 1 and id 2. For other messages than WM_COMMAND and WM_NOTIFY both stay 0, and their
        // entries have to match that.
        code = HIWORD(wParam);
        id = LOWORD(wParam);
    } else if (message == WM_NOTIFY) {
        const NMHDR* header = qvr::user::param_pointer<NMHDR>(lParam);
        if (!header)
            return false;
        code = header->code;
        id = header->idFrom;
    }
    // The most derived map is searched first and the first match wins, so a derived entry hides
    // those of its bases.
    for (const MessageMap* map = GetMessageMap(); map; map = map->base ? map->base() : nullptr) {
        for (const MessageMapEntry* e = map->entries; e->call; ++e) {
            if (e->message == message && e->code == code && id >= e->id && id <= e->last_id) {
                // Default resends what is kept here. Handlers nest, so the outer message is put
                // back afterwards; that write needs the object alive, which the delay of
                // PostNcDestroy in leave provides.
                const Current outer = std::exchange(m_current, Current{message, wParam, lParam});
                *result = e->call(this, wParam, lParam);
                m_current = outer;
                return true;
            }
        }
    }
    if (message == WM_COMMAND && OnUnmappedCommand(id, code)) {
        *result = 0;
        return true;
    }
    return false;
}

bool CWnd::OnUnmappedCommand(UINT id, UINT code) {
    // Code 0 is a menu choice or a button click. It gets here only if no map entry took the
    // command.
    if (id == ID_HELP && code == 0) {
        if (CWinApp* app = AfxGetApp()) {
            app->OnHelp();
            return true;
        }
    }
    return false;
}

// Passes on the message as it arrived, through the virtual DefWindowProc, so a sheet's goes to the
// platform's sheet. It is meant to be called from within a handler.
LRESULT CWnd::Default() { return DefWindowProc(m_current.message, m_current.wParam, m_current.lParam); }

LRESULT CWnd::DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    if (m_pfnSuper)
        return CallWindowProc(m_pfnSuper, m_hWnd, message, wParam, lParam);
    return ::DefWindowProc(m_hWnd, message, wParam, lParam);
}

LRESULT CWnd::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    LRESULT result = 0;
    if (OnWndMsg(message, wParam, lParam, &result))
        return result;
    return DefWindowProc(message, wParam, lParam);
}

const char* AfxRegisterWndClass(UINT classStyle) {
    static std::mutex lock;
    static std::map<UINT, std::string> names;
    std::lock_guard guard(lock);
    // One class per style, shared by all threads, hence the lock. Style 0x2b gives
    // "QvrFrameWnd:2b". An empty name means not registered yet, so a failed attempt is tried again
    // on the next call.
    auto& name = names[classStyle];
    if (name.empty()) {
        char text[32];
        std::snprintf(text, sizeof text, "QvrFrameWnd:%x", classStyle);
        WNDCLASS wc{};
        wc.style = classStyle;
        wc.lpfnWndProc = qvr::framework::window_procedure;
        wc.hInstance = AfxGetInstanceHandle();
        wc.lpszClassName = text;
        if (!RegisterClass(&wc))
            return nullptr;
        name = text;
    }
    // Entries are not removed and map nodes don't move, so the pointer stays good after the lock
    // is released.
    return name.c_str();
}

namespace qvr::framework {

// A count, not a flag, so scopes can nest: timers work again when the last one ends.
TimerFailureScope::TimerFailureScope() { ++t_timer_failures; }
TimerFailureScope::~TimerFailureScope() { --t_timer_failures; }

void expect_window(CWnd* wnd) { t_expected = wnd; }

std::string window_text(HWND hwnd) { return qvr::user::window_text(hwnd); }

LRESULT window_procedure(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    CWnd* w = WndAccess::object_of(hwnd);
    if (!w)
        return ::DefWindowProc(hwnd, message, wParam, lParam);
    WndAccess::enter(w);
    LRESULT result = w->WindowProc(message, wParam, lParam);
    // Takes hwnd as an argument because w may have lost its handle by now, and may be deleted by
    // this call.
    WndAccess::leave(w, hwnd, message);
    return result;
}

} // namespace qvr::framework
