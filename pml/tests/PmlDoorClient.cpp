// pml_door_client: a process of its own on the whole path (channel manager,
// port link library, kernel host, simulated printer) that registers a
// window client of port 0, reads the printer's condition bits, watches
// them, sets "PmlTestDoorReady" and waits for the trap notice on its
// window. Then it reads the trap. Exit codes: 0 the door bit went from clear
// to set with the watch's tag; 2 it could not start; 3 the values are not
// those; 4 no notice within 20 s.

#include "mlc/Manager.h"
#include "pml/Clients.h"
#include "pml/ObjectFunctions.h"
#include "pml/PmlProcess.h"
#include "pml/QvrChanChannel.h"
#include "port_link/PortLink.h"
#include "platform/kernel/Event.h"
#include "platform/user/Message.h"
#include "platform/user/Timer.h"
#include "platform/user/Window.h"
#include "sim/PmlObjectStore.h"

#include <cstring>

using namespace qvr;
using namespace qvr::pml;

namespace {

constexpr UINT kNotice = WM_USER + 0x41;
constexpr UINT kWatchdog = 1;
constexpr int16_t kTag = 5;

int run() {
    auto link = port_link::PortLinkLibrary::attach();
    auto chan = mlc::Manager::attach(nullptr);
    if (!link.ok() || !chan.ok())
        return 2;
    QvrChanChannel channel;
    auto attached = PmlProcess::attach(channel);
    if (!attached.ok())
        return 2;
    std::unique_ptr<PmlProcess> pml = std::move(attached).value();
    PmlProcess::set_instance(pml.get());
    WNDCLASS wc{};
    wc.lpfnWndProc = DefWindowProc;
    wc.lpszClassName = "PmlDoorClient";
    RegisterClass(&wc);
    const HWND window = CreateWindow("PmlDoorClient", "", 0, 0, 0, 0, 0, 0, nullptr, nullptr, nullptr);
    int32_t id = 0;
    if (window == 0 || PMLRegister(0, window, kNotice, nullptr, &id) != 1)
        return 2;
    const auto& oid = sim::pml::oid::kConditionBits;
    uint8_t before[4] = {};
    uint8_t type = 0;
    int32_t length = 0;
    if (PMLGetObjectValue(id, oid.data(), int32_t(oid.size()), before, 4, &type, &length) != 4 ||
        PMLEnableNotification(id, oid.data(), int32_t(oid.size()), kTag) != 1)
        return 2;
    auto ready = kernel::create_event("PmlTestDoorReady", kernel::Reset::Manual, kernel::InitialState::Clear);
    if (!ready.ok() || !kernel::set_event(ready->handle).ok())
        return 2;
    SetTimer(window, kWatchdog, 20'000, nullptr);
    MSG msg;
    bool told = false;
    while (!told && GetMessage(&msg, 0, 0, 0) > 0) {
        if (msg.message == WM_TIMER)
            return 4;
        told = msg.message == kNotice && (msg.lParam & 0xFFFF) == PmlEventTrap && (msg.lParam >> 16) == id - 1;
    }
    int16_t tag = 0;
    uint8_t after[4] = {};
    const int32_t read = PMLReadTrap(id, &tag, after, 4, &length, &type);
    PMLUnRegister(id);
    // The door is bit 0 of the condition bits.
    const bool was_closed = (before[0] & 1) == 0;
    const bool now_open = (after[0] & 1) != 0;
    return told && read == 1 && tag == kTag && type == PmlTypeCollection && was_closed && now_open ? 0 : 3;
}

} // namespace

int main() {
    const int code = run();
    mlc::Manager::detach();
    port_link::PortLinkLibrary::detach();
    return code;
}
