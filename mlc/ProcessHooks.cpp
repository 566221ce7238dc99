// QVRCHAN's process attach and detach, and its exit procedure.

#include "mlc/Manager.h"
#include "platform/modules/ModuleHooks.h"

#include <cstdio>

namespace {

bool attach(HMODULE self) {
    auto manager = qvr::mlc::Manager::attach(self);
    if (!manager.ok())
        std::fprintf(stderr, "QVRCHAN: %s\n", manager.error().describe().c_str());
    return manager.ok();
}

void detach(HMODULE) { qvr::mlc::Manager::detach(); }

} // namespace

QVR_MODULE_HOOKS(attach, detach)

// The library's exit procedure, kept for its callers.
extern "C" int32_t WEP(void) { return 1; }
