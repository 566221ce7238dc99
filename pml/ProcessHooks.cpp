// QVRMGMT's process attach and detach: the shared area, its records and the
// manager's mutexes, bound to QVRCHAN.

#include "platform/modules/ModuleHooks.h"
#include "pml/PmlProcess.h"
#include "pml/QvrChanChannel.h"

#include <cstdio>
#include <memory>

namespace {

qvr::pml::QvrChanChannel g_channel;
std::unique_ptr<qvr::pml::PmlProcess> g_process;

bool attach(HMODULE self) {
    auto process = qvr::pml::PmlProcess::attach(g_channel);
    if (!process.ok()) {
        std::fprintf(stderr, "QVRMGMT: %s\n", process.error().describe().c_str());
        return false;
    }
    g_process = std::move(process).value();
    g_process->set_module(self);
    qvr::pml::PmlProcess::set_instance(g_process.get());
    return true;
}

void detach(HMODULE) { g_process.reset(); }

} // namespace

QVR_MODULE_HOOKS(attach, detach)
