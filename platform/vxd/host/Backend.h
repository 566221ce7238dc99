#pragma once
// The hardware behind the kernel host's bus: the simulated chip and printer
// of the machine's printer files, or the machine's real port registers.

#include "platform/base/Result.h"
#include "platform/vxd/PortIo.h"
#include "platform/vxd/host/HostBus.h"
#include "platform/vxd/host/HostSettings.h"

#include <memory>

namespace qvr::vxd::host {

struct Backend {
    std::unique_ptr<PortIo> registers;
    TimerPorts timer = TimerPorts::FromBackend;
};

Result<Backend> open_backend(BackendKind kind);

// The real ports: LPT1..LPT3 as the BIOS data area lists them, the 8254 and
// the monotonic clock. Needs the I/O privilege (CAP_SYS_RAWIO); without it
// the open fails with a message saying so.
Result<Backend> open_real_ports();
// The simulated chip and printer configured in the machine.
Result<Backend> open_simulated_ports();

} // namespace qvr::vxd::host
