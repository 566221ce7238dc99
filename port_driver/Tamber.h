#pragma once
// Tamber (mode 8): the IEEE 1284 ECP protocol by programmed I/O, on any
// port. Every handshake line is set and every status line polled here, so a
// printer that speaks ECP works both ways without an ECP FIFO.
//
// Phases (DCB.phase): 2 setup, 3 forward idle, 4 forward transfer,
// 5 forward-to-reverse, 6 reverse idle, 7 reverse transfer,
// 8 reverse-to-forward. A link left in phase 4 or 7 by a handshake failure
// refuses reads, writes and the channel address with -50 until the caller
// terminates it. Every abort and termination ends in compatibility mode
// (current mode 2, phase 3).
//
// A failed phase transition aborts the link: termination, then an
// error-point code on the data lines for 100 ticks, then the printer's
// status class (0, -54, -56, -61). A transition that failed never answers 0:
// when the printer looks ready after the abort, a failed check answers -64
// (control) or -56 (status) and a missing event -13.

#include "port_driver/PortContext.h"

#include <cstdint>

namespace qvr::port_driver {

// Error-point codes put on the data lines by TMB_Abort.
enum TamberErrorPoint : uint8_t {
    TMB_EP_SETUP_CONTROL = 2,
    TMB_EP_FTP_CONTROL = 3,
    TMB_EP_FTP_STATUS = 4,
    TMB_EP_FTR_CONTROL = 6,
    TMB_EP_FTR_STATUS = 7,
    TMB_EP_FTR_SELECTIN_TURNED = 8,
    TMB_EP_FTR_SELECTIN_EVENT38 = 9,
    TMB_EP_FTR_NO_EVENT40 = 10,
    TMB_EP_RTP_CONTROL = 11,
    TMB_EP_RTP_STATUS = 12,
    TMB_EP_RTP_SELECTIN = 13,
    TMB_EP_RFP_CONTROL = 14,
    TMB_EP_RFP_STATUS = 15,
    TMB_EP_RFP_CONTROL_AGAIN = 16,
    TMB_EP_RFP_CONTROL_HOSTACK = 17,
    TMB_EP_RFP_NO_EVENT48 = 18,
    TMB_EP_RFP_NO_EVENT49 = 19,
    TMB_EP_TERMINATE = 39,
    TMB_EP_CHANADDR_CONTROL = 42,
    TMB_EP_CHANADDR_STATUS = 43,
};

// The fixed wait of events 31, 32 (by default), 40, 45, 48, 49, 73, 75.
constexpr uint32_t kTamberEventMs = 35;

// Negotiates `request` and runs the setup phase. Only from compatibility
// forward idle (else -68). 0: current mode 8, phase 3. -14 after a refusal
// (terminated); other negotiation or setup failures as they came, in
// compatibility mode.
[[nodiscard]] P1284Result TMB_Negotiate(PortContext& ctx, uint16_t mode, uint8_t request);

// Reads up to `length` bytes. In forward idle the link turns to reverse only
// when the printer requests it (nPeriphRequest low); the link stays in
// reverse idle afterwards. *count is the bytes read. 0x200: no byte within
// the input time-out (with those read so far). 0x8000: no count address, no
// context, no buffer or a negative length. -71 when not in mode 8.
[[nodiscard]] P1284Result TMB_Read(PortContext* ctx, uint8_t* buffer, int32_t length, uint32_t* count);

// Writes `length` bytes, turning the link to forward first when it is in
// reverse idle and sending a pending channel address before the data.
// *count is the bytes the printer took. 0x200: the printer stopped taking
// bytes within the output time-out (the link recovered; retry the rest).
// Argument checks as TMB_Read.
[[nodiscard]] P1284Result TMB_Write(PortContext* ctx, const uint8_t* data, int32_t length, uint32_t* count);

// Sends the stored channel address (a command cycle) and clears pending.
[[nodiscard]] P1284Result TMB_SetChanAddr(PortContext& ctx);

// Back to compatibility mode from forward or reverse idle; from any other
// phase the link is aborted with code 39 (0 when the printer then looks
// ready). Always ends in current mode 2, phase 3.
[[nodiscard]] P1284Result TMB_Terminate(PortContext& ctx);

// The phase routines, for the entry points above and for the ECP modes.
[[nodiscard]] P1284Result TMB_Setup(PortContext& ctx);
[[nodiscard]] P1284Result TMB_FTP(PortContext& ctx, const uint8_t* data, uint32_t length, uint32_t* count);
[[nodiscard]] P1284Result TMB_FTPChanAddr(PortContext& ctx);
[[nodiscard]] P1284Result TMB_FTR(PortContext& ctx);
[[nodiscard]] P1284Result TMB_RTP(PortContext& ctx, uint8_t* buffer, uint32_t length, uint32_t* count);
[[nodiscard]] P1284Result TMB_RFP(PortContext& ctx);
[[nodiscard]] P1284Result TMB_HRP(PortContext& ctx);
[[nodiscard]] P1284Result TMB_Abort(PortContext& ctx, uint8_t error_point);
void TMB_ToSPP(PortContext& ctx);

} // namespace qvr::port_driver
