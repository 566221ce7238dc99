#pragma once
// Windows of the application framework: a CWnd object stands for a window
// handle of the calling thread, and the window's messages reach the object
// through its class's message map.
//
// A message map is a static table per class, made by BEGIN_MESSAGE_MAP,
// with entries by message (ON_WM_TIMER, ON_MESSAGE), by command id
// (ON_COMMAND) and by notification and id (ON_BN_CLICKED, ON_NOTIFY); a
// message no entry of a class takes is looked up in its base class's map,
// and at the end goes to DefWindowProc (a dialog's: the dialog manager's
// default). ID_HELP that no window takes goes to the application (OnHelp).
//
// An object destroyed inside one of its own handlers is finished (its
// PostNcDestroy, where heap objects delete themselves) only when the last of
// its handlers has returned.

#include "platform/controls/Controls.h"
#include "platform/user/Message.h"
#include "platform/user/MessageBox.h"
#include "platform/user/Timer.h"
#include "platform/user/Window.h"

#include <string>

class CWnd;

constexpr UINT ID_HELP = 0xE146;

// One entry of a message map: `message` is WM_COMMAND or WM_NOTIFY for
// commands and notifications (then `code` and the ids `id` to `last_id`
// select), else the message.
struct MessageMapEntry {
    UINT message;
    UINT code;
    UINT id;
    UINT last_id;
    LRESULT (*call)(CWnd* self, WPARAM wParam, LPARAM lParam);
};
struct MessageMap {
    const MessageMap* (*base)();
    const MessageMapEntry* entries;  // ends with an entry whose call is null
};

#define DECLARE_MESSAGE_MAP()                                                                                          \
protected:                                                                                                             \
    static const MessageMap* GetThisMessageMap();                                                                      \
    const MessageMap* GetMessageMap() const override;

#define BEGIN_MESSAGE_MAP(theClass, baseClass)                                                                         \
    const MessageMap* theClass::GetMessageMap() const { return GetThisMessageMap(); }                                 \
    const MessageMap* theClass::GetThisMessageMap() {                                                                  \
        using ThisClass = theClass;                                                                                    \
        using TheBaseClass = baseClass;                                                                                \
        static const MessageMapEntry entries[] = {

#define END_MESSAGE_MAP()                                                                                              \
    { 0, 0, 0, 0, nullptr }                                                                                            \
    }                                                                                                                  \
    ;                                                                                                                  \
    static const MessageMap map{&TheBaseClass::GetThisMessageMap, entries};                                            \
    return &map;                                                                                                       \
    }

#define QVR_MAP_CALL(body) [](CWnd * self_, WPARAM wParam_, LPARAM lParam_) -> LRESULT {                              \
    (void)wParam_;                                                                                                     \
    (void)lParam_;                                                                                                     \
    auto* this_ = static_cast<ThisClass*>(self_);                                                                      \
    body;                                                                                                              \
}
// An entry for a message other than WM_COMMAND and WM_NOTIFY.
#define QVR_MESSAGE_ENTRY(message, body) {static_cast<UINT>(message), 0, 0, 0, QVR_MAP_CALL(body)},
// A handle as a message's answer.
#define QVR_HANDLE_ANSWER(handle) static_cast<LRESULT>(reinterpret_cast<uintptr_t>(handle))

// void OnX() for a command id (menu, accelerator, a button's BN_CLICKED).
#define ON_COMMAND(id, fn) {WM_COMMAND, 0, static_cast<UINT>(id), static_cast<UINT>(id), QVR_MAP_CALL((this_->*fn)(); return 0)},
// void OnX(UINT id) for the command ids first..last.
#define ON_COMMAND_RANGE(first, last, fn)                                                                              \
    {WM_COMMAND, 0, static_cast<UINT>(first), static_cast<UINT>(last),                                                 \
     QVR_MAP_CALL((this_->*fn)(LOWORD(static_cast<DWORD>(wParam_))); return 0)},
// void OnX() for a control's notification by WM_COMMAND.
#define ON_CONTROL(code, id, fn) {WM_COMMAND, static_cast<UINT>(code), static_cast<UINT>(id), static_cast<UINT>(id), QVR_MAP_CALL((this_->*fn)(); return 0)},
// void OnX(UINT id) for a notification of the controls first..last.
#define ON_CONTROL_RANGE(code, first, last, fn)                                                                        \
    {WM_COMMAND, static_cast<UINT>(code), static_cast<UINT>(first), static_cast<UINT>(last),                           \
     QVR_MAP_CALL((this_->*fn)(LOWORD(static_cast<DWORD>(wParam_))); return 0)},
