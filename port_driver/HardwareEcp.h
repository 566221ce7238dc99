#pragma once
// Hardware ECP: the phase routines of the modes that move data through the
// port's FIFO (6, 10 and 11). In ECP mode the chip runs the byte handshakes
// itself; these routines feed or empty the FIFO, switch the extended control
// register between its modes and drive the phase transitions by hand: setup,
// forward-to-reverse, reverse-to-forward, host recovery and the
// channel-address command. Mode 10 reads by programmed I/O with the ECR in
// PS/2 mode (the JRV routines). Bytes the FIFO still holds when the link
// turns back to forward go into the read-ahead ring for the next read.
//
// The ECR follows the phase: ECP mode in forward idle and in reverse idle of
// modes 6 and 11, PS/2 mode during turnarounds and in reverse of mode 10,
// standard mode outside the ECP modes.
//
// A failed phase transition aborts the link: termination, the error-point
// code on the data lines for 100 ticks, then the printer's status class
// (0, -54, -56, -61); the link is left in compatibility mode. A transition
// that failed never answers 0: when the printer looks ready after the abort,
// a failed check answers -64 (control) or -56 (status) and a missing event
// -13.
//
// Every wait is bounded by a millisecond deadline (the port's time-outs, or
// 35 ms for a handshake event), which EnableTimeouts = 0 makes endless.
// Busy waits on the caller's thread; no lock.

#include "port_driver/PortContext.h"

#include <cstdint>

namespace qvr::port_driver {

// Error-point codes put on the data lines by ECP_Abort.
enum EcpErrorPoint : uint8_t {
    ECP_EP_TERMINATE = 1,
    ECP_EP_WRITE_CONTROL = 21,
    ECP_EP_WRITE_STATUS = 22,
    ECP_EP_FRP_STATUS = 24,
    ECP_EP_FRP_CONTROL = 25,
    ECP_EP_FRP_TURNED = 26,
    ECP_EP_FRP_EVENT38 = 27,
    ECP_EP_FRP_NO_EVENT40 = 28,
    ECP_EP_FRP_ECP_MODE = 29,
    ECP_EP_READ_STATUS = 30,
    ECP_EP_READ_CONTROL = 31,
    ECP_EP_RFP_STATUS = 32,
    ECP_EP_RFP_CONTROL = 33,
    ECP_EP_RFP_BEFORE_EVENT47 = 35,
    ECP_EP_RFP_NO_EVENT49 = 37,
    ECP_EP_RFP_DRAINED = 38,
    ECP_EP_SCA_CONTROL = 40,
    ECP_EP_SCA_STATUS = 41,
    ECP_EP_SETUP_CONTROL = 44,
    ECP_EP_JRV_FRP_STATUS = 45,
    ECP_EP_JRV_FRP_CONTROL = 46,
    ECP_EP_JRV_FRP_TURNED = 47,
    ECP_EP_JRV_FRP_EVENT38 = 48,
    ECP_EP_JRV_FRP_NO_EVENT40 = 49,
    ECP_EP_JRV_RTP_CONTROL = 50,
    ECP_EP_JRV_RTP_STATUS = 51,
    ECP_EP_JRV_RTP_SELECTIN = 52,
};

// The fixed wait of a handshake event, and the idle gap that ends a read.
constexpr uint32_t kEcpEventMs = 35;

// How long an empty FIFO and an idle printer must stay so before the last
// byte counts as taken: about 84 us of 8254 ticks, far above a printer's
// answer to a strobe and far below any time-out.
constexpr uint16_t kLastByteTicks = 100;

// Whether the printer reads on: pass WaitFirst::Yes to wait for data even
// while the printer does not announce any (the first read after a turn).
enum class WaitFirst { No, Yes };

// Setup (events 30, 31) after a negotiation: 0 in phase 3 with the ECR in
// ECP mode, or -13 in phase 0 (the caller terminates).
[[nodiscard]] P1284Result QEX_SP(PortContext& ctx);

// Puts `*count` bytes into the FIFO (sending a pending channel address
// first); *count comes back as the bytes put in. 0 with a short count when
// the output time-out ended the call while the printer was still taking
// bytes (send the rest later); 0x200 when the printer took nothing within
// the output time-out, or (SynchronousWrites) the FIFO did not empty in
// time; -10 for a FIFO that reports empty and full at once. Phase 3 after.
[[nodiscard]] P1284Result ECP_FifoWrite(PortContext& ctx, const uint8_t* data, uint32_t* count);

// Reads up to `*count` bytes, ring bytes first, then from the FIFO until the
// printer has nothing more (or, with WaitFirst::Yes, until a first byte or
// 35 ms), the input time-out or the count ends it. 0x200 when the printer
// announced data it did not send within 35 ms. Phase 6 after.
[[nodiscard]] P1284Result ECP_FifoRead(PortContext& ctx, uint8_t* buffer, uint32_t* count, WaitFirst wait_first);
// The read, then the turn to forward (QEX_RFP) once the printer has finished.
[[nodiscard]] P1284Result ECP_ReadAndTurn(PortContext& ctx, uint8_t* buffer, uint32_t* count, WaitFirst wait_first);

// Forward to reverse through the FIFO (ECR in ECP mode after), or for mode
// 10 with the ECR left in PS/2 mode. Both first wait for the FIFO to empty
// and answer 0x200 when it does not.
[[nodiscard]] P1284Result QEX_FRP(PortContext& ctx);
[[nodiscard]] P1284Result JRV_FRP(PortContext& ctx);
// Mode 10's reverse transfer by programmed I/O; the bytes count in the
// Tamber reverse statistic. -13 leaves phase 7.
[[nodiscard]] P1284Result JRV_RTP(PortContext& ctx, uint8_t* buffer, uint32_t* count, WaitFirst wait_first);

// Reverse to forward (events 47, 49), moving what the FIFO still holds into
// the ring. -65 when the ring fills: the link stays in phase 8 with the rest
// in the FIFO, and ECP_FinishTurnToForward goes on from there.
[[nodiscard]] P1284Result QEX_RFP(PortContext& ctx);
// The second half of QEX_RFP for a link in phase 8: drain the FIFO into the
// ring, then forward idle. -65 again while the ring is full.
[[nodiscard]] P1284Result ECP_FinishTurnToForward(PortContext& ctx);
// Moves the FIFO's bytes into the ring: 0, or -65 when the ring is full
// (or the port has none) with bytes still in the FIFO.
[[nodiscard]] P1284Result ECP_DrainFifo(PortContext& ctx);

// The channel-address command through the address FIFO. 0 clears the
// pending address; 0x200 (the FIFO did not empty: host recovery ran and
// succeeded) keeps it pending in phase 3; other failures leave phase 4.
[[nodiscard]] P1284Result QEX_SCA(PortContext& ctx);
// Host recovery (events 72 to 75) after the printer stopped taking bytes;
// whatever the FIFO held is dropped. 0 in phase 3, -64 or -13.
[[nodiscard]] P1284Result QEX_HRP(PortContext& ctx);

// Polls until the FIFO is empty and the printer idle, and both still hold
// kLastByteTicks later: 0, or 0x200 after the output time-out.
[[nodiscard]] P1284Result ECP_WaitFifoEmpty(PortContext& ctx);

// Aborts the link with `error_point` on the data lines: the printer's status
// class (0, -54, -56, -61) or -64 when no IEEE 1284 mode was active.
// Compatibility mode after.
[[nodiscard]] P1284Result ECP_Abort(PortContext& ctx, uint8_t error_point);
// ECR to standard mode, data lines out.
void ECP_ToSPP(PortContext& ctx);

} // namespace qvr::port_driver
