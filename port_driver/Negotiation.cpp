#include "port_driver/Negotiation.h"

#include "port_driver/ModeRecord.h"
#include "port_driver/Registers.h"

namespace qvr::port_driver {

namespace {

struct Lines {
    DriverIo& io;
    uint16_t base;

    uint8_t status() { return io.PortIn8(uint16_t(base + kStatusOffset)); }
    void control(uint8_t value) { io.PortOut8(uint16_t(base + kControlOffset), value); }
    void data(uint8_t value) { io.PortOut8(base, value); }
    bool wait(uint8_t mask, uint8_t value, AfterLimit after = AfterLimit::PollOnceMore) {
        return io.HandTimedWait(uint16_t(base + kStatusOffset), mask, value, kHandshakeLimitMs, after);
    }
};

P1284Result negotiation_failed(Lines& lines, uint8_t* status) {
    *status = 0;
    lines.control(kCtlCompatIdle);
    return kP1284HandshakeTimeout;
}

} // namespace

P1284Result P1284_Negotiate(DriverIo& io, uint16_t base, uint8_t request, uint16_t link_count,
                            const uint8_t* link_bytes, uint8_t* status) {
    if (request == kRequestExtensibilityLink && (link_count == 0 || link_bytes == nullptr)) {
        *status = 0;
        return kP1284NoLinkBytes;
    }
    Lines lines{io, base};
    // Event 0: the request byte on the data lines.
    lines.data(request);
    // Event 1: nSelectIn high, nAutoFd low.
    lines.control(kCtlNInit | kCtlAutoFd);
    // Event 2: PError high, nAck low, nFault high, Select high.
    if (!lines.wait(0x78, 0x38))
        return negotiation_failed(lines, status);
    // Event 3: nStrobe low latches the request; event 4: nStrobe and nAutoFd high.
    lines.control(kCtlNInit | kCtlAutoFd | kCtlStrobe);
    lines.control(kCtlNInit);
    // Event 6: nAck high; XFlag then tells acceptance.
    if (!lines.wait(kStNAck, kStNAck))
        return negotiation_failed(lines, status);
    uint8_t taken = lines.status();
    // The printer accepts nibble mode with XFlag low, every other request with XFlag high.
    if (request == kRequestNibble)
        taken ^= kStSelect;
    if ((taken & kStSelect) == 0) {
        *status = taken;
        return kP1284Refused;
    }
    if (request == kRequestExtensibilityLink) {
        for (uint16_t i = 0; i < link_count; ++i) {
            lines.data(link_bytes[i]);
            lines.control(kCtlNInit | kCtlStrobe);
            if (!lines.wait(kStNAck, 0, AfterLimit::Fail))
                return negotiation_failed(lines, status);
            lines.control(kCtlNInit);
            if (!lines.wait(kStNAck, kStNAck, AfterLimit::Fail))
                return negotiation_failed(lines, status);
            taken = lines.status();
            if ((taken & kStSelect) == 0) {
                *status = taken;
                return kP1284Refused;
            }
        }
    }
    // Nibble mode with no data ready: HostBusy low, reverse idle.
    if (request == kRequestNibble && (taken & kStNFault) != 0)
        lines.control(kCtlNInit | kCtlAutoFd);
    *status = taken;
    return kP1284Ok;
}

P1284Result P1284_Terminate(DriverIo& io, uint16_t base) {
    Lines lines{io, base};
    uint8_t xflag = lines.status() & kStSelect;
    // Event 22: nSelectIn low, nAutoFd high.
    lines.control(kCtlCompatIdle);
    // Event 24: nAck low and XFlag turned over.
    if (!lines.wait(kStNAck | kStSelect, uint8_t(xflag ^ kStSelect))) {
        lines.control(kCtlCompatIdle);
        return kP1284TerminateTimeout24;
    }
    // Event 25: nAutoFd low.
    lines.control(kCtlCompatIdle | kCtlAutoFd);
    // Event 27: nAck high.
    if (!lines.wait(kStNAck, kStNAck)) {
        lines.control(kCtlCompatIdle);
        return kP1284TerminateTimeout27;
    }
    // Event 28: nAutoFd high; compatibility idle.
    lines.control(kCtlCompatIdle);
    return kP1284Ok;
}

void P1284_TerminateAllowFailure(DriverIo& io, uint16_t base) { (void)P1284_Terminate(io, base); }

} // namespace qvr::port_driver
