/*
 * Answers metric queries from fixed numbers and builds the desktop window and window placement on
 * the ordinary window calls. The desktop takes its size from the same constants as the metrics, so
 * the two agree.
 */
#include "platform/user/Metrics.h"

#include "platform/user/Message.h"
#include "platform/user/Window.h"

#include <mutex>

namespace {

constexpr int kScreenWidth = 1024;
constexpr int kScreenHeight = 768;

} // namespace

extern "C" {

int GetSystemMetrics(int nIndex) {
    switch (nIndex) {
    case SM_CXSCREEN: return kScreenWidth;
    case SM_CYSCREEN: return kScreenHeight;
    case SM_CYCAPTION: return 18;
    case SM_CXFRAME:
    case SM_CYFRAME: return 4;
    case SM_CXMINTRACK: return 112;
    case SM_CYMINTRACK: return 27;
    // An index not listed gives 0, which a caller cannot tell from a real size of zero.
    default: return 0;
    }
}

HWND GetDesktopWindow(void) {
    static std::mutex mutex;
    static HWND desktop = 0;
    std::lock_guard lock(mutex);
    // The window belongs to the thread that first asked and goes when that thread ends, so a
    // remembered handle is tested and a new desktop made if it is gone.
    if (desktop && IsWindow(desktop))
        return desktop;
    WNDCLASS wc{};
    wc.lpfnWndProc = DefWindowProc;
    wc.lpszClassName = "#32769";
    RegisterClass(&wc);
    desktop = CreateWindowEx(0, "#32769", "", WS_POPUP, 0, 0, kScreenWidth, kScreenHeight, 0, nullptr, nullptr,
                             nullptr);
    return desktop;
}

BOOL SetWindowPos(HWND hWnd, HWND, int X, int Y, int cx, int cy, UINT uFlags) {
    RECT r{};
    if (!GetWindowRect(hWnd, &r))
        return FALSE;
    const int x = (uFlags & SWP_NOMOVE) ? r.left : X;
    const int y = (uFlags & SWP_NOMOVE) ? r.top : Y;
    // With SWP_NOSIZE, a window spanning 10 to 110 across keeps its width of 100 and cx is
    // ignored.
    const int w = (uFlags & SWP_NOSIZE) ? r.right - r.left : cx;
    const int h = (uFlags & SWP_NOSIZE) ? r.bottom - r.top : cy;
    return MoveWindow(hWnd, x, y, w, h, TRUE);
}

} // extern "C"
