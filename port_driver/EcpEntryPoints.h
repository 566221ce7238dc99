#pragma once
// The link operations' entry points into the hardware-ECP modes: 6 (FIFO
// both ways), 10 (FIFO forward, programmed reverse) and 11 (ECP requested
// through the extensibility link, which stays forward while the printer has
// nothing to send and reads ahead into the ring when it turns back). They
// dispatch on the mode and the phase to the routines of HardwareEcp.h.
//
// Where the link stands after a call:
//   mode 6:  forward idle after a write, reverse idle after a read;
//   mode 10: the same, the ECR in PS/2 mode in reverse idle;
//   mode 11: forward idle after a write, and after a read once the printer
//            has finished sending (what the FIFO still held is in the ring);
//            reverse idle while it still has data.
// A write, a channel address or a termination in reverse idle turns the
// link to forward first; in mode 11 each first waits for the printer to
// stop requesting the reverse channel (35 ms for a write, 70 ms otherwise).
//
// Common answers: -71 when the link is not in mode 6, 10 or 11; -50 in a
// transfer phase (4, 7); -68 in any other phase but forward and reverse
// idle. Phase 8 is the one exception: a turn to forward that found the ring
// full stops there with bytes still in the FIFO; a read then delivers them
// (ring first) and finishes the turn, and a write, a channel address or a
// termination finishes it first (-65 while the ring stays full).

#include "port_driver/PortContext.h"

#include <cstdint>

namespace qvr::port_driver {

// Negotiates mode 6, 10 or 11 with its request byte (and link request bytes)
// and runs the ECP setup: 0 in forward idle, or the failure in compatibility
// mode. Only from compatibility forward idle (else -68).
[[nodiscard]] P1284Result ECP_Negotiate(PortContext& ctx, uint16_t mode, uint8_t request);

// Reads up to `length` bytes; *count (0 first) is what was delivered.
// 0x8000 for no count, no buffer or a negative length; 0 for a length of 0.
[[nodiscard]] P1284Result ECP_READ(PortContext& ctx, uint8_t* buffer, int32_t length, uint32_t* count);
// Writes `length` bytes into the FIFO; *count is the bytes put in (see
// ECP_FifoWrite). The same argument checks as ECP_READ.
[[nodiscard]] P1284Result ECP_Write(PortContext& ctx, const uint8_t* data, int32_t length, uint32_t* count);

// Back to compatibility mode (current mode 2, phase 3 whatever the result).
// Bytes still in the FIFO go to the printer first; when it does not take
// them within the output time-out they are lost and the answer is 0x200.
// From a phase that cannot be left cleanly the link is aborted with code 1.
[[nodiscard]] P1284Result ECP_Terminate(PortContext& ctx);

// Sends the stored channel address.
[[nodiscard]] P1284Result ECP_SCA(PortContext& ctx);

} // namespace qvr::port_driver