#define ON_BN_CLICKED(id, fn) ON_CONTROL(BN_CLICKED, id, fn)
#define ON_CBN_SELCHANGE(id, fn) ON_CONTROL(CBN_SELCHANGE, id, fn)
#define ON_EN_CHANGE(id, fn) ON_CONTROL(EN_CHANGE, id, fn)
// void OnX(NMHDR*, LRESULT*) for a WM_NOTIFY code from control `id`.
#define ON_NOTIFY(code, id, fn)                                                                                        \
    {WM_NOTIFY, static_cast<UINT>(code), static_cast<UINT>(id), static_cast<UINT>(id), QVR_MAP_CALL(LRESULT r_ = 0;    \
        (this_->*fn)(qvr::user::param_pointer<NMHDR>(lParam_), &r_); return r_)},
// LRESULT OnX(WPARAM, LPARAM) for any message, a user message above all.
#define ON_MESSAGE(message, fn) QVR_MESSAGE_ENTRY(message, return (this_->*fn)(wParam_, lParam_))
#define ON_WM_TIMER() QVR_MESSAGE_ENTRY(WM_TIMER, this_->OnTimer(wParam_); return 0)
#define ON_WM_CLOSE() QVR_MESSAGE_ENTRY(WM_CLOSE, this_->OnClose(); return 0)
#define ON_WM_DESTROY() QVR_MESSAGE_ENTRY(WM_DESTROY, this_->OnDestroy(); return 0)
#define ON_WM_SYSCOMMAND() QVR_MESSAGE_ENTRY(WM_SYSCOMMAND, this_->OnSysCommand(static_cast<UINT>(wParam_), lParam_); return 0)
#define ON_WM_ACTIVATEAPP() QVR_MESSAGE_ENTRY(WM_ACTIVATEAPP, this_->OnActivateApp(static_cast<BOOL>(wParam_), static_cast<DWORD>(lParam_)); return 0)
#define ON_WM_CREATE() QVR_MESSAGE_ENTRY(WM_CREATE, return this_->OnCreate())
#define ON_WM_PAINT() QVR_MESSAGE_ENTRY(WM_PAINT, this_->OnPaint(); return 0)
#define ON_WM_SHOWWINDOW() QVR_MESSAGE_ENTRY(WM_SHOWWINDOW, this_->OnShowWindow(static_cast<BOOL>(wParam_), static_cast<UINT>(lParam_)); return 0)
#define ON_WM_QUERYDRAGICON() QVR_MESSAGE_ENTRY(WM_QUERYDRAGICON, return QVR_HANDLE_ANSWER(this_->OnQueryDragIcon()))
#define QVR_SCROLL_CALL(fn) this_->fn(LOWORD(static_cast<DWORD>(wParam_)), HIWORD(static_cast<DWORD>(wParam_)), CWnd::FromHandle(static_cast<HWND>(lParam_))); return 0
#define ON_WM_HSCROLL() QVR_MESSAGE_ENTRY(WM_HSCROLL, QVR_SCROLL_CALL(OnHScroll))
#define ON_WM_VSCROLL() QVR_MESSAGE_ENTRY(WM_VSCROLL, QVR_SCROLL_CALL(OnVScroll))
// OnContextMenu(CWnd* window, POINT screenPoint); (-1, -1) for the keyboard's.
#define ON_WM_CONTEXTMENU()                                                                                            \
    QVR_MESSAGE_ENTRY(WM_CONTEXTMENU, this_->OnContextMenu(CWnd::FromHandle(static_cast<HWND>(wParam_)),               \
        qvr::framework::point_of(lParam_)); return 0)
