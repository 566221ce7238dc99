#include "port_driver/Nibble.h"

#include "port_driver/Registers.h"

namespace qvr::port_driver {

namespace {

// Data bits 0 to 3 of a nibble arrive on nFault, Select, PError and Busy
// (status bits 3, 4, 5 and 7, the last inverted by the port).
uint8_t NibbleFromStatus(uint8_t status) {
    return uint8_t(((status >> 3) & 0x07) | ((~status >> 4) & 0x08));
}

class NibbleLink {
public:
    NibbleLink(DriverIo& io, uint16_t base) : m_io(io), m_base(base) {}

    uint8_t status() { return m_io.PortIn8(uint16_t(m_base + kStatusOffset)); }
    uint8_t control() { return m_io.PortIn8(uint16_t(m_base + kControlOffset)); }
    void set_control(uint8_t value) { m_io.PortOut8(uint16_t(m_base + kControlOffset), value); }
    bool wait(uint8_t mask, uint8_t value) {
        return m_io.HandTimedWait(uint16_t(m_base + kStatusOffset), mask, value, kHandshakeLimitMs,
                                  AfterLimit::PollOnceMore);
    }

    // One byte, low nibble first. The byte is complete after the second
    // nibble's event 9; `stored` tells the caller whether it was.
    bool read_byte(uint8_t* byte, bool* stored) {
        *stored = false;
        uint8_t value = 0;
        for (int half = 0; half < 2; ++half) {
            // Event 7: HostBusy low, ready for a nibble.
            set_control(kCtlNInit | kCtlAutoFd);
            // Event 9: PtrClk low, the nibble is on the status lines.
            if (!wait(kStNAck, 0))
                return false;
            value |= uint8_t(NibbleFromStatus(status()) << (4 * half));
            if (half == 1) {
                *byte = value;
                *stored = true;
            }
            // Event 10: HostBusy high, the nibble has been taken.
            set_control(kCtlNInit);
            // Event 11: PtrClk high.
            if (!wait(kStNAck, kStNAck))
                return false;
        }
        return true;
    }

private:
    DriverIo& m_io;
    uint16_t m_base;
};

} // namespace

P1284Result NIBBLE_Transfer(DriverIo& io, uint16_t base, uint8_t* buffer, uint16_t count, uint16_t* read,
                            uint8_t* status) {
    *read = 0;
    if (count == 0)
        return kP1284Ok;
    NibbleLink link(io, base);
    auto failed = [&] {
        link.set_control(kCtlCompatIdle);
        *status = 0;
        return kP1284HandshakeTimeout;
    };
    if (link.control() & kCtlAutoFd) {
        // Reverse idle (HostBusy low).
        uint8_t s = link.status();
        if (s & kStNFault) {
            // Nothing to send: AckDataReq high and XFlag low say the printer is idle in nibble mode.
            if ((s & 0x38) == 0x28) {
                *status = s;
                return kP1284Ok;
            }
            return failed();
        }
        // Event 20: HostBusy high; event 21: AckDataReq low.
        link.set_control(kCtlNInit);
        if (!link.wait(kStPError, 0))
            return failed();
    }
    // Otherwise HostBusy is high: the previous transfer stopped with data still available.
    uint8_t s = 0;
    uint16_t n = 0;
    for (;;) {
        uint8_t byte = 0;
        bool stored = false;
        bool ok = link.read_byte(&byte, &stored);
        if (stored)
            buffer[n++] = byte;
        *read = n;
        if (!ok)
            return failed();
        s = link.status();
        if (n == count || (s & kStNFault))
            break;
    }
    // No more data: HostBusy low, reverse idle. Otherwise HostBusy stays high.
    if (s & kStNFault)
        link.set_control(kCtlNInit | kCtlAutoFd);
    *status = s;
    return kP1284Ok;
}

P1284Result NIBBLE_ReadBlock(PortContext& ctx, uint8_t* buffer, int32_t length, uint32_t* count) {
    *count = 0;
    if (length < 0 || (buffer == nullptr && length > 0))
        return kP1284BadArgument;
    uint16_t transfer = uint16_t(length & 0xFFFF);
    if (ctx.control() & (kCtlStrobe | kCtlSelectIn))
        return kP1284BadControl;
    if (ctx.status() & kStSelect)
        return kP1284BadStatus;
    uint16_t read = 0;
    uint8_t status = 0;
    P1284Result result = NIBBLE_Transfer(ctx.io, ctx.base(), buffer, transfer, &read, &status);
    if (result == kP1284Ok) {
        ctx.dcb.current_mode = P1284_MODE_NIBBLE;
        ctx.dcb.phase = P1284_PHASE_REVERSE_IDLE;
    } else {
        ctx.enter_compatibility();
    }
    *count = read;
    ctx.stats.nibble_reverse += read;
    return result;
}

} // namespace qvr::port_driver
