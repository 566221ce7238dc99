#pragma once
// The read-ahead ring of an ECP port: bytes still in the FIFO when the link
// turns back to forward, kept for the next read. Allocated at open (twice
// the FIFO depth) from the kernel heap and freed at close; a port without a
// ring still works, and counts as both empty and full.
//
// Empty: the indices are equal and the full flag is clear. Only the
// reverse-to-forward turn fills it; only reads empty it. Touched only by the
// calls of its own port.

#include "port_driver/PortContext.h"

#include <cstdint>

namespace qvr::port_driver {

constexpr P1284Result kRingNoStorage = -66;

// Gives the port a zeroed ring of `size` bytes (any old one is freed first):
// 0, or kRingNoStorage and no ring (the heap refused, or a size of 0).
[[nodiscard]] P1284Result Ring_Alloc(PortContext& ctx, uint16_t size);
// Frees the ring, if any, and clears its fields.
void Ring_Free(PortContext& ctx);

bool Ring_IsEmpty(const DCB& dcb);
bool Ring_IsFull(const DCB& dcb);
// Stores a byte; a full ring drops it.
void Ring_Put(DCB& dcb, uint8_t byte);
// Takes the oldest byte; 0 from an empty ring (callers test Ring_IsEmpty first).
uint8_t Ring_Get(DCB& dcb);

// Hands over ring bytes, oldest first, while the ring has any and fewer
// than `length` were handed over; *count is how many (they count in the
// ECP reverse statistic). Always 0.
[[nodiscard]] P1284Result ECP_ReadRing(PortContext& ctx, uint8_t* buffer, uint32_t length, uint32_t* count);

} // namespace qvr::port_driver
