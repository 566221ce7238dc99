#pragma once
// The IEEE 1284 compatibility-mode (Centronics) write of the system's own
// parallel-port driver, behind the kernel host's VCOMM port devices (not the
// hosted driver's compatibility mode, which lives in port_driver/): one byte
// at a time, each strobed once the printer is ready, under a total time-out.
//
// Status lines (register base+1): bit 7 nBusy (1: not busy), bit 5 PError
// (1: out of paper), bit 4 Select (1: online), bit 3 nFault (0: fault).
// Control (base+2): bit 0 drives nStrobe (1: low), bit 5 the data
// direction (0: forward); the other control lines are left as they are.

#include "platform/vxd/PortIo.h"

#include <cstdint>
#include <functional>
#include <span>

namespace qvr::vxd::host {

struct CompatibilityWriteResult {
    uint32_t written = 0;  // bytes the printer was strobed
    uint32_t errors = 0;   // CommError bits; 0 when every byte went
};

// Writes `data` to the port at `base`. `timeout_ms` of 0 waits without
// limit, until `abandoned` (polled while waiting) says to stop, which ends
// the write with the bytes so far and CE_PTO. A printer that is not ready
// when the time runs out ends it with CE_PTO and the lines' own errors:
// CE_IOE for nFault low, CE_DNS for Select low, CE_OOP for PError high.
[[nodiscard]] CompatibilityWriteResult compatibility_write(PortIo& bus, uint16_t base, std::span<const uint8_t> data,
                                             uint32_t timeout_ms, const std::function<bool()>& abandoned);

// The CommError bits that the status lines show (no CE_PTO).
uint32_t status_errors(uint8_t status);

} // namespace qvr::vxd::host
