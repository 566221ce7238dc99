// QVRPORT's process attach and detach: a process that cannot open the driver
// does not get the library (and a program linked to it does not start).

#include "platform/modules/ModuleHooks.h"
#include "port_link/PortLink.h"

#include <cstdio>

namespace {

bool attach(HMODULE) {
    auto library = qvr::port_link::PortLinkLibrary::attach();
    if (!library.ok())
        std::fprintf(stderr, "QVRPORT: %s\n", library.error().describe().c_str());
    return library.ok();
}

void detach(HMODULE) { qvr::port_link::PortLinkLibrary::detach(); }

} // namespace

QVR_MODULE_HOOKS(attach, detach)
