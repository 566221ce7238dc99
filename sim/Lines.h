#pragma once
// The parallel cable's signal lines as levels, and the one place where the
// port registers' active-low rule is applied.
//
// Status register (base+1): bit 3 nFault, bit 4 Select, bit 5 PError and
// bit 6 nAck read the line level; bit 7 reads the inverse of the Busy line.
// Control register (base+2): a 1 in bit 0, 1 or 3 drives nStrobe, nAutoFd or
// nSelectIn low; a 1 in bit 2 drives nInit high.
//
// IEEE 1284 names per mode: nFault is nDataAvail (nibble) and nPeriphRequest
// (ECP), Select is XFlag, PError is AckDataReq / nAckReverse, nAck is PtrClk /
// PeriphClk, Busy is PtrBusy / PeriphAck; nAutoFd is HostBusy / HostAck,
// nStrobe is HostClk, nInit is nReverseRequest, nSelectIn is 1284Active.

#include <cstdint>

namespace qvr::sim {

// The lines the host drives (true = the line is high).
struct HostLines {
    bool n_strobe = true;
    bool n_auto_fd = true;
    bool n_init = true;
    bool n_select_in = false;

    bool operator==(const HostLines&) const = default;
};

// The lines the peripheral drives (true = the line is high).
struct PeripheralLines {
    bool busy = false;
    bool n_ack = true;
    bool p_error = false;
    bool select = true;
    bool n_fault = true;

    bool operator==(const PeripheralLines&) const = default;
};

// Status register bits 0 to 2 are not connected and read 1.
constexpr uint8_t kStatusUnusedBits = 0x07;

constexpr uint8_t status_byte(const PeripheralLines& l) {
    return uint8_t((l.busy ? 0 : 0x80) | (l.n_ack ? 0x40 : 0) | (l.p_error ? 0x20 : 0) | (l.select ? 0x10 : 0) |
                   (l.n_fault ? 0x08 : 0) | kStatusUnusedBits);
}

constexpr PeripheralLines lines_from_status(uint8_t s) {
    return PeripheralLines{!(s & 0x80), bool(s & 0x40), bool(s & 0x20), bool(s & 0x10), bool(s & 0x08)};
}

constexpr HostLines lines_from_control(uint8_t c) {
    return HostLines{!(c & 0x01), !(c & 0x02), bool(c & 0x04), !(c & 0x08)};
}

// Control register bits.
enum ControlBit : uint8_t {
    kCtlStrobe = 0x01,
    kCtlAutoFd = 0x02,
    kCtlInit = 0x04,
    kCtlSelectIn = 0x08,
    kCtlIrqEnable = 0x10,
    kCtlDirectionIn = 0x20,
};

} // namespace qvr::sim
