#include "pml/ManagerWindow.h"

#include "pml/Clients.h"
#include "pml/PmlProcess.h"
#include "pml/RequestPath.h"
#include "platform/kernel/Clock.h"
#include "platform/user/Message.h"
#include "platform/user/Window.h"

namespace qvr::pml {

LRESULT PmlManagerWndProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    PmlProcess* pml = PmlProcess::instance();
    switch (message) {
    case MlcNotifyMessage:
        // Channel notices concern the manager window alone.
        if (pml != nullptr && hwnd == pml->global().manager_window) {
            PmlHandleChannelEvent(*pml, wParam, lParam);
            PmlDropDeadClients(*pml, false);
        }
        return 0;
    case PmlNotifyMessage:
        PmlCallClient(hwnd, wParam, lParam);
        return 0;
    case WM_DESTROY:
        PmlForgetHiddenWindow(hwnd);
        return DefWindowProc(hwnd, message, wParam, lParam);
    default:
        return DefWindowProc(hwnd, message, wParam, lParam);
    }
}

bool PmlEnsureWindowClass(PmlProcess& pml) {
    // RegisterClass fails for a name the module has already registered, so a class that is found
    // counts as success.
    if (GetClassInfo(pml.module(), kPmlWindowClass, nullptr))
        return true;
    WNDCLASS wc{};
    wc.lpfnWndProc = PmlManagerWndProc;
    wc.hInstance = pml.module();
    wc.lpszClassName = kPmlWindowClass;
    return RegisterClass(&wc) != 0;
}

HWND PmlMakeClassWindow(PmlProcess& pml) {
    return CreateWindow(kPmlWindowClass, "", WS_OVERLAPPEDWINDOW, 0, 0, 0, 0, 0, nullptr, pml.module(), nullptr);
}

} // namespace qvr::pml

using namespace qvr::pml;

extern "C" int32_t PMLActualInit() {
    PmlProcess* pml = PmlProcess::instance();
    if (pml == nullptr)
        return PmlErrNotAvailable;
    // A host started in place of one that died (by the channel manager,
    // which knows nothing of the PML channels) first ends the channels tied
    // to the dead manager window.
    if (PmlManagerAlive(*pml))
        return 1;
    // One hold from the test to the set: two racing starters make one
    // manager.
    MutexHold global(pml->global_mutex(), qvr::kernel::kInfinite);
    PmlGlobal& g = pml->global();
    if (g.state == PmlManagerReady && g.manager_window != 0 && IsWindow(g.manager_window))
        return 1;
    if (!PmlEnsureWindowClass(*pml))
        return PmlErrNotAvailable;
    const HWND window = PmlMakeClassWindow(*pml);
    if (window == 0)
        return PmlErrNotAvailable;
    g.manager_window = window;
    g.state = PmlManagerReady;
    return 1;
}

extern "C" int32_t PMLActualDeInit(int32_t) {
    PmlProcess* pml = PmlProcess::instance();
    if (pml == nullptr || pml->global().state != PmlManagerReady)
        return 1;
    MutexHold init(pml->init_mutex(), qvr::kernel::kInfinite);
    HWND window = 0;
    uint16_t slots = 0;
    {
        MutexHold global(pml->global_mutex(), qvr::kernel::kInfinite);
        pml->global().state = PmlManagerShuttingDown;
        window = pml->global().manager_window;
        slots = pml->global().client_slots;
    }
    for (uint16_t i = 0; i < slots; ++i) {
        // Client ids are one-based: with 4 slots the loop unregisters ids 1 to 4.
        PmlUnRegister(*pml, i + 1);
        qvr::kernel::sleep_ms(0);
    }
    // The window goes first, because UnregisterClass fails while a window of the class exists.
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