#define ON_WM_QUERYNEWPALETTE() QVR_MESSAGE_ENTRY(WM_QUERYNEWPALETTE, return this_->OnQueryNewPalette())
#define ON_WM_PALETTECHANGED() QVR_MESSAGE_ENTRY(WM_PALETTECHANGED, this_->OnPaletteChanged(CWnd::FromHandle(static_cast<HWND>(wParam_))); return 0)
// HBRUSH OnCtlColor(HDC dc, CWnd* control, UINT kind) for every WM_CTLCOLOR*
// message; `kind` is CTLCOLOR_MSGBOX ... CTLCOLOR_STATIC.
#define QVR_CTLCOLOR_ENTRY(message)                                                                                    \
    QVR_MESSAGE_ENTRY(message, return QVR_HANDLE_ANSWER(this_->OnCtlColor(                                             \
        reinterpret_cast<HDC>(static_cast<uintptr_t>(wParam_)), CWnd::FromHandle(static_cast<HWND>(lParam_)),       \
        (message) - WM_CTLCOLORMSGBOX)))
#define ON_WM_CTLCOLOR()                                                                                               \
    QVR_CTLCOLOR_ENTRY(WM_CTLCOLORMSGBOX) QVR_CTLCOLOR_ENTRY(WM_CTLCOLOREDIT) QVR_CTLCOLOR_ENTRY(WM_CTLCOLORLISTBOX)   \
    QVR_CTLCOLOR_ENTRY(WM_CTLCOLORBTN) QVR_CTLCOLOR_ENTRY(WM_CTLCOLORDLG) QVR_CTLCOLOR_ENTRY(WM_CTLCOLORSCROLLBAR)    \
    QVR_CTLCOLOR_ENTRY(WM_CTLCOLORSTATIC)

constexpr UINT CTLCOLOR_MSGBOX = 0;
constexpr UINT CTLCOLOR_EDIT = 1;
constexpr UINT CTLCOLOR_LISTBOX = 2;
constexpr UINT CTLCOLOR_BTN = 3;
constexpr UINT CTLCOLOR_DLG = 4;
constexpr UINT CTLCOLOR_SCROLLBAR = 5;
constexpr UINT CTLCOLOR_STATIC = 6;

class CWnd {
public:
    CWnd() = default;
    virtual ~CWnd();
    CWnd(const CWnd&) = delete;
    CWnd& operator=(const CWnd&) = delete;

    HWND m_hWnd = 0;
    HWND GetSafeHwnd() const { return m_hWnd; }
    operator HWND() const { return m_hWnd; }

    // The object of a window of this thread; FromHandle gives a temporary one
    // for a window that has none (valid while the window lives).
    static CWnd* FromHandlePermanent(HWND hwnd);
    static CWnd* FromHandle(HWND hwnd);
    // Ties an object to an existing window (a control of a dialog) and back.
    BOOL Attach(HWND hwnd);
    HWND Detach();
    // Ties the object to a window of another class (a dialog's control) and
    // routes the window's messages through the object's map first; what the
    // map leaves, and the handlers' defaults, go to the class's own
    // procedure. FALSE when the window has an object already.
    BOOL SubclassWindow(HWND hwnd);
    BOOL SubclassDlgItem(UINT id, CWnd* parent);
    // Gives the window its class's procedure back and unties the object.
    HWND UnsubclassWindow();

    // Makes a window; a null class is the framework's own (AfxRegisterWndClass(0)).
    virtual BOOL CreateEx(DWORD exStyle, const char* className, const char* windowName, DWORD style,
                          const RECT& rect, CWnd* parent, UINT idOrMenu);
    virtual BOOL DestroyWindow();

    UINT SetTimer(UINT id, UINT elapse);
    BOOL KillTimer(UINT id);

    LRESULT SendMessage(UINT message, WPARAM wParam = 0, LPARAM lParam = 0) const;
    BOOL PostMessage(UINT message, WPARAM wParam = 0, LPARAM lParam = 0) const;
    BOOL ShowWindow(int command) const { return ::ShowWindow(m_hWnd, command); }
    BOOL EnableWindow(BOOL enable = TRUE) const { return ::EnableWindow(m_hWnd, enable); }
    BOOL IsWindowEnabled() const { return ::IsWindowEnabled(m_hWnd); }
    BOOL IsWindowVisible() const { return ::IsWindowVisible(m_hWnd); }
    void SetWindowText(const char* text) const { ::SetWindowText(m_hWnd, text); }
    std::string GetWindowText() const;
    CWnd* GetDlgItem(int id) const { return FromHandle(::GetDlgItem(m_hWnd, id)); }
    CWnd* GetParent() const { return FromHandle(::GetParent(m_hWnd)); }
    int GetDlgCtrlID() const { return ::GetDlgCtrlID(m_hWnd); }
    CWnd* SetFocus() const { return FromHandle(::SetFocus(m_hWnd)); }
    BOOL SetForegroundWindow() const { return ::SetForegroundWindow(m_hWnd); }
    int MessageBox(const char* text, const char* caption = nullptr, UINT type = MB_OK) const;

