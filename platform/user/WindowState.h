#pragma once
// What a window is on screen besides its handle, text and show state:
// position and size, owner and control id, enabled state, focus and
// activation, icons and font, flashing; and the default handling of the
// messages about them.
//
// Kept per process, for the windows its threads made: the process that made
// a window moves it, focuses it and paints it. Enabled state and styles sit
// in the machine's window table (GetWindowLong with GWL_STYLE), so other
// processes read them too.
//
// Coordinates: a top-level window's rectangle is in screen pixels, a child's
// relative to its parent's client area. The client area of a window is its
// rectangle less the frame its styles give it (FrameMetrics).
//
// A screen backend watches windows through a WindowObserver; without one the
// model runs headless, and nothing here waits for a screen.

#include "platform/user/Types.h"

#include <string>
#include <vector>

struct RECT {
    LONG left;
    LONG top;
    LONG right;
    LONG bottom;
};

struct POINT {
    LONG x;
    LONG y;
};

// GetWindowLong / SetWindowLong offsets below the window words; the window's
// procedure only with GetWindowLongPtr / SetWindowLongPtr (Window.h).
constexpr int GWLP_WNDPROC = -4;
constexpr int GWL_HWNDPARENT = -8;
constexpr int GWL_ID = -12;
constexpr int GWL_STYLE = -16;
constexpr int GWL_EXSTYLE = -20;

// GetWindow relations.
constexpr UINT GW_HWNDNEXT = 2;
constexpr UINT GW_HWNDPREV = 3;
constexpr UINT GW_OWNER = 4;
constexpr UINT GW_CHILD = 5;

extern "C" {

// Moves and sizes a window of this process (rectangle as above). Sends
// WM_MOVE and WM_SIZE (client size) to it; FALSE for a window of another
// process or none.
BOOL MoveWindow(HWND hwnd, int x, int y, int width, int height, BOOL repaint);

// The window's rectangle in screen pixels; the client rectangle (0, 0,
// width, height) of its client area. FALSE for an unknown window.
BOOL GetWindowRect(HWND hwnd, RECT* rect);
BOOL GetClientRect(HWND hwnd, RECT* rect);
BOOL ScreenToClient(HWND hwnd, POINT* point);
BOOL ClientToScreen(HWND hwnd, POINT* point);

// The window's class name; the bytes copied (0 for an unknown window).
int GetClassName(HWND hwnd, char* buffer, int size);

// A child's parent, a top-level window's owner; 0 when none.
HWND GetParent(HWND hwnd);
HWND GetWindow(HWND hwnd, UINT relation);
BOOL IsChild(HWND parent, HWND hwnd);

// A child's control id (the `menu` argument of CreateWindow); 0 for none.
int GetDlgCtrlID(HWND hwnd);
// The child of `dialog` with that id, the first made when two share it.
HWND GetDlgItem(HWND dialog, int id);

// Enables or disables a window for input (WS_DISABLED), sending WM_ENABLE
// when the state changes. Returns TRUE when it was disabled before. A
// disabled window that has the focus loses it.
BOOL EnableWindow(HWND hwnd, BOOL enable);
BOOL IsWindowEnabled(HWND hwnd);

// Keyboard focus of this process: WM_KILLFOCUS to the old window and
// WM_SETFOCUS to the new one, each with the other's handle. Returns the
// previous focus; 0 (and no change) for a window that is not enabled and
// visible, or of another process. SetFocus(0) takes the focus away.
HWND SetFocus(HWND hwnd);
HWND GetFocus();

// Activation of this process's top-level windows. SetForegroundWindow makes
// the top-level window of hwnd active: WM_ACTIVATE (WA_INACTIVE) to the old
// one, WM_ACTIVATEAPP (TRUE) to every top-level window of the process when
// it was not active, WM_ACTIVATE (WA_ACTIVE) and WM_QUERYNEWPALETTE to the
// new one.
BOOL SetForegroundWindow(HWND hwnd);
HWND GetForegroundWindow();
HWND GetActiveWindow();

// Flashes the window's caption once (inverts its flash state); returns the
// state before. The screen shows it; tests count it (flash_count).
BOOL FlashWindow(HWND hwnd, BOOL invert);

} // extern "C"

