#pragma once
// DCB: the 80-byte context record of one open port. Code 15 copies it byte
// for byte to user mode and the port link library logs bytes 8 to 29, so the
// layout is fixed (little-endian, no padding of our own). Allocated zeroed
// from the kernel heap at open; the port table finds it by port index.
//
// Address-sized fields (the ring storage) are 32-bit, as on the original
// system; see the notes at each field.

#include "port_driver/P1284Types.h"

#include <cstddef>
#include <cstdint>

namespace qvr::port_driver {

struct DCB {
    uint32_t vcomm_handle; // the port's VCOMM handle, claimed at open
    uint16_t port_base;    // data register; status +1, control +2, FIFO +0x400, cnfgB +0x401, ECR +0x402
    uint16_t port_index;   // 0 to 2 for LPT1 to LPT3
    uint16_t port_caps;    // P1284PortCaps
    uint16_t device_caps;  // P1284DeviceCaps
    uint16_t default_input_mode; // P1284Mode chosen at open
    uint16_t default_output_mode;
    uint16_t input_mode;         // selected: what reads use
    uint16_t output_mode;        // selected: what writes and the channel address use
    uint16_t current_mode;       // the mode the link is negotiated in; 2 when none
    uint16_t phase;              // P1284Phase
    uint8_t channel_address;     // ECP channel, 0 to 0x7F
    uint8_t gap25[3];            // always 0
    uint32_t channel_pending;    // 1: send the channel address before the next forward transfer
    uint16_t ecp_interrupt;      // from cnfgB; 0 when not read
    uint16_t ecp_dma_channel;    // from cnfgB; 0 when not read
    uint16_t ecp_dma_width;      // 1 eight-bit, 2 sixteen-bit
    uint16_t ecp_implementation; // bits 4 to 6 of cnfgA (1 = 8-bit data path)
    uint16_t fifo_depth;         // bytes, measured at open; 0 when there is no FIFO
    uint16_t ecr_mode;           // ECR mode field last written: 0, 1, 3, 6 or 7
    uint32_t reserved44;         // always 0
    uint32_t ring_storage;       // the read-ahead ring, as a 32-bit token (0: none)
    uint16_t ring_write;
    uint16_t ring_read;
    uint16_t ring_capacity;      // twice the FIFO depth
    uint8_t gap58[2];            // always 0
    uint32_t ring_full;          // 1 when the ring is full
    uint32_t output_timeout;     // ms, DefaultOutputTimeout
    uint32_t input_timeout;      // ms, DefaultInputTimeout
    uint32_t relax_state32;      // RelaxState32Timeout
    uint32_t synchronous_writes; // SynchronousWrites
};

static_assert(sizeof(DCB) == 80);
static_assert(offsetof(DCB, vcomm_handle) == 0);
static_assert(offsetof(DCB, port_base) == 4);
static_assert(offsetof(DCB, port_index) == 6);
static_assert(offsetof(DCB, port_caps) == 8);
static_assert(offsetof(DCB, device_caps) == 10);
static_assert(offsetof(DCB, default_input_mode) == 12);
static_assert(offsetof(DCB, default_output_mode) == 14);
static_assert(offsetof(DCB, input_mode) == 16);
static_assert(offsetof(DCB, output_mode) == 18);
static_assert(offsetof(DCB, current_mode) == 20);
static_assert(offsetof(DCB, phase) == 22);
static_assert(offsetof(DCB, channel_address) == 24);
static_assert(offsetof(DCB, gap25) == 25);
static_assert(offsetof(DCB, channel_pending) == 28);
static_assert(offsetof(DCB, ecp_interrupt) == 32);
static_assert(offsetof(DCB, ecp_dma_channel) == 34);
static_assert(offsetof(DCB, ecp_dma_width) == 36);
static_assert(offsetof(DCB, ecp_implementation) == 38);
static_assert(offsetof(DCB, fifo_depth) == 40);
static_assert(offsetof(DCB, ecr_mode) == 42);
static_assert(offsetof(DCB, reserved44) == 44);
static_assert(offsetof(DCB, ring_storage) == 48);
static_assert(offsetof(DCB, ring_write) == 52);
static_assert(offsetof(DCB, ring_read) == 54);
static_assert(offsetof(DCB, ring_capacity) == 56);
static_assert(offsetof(DCB, gap58) == 58);
static_assert(offsetof(DCB, ring_full) == 60);
static_assert(offsetof(DCB, output_timeout) == 64);
static_assert(offsetof(DCB, input_timeout) == 68);
static_assert(offsetof(DCB, relax_state32) == 72);
static_assert(offsetof(DCB, synchronous_writes) == 76);

// The port table: one entry per port index, both words 0 while the port is
// closed. The DCB address is a 32-bit token of the driver's own (the handle
// that code 2 hands out), never a raw pointer.
struct PortTableEntry {
    uint32_t open;
    uint32_t dcb;
};
static_assert(sizeof(PortTableEntry) == 8);
constexpr uint16_t kPortCount = 3;

} // namespace qvr::port_driver
