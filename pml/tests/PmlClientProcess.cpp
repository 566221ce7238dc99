// pml_client COUNT window|callback [lock]: a second process that registers
// COUNT clients of port 0 (whose channel the test opened), with a window of
// its own or with a callback, sets the event "PmlTestClientsReady" and then
// takes its messages until it is killed; with "lock" it holds a lock on the
// client table meanwhile. Exits 2 when it cannot register.

#include "pml/Clients.h"
#include "pml/PmlProcess.h"
#include "pml/tests/RelayChannel.h"
#include "platform/kernel/Event.h"
#include "platform/user/Message.h"
#include "platform/user/Window.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

using namespace qvr::pml;
using namespace qvr::pml::testing;

namespace {

void on_notice(uint32_t, uint32_t) {}

} // namespace

int main(int argc, char** argv) {
    if (argc != 3 && !(argc == 4 && std::strcmp(argv[3], "lock") == 0))
        return 2;
    const int count = std::atoi(argv[1]);
    const bool callback = std::strcmp(argv[2], "callback") == 0;
    RelayChannel channel(0, nullptr); // the port is open: nothing is written
    auto attached = PmlProcess::attach(channel);
    if (!attached.ok())
        return 2;
    std::unique_ptr<PmlProcess> pml = std::move(attached).value();
    channel.set_area(pml->area());
    PmlProcess::set_instance(pml.get());
    WNDCLASS wc{};
    wc.lpfnWndProc = DefWindowProc;
    wc.lpszClassName = "PmlTestClient";
    RegisterClass(&wc);
    const HWND window = callback ? 0 : CreateWindow("PmlTestClient", "", 0, 0, 0, 0, 0, 0, nullptr, nullptr, nullptr);
    for (int i = 0; i < count; ++i) {
        int32_t id = 0;
        if (int32_t r = PMLRegister(0, window, WM_USER + 0x40, callback ? on_notice : nullptr, &id); r != 1) {
            std::fprintf(stderr, "pml_client: PMLRegister %d\n", r);
            return 2;
        }
    }
    if (argc == 4 && pml->lock_clients(pml->clients_key()) == nullptr)
        return 2;
    auto ready = qvr::kernel::create_event("PmlTestClientsReady", qvr::kernel::Reset::Manual,
                                           qvr::kernel::InitialState::Clear);
    if (!ready.ok() || !qvr::kernel::set_event(ready->handle).ok())
        return 2;
    MSG msg;
    while (GetMessage(&msg, 0, 0, 0) > 0)
        DispatchMessage(&msg);
    return 0;
}