namespace qvr::user {

// The frame a window's styles give it, in pixels on each side: the client
// area is the window rectangle less these.
struct FrameMetrics {
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;
};
FrameMetrics frame_metrics(DWORD style, DWORD ex_style);

// How often FlashWindow flashed the window.
int flash_count(HWND hwnd);

// The window's children in the order they were made (the tab order of a
// dialog).
std::vector<HWND> children_of(HWND parent);
// The window's text, whole.
std::string window_text(HWND hwnd);
// The top-level windows this process made, in the order they were made.
std::vector<HWND> top_level_windows_of_process();
// The windows a top-level window owns.
std::vector<HWND> owned_windows(HWND owner);
// The top-level window above hwnd (hwnd when it is one).
HWND top_level_of(HWND hwnd);

DWORD window_style(HWND hwnd);
DWORD window_ex_style(HWND hwnd);
// The icon WM_SETICON gave the window (ICON_SMALL or ICON_BIG); 0 for none.
uint32_t window_icon(HWND hwnd, WPARAM kind);

// Sends WM_ACTIVATEAPP to every top-level window of this process, when its
// state changes (a screen tells when the person moved to another program).
void set_application_active(bool active);

// Watches the windows of this process. Calls come on the thread that made
// the change (the window's own thread for everything but text).
class WindowObserver {
public:
    virtual ~WindowObserver() = default;
    virtual void window_created(HWND) {}
    virtual void window_destroyed(HWND) {}
    virtual void window_shown(HWND) {}
    virtual void window_moved(HWND) {}
    virtual void window_changed(HWND) {}  // text, enabled state, style
    virtual void window_focused(HWND) {}
    virtual void window_flashed(HWND) {}
    virtual void window_activated(HWND) {}
};

// One observer per process (the screen); null removes it. The observer
// outlives its installation.
void set_window_observer(WindowObserver* observer);
WindowObserver* window_observer();

// The drawing layer's part of the default procedure (WM_PAINT,
// WM_ERASEBKGND, WM_CTLCOLOR*): sets *handled when it took the message.
using DefaultProcedurePart = LRESULT (*)(HWND, UINT, WPARAM, LPARAM, bool* handled);
void set_default_procedure_part(DefaultProcedurePart part);
// The drawing layer's view of a window coming on screen (made visible or
// shown): its client area and its children's need painting.
using ShownHook = void (*)(HWND);
void set_shown_hook(ShownHook hook);

// A window's picture on request from any process of the machine (the
// demo's shots of another program's window): sent to a window with wParam a
// number below kPictureNumbers, the window's process saves what a person
// sees of its top-level window as <machine>/screen/window-<number>.png, and
// the answer is 1 when saved. Only a process with a screen installs the
// saver; without one the answer is 0.
inline constexpr UINT kSavePictureMessage = 0x03F0;
inline constexpr unsigned kPictureNumbers = 1000;
using PictureSaver = bool (*)(HWND, unsigned number);
void set_picture_saver(PictureSaver saver);

// Hooks of the window layer (Window.cpp, Message.cpp).
void note_created(HWND hwnd, HWND owner, int id, int x, int y, int width, int height);
void note_destroyed(HWND hwnd);
void note_shown(HWND hwnd, bool was_visible, bool visible, int command);
void note_text_changed(HWND hwnd);
LONG window_long_below_words(HWND hwnd, int offset);
LONG set_window_long_below_words(HWND hwnd, int offset, LONG value);
// The default procedure of every message but WM_CLOSE: WM_SYSCOMMAND
// (minimise, maximise, restore, close), WM_SHOWWINDOW from an owner
// (hides with SW_PARENTCLOSING, shows again with SW_PARENTOPENING),
// WM_SETICON/WM_GETICON, WM_SETFONT/WM_GETFONT, WM_SETTEXT/WM_GETTEXT.
LRESULT default_procedure(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);

} // namespace qvr::user
