/*
 * Holds bytes in a circular buffer whose storage address, indices and full flag all live in the
 * port's DCB. Ring_Put moves the write index and Ring_Get the read index, so bytes leave in the
 * order they came. Equal indices mean either empty or full, and only the full flag tells them
 * apart.
 */
#include "port_driver/ReadAheadRing.h"

#include <cassert>
#include <cstring>

namespace qvr::port_driver {

namespace {

// The kernel heap lies below 4 GiB, so the storage's address is its token.
uint8_t* storage(const DCB& dcb) { return reinterpret_cast<uint8_t*>(uintptr_t(dcb.ring_storage)); }

uint16_t advanced(const DCB& dcb, uint16_t index) {
    // With a capacity of 32, index 31 is followed by 0.
    return uint16_t(index + 1 == dcb.ring_capacity ? 0 : index + 1);
}

} // namespace

P1284Result Ring_Alloc(PortContext& ctx, uint16_t size) {
    Ring_Free(ctx);
    if (size == 0)
        return kRingNoStorage;
    void* block = ctx.io.services().heap_allocate(size);
    if (block == nullptr)
        return kRingNoStorage;
    // ring_storage has 32 bits, so a higher address would be cut.
    assert(uintptr_t(block) <= UINT32_MAX);
    std::memset(block, 0, size);
    ctx.dcb.ring_storage = uint32_t(uintptr_t(block));
    ctx.dcb.ring_capacity = size;
    return kP1284Ok;
}

void Ring_Free(PortContext& ctx) {
    DCB& dcb = ctx.dcb;
    if (dcb.ring_storage != 0)
        ctx.io.services().heap_free(storage(dcb));
    dcb.ring_storage = 0;
    dcb.ring_write = 0;
    dcb.ring_read = 0;
    dcb.ring_capacity = 0;
    dcb.ring_full = 0;
    dcb.reserved44 = 0;
}

bool Ring_IsEmpty(const DCB& dcb) {
    return dcb.ring_storage == 0 || (dcb.ring_read == dcb.ring_write && dcb.ring_full == 0);
}

bool Ring_IsFull(const DCB& dcb) { return dcb.ring_storage == 0 || dcb.ring_full != 0; }

void Ring_Put(DCB& dcb, uint8_t byte) {
    if (Ring_IsFull(dcb))
        return;
    storage(dcb)[dcb.ring_write] = byte;
    dcb.ring_write = advanced(dcb, dcb.ring_write);
    // Only a put that catches up with the read index sets the flag; all the slots then hold unread
    // bytes.
    if (dcb.ring_write == dcb.ring_read)
        dcb.ring_full = 1;
}

uint8_t Ring_Get(DCB& dcb) {
    if (Ring_IsEmpty(dcb))
        return 0;
    uint8_t byte = storage(dcb)[dcb.ring_read];
    dcb.ring_read = advanced(dcb, dcb.ring_read);
    // Taking one byte always frees a slot.
    dcb.ring_full = 0;
    return byte;
}

P1284Result ECP_ReadRing(PortContext& ctx, uint8_t* buffer, uint32_t length, uint32_t* count) {
    uint32_t n = 0;
    while (n < length && !Ring_IsEmpty(ctx.dcb))
        buffer[n++] = Ring_Get(ctx.dcb);
    ctx.stats.ecp_reverse += n;
    *count = n;
    return kP1284Ok;
}

} // namespace qvr::port_driver
