// qvrhost: the host program of the channel manager and the PML manager. One
// thread with a message loop: a window of its own is registered with
// MLCSetup, then the PML manager (when its library is installed) makes its
// window here with PMLActualInit. The channel manager drives the poll timer
// with message 0x465 and wakes the host with WM_TIMER 0; WM_CLOSE ends it.
//
// One host per machine: a second one exits at once, and so does a host whose
// registration is refused. Idle, the thread waits in GetMessage.

#include "platform/kernel/Mutex.h"
#include "platform/modules/Modules.h"
#include "platform/user/User.h"
#include "qvrchan.h"

namespace {

constexpr const char* kInstanceMutex = "VHZephQVRHostInstance";
constexpr const char* kHostClass = "VHZephQVRHostClass";
constexpr UINT kPollTimer = 1;

// The PML manager, when its library can be loaded.
struct PmlManager {
    HMODULE module = nullptr;
    int32_t (*deinit)(int32_t) = nullptr;

    void init() {
        module = LoadLibraryA("QVRMGMT.DLL");
        if (!module)
            return;
        auto* actual_init = reinterpret_cast<int32_t (*)()>(
            reinterpret_cast<void (*)()>(GetProcAddress(module, "PMLActualInit")));
        deinit = reinterpret_cast<int32_t (*)(int32_t)>(
            reinterpret_cast<void (*)()>(GetProcAddress(module, "PMLActualDeInit")));
        if (actual_init)
            actual_init();
    }
    void deinit_once() {
        if (deinit)
            deinit(0);
        deinit = nullptr;
    }
};

PmlManager g_pml;

LRESULT host_procedure(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    switch (message) {
    case MlcPollControlMessage:
        if (wparam == MlcPollStop)
            KillTimer(hwnd, kPollTimer);
        else if (wparam == MlcPollIdle || wparam == MlcPollBusy)
            SetTimer(hwnd, kPollTimer, static_cast<UINT>(lparam > 0 ? lparam : 1), nullptr);
        return 0;
    case WM_TIMER:
        MLCPollChannels(1);
        return 0;
    case WM_CLOSE:
        KillTimer(hwnd, kPollTimer);
        g_pml.deinit_once();
        MLCCleanup();
        DestroyWindow(hwnd);
        PostQuitMessage(0);
        return 0;
    default:
        return DefWindowProc(hwnd, message, wparam, lparam);
    }
}

} // namespace

int main() {
    // Held for the host's life, so that a starter can wait for a host that is
    // on its way out before it starts the next one.
    auto instance = qvr::kernel::create_mutex(kInstanceMutex, qvr::kernel::InitialOwner::Yes);
    if (!instance.ok() || instance->already_existed)
        return 0;
    WNDCLASS wc{};
    wc.lpfnWndProc = host_procedure;
    wc.lpszClassName = kHostClass;
    if (!RegisterClass(&wc))
        return 1;
    const HWND hwnd = CreateWindow(kHostClass, "QVRHOST", WS_OVERLAPPED, 0, 0, 0, 0, 0, nullptr, nullptr, nullptr);
    if (!hwnd)
        return 1;
    if (!MLCSetup(hwnd))
        return 1;
    g_pml.init();
    // A close posted while the host was starting (the channels of a host
    // that died were ended then) is not for this host: its starter needs it.
    MSG msg;
    while (PeekMessage(&msg, hwnd, WM_CLOSE, WM_CLOSE, PM_REMOVE)) {
    }
    while (GetMessage(&msg, 0, 0, 0) > 0)
        DispatchMessage(&msg);
    return 0;
}
