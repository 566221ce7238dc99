#pragma once
// The hardware behind the kernel host's bus: the simulated chip and printer
// of the machine's printer files, or the machine's real port registers. A
// backend is thread-safe (calls arrive from the threads of several
// connections) and answers the 8254's ports 0x40 and 0x43 itself.

#include "platform/base/Result.h"
#include "platform/vxd/PortIo.h"
#include "platform/vxd/host/HostSettings.h"

#include <memory>

namespace qvr::vxd::host {

using Backend = std::unique_ptr<PortIo>;

Result<Backend> open_backend(BackendKind kind);

// The real ports: LPT1..LPT3 as the BIOS data area lists them, the 8254 and
// the monotonic clock. Needs the I/O privilege (CAP_SYS_RAWIO); without it
// the open fails with a message saying so.
Result<Backend> open_real_ports();
// The simulated chip and printer configured in the machine.
Result<Backend> open_simulated_ports();

} // namespace qvr::vxd::host
