#pragma once
// Window classes and windows.
//
// Classes are registered per process: a class name is known only in the
// process that registered it, and a window can be made only of a class of the
// creating process. Windows belong to the thread that made them; only that
// thread destroys them and runs their procedure. Everything else about a
// window (its handle, words, text, visibility, owner) lives in the machine's
// window table, so every process can test and read it.
//
// Handles are machine-wide 32-bit values, never 0 and never HWND_BROADCAST.
// A handle is not reused until about a million windows later. A window dies
// with DestroyWindow, with the end of its thread, or with the death of its
// process; after that IsWindow answers FALSE in every process.

#include "platform/user/Types.h"
#include "platform/user/WindowState.h"

extern "C" {

// Registers a class in this process. Returns a non-zero atom; 0 when the name
// is empty or taken in this process, the procedure is null, or cbWndExtra is
// outside 0..64.
ATOM RegisterClass(const WNDCLASS* wc);

// Removes a class of this process. FALSE when the name is not registered here
// or windows of the class still exist.
BOOL UnregisterClass(const char* className, HINSTANCE instance);

// TRUE, with the registration copied to *out (when not null), when the class
// is registered in this process. Names compare without case.
BOOL GetClassInfo(HINSTANCE instance, const char* className, WNDCLASS* out);

// Makes a window of a class of this process, owned by the calling thread (the
// thread gets its message queue here if it had none). The window gets
// WM_CREATE (lParam 0: message parameters are 32-bit, so `param` is not
// passed on) before the call returns; CW_USEDEFAULT as x places it at the
// screen's top left, as width makes it 640 by 480; a result of -1 destroys it again and
// the call returns 0. Position and size are kept (WindowState.h); with
// WS_CHILD, `menu` is the control id. `param` is not passed on.
// With WS_CHILD the parent makes a child window: it is destroyed with its
// parent and is not top-level, so broadcasts pass it by. Without WS_CHILD
// the window named is the new top-level window's owner. 0 when the class is
// unknown, the parent is not a window of this thread (the owner: not a
// window), or the window table is full.
HWND CreateWindowEx(DWORD exStyle, const char* className, const char* windowName, DWORD style, int x, int y,
                    int width, int height, HWND parent, void* menu, HINSTANCE instance, void* param);
HWND CreateWindow(const char* className, const char* windowName, DWORD style, int x, int y, int width,
                  int height, HWND parent, void* menu, HINSTANCE instance, void* param);

// Destroys a window of the calling thread and its children: each gets
// WM_DESTROY (children after their parent), then their timers stop, their
// posted messages are dropped and messages still being sent to them answer 0.
// FALSE for a handle that is not a window of the calling thread.
BOOL DestroyWindow(HWND hwnd);

// TRUE when hwnd names a live window of any process of the machine.
BOOL IsWindow(HWND hwnd);

// The id of the thread that owns the window (0 when none); the owning
// process id is stored to *processId when not null.
DWORD GetWindowThreadProcessId(HWND hwnd, DWORD* processId);

// Calls proc for each top-level window of the thread (of any process of
// the machine) until it answers FALSE; FALSE
// when the thread has none.
typedef BOOL (*WNDENUMPROC)(HWND hwnd, LPARAM lParam);
BOOL EnumThreadWindows(DWORD threadId, WNDENUMPROC proc, LPARAM lParam);
// Calls proc for each window below the parent (children, their children
// ...), of any process, until it answers FALSE; FALSE when it has none.
BOOL EnumChildWindows(HWND parent, WNDENUMPROC proc, LPARAM lParam);

// Window words: `offset` is a byte offset into the class's cbWndExtra bytes;
// a LONG takes 4 bytes, a WORD 2. Readable and writable from any process.
// Get returns 0 and Set returns 0 and changes nothing for an invalid window
// or an offset that does not fit; Set returns the previous value.
LONG GetWindowLong(HWND hwnd, int offset);
LONG SetWindowLong(HWND hwnd, int offset, LONG value);
WORD GetWindowWord(HWND hwnd, int offset);
WORD SetWindowWord(HWND hwnd, int offset, WORD value);

// Subclassing: a window's procedure is an address in the process that made
// the window, so it is read and replaced with the pointer-wide calls only,
// and only from that process (any of its threads). The procedure put in
// place gets the window's messages first and passes on what it does not
// take with CallWindowProc and the procedure it replaced; putting that one
// back undoes the subclassing. Get answers the current procedure, Set the
// one replaced. Both answer 0 and leave the last error (GetLastError) at
// ERROR_ACCESS_DENIED for a window of another process and at
// ERROR_INVALID_WINDOW_HANDLE for no window; Set also refuses a null
// procedure (ERROR_INVALID_PARAMETER). Other offsets act as GetWindowLong
// and SetWindowLong.
LONG_PTR GetWindowLongPtr(HWND hwnd, int offset);
LONG_PTR SetWindowLongPtr(HWND hwnd, int offset, LONG_PTR value);
// Calls `proc` for the window; 0 for a null procedure.
LRESULT CallWindowProc(WNDPROC proc, HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);

// Window text, up to 1,023 bytes (longer text is cut). GetWindowText copies at
// most size - 1 bytes and a NUL and returns the bytes copied; 0 for an
// invalid window.
BOOL SetWindowText(HWND hwnd, const char* text);
int GetWindowText(HWND hwnd, char* buffer, int size);
// The bytes of the window's text (a buffer for all of it takes one more).
int GetWindowTextLength(HWND hwnd);

// Visibility and show state. ShowWindow returns TRUE when the window was
// visible before the call. It sends WM_SHOWWINDOW to the window when its
// visibility changes, and minimising (or hiding) a top-level window sends
// WM_SHOWWINDOW (FALSE, SW_PARENTCLOSING) to the visible windows it owns;
// restoring it sends (TRUE, SW_PARENTOPENING) to those that hid then.
// Showing a top-level window activates it (SetForegroundWindow), except
// with SW_SHOWNA, SW_SHOWNOACTIVATE, SW_SHOWMINNOACTIVE and SW_HIDE.
BOOL ShowWindow(HWND hwnd, int command);
BOOL IsWindowVisible(HWND hwnd);
BOOL IsIconic(HWND hwnd);
BOOL IsZoomed(HWND hwnd);

} // extern "C"
