#pragma once
// The IEEE 1284 link vocabulary the driver shares with the port link library
// and its callers: mode numbers, port and printer capability bits, link
// phases and result codes. The numbers travel in I/O-control blocks,
// registry values and the port context record, so every value here is fixed.

#include <cstdint>

namespace qvr::p1284 {

// Link modes (16-bit in the port context, the registry and the I/O-control
// codes). Numbers 12 and above are not defined and are answered with
// kP1284BadModeOrPhase by every operation that takes a mode.
enum P1284Mode : uint16_t {
    P1284_MODE_DEFAULT = 0,       // selecting it selects the default mode of that direction
    P1284_MODE_NULL = 1,          // reads and writes move nothing and succeed
    P1284_MODE_COMPATIBILITY = 2, // also the current mode when no IEEE 1284 mode is active
    P1284_MODE_RESERVED3 = 3,     // not implemented
    P1284_MODE_NIBBLE = 4,
    P1284_MODE_BYTE = 5,            // not implemented
    P1284_MODE_ECP = 6,             // ECP through the port's FIFO
    P1284_MODE_ECP_RLE = 7,         // not implemented
    P1284_MODE_TAMBER = 8,          // ECP by programmed I/O
    P1284_MODE_EPP = 9,             // not implemented
    P1284_MODE_ECP_SW_REVERSE = 10, // FIFO forward, programmed reverse
    P1284_MODE_ECP_XLINK = 11,      // ECP requested through the extensibility link, with read-ahead
};
constexpr uint16_t kP1284ModeCount = 12;

// What the port can do (16-bit).
enum P1284PortCaps : uint16_t {
    P1284_PORT_STANDARD = 0x0001,
    P1284_PORT_BIDIRECTIONAL = 0x0002, // the data lines can be turned to input
    P1284_PORT_ECP = 0x0004,           // an ECP port with an extended control register
};

// What the printer negotiates (16-bit).
enum P1284DeviceCaps : uint16_t {
    P1284_DEVICE_NIBBLE = 0x0001,
    P1284_DEVICE_ECP = 0x0004,
    P1284_DEVICE_ECP_XLINK = 0x0200,
};

// Where the link stands (16-bit). After a nibble negotiation the phase is
// reverse idle; after a termination the link is in compatibility mode with
// the phase forward idle.
enum P1284Phase : uint16_t {
    P1284_PHASE_NONE = 0, // also after a failed ECP setup
    P1284_PHASE_SETUP = 2,
    P1284_PHASE_FORWARD_IDLE = 3,
    P1284_PHASE_FORWARD_TRANSFER = 4,
    P1284_PHASE_FORWARD_TO_REVERSE = 5,
    P1284_PHASE_REVERSE_IDLE = 6,
    P1284_PHASE_REVERSE_TRANSFER = 7,
    P1284_PHASE_REVERSE_TO_FORWARD = 8,
};

// Results (signed 32-bit). The positive values are the communications error
// bits, so that the port link library can pass them on as they come.
using P1284Result = int32_t;
constexpr P1284Result kP1284Ok = 0;
constexpr P1284Result kP1284Timeout = 0x0200; // no answer within the time-out, or no data
constexpr P1284Result kP1284IoError =
    0x0400; // printer fault, failed device-ID negotiation, mapped negative code
constexpr P1284Result kP1284NotSelected = 0x0800; // printer offline
constexpr P1284Result kP1284OutOfPaper = 0x1000;
constexpr P1284Result kP1284BadArgument = 0x8000; // unsupported mode, null pointer, bad length or channel
constexpr P1284Result kP1284BadPort = -1;         // bad name, no port at that index, or the system refused it
constexpr P1284Result kP1284PortOpen = -2;
constexpr P1284Result kP1284NoMemory = -4;
constexpr P1284Result kP1284FifoImpossible = -10; // FIFO reports empty and full at once
constexpr P1284Result kP1284HandshakeTimeout = -13;
constexpr P1284Result kP1284Refused = -14;
constexpr P1284Result kP1284InTransfer = -50;    // not allowed in phase 4 or 7
constexpr P1284Result kP1284AbortStatus54 = -54; // status class after an abort: (status | 7) is 0x87 or 0x4F
constexpr P1284Result kP1284BadStatus =
    -56; // status class after an abort, or status lines not as the phase needs
constexpr P1284Result kP1284AbortStatus61 = -61; // status class after an abort: (status | 7) is 0x7F
constexpr P1284Result kP1284NoLinkBytes = -60;   // extensibility-link request without request bytes
constexpr P1284Result kP1284BadControl = -64;
constexpr P1284Result kP1284RingFull = -65;
constexpr P1284Result kP1284WrongPhase = -68; // also a negotiation outside compatibility forward idle
constexpr P1284Result kP1284BadModeOrPhase = -69;
constexpr P1284Result kP1284NotImplemented = -70;
constexpr P1284Result kP1284WrongDirection =
    -71; // the mode does not serve this direction, or the link is not in it
constexpr P1284Result kP1284TerminateTimeout24 = -1113;
constexpr P1284Result kP1284TerminateTimeout27 = -1213;

} // namespace qvr::p1284
