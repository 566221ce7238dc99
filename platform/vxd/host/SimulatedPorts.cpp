// The simulated chips and printers of the machine's port files, on a model
// clock that follows real time (the host's clients wait in real time).

#include "platform/vxd/host/Backend.h"
#include "sim/Bus.h"

namespace qvr::vxd::host {

Result<Backend> open_simulated_ports() {
    auto bus = sim::Bus::from_machine();
    if (!bus)
        return Error::with(bus.error().code, "simulated ports: " + bus.error().describe());
    {
        auto guard = (*bus)->lock();
        (*bus)->clock().set_real_time(sim::RealTime::Follow);
    }
    return Backend(std::move(*bus));
}

} // namespace qvr::vxd::host
