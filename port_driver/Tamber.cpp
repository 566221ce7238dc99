/*
 * Drives the host side of the Tamber mode by setting control bits and waiting for status bits, one
 * handshake event after another. TMB_Negotiate enters the mode and TMB_Setup leaves the link
 * forward idle; from there TMB_Write sends through TMB_FTP, while TMB_Read turns the link with
 * TMB_FTR and collects bytes in TMB_RTP. TMB_RFP turns it back before a write, an address or a
 * normal termination. The DCB's phase ties the calls together: the entry points start transfers
 * only from an idle phase, and an unrecovered failure in mid-handshake leaves another phase or
 * ends the mode through TMB_Abort.
 */
#include "port_driver/Tamber.h"

#include "port_driver/LinePatterns.h"
#include "port_driver/Negotiation.h"
#include "port_driver/PhaseAbort.h"

#include <optional>

namespace qvr::port_driver {

namespace {

// Binds TMB_Abort as the abort routine, so the callers below supply just an error point and a
// reason.
P1284Result AbortWith(PortContext& ctx, uint8_t error_point, AbortReason reason) {
    return AbortPhase(ctx, TMB_Abort, error_point, reason);
}

std::optional<P1284Result> CheckControl(PortContext& ctx, uint8_t mask, uint8_t value, uint8_t error_point) {
    return CheckControlOrAbort(ctx, TMB_Abort, mask, value, error_point);
}

// An empty result lets the caller go on; a value is the result the caller must return at once.
std::optional<P1284Result> CheckStatus(PortContext& ctx, uint8_t mask, uint8_t value, uint8_t error_point) {
    return CheckStatusOrAbort(ctx, TMB_Abort, mask, value, error_point);
}

std::optional<P1284Result> CheckControl(PortContext& ctx, LinePattern lines, uint8_t error_point) {
    return CheckControl(ctx, lines.mask, lines.value, error_point);
}

// The lines of an idle phase, control and status.
struct IdleLines {
    LinePattern control, status;
};
constexpr IdleLines kForwardIdle{kEcpForwardIdleControl, kEcpForwardIdleStatus};
constexpr IdleLines kReverseIdle{kEcpReverseIdleControl, kEcpReverseIdleStatus};

// Checks control, then status, against an idle phase; aborts with the
// matching error point when one differs.
std::optional<P1284Result> CheckIdle(PortContext& ctx, const IdleLines& idle, uint8_t control_point,
                                     uint8_t status_point) {
    // Control goes first, so when both registers differ the control error point is the one
    // reported.
    if (auto r = CheckControl(ctx, idle.control, control_point))
        return r;
    return CheckStatus(ctx, idle.status.mask, idle.status.value, status_point);
}

bool Wait(PortContext& ctx, uint8_t mask, uint8_t value, uint32_t ms, const char* label) {
    return ctx.io.WaitStatus(ctx.status_port(), mask, value, kWaitSpins, ms, label);
}

bool Wait(PortContext& ctx, LinePattern lines, uint32_t ms, const char* label) {
    return Wait(ctx, lines.mask, lines.value, ms, label);
}

// A nonzero relax_state32 gives the printer the port's whole output time-out to become ready
// again, in place of the fixed event limit.
uint32_t Event32Ms(const DCB& dcb) {
    return dcb.relax_state32 ? dcb.output_timeout : kTamberEventMs;
}

// The common argument checks of the read and write entry points.
std::optional<P1284Result> CheckTransferArguments(PortContext* ctx, const void* buffer, int32_t length,
                                                  uint32_t* count) {
    // Tested before the others because the next step writes through it; every later refusal then
    // leaves a count of 0.
    if (count == nullptr)
        return kP1284BadArgument;
    *count = 0;
    if (ctx == nullptr || buffer == nullptr || length < 0)
        return kP1284BadArgument;
    // An empty transfer succeeds before the mode is looked at, so it gives 0 even outside Tamber
    // mode.
    if (length == 0)
        return kP1284Ok;
    if (ctx->dcb.current_mode != P1284_MODE_TAMBER)
        return kP1284WrongDirection;
    return std::nullopt;
}

} // namespace

// Forces the link back to compatibility mode whatever state it is in. Wrong control lines are only
// noted at the start, and the termination still runs.
P1284Result TMB_Abort(PortContext& ctx, uint8_t error_point) {
    P1284Result result = kP1284Ok;
    // nSelectIn low: no IEEE 1284 mode is active to abort.
    if (ctx.control() & kCtlSelectIn)
        result = kP1284BadControl;
    P1284_TerminateAllowFailure(ctx.io, ctx.base());
    ctx.set_control(kCtlCompatIdle);
    SignalErrorPoint(ctx, error_point);
    ctx.io.MS_Delay(35);
    // The status is classified only after the pause, and only if the control lines were right;
    // otherwise kP1284BadControl stands.
    if (result == kP1284Ok)
        result = AbortStatusClass(ctx.status());
    TMB_ToSPP(ctx);
    ctx.enter_compatibility();
    return result;
}

// Turns the data lines to output and keeps the other control lines, for instance 0x26 becomes
// 0x06. An ECP port passes through PS/2 mode first, since the ECP register rules let the direction
// change there.
void TMB_ToSPP(PortContext& ctx) {
    if (ctx.is_ecp_port())
        ctx.set_ecr(kEcrPs2);
    ctx.set_control(ctx.control() & 0x1F);
    if (ctx.is_ecp_port())
        ctx.set_ecr(kEcrStandard);
}

// Needs compatibility mode in its forward idle phase. Each failure past that check ends with
// enter_compatibility, so the DCB never keeps a half-entered mode.
P1284Result TMB_Negotiate(PortContext& ctx, uint16_t mode, uint8_t request) {
    DCB& dcb = ctx.dcb;
    if (dcb.current_mode != P1284_MODE_COMPATIBILITY || dcb.phase != P1284_PHASE_FORWARD_IDLE)
        return kP1284WrongPhase;
    uint8_t status = 0;
    P1284Result result = P1284_Negotiate(ctx.io, ctx.base(), request, 0, nullptr, &status);
    // A printer that refuses the mode has still answered the negotiation, so the exchange has to
    // be terminated.
    if (result == kP1284Refused)
        P1284_TerminateAllowFailure(ctx.io, ctx.base());
    if (result != kP1284Ok) {
        ctx.enter_compatibility();
        return result;
    }
    dcb.current_mode = mode;
    dcb.phase = P1284_PHASE_SETUP;
    result = TMB_Setup(ctx);
    // Covers the time-out in TMB_Setup, which returns without ending the mode itself.
    if (result != kP1284Ok) {
        P1284_TerminateAllowFailure(ctx.io, ctx.base());
        ctx.enter_compatibility();
        return result;
    }
    dcb.phase = P1284_PHASE_FORWARD_IDLE;
    return kP1284Ok;
}

P1284Result TMB_Setup(PortContext& ctx) {
    uint8_t c = ctx.control();
    // Both bits must be 0, which means HostClk and 1284Active are high.
    if (c & (kCtlStrobe | kCtlSelectIn))
        return AbortWith(ctx, TMB_EP_SETUP_CONTROL, AbortReason::Control);
    // Event 30: HostAck low.
    ctx.set_control((c & 0x3D) | kCtlAutoFd);
    // Event 31: nAckReverse high.
    if (!Wait(ctx, kStPError, kStPError, kTamberEventMs, "TMB_Setup: state 31, DSR")) {
        ctx.dcb.phase = P1284_PHASE_NONE;
        return kP1284HandshakeTimeout;
    }
    // Only the direction bit is dropped here, so HostAck stays low as set above.
    TMB_ToSPP(ctx);
    ctx.dcb.phase = P1284_PHASE_FORWARD_IDLE;
    return kP1284Ok;
}

// Sends the channel address as one command byte. channel_pending is cleared only after the full
// handshake; a time-out leaves it set and the phase at FORWARD_TRANSFER.
P1284Result TMB_FTPChanAddr(PortContext& ctx) {
    DCB& dcb = ctx.dcb;
    if (auto r = CheckIdle(ctx, kForwardIdle, TMB_EP_CHANADDR_CONTROL, TMB_EP_CHANADDR_STATUS))
        return *r;
    dcb.phase = P1284_PHASE_FORWARD_TRANSFER;
    // HostAck low marks a command byte; bit 7 set makes it a channel address.
    uint8_t v = (ctx.control() & 0x1D) | kCtlAutoFd;
    // From a control value of 0x04, v is 0x06; HostClk low makes it 0x07, and HostClk high makes
    // it 0x06 again.
    ctx.set_control(v);
    // Channel 3 goes out as 0x83. The byte must be on the lines before HostClk falls, because that
    // edge offers it to the printer.
    ctx.set_data(uint8_t(dcb.channel_address | 0x80));
    // Events 34, 35: HostClk low.
    ctx.set_control((v & 0x1E) | kCtlStrobe);
    // Event 36: PeriphAck high, the printer has the command.
    if (!Wait(ctx, kStNotBusy, 0, dcb.output_timeout, "TMB_FTP: state 36, chan addr, DSR"))
        return kP1284Timeout;
    // Event 37: HostClk high.
    ctx.set_control(v & 0x1E);
    // Event 32: PeriphAck low.
    if (!Wait(ctx, kStNotBusy, kStNotBusy, Event32Ms(dcb), "TMB_FTP: state 32, chan addr, DSR"))
        return kP1284HandshakeTimeout;
    // Clears bits 0 and 1, which puts HostClk and HostAck high again: 0x06 becomes 0x04.
    ctx.set_control(ctx.control() & 0x3C);
    dcb.channel_pending = 0;
    dcb.phase = P1284_PHASE_FORWARD_IDLE;
    return kP1284Ok;
}

P1284Result TMB_FTP(PortContext& ctx, const uint8_t* data, uint32_t length, uint32_t* count) {
    DCB& dcb = ctx.dcb;
    *count = 0;
    if (auto r = CheckIdle(ctx, kForwardIdle, TMB_EP_FTP_CONTROL, TMB_EP_FTP_STATUS))
        return *r;
    // The address must reach the printer ahead of the data it applies to. If it fails, no data
    // byte is sent and the count stays 0.
    if (dcb.channel_pending) {
        if (P1284Result r = TMB_FTPChanAddr(ctx); r != kP1284Ok)
            return r;
    }
    dcb.phase = P1284_PHASE_FORWARD_TRANSFER;
    if (length == 0) {
        dcb.phase = P1284_PHASE_FORWARD_IDLE;
        return kP1284Ok;
    }
    // HostAck high (data), HostClk high, data lines out.
    ctx.set_control(ctx.control() & 0x1D);
    P1284Result result = kP1284Ok;
    // Advances only when both waits of a byte succeed. If the third of five bytes gets no event
    // 36, the count is 2 and the caller can go on from data[2].
    uint32_t sent = 0;
    for (; sent < length; ++sent) {
        // Data comes before the HostClk edge here too. The control writes in this loop are the
        // fixed values 0x05 and 0x04, so they also clear the interrupt enable bit.
        ctx.set_data(data[sent]);
        // Events 34, 35: HostClk low.
        ctx.set_control(kCtlNInit | kCtlStrobe);
        // Event 36: PeriphAck high, the printer has latched the byte.
        if (!Wait(ctx, kStNotBusy, 0, dcb.output_timeout, "TMB_FTP: state 36, data, DSR")) {
            // HostClk is still low at this point, as TMB_HRP requires. If the recovery works the
            // caller sees a plain time-out; if not, it sees the recovery's own error.
            P1284Result recovery = TMB_HRP(ctx);
            result = recovery != kP1284Ok ? recovery : kP1284Timeout;
            break;
        }
        // Event 37: HostClk high.
        ctx.set_control(kCtlNInit);
        // Counted at event 36, so the statistic includes a byte even if the printer then stays
        // busy.
        ctx.stats.tamber_forward += 1;
        // Event 32: PeriphAck low, ready for the next byte.
        if (!Wait(ctx, kStNotBusy, kStNotBusy, Event32Ms(dcb), "TMB_FTP:  state 32, data, DSR")) {
            if (dcb.relax_state32) {
                // The printer took the byte at event 36, so it counts: the
                // caller retries this time-out from the next byte, and
                // sending this one again would duplicate it.
                ++sent;
                result = kP1284Timeout;
            } else {
                result = kP1284HandshakeTimeout;
            }
            break;
        }
    }
    *count = sent;
    // HostClk and HostAck end high on every way out of the loop.
    ctx.set_control(ctx.control() & 0x3C);
    // After these two results the link is between bytes and can be used again. Any other leaves
    // FORWARD_TRANSFER, which TMB_Read and TMB_Write answer with PhaseRefusal.
    if (result == kP1284Ok || result == kP1284Timeout)
        dcb.phase = P1284_PHASE_FORWARD_IDLE;
    return result;
}

// Takes back a byte the printer never accepted, by pulsing nReverseRequest while HostClk is low
// and then releasing HostClk. Both writes are built from the one value read at the start: 0x05
// gives 0x01, then 0x04.
P1284Result TMB_HRP(PortContext& ctx) {
    uint8_t c = ctx.control();
    if ((c & 0x09) != kCtlStrobe)
        return kP1284BadControl;
    // Both nAckReverse and PeriphClk must be high, or the events below could not be told from
    // lines that were already low.
    if ((ctx.status() & 0x60) != 0x60)
        return kP1284BadStatus;
    // Event 72: nReverseRequest low.
    ctx.set_control(c & 0x3B);
    // Event 73: nAckReverse low.
    if (!Wait(ctx, kStPError, 0, kTamberEventMs, "TMB_HRP: state 73, DSR"))
        return kP1284HandshakeTimeout;
    // Event 74: HostClk high, nReverseRequest high.
    ctx.set_control((c & 0x3A) | kCtlNInit);
    // Event 75: nAckReverse high.
    if (!Wait(ctx, kStPError, kStPError, kTamberEventMs, "TMB_HRP: state 75, DSR"))
        return kP1284HandshakeTimeout;
    return kP1284Ok;
}

// Turns the link so that the printer can send. The host's data lines must become inputs before
// nReverseRequest falls, or both sides would drive them at once. From 0x04 the control register
// goes through 0x24 and 0x26 to 0x22.
P1284Result TMB_FTR(PortContext& ctx) {
    if (auto r = CheckIdle(ctx, kForwardIdle, TMB_EP_FTR_CONTROL, TMB_EP_FTR_STATUS))
        return *r;
    ctx.dcb.phase = P1284_PHASE_FORWARD_TO_REVERSE;
    if (ctx.is_ecp_port())
        ctx.set_ecr(kEcrPs2);
    // Data lines to input.
    ctx.set_control((ctx.control() & 0x1F) | kCtlDirection);
    // Read back after the change: if 1284Active has dropped, the mode is gone and turning round
    // makes no sense.
    if (ctx.control() & kCtlSelectIn)
        return AbortWith(ctx, TMB_EP_FTR_SELECTIN_TURNED, AbortReason::Control);
    // Event 38: HostAck low.
    ctx.set_control((ctx.control() & 0x3D) | kCtlAutoFd);
    // Lets HostAck settle before nReverseRequest falls.
    ctx.io.PIT_Delay(1);
    if (ctx.control() & kCtlSelectIn)
        return AbortWith(ctx, TMB_EP_FTR_SELECTIN_EVENT38, AbortReason::Control);
    // Event 39: nReverseRequest low.
    ctx.set_control(ctx.control() & 0x3B);
    // Event 40: nAckReverse low, the printer drives the data lines.
    if (!Wait(ctx, kStPError, 0, kTamberEventMs, "TMB_FTR: state 40, DSR"))
        return AbortWith(ctx, TMB_EP_FTR_NO_EVENT40, AbortReason::MissingEvent);
    ctx.dcb.phase = P1284_PHASE_REVERSE_IDLE;
    return kP1284Ok;
}

P1284Result TMB_RTP(PortContext& ctx, uint8_t* buffer, uint32_t length, uint32_t* count) {
    DCB& dcb = ctx.dcb;
    *count = 0;
    if (auto r = CheckIdle(ctx, kReverseIdle, TMB_EP_RTP_CONTROL, TMB_EP_RTP_STATUS))
        return *r;
    dcb.phase = P1284_PHASE_REVERSE_TRANSFER;
    // The count is renewed before each byte, so an early return reports just the complete ones. If
    // four are wanted and the printer stops after two, the count is 2 with kP1284Timeout.
    for (uint32_t n = 0; n < length; ++n) {
        *count = n;
        if (ctx.control() & kCtlSelectIn)
            return AbortWith(ctx, TMB_EP_RTP_SELECTIN, AbortReason::Control);
        // Event 43: PeriphClk low, a byte is on the data lines.
        if (!Wait(ctx, kEcpReversePeriphClkLow, dcb.input_timeout, "TMB_RTP: state 43, no data, DSR")) {
            // No byte has been started, so the link is still idle and a later read can carry on. A
            // time-out at event 45 falls inside a byte and leaves REVERSE_TRANSFER instead.
            dcb.phase = P1284_PHASE_REVERSE_IDLE;
            return kP1284Timeout;
        }
        // Event 44: HostAck high.
        ctx.set_control(ctx.control() & 0x3D);
        // Event 45: PeriphClk high.
        if (!Wait(ctx, kEcpReversePeriphClkHigh, kTamberEventMs, "TMB_RTP: state 45, data not sent, DSR"))
            return kP1284HandshakeTimeout;
        // The byte must be read before HostAck goes low, since event 46 lets the printer change
        // the data lines.
        buffer[n] = ctx.data();
        // Event 46: HostAck low, the byte is taken.
        ctx.set_control(ctx.control() | kCtlAutoFd);
        ctx.stats.tamber_reverse += 1;
    }
    *count = length;
    dcb.phase = P1284_PHASE_REVERSE_IDLE;
    return kP1284Ok;
}

// Turns the link back for sending and goes through the abort path on any failure, as a half-turned
// link can serve neither direction.
P1284Result TMB_RFP(PortContext& ctx) {
    if (auto r = CheckIdle(ctx, kReverseIdle, TMB_EP_RFP_CONTROL, TMB_EP_RFP_STATUS))
        return *r;
    ctx.dcb.phase = P1284_PHASE_REVERSE_TO_FORWARD;
    if (auto r = CheckControl(ctx, kEcpReverseIdleControl, TMB_EP_RFP_CONTROL_AGAIN))
        return *r;
    // HostAck high.
    ctx.set_control(ctx.control() & 0x3D);
    // Reads the lines back to confirm that HostAck really changed before nReverseRequest is
    // raised.
    if (auto r = CheckControl(ctx, kEcpReverseHostAckHighControl, TMB_EP_RFP_CONTROL_HOSTACK))
        return *r;
    // Event 47: nReverseRequest high.
    ctx.set_control((ctx.control() & 0x3B) | kCtlNInit);
    // Event 48: PeriphAck low, PeriphClk high, XFlag high.
    if (!Wait(ctx, kEcpEvent48Status, kTamberEventMs, "TMB_RFP: state 48, DSR"))
        return AbortWith(ctx, TMB_EP_RFP_NO_EVENT48, AbortReason::MissingEvent);
    // Event 49: nAckReverse high, the printer has let go of the data lines.
    if (!Wait(ctx, kEcpForwardIdleStatus, kTamberEventMs, "TMB_RFP: state 49, DSR"))
        return AbortWith(ctx, TMB_EP_RFP_NO_EVENT49, AbortReason::MissingEvent);
    // The port stays in PS/2 mode; data lines out.
    if (ctx.is_ecp_port())
        ctx.set_ecr(kEcrPs2);
    // Must wait for event 49, because until then the printer may still drive the data lines. From
    // 0x22 the control register has gone through 0x20 and 0x24, and becomes 0x04 here.
    ctx.set_control(ctx.control() & 0x1F);
    ctx.dcb.phase = P1284_PHASE_FORWARD_IDLE;
    return kP1284Ok;
}

// Returns 0 with a count of 0 when the printer has nothing to send, so callers must look at the
// count as well as the result.
P1284Result TMB_Read(PortContext* ctx, uint8_t* buffer, int32_t length, uint32_t* count) {
    if (auto r = CheckTransferArguments(ctx, buffer, length, count))
        return *r;
    DCB& dcb = ctx->dcb;
    uint32_t wanted = uint32_t(length);
    if (dcb.phase == P1284_PHASE_FORWARD_IDLE) {
        // Checked without an abort: a read must not break a link the caller can still write on.
        if (!kForwardIdle.control.matches(ctx->control()))
            return kP1284BadControl;
        uint8_t status = ctx->status();
        if (!kForwardIdle.status.matches(status))
            return kP1284BadStatus;
        // An address can only travel forward, so a pending one goes out before the link may turn.
        if (dcb.channel_pending) {
            if (P1284Result r = TMB_FTPChanAddr(*ctx); r != kP1284Ok)
                return r;
        }
        // nPeriphRequest high: the printer has nothing to send; stay forward.
        if (status & kStNFault)
            return kP1284Ok;
        if (P1284Result r = TMB_FTR(*ctx); r != kP1284Ok)
            return r;
        return TMB_RTP(*ctx, buffer, wanted, count);
    }
    // An earlier read left the link reversed, so no turn is needed.
    if (dcb.phase == P1284_PHASE_REVERSE_IDLE) {
        if (!kReverseIdle.control.matches(ctx->control()))
            return kP1284BadControl;
        uint8_t status = ctx->status();
        if (!kReverseIdle.status.matches(status))
            return kP1284BadStatus;
        // PeriphClk low: a byte is waiting.
        if (!kEcpReversePeriphClkLow.matches(status))
            return kP1284Ok;
        return TMB_RTP(*ctx, buffer, wanted, count);
    }
    // Any phase but the two idle ones means a transfer or turn did not finish.
    return PhaseRefusal(dcb.phase);
}

P1284Result TMB_Write(PortContext* ctx, const uint8_t* data, int32_t length, uint32_t* count) {
    if (auto r = CheckTransferArguments(ctx, data, length, count))
        return *r;
    DCB& dcb = ctx->dcb;
    // A successful TMB_RFP sets the forward idle phase that TMB_FTP works from.
    if (dcb.phase == P1284_PHASE_REVERSE_IDLE) {
        if (P1284Result r = TMB_RFP(*ctx); r != kP1284Ok)
            return r;
    } else if (dcb.phase != P1284_PHASE_FORWARD_IDLE) {
        return PhaseRefusal(dcb.phase);
    }
    return TMB_FTP(*ctx, data, uint32_t(length), count);
}

// Sends the address at once, whether or not channel_pending is set, after turning a reversed link
// forward.
P1284Result TMB_SetChanAddr(PortContext& ctx) {
    DCB& dcb = ctx.dcb;
    if (dcb.current_mode != P1284_MODE_TAMBER)
        return kP1284WrongDirection;
    if (dcb.phase == P1284_PHASE_REVERSE_IDLE) {
        if (P1284Result r = TMB_RFP(ctx); r != kP1284Ok)
            return r;
    } else if (dcb.phase != P1284_PHASE_FORWARD_IDLE) {
        return PhaseRefusal(dcb.phase);
    }
    return TMB_FTPChanAddr(ctx);
}

// Ends the mode in an orderly way only from forward idle, turning a reversed link first. Any other
// phase, or a failed turn, goes to TMB_Abort, whose result then replaces the step's own.
P1284Result TMB_Terminate(PortContext& ctx) {
    DCB& dcb = ctx.dcb;
    if (dcb.current_mode != P1284_MODE_TAMBER)
        return kP1284WrongDirection;
    P1284Result step = kP1284Ok;
    if (dcb.phase == P1284_PHASE_REVERSE_IDLE)
        step = TMB_RFP(ctx);
    else if (dcb.phase != P1284_PHASE_FORWARD_IDLE)
        step = PhaseRefusal(dcb.phase);
    P1284Result result;
    if (step == kP1284Ok) {
        // The data lines and the ECR must be back in their standard state before the termination
        // handshake uses the port.
        TMB_ToSPP(ctx);
        result = P1284_Terminate(ctx.io, ctx.base());
    } else {
        result = TMB_Abort(ctx, TMB_EP_TERMINATE);
    }
    ctx.enter_compatibility();
    return result;
}

} // namespace qvr::port_driver
