#pragma once
// Line patterns: the lines a handshake step checks or waits for, as the bits
// that count and what they must read, named after the phase or event they
// show. Bit names and the active-low rule are those of Registers.h; in ECP
// modes Busy is PeriphAck, nAck is PeriphClk, PError is nAckReverse, Select
// is XFlag and nFault is nPeriphRequest; nStrobe is HostClk, nAutoFd
// HostAck, nInit nReverseRequest and nSelectIn 1284Active.

#include "port_driver/Registers.h"

#include <cstdint>

namespace qvr::port_driver {

struct LinePattern {
    uint8_t mask;
    uint8_t value;

    constexpr bool matches(uint8_t lines) const { return (lines & mask) == value; }
};

// ---- status ----

// Forward idle: PeriphAck low, PeriphClk, nAckReverse and XFlag high.
constexpr LinePattern kEcpForwardIdleStatus{kStNotBusy | kStNAck | kStPError | kStSelect,
                                            kStNotBusy | kStNAck | kStPError | kStSelect};
// Reverse idle: nAckReverse low, XFlag high.
constexpr LinePattern kEcpReverseIdleStatus{kStPError | kStSelect, kStSelect};
// A forward phase, PeriphAck either way: PeriphClk, nAckReverse and XFlag high.
constexpr LinePattern kEcpForwardStatus{kStNAck | kStPError | kStSelect, kStNAck | kStPError | kStSelect};
// Reverse, no byte offered (events 40, 45, 73): PeriphClk high, nAckReverse low, XFlag high.
constexpr LinePattern kEcpReversePeriphClkHigh{kStNAck | kStPError | kStSelect, kStNAck | kStSelect};
// Reverse, a byte offered (event 43): PeriphClk low, nAckReverse low, XFlag high.
constexpr LinePattern kEcpReversePeriphClkLow{kStNAck | kStPError | kStSelect, kStSelect};
// Event 48: PeriphAck low, PeriphClk and XFlag high.
constexpr LinePattern kEcpEvent48Status{kStNotBusy | kStNAck | kStSelect, kStNotBusy | kStNAck | kStSelect};
// Reverse, the printer has finished: nPeriphRequest and XFlag high, nAckReverse low.
constexpr LinePattern kEcpReverseFinished{kStNFault | kStSelect | kStPError, kStNFault | kStSelect};

// ---- control ----

// Forward idle: HostClk, nReverseRequest and 1284Active high.
constexpr LinePattern kEcpForwardIdleControl{kCtlStrobe | kCtlNInit | kCtlSelectIn, kCtlNInit};
// Reverse idle: data lines in, HostAck low, HostClk high, nReverseRequest low, 1284Active high.
constexpr LinePattern kEcpReverseIdleControl{kCtlDirection | kCtlSelectIn | kCtlNInit | kCtlAutoFd | kCtlStrobe,
                                             kCtlDirection | kCtlAutoFd};
// Reverse with HostAck high (before event 47): data lines in, HostClk high,
// nReverseRequest low, 1284Active high.
constexpr LinePattern kEcpReverseHostAckHighControl{
    kCtlDirection | kCtlSelectIn | kCtlNInit | kCtlAutoFd | kCtlStrobe, kCtlDirection};
// A forward phase: nReverseRequest and 1284Active high.
constexpr LinePattern kEcpForwardControl{kCtlNInit | kCtlSelectIn, kCtlNInit};
// Setting up ECP: data lines out, nReverseRequest and 1284Active high.
constexpr LinePattern kEcpSetupControl{kCtlDirection | kCtlNInit | kCtlSelectIn, kCtlNInit};
// The FIFO drained in forward: data lines out, interrupt off, HostClk,
// nReverseRequest and 1284Active high (HostAck either way).
constexpr LinePattern kEcpForwardDrainedControl{
    kCtlDirection | kCtlIrqEnable | kCtlSelectIn | kCtlNInit | kCtlStrobe, kCtlNInit};
// A reverse phase: data lines in, HostClk high, nReverseRequest low, 1284Active high.
constexpr LinePattern kEcpReverseControl{kCtlDirection | kCtlSelectIn | kCtlNInit | kCtlStrobe, kCtlDirection};
// Reverse requested, data lines either way: HostClk high, nReverseRequest low, 1284Active high.
constexpr LinePattern kEcpReverseRequestControl{kCtlSelectIn | kCtlNInit | kCtlStrobe, 0};
// Turning to reverse, data lines in, nReverseRequest and 1284Active still high.
constexpr LinePattern kEcpTurningControl{kCtlDirection | kCtlSelectIn | kCtlNInit, kCtlDirection | kCtlNInit};
// The same with HostClk high, as the FIFO turn checks it.
constexpr LinePattern kEcpTurningHostClkHighControl{kCtlDirection | kCtlSelectIn | kCtlNInit | kCtlStrobe,
                                                    kCtlDirection | kCtlNInit};
// Event 38 of the FIFO turn: data lines in, HostAck low, HostClk, nReverseRequest and 1284Active high.
constexpr LinePattern kEcpEvent38Control{kCtlDirection | kCtlSelectIn | kCtlNInit | kCtlAutoFd | kCtlStrobe,
                                         kCtlDirection | kCtlNInit | kCtlAutoFd};
// Event 38 of the programmed turn: data lines in, HostAck low, 1284Active high.
constexpr LinePattern kEcpEvent38ProgrammedControl{kCtlDirection | kCtlSelectIn | kCtlAutoFd,
                                                   kCtlDirection | kCtlAutoFd};

// ---- extended control register ----

// The FIFO's fill state, bits 1-0: empty.
constexpr LinePattern kEcrFifoEmptyState{kEcrFifoEmpty | kEcrFifoFull, kEcrFifoEmpty};

} // namespace qvr::port_driver
