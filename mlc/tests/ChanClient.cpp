// qvrchan_client: a process of its own with the channel manager attached,
// for the tests of what processes share. Its steps come as arguments:
//
//   host          make sure the host runs (the exit code is 1 when it could not)
//   attached EV   set the named event EV (the test waits for it)
//   hold          wait until killed
//
// It detaches at the end (exit code 0 when every step passed).

#include "mlc/Manager.h"
#include "platform/kernel/Event.h"
#include "platform/kernel/Wait.h"

#include <cstring>
#include <string>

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
