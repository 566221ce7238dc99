#pragma once
// The system's metrics of the screen and window frames, the desktop window
// and placing a window without moving it in the window order.

#include "platform/user/Types.h"
#include "platform/user/WindowState.h"

constexpr int SM_CXSCREEN = 0;
constexpr int SM_CYSCREEN = 1;
constexpr int SM_CYCAPTION = 4;
constexpr int SM_CXFRAME = 32;
constexpr int SM_CYFRAME = 33;
constexpr int SM_CXMINTRACK = 34;
constexpr int SM_CYMINTRACK = 35;

constexpr UINT SWP_NOSIZE = 0x0001;
constexpr UINT SWP_NOMOVE = 0x0002;
constexpr UINT SWP_NOZORDER = 0x0004;
constexpr UINT SWP_NOACTIVATE = 0x0010;

constexpr UINT WM_GETMINMAXINFO = 0x0024;
constexpr UINT WM_QUERYENDSESSION = 0x0011;
constexpr UINT WM_WININICHANGE = 0x001A;

struct MINMAXINFO {
    POINT ptReserved;
    POINT ptMaxSize;
    POINT ptMaxPosition;
    POINT ptMinTrackSize;
    POINT ptMaxTrackSize;
};

extern "C" {

// The screen is 1024 by 768 pixels; a sizing frame 4 pixels, a caption 18.
int GetSystemMetrics(int nIndex);
// The desktop: a hidden window covering the screen, made for the process
// on the calling thread at its first use (its rectangle is what programs
// read of it).
HWND GetDesktopWindow(void);
// Moves and sizes the window (SWP_NOMOVE, SWP_NOSIZE keep either); the
// window order is not kept, so SWP_NOZORDER changes nothing.
BOOL SetWindowPos(HWND hWnd, HWND hWndInsertAfter, int X, int Y, int cx, int cy, UINT uFlags);

} // extern "C"
