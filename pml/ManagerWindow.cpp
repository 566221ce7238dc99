#include "pml/ManagerWindow.h"

#include "pml/PmlProcess.h"
#include "pml/RequestPath.h"
#include "platform/kernel/Clock.h"
#include "platform/user/Message.h"
#include "platform/user/Window.h"

namespace qvr::pml {

LRESULT PmlManagerWndProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == MlcNotifyMessage) {
        if (PmlProcess* pml = PmlProcess::instance())
            PmlHandleChannelEvent(*pml, wParam, lParam);
        return 0;
    }
    return DefWindowProc(hwnd, message, wParam, lParam);
}

} // namespace qvr::pml

using namespace qvr::pml;

extern "C" int32_t PMLActualInit() {
    PmlProcess* pml = PmlProcess::instance();
    if (pml == nullptr)
        return PmlErrNotAvailable;
    {
        MutexHold global(pml->global_mutex(), qvr::kernel::kInfinite);
        if (pml->global().state == PmlManagerReady)
            return 1;
        if (!GetClassInfo(pml->module(), kPmlWindowClass, nullptr)) {
            WNDCLASS wc{};
            wc.lpfnWndProc = PmlManagerWndProc;
            wc.hInstance = pml->module();
            wc.lpszClassName = kPmlWindowClass;
            if (RegisterClass(&wc) == 0)
                return PmlErrNotAvailable;
        }
    }
    const HWND window =
        CreateWindow(kPmlWindowClass, "", WS_OVERLAPPEDWINDOW, 0, 0, 0, 0, 0, nullptr, pml->module(), nullptr);
    if (window == 0)
        return PmlErrNotAvailable;
    MutexHold global(pml->global_mutex(), qvr::kernel::kInfinite);
    pml->global().manager_window = window;
    pml->global().state = PmlManagerReady;
    return 1;
}

extern "C" int32_t PMLActualDeInit(int32_t) {
    PmlProcess* pml = PmlProcess::instance();
    if (pml == nullptr || pml->global().state != PmlManagerReady)
        return 1;
    MutexHold init(pml->init_mutex(), qvr::kernel::kInfinite);
    HWND window = 0;
    {
        MutexHold global(pml->global_mutex(), qvr::kernel::kInfinite);
        pml->global().state = PmlManagerShuttingDown;
        window = pml->global().manager_window;
    }
    DestroyWindow(window);
    qvr::kernel::sleep_ms(0);
    UnregisterClass(kPmlWindowClass, pml->module());
    MutexHold global(pml->global_mutex(), qvr::kernel::kInfinite);
    pml->global().manager_window = 0;
    pml->global().reserved = 0;
    pml->global().client_slots = 0;
    pml->global().state = PmlManagerNotReady;
    return 1;
}
