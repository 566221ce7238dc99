#pragma once
// One device I/O-control request as a client sent it: the code, the
// parameter block, the buffers its slots point at (as the code's layout
// names them) and the size of the call's output buffer. parse() checks every
// size against the layout and the bounds before anything reaches a driver;
// run() moves the block and its buffers into the kernel heap (so the slots
// can hold 32-bit addresses), calls the driver and builds the reply body,
// in which the client restores its own addresses. run() is called under the
// host's driver lock.

#include "platform/base/Result.h"
#include "platform/vxd/IoControlLayout.h"
#include "platform/vxd/Wire.h"
#include "platform/vxd/host/DriverModule.h"
#include "platform/vxd/host/HostServices.h"
#include "platform/vxd/host/LowHeap.h"

#include <cstdint>
#include <span>
#include <vector>

namespace qvr::vxd::host {

class IoControlRequest {
public:
    // The request in `body` (which must outlive it), or an Error whose code
    // is the call's answer (kErrorInvalidParameter).
    [[nodiscard]] static Result<IoControlRequest> parse(std::span<const uint8_t> body);

    int32_t code() const { return m_code; }
    const IoControlLayout& layout() const { return *m_layout; }
    // Runs the request on `driver` for `device_handle`: the reply body, or an
    // Error whose code is the call's answer, the driver not called:
    // kErrorInvalidHandle for a port handle the driver does not hold,
    // kErrorInvalidParameter when the kernel heap had no room.
    [[nodiscard]] Result<wire::Writer> run(DriverModule& driver, HostServices& services, LowHeap& heap,
                                           uint32_t device_handle) const;

private:
    struct Incoming {
        bool present;
        std::span<const uint8_t> bytes;
    };
    IoControlRequest() = default;

    int32_t m_code = 0;
    const IoControlLayout* m_layout = nullptr;
    std::span<const uint8_t> m_block;
    uint32_t m_out_size = 0;
    std::vector<Incoming> m_incoming;
};

} // namespace qvr::vxd::host
