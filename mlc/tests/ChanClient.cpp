// qvrchan_client: a process of its own with the channel manager attached,
// for the tests of what processes share. Its steps come as arguments:
//
//   host          make sure the host runs (the exit code is 1 when it could not)
//   attached EV   set the named event EV (the test waits for it)
//   hold          wait until killed
//   window FILE EV  make a window and write its handle to FILE; then
//                 dispatch, appending "wParam lParam" to FILE.notices for
//                 each message 0x555 and setting the named event EV, until a
//                 closed notice (lParam 0x103) has come
//
// It detaches at the end (exit code 0 when every step passed).

#include "mlc/Manager.h"
#include "platform/kernel/Event.h"
#include "platform/kernel/Wait.h"

#include "platform/user/User.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace {

constexpr UINT kNotice = 0x555;
std::string g_notices;
qvr::kernel::Handle g_noticed = qvr::kernel::kNullHandle;
bool g_closed = false;

LRESULT owner_procedure(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message != kNotice)
        return DefWindowProc(hwnd, message, wparam, lparam);
    if (FILE* f = std::fopen(g_notices.c_str(), "a")) {
        std::fprintf(f, "%u %u\n", unsigned(wparam), unsigned(lparam));
        std::fclose(f);
    }
    g_closed = g_closed || (uint32_t(lparam) & 0xFFFF) == 0x103;
    [[maybe_unused]] auto set = qvr::kernel::set_event(g_noticed);
    return 0;
}

// The owner window of a channel opened in another process.
int owner_window(const std::string& file, const std::string& event_name) {
    auto event = qvr::kernel::create_event(event_name, qvr::kernel::Reset::Auto, qvr::kernel::InitialState::Clear);
    if (!event.ok())
        return 1;
    g_noticed = event->handle;
    g_notices = file + ".notices";
    WNDCLASS wc{};
    wc.lpfnWndProc = owner_procedure;
    wc.lpszClassName = "ChanClientOwner";
    RegisterClass(&wc);
    const HWND hwnd = CreateWindow("ChanClientOwner", "owner", WS_OVERLAPPED, 0, 0, 0, 0, 0, nullptr, nullptr, nullptr);
    FILE* f = hwnd ? std::fopen(file.c_str(), "w") : nullptr;
    if (!f)
        return 1;
    std::fprintf(f, "%u\n", unsigned(hwnd));
    std::fclose(f);
    if (!qvr::kernel::set_event(g_noticed).ok())
        return 1;
    MSG msg;
    while (!g_closed && GetMessage(&msg, 0, 0, 0) > 0)
        DispatchMessage(&msg);
    return g_closed ? 0 : 1;
}

} // namespace

int main(int argc, char** argv) {
    auto manager = qvr::mlc::Manager::attach(nullptr);
    if (!manager.ok())
        return 2;
    int code = 0;
    for (int i = 1; i < argc && code == 0; ++i) {
        const std::string step = argv[i];
        if (step == "host") {
            code = (*manager)->ensure_host() == 1 ? 0 : 1;
        } else if (step == "attached" && i + 1 < argc) {
            auto event = qvr::kernel::create_event(argv[++i], qvr::kernel::Reset::Manual,
                                                   qvr::kernel::InitialState::Clear);
            code = event.ok() && qvr::kernel::set_event(event->handle).ok() ? 0 : 1;
        } else if (step == "window" && i + 2 < argc) {
            code = owner_window(argv[i + 1], argv[i + 2]);
            i += 2;
        } else if (step == "hold") {
            auto never = qvr::kernel::create_event("", qvr::kernel::Reset::Manual, qvr::kernel::InitialState::Clear);
            if (never.ok())
                [[maybe_unused]] auto w = qvr::kernel::wait_for_single(never->handle, qvr::kernel::kInfinite);
        } else {
            code = 3;
        }
    }
    qvr::mlc::Manager::detach();
    return code;
}
