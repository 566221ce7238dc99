#pragma once
// The I/O-port bus as a driver sees it: byte and block reads and writes of
// 16-bit I/O addresses (the parallel ports' registers, the 8254 timer at
// 0x40-0x43), plus the BIOS data area's words. The simulated chip and printer
// (sim/) and the real port registers both implement it; everything the
// driver does on the wire goes through here.

#include <cstddef>
#include <cstdint>

namespace qvr::vxd {

class PortIo {
public:
    virtual ~PortIo() = default;

    virtual uint8_t in8(uint16_t port) = 0;
    virtual void out8(uint16_t port, uint8_t value) = 0;

    // Block forms move a whole buffer to or from one address (a FIFO).
    virtual void in_block(uint16_t port, uint8_t* buffer, size_t count) {
        for (size_t i = 0; i < count; ++i)
            buffer[i] = in8(port);
    }
    virtual void out_block(uint16_t port, const uint8_t* data, size_t count) {
        for (size_t i = 0; i < count; ++i)
            out8(port, data[i]);
    }

    // A 16-bit word of the BIOS data area at a physical address (0x408 + 2 x
    // index holds the base of LPT1..LPT3; 0 when there is no such port).
    virtual uint16_t bios_word(uint32_t address) = 0;

    // The clock of the machine behind the bus, in milliseconds, wrapping at
    // 32 bits. A simulated bus advances it with its own model time.
    virtual uint32_t milliseconds() = 0;
};

} // namespace qvr::vxd
