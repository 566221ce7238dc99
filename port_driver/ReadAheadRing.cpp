#include "port_driver/ReadAheadRing.h"

// Placeholder until the hardware-ECP modes, the ring's only users, are
// built: no port gets storage, which leaves every field of the ring 0.

namespace qvr::port_driver {

P1284Result Ring_Alloc(PortContext& ctx, uint16_t) {
    Ring_Free(ctx);
    return kRingNoStorage;
}

void Ring_Free(PortContext& ctx) {
    ctx.dcb.ring_storage = 0;
    ctx.dcb.ring_write = 0;
    ctx.dcb.ring_read = 0;
    ctx.dcb.ring_capacity = 0;
    ctx.dcb.ring_full = 0;
    ctx.dcb.reserved44 = 0;
}

} // namespace qvr::port_driver
