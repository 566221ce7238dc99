#pragma once
// The read-ahead ring of an ECP port: bytes still in the FIFO when the link
// turns back to forward, kept for the next read. Allocated at open (twice
// the FIFO depth) and freed at close; a port without a ring still works.

#include "port_driver/PortContext.h"

#include <cstdint>

namespace qvr::port_driver {

constexpr P1284Result kRingNoStorage = -66;

// Gives the port a ring of `size` bytes: 0, or kRingNoStorage and no ring.
P1284Result Ring_Alloc(PortContext& ctx, uint16_t size);
// Frees the ring, if any, and clears its fields.
void Ring_Free(PortContext& ctx);

} // namespace qvr::port_driver