    // Messages a thread's loops take before they are dispatched; TRUE when
    // handled here (the application asks the target window and its parents).
    virtual BOOL PreTranslateMessage(MSG* msg);

    // Every message of the window: the message map, else the default.
    virtual LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam);
    // Called once the window is gone and no handler of the object runs.
    virtual void PostNcDestroy() {}

protected:
    static const MessageMap* GetThisMessageMap();
    virtual const MessageMap* GetMessageMap() const;
    // The map's handler of a message; false when no entry takes it.
    bool OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result);
    // Commands no map entry takes.
    virtual bool OnUnmappedCommand(UINT id, UINT code);
    virtual LRESULT DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam);

    // The defaults of the handlers a map names: the message goes on to
    // DefWindowProc (nothing happens for WM_DESTROY and WM_CREATE).
    void OnTimer(UINT id) { DefWindowProc(WM_TIMER, id, 0); }
    void OnClose() { DefWindowProc(WM_CLOSE, 0, 0); }
    void OnSysCommand(UINT id, LPARAM lParam) { DefWindowProc(WM_SYSCOMMAND, id, lParam); }
    void OnActivateApp(BOOL active, DWORD threadId) {
        DefWindowProc(WM_ACTIVATEAPP, static_cast<WPARAM>(active), static_cast<LPARAM>(threadId));
    }
    // A handler of WM_DESTROY calls this default last: a subclassed control's
    // own procedure frees what it keeps.
    void OnDestroy() { Default(); }
    int OnCreate() { return 0; }
    void OnPaint() { Default(); }
    void OnShowWindow(BOOL, UINT) { Default(); }
    HCURSOR OnQueryDragIcon() { return reinterpret_cast<HCURSOR>(static_cast<uintptr_t>(Default())); }
    void OnHScroll(UINT, UINT, CWnd*) { Default(); }
    void OnVScroll(UINT, UINT, CWnd*) { Default(); }
    void OnContextMenu(CWnd*, POINT) { Default(); }
    BOOL OnQueryNewPalette() { return static_cast<BOOL>(Default()); }
    void OnPaletteChanged(CWnd*) { Default(); }
    HBRUSH OnCtlColor(HDC, CWnd*, UINT) { return reinterpret_cast<HBRUSH>(static_cast<uintptr_t>(Default())); }
    // The message a handler of the map is called for, to the default
    // (DefWindowProc) as it came.
    LRESULT Default();

private:
    friend struct WndAccess;
    // The message the map's handler runs for (Default's).
    struct Current {
        UINT message = 0;
        WPARAM wParam = 0;
        LPARAM lParam = 0;
    } m_current;
    // The class's procedure of a subclassed window.
    WNDPROC m_pfnSuper = nullptr;
    int m_handler_depth = 0;
    bool m_destroyed = false;
    bool m_in_destructor = false;
};

// The class name of the framework's windows of a class style, registered in
// this process on first use: "QvrFrameWnd:<style in hex>".
const char* AfxRegisterWndClass(UINT classStyle);

namespace qvr::framework {
// While it lives, the framework's SetTimer fails on this thread (returns 0),
// as a full timer table would; for tests of the callers' failure paths.
class TimerFailureScope {
public:
    TimerFailureScope();
    ~TimerFailureScope();
    TimerFailureScope(const TimerFailureScope&) = delete;
    TimerFailureScope& operator=(const TimerFailureScope&) = delete;
};
// The window procedure of the framework's classes, and the dialog procedure
// of its dialogs.
LRESULT window_procedure(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
BOOL dialog_procedure(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
// The object the next window made on this thread belongs to.
void expect_window(CWnd* wnd);
// The window's text, whole.
std::string window_text(HWND hwnd);
// The point of a WM_CONTEXTMENU (signed screen coordinates).
inline POINT point_of(LPARAM lParam) {
    const DWORD v = static_cast<DWORD>(lParam);
    return POINT{static_cast<SHORT>(LOWORD(v)), static_cast<SHORT>(HIWORD(v))};
}
} // namespace qvr::framework
