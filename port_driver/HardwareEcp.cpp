#include "port_driver/HardwareEcp.h"

#include "port_driver/LinePatterns.h"
#include "port_driver/Negotiation.h"
#include "port_driver/PhaseAbort.h"
#include "port_driver/ReadAheadRing.h"

#include <algorithm>
#include <cstdio>
#include <optional>

namespace qvr::port_driver {

namespace {

P1284Result abort_with(PortContext& ctx, uint8_t error_point, AbortReason reason) {
    return AbortPhase(ctx, ECP_Abort, error_point, reason);
}

std::optional<P1284Result> check_control(PortContext& ctx, LinePattern lines, uint8_t error_point) {
    return CheckControlOrAbort(ctx, ECP_Abort, lines.mask, lines.value, error_point);
}

std::optional<P1284Result> check_status(PortContext& ctx, LinePattern lines, uint8_t error_point) {
    return CheckStatusOrAbort(ctx, ECP_Abort, lines.mask, lines.value, error_point);
}

bool wait_status(PortContext& ctx, LinePattern lines, uint32_t ms, const char* label) {
    return ctx.io.WaitStatus(ctx.status_port(), lines.mask, lines.value, kWaitSpins, ms, label);
}

uint16_t fifo_port(const PortContext& ctx) { return uint16_t(ctx.dcb.port_base + kEcpFifoOffset); }
uint16_t ecr_port(const PortContext& ctx) { return uint16_t(ctx.dcb.port_base + kEcrOffset); }

// ECR bits 1-0: the FIFO's fill state.
enum class Fill : uint8_t { Some = 0, Empty = 1, Full = 2, Impossible = 3 };
Fill fifo_fill(PortContext& ctx) { return Fill(ctx.ecr() & 0x03); }

// The block a FIFO takes or gives at once. A port that the registry marks as
// ECP without a measured FIFO moves one byte at a time.
uint32_t block_limit(const DCB& dcb) { return std::max<uint32_t>(dcb.fifo_depth, 1); }

// Forward idle with nothing left in the FIFO: the printer has taken the last
// byte and is idle.
bool forward_drained(PortContext& ctx) {
    return fifo_fill(ctx) == Fill::Empty && kEcpForwardIdleStatus.matches(ctx.status());
}

// A millisecond deadline that a routine restarts only after progress.
struct ProgressDeadline {
    MsDeadline deadline;
    bool restart;
};

} // namespace

// ------------------------------------------------------------------ abort

P1284Result ECP_Abort(PortContext& ctx, uint8_t error_point) {
    P1284Result result = kP1284Ok;
    // nSelectIn low: no IEEE 1284 mode is active to abort.
    if (ctx.control() & kCtlSelectIn)
        result = kP1284BadControl;
    // Out of ECP mode first: there the chip drives nAutoFd, and the
    // printer would never see the termination's event 25.
    ctx.set_ecr(kEcrPs2);
    P1284_TerminateAllowFailure(ctx.io, ctx.base());
    ctx.set_control(uint8_t((ctx.control() & kCtlIrqEnable) | kCtlCompatIdle));
    SignalErrorPoint(ctx, error_point);
    ctx.set_ecr(kEcrStandard);
    // No settling pause before this reading, unlike the software ECP abort.
    if (result == kP1284Ok)
        result = AbortStatusClass(ctx.status());
    ctx.enter_compatibility();
    return result;
}

void ECP_ToSPP(PortContext& ctx) {
    ctx.set_ecr(kEcrPs2);
    ctx.set_control(ctx.control() & 0x1F);
    ctx.set_ecr(kEcrStandard);
}

// ------------------------------------------------------------------ setup

P1284Result QEX_SP(PortContext& ctx) {
    if (auto r = check_control(ctx, kEcpSetupControl, ECP_EP_SETUP_CONTROL))
        return *r;
    // Event 30: HostAck low.
    uint8_t v = uint8_t((ctx.control() & 0x3D) | kCtlAutoFd);
    ctx.set_control(v);
    // Event 31: nAckReverse high, the printer is in forward idle.
    if (!wait_status(ctx, kEcpForwardIdleStatus, kEcpEventMs, "QEX_SP: state 31, DSR")) {
        ctx.dcb.phase = P1284_PHASE_NONE;
        return kP1284HandshakeTimeout;
    }
    // From here the chip drives HostAck and HostClk.
    ctx.set_ecr(kEcrPs2);
    ctx.set_control(v & 0x1C);
    ctx.set_ecr(kEcrEcp);
    ctx.dcb.phase = P1284_PHASE_FORWARD_IDLE;
    return kP1284Ok;
}

// ------------------------------------------------------------------ forward

P1284Result ECP_WaitFifoEmpty(PortContext& ctx) {
    auto idle = [&] { return forward_drained(ctx) && kEcpForwardDrainedControl.matches(ctx.control()); };
    MsDeadline deadline = ctx.io.MS_StartDeadline(ctx.dcb.output_timeout);
    for (;;) {
        // The FIFO reads empty as soon as the chip takes the last byte to
        // send, before the printer acknowledges it (event 36 shows on Busy):
        // idle counts only when it still holds after a short pause.
        if (idle()) {
            ctx.io.PIT_Delay(kLastByteTicks);
            if (idle())
                return kP1284Ok;
        }
        if (ctx.io.MS_Expired(deadline))
            return idle() ? kP1284Ok : kP1284Timeout;
    }
}

P1284Result ECP_FifoWrite(PortContext& ctx, const uint8_t* data, uint32_t* count) {
    DCB& dcb = ctx.dcb;
    uint32_t wanted = *count;
    *count = 0;
    if (auto r = check_control(ctx, kEcpForwardControl, ECP_EP_WRITE_CONTROL))
        return *r;
    if (auto r = check_status(ctx, kEcpForwardStatus, ECP_EP_WRITE_STATUS))
        return *r;
    if (dcb.channel_pending) {
        // The address must be through before data follows it.
        uint32_t synchronous = dcb.synchronous_writes;
        dcb.synchronous_writes = 1;
        P1284Result r = QEX_SCA(ctx);
        dcb.synchronous_writes = synchronous;
        if (r != kP1284Ok)
            return r;
    }
    dcb.phase = P1284_PHASE_FORWARD_TRANSFER;
    P1284Result result = kP1284Ok;
    uint32_t sent = 0;
    MsDeadline call{};
    if (wanted > 0) {
        call = ctx.io.MS_StartDeadline(dcb.output_timeout);
        ProgressDeadline stall{ctx.io.MS_StartDeadline(dcb.output_timeout), true};
        for (;;) {
            Fill fill = fifo_fill(ctx);
            if (fill == Fill::Some) {
                ctx.io.PortOut8(fifo_port(ctx), data[sent]);
                sent += 1;
                ctx.stats.ecp_forward += 1;
                stall.restart = true;
            } else if (fill == Fill::Empty) {
                uint32_t block = std::min(block_limit(dcb), wanted - sent);
                ctx.io.PortOut8Block(fifo_port(ctx), data + sent, block);
                sent += block;
                ctx.stats.ecp_forward += block;
                stall.restart = true;
            } else if (fill == Fill::Full) {
                if (stall.restart) {
                    stall = {ctx.io.MS_StartDeadline(dcb.output_timeout), false};
                } else if (ctx.io.MS_Expired(stall.deadline)) {
                    break;
                }
            } else {
                result = kP1284FifoImpossible;
                break;
            }
            if (sent == wanted || ctx.io.MS_Expired(call))
                break;
        }
        // The stall deadline never expires before the call deadline (it
        // starts no earlier and runs as long), so both end a stalled write
        // the same way: bytes that went in are a short count for the caller
        // to follow up; nothing moved at all is a time-out it must see, not
        // a success to retry at once.
        if (result == kP1284Ok && sent == 0)
            result = kP1284Timeout;
    }
    if (result == kP1284Ok && dcb.synchronous_writes != 0 && wanted > 0) {
        while (!forward_drained(ctx)) {
            if (ctx.io.MS_Expired(call)) {
                result = forward_drained(ctx) ? kP1284Ok : kP1284Timeout;
                break;
            }
        }
    }
    dcb.phase = P1284_PHASE_FORWARD_IDLE;
    *count = sent;
    return result;
}

// ------------------------------------------------------------------ channel address and recovery

P1284Result QEX_HRP(PortContext& ctx) {
    ctx.set_ecr(kEcrPs2);
    ctx.set_control(uint8_t((ctx.control() & 0x1F) | kCtlDirection));
    P1284Result result = kP1284Ok;
    uint8_t c = ctx.control();
    if (!kEcpTurningControl.matches(c)) {
        result = kP1284BadControl;
    } else {
        // Event 72: nReverseRequest low.
        ctx.set_control(c & 0x3B);
        // Event 73: nAckReverse low.
        if (!wait_status(ctx, kEcpReversePeriphClkHigh, kEcpEventMs, "QEX_HRP: state 73, DSR")) {
            result = kP1284HandshakeTimeout;
        } else {
            // Event 74: HostClk and HostAck high, nReverseRequest high.
            ctx.set_control(uint8_t((ctx.control() & 0x38) | kCtlNInit));
            // Event 75: nAckReverse high, the printer is back in forward idle.
            if (!wait_status(ctx, kEcpForwardStatus, kEcpEventMs, "QEX_HRP: state 75, DSR"))
                result = kP1284HandshakeTimeout;
        }
    }
    if (result == kP1284Ok) {
        ctx.set_control(ctx.control() & 0x1F);
        ctx.dcb.phase = P1284_PHASE_FORWARD_IDLE;
    } else {
        ctx.set_control(ctx.control() & 0x1C);
    }
    ctx.set_ecr(kEcrEcp);
    return result;
}

namespace {

// The FIFO did not empty in time: recover the link; 0x200 when that worked.
P1284Result recover_after_stall(PortContext& ctx) {
    P1284Result r = QEX_HRP(ctx);
    return r != kP1284Ok ? r : kP1284Timeout;
}

} // namespace

P1284Result QEX_SCA(PortContext& ctx) {
    DCB& dcb = ctx.dcb;
    if (auto r = check_control(ctx, kEcpForwardControl, ECP_EP_SCA_CONTROL))
        return *r;
    if (auto r = check_status(ctx, kEcpForwardStatus, ECP_EP_SCA_STATUS))
        return *r;
    dcb.phase = P1284_PHASE_FORWARD_TRANSFER;
    P1284Result result = kP1284Ok;
    if (!ctx.io.WaitStatus(ecr_port(ctx), kEcrFifoEmptyState.mask, kEcrFifoEmptyState.value, kWaitSpins,
                           dcb.output_timeout,
                           "QEX_SCA: FIFO full, timeout sending ECP channel address, ECR")) {
        result = recover_after_stall(ctx);
    } else {
        uint8_t command = uint8_t(dcb.channel_address | 0x80);
        char line[32];
        std::snprintf(line, sizeof line, "Channel = 0x%lX", static_cast<unsigned long>(command));
        ctx.io.services().debug_out(line);
        // In ECP mode the data register is the address FIFO.
        ctx.set_data(command);
        if (dcb.synchronous_writes != 0) {
            MsDeadline deadline = ctx.io.MS_StartDeadline(dcb.output_timeout);
            while (!forward_drained(ctx)) {
                if (ctx.io.MS_Expired(deadline)) {
                    if (!forward_drained(ctx))
                        result = recover_after_stall(ctx);
                    break;
                }
            }
        }
    }
    if (result == kP1284Ok) {
        dcb.phase = P1284_PHASE_FORWARD_IDLE;
        dcb.channel_pending = 0;
    } else if (result == kP1284Timeout) {
        dcb.phase = P1284_PHASE_FORWARD_IDLE;
    }
    return result;
}

// ------------------------------------------------------------------ turnarounds

namespace {

// The steps of a forward-to-reverse turn that differ between the FIFO and
// the programmed reverse.
struct TurnToReverse {
    uint8_t status_point, control_point;
    LinePattern turned;
    uint8_t turned_point;
    LinePattern event38;
    uint8_t event38_point;
    uint8_t no_event40_point;
    const char* event40_label;
};

constexpr TurnToReverse kFifoTurn{ECP_EP_FRP_STATUS,   ECP_EP_FRP_CONTROL, kEcpTurningHostClkHighControl,
                                  ECP_EP_FRP_TURNED,   kEcpEvent38Control, ECP_EP_FRP_EVENT38,
                                  ECP_EP_FRP_NO_EVENT40, "QEX_FRP: state 40 DSR"};
constexpr TurnToReverse kProgrammedTurn{ECP_EP_JRV_FRP_STATUS, ECP_EP_JRV_FRP_CONTROL, kEcpTurningControl,
                                        ECP_EP_JRV_FRP_TURNED, kEcpEvent38ProgrammedControl,
                                        ECP_EP_JRV_FRP_EVENT38, ECP_EP_JRV_FRP_NO_EVENT40,
                                        "JRV_FRP: state 40 DSR"};

// Forward idle to reverse idle with the ECR in PS/2 mode.
P1284Result turn_to_reverse(PortContext& ctx, const TurnToReverse& turn) {
    if (P1284Result r = ECP_WaitFifoEmpty(ctx); r != kP1284Ok)
        return r;
    if (auto r = check_status(ctx, kEcpForwardIdleStatus, turn.status_point))
        return *r;
    if (auto r = check_control(ctx, kEcpForwardIdleControl, turn.control_point))
        return *r;
    ctx.dcb.phase = P1284_PHASE_FORWARD_TO_REVERSE;
    ctx.set_ecr(kEcrPs2);
    // Data lines to input.
    ctx.set_control(uint8_t((ctx.control() & 0x1F) | kCtlDirection));
    if (auto r = check_control(ctx, turn.turned, turn.turned_point))
        return *r;
    // Event 38: HostAck low.
    ctx.set_control(uint8_t((ctx.control() & 0x3D) | kCtlAutoFd));
    ctx.io.PIT_Delay(1);
    if (auto r = check_control(ctx, turn.event38, turn.event38_point))
        return *r;
    // Event 39: nReverseRequest low.
    ctx.set_control(ctx.control() & 0x3B);
    // Event 40: nAckReverse low, the printer drives the data lines.
    if (!wait_status(ctx, kEcpReverseIdleStatus, kEcpEventMs, turn.event40_label))
        return abort_with(ctx, turn.no_event40_point, AbortReason::MissingEvent);
    return kP1284Ok;
}

} // namespace

P1284Result QEX_FRP(PortContext& ctx) {
    if (P1284Result r = turn_to_reverse(ctx, kFifoTurn); r != kP1284Ok)
        return r;
    // The FIFO now fills from the printer; the chip drives HostAck.
    ctx.set_ecr(kEcrEcp);
    if (auto r = check_control(ctx, kEcpReverseRequestControl, ECP_EP_FRP_ECP_MODE))
        return *r;
    ctx.set_control(ctx.control() & 0x3C);
    ctx.dcb.phase = P1284_PHASE_REVERSE_IDLE;
    return kP1284Ok;
}

P1284Result JRV_FRP(PortContext& ctx) {
    if (P1284Result r = turn_to_reverse(ctx, kProgrammedTurn); r != kP1284Ok)
        return r;
    ctx.dcb.phase = P1284_PHASE_REVERSE_IDLE;
    return kP1284Ok;
}

P1284Result ECP_DrainFifo(PortContext& ctx) {
    while (fifo_fill(ctx) != Fill::Empty) {
        if (Ring_IsFull(ctx.dcb))
            return kP1284RingFull;
        Ring_Put(ctx.dcb, ctx.io.PortIn8(fifo_port(ctx)));
    }
    return kP1284Ok;
}

P1284Result ECP_FinishTurnToForward(PortContext& ctx) {
    if (fifo_fill(ctx) != Fill::Empty) {
        if (P1284Result r = ECP_DrainFifo(ctx); r != kP1284Ok)
            return r;
    }
    if (auto r = check_control(ctx, kEcpForwardIdleControl, ECP_EP_RFP_DRAINED))
        return *r;
    ctx.set_control(ctx.control() & 0x3C);
    // Data lines out; the chip takes over forward.
    ctx.set_ecr(kEcrPs2);
    ctx.set_control(ctx.control() & 0x1F);
    ctx.set_ecr(kEcrEcp);
    ctx.dcb.phase = P1284_PHASE_FORWARD_IDLE;
    return kP1284Ok;
}

P1284Result QEX_RFP(PortContext& ctx) {
    if (auto r = check_control(ctx, kEcpReverseControl, ECP_EP_RFP_CONTROL))
        return *r;
    if (auto r = check_status(ctx, kEcpReverseIdleStatus, ECP_EP_RFP_STATUS))
        return *r;
    ctx.dcb.phase = P1284_PHASE_REVERSE_TO_FORWARD;
    if (auto r = check_control(ctx, kEcpReverseRequestControl, ECP_EP_RFP_BEFORE_EVENT47))
        return *r;
    // Event 47: nReverseRequest high.
    ctx.set_control(uint8_t((ctx.control() & 0x3B) | kCtlNInit));
    // Event 49: nAckReverse high, the printer has let go of the data lines.
    if (!wait_status(ctx, kEcpForwardIdleStatus, kEcpEventMs, "QEX_RFP:  state 49, DSR"))
        return abort_with(ctx, ECP_EP_RFP_NO_EVENT49, AbortReason::MissingEvent);
    return ECP_FinishTurnToForward(ctx);
}

// ------------------------------------------------------------------ reverse

namespace {

// The end of a read when no byte is waiting: the printer says it has nothing
// more (after the first byte, or always without WaitFirst), or stayed silent
// for 35 ms after its last byte. Empty while the read goes on.
std::optional<P1284Result> idle_end(PortContext& ctx, WaitFirst wait_first, ProgressDeadline& idle) {
    bool periph_request = (ctx.status() & kStNFault) == 0;
    if (wait_first == WaitFirst::No && !periph_request)
        return kP1284Ok;
    if (idle.restart) {
        idle = {ctx.io.MS_StartDeadline(kEcpEventMs), false};
        return std::nullopt;
    }
    if (!ctx.io.MS_Expired(idle.deadline))
        return std::nullopt;
    // Data announced and not sent is a time-out; a printer with nothing is not.
    return (ctx.status() & kStNFault) == 0 ? kP1284Timeout : kP1284Ok;
}

} // namespace

P1284Result ECP_FifoRead(PortContext& ctx, uint8_t* buffer, uint32_t* count, WaitFirst wait_first) {
    DCB& dcb = ctx.dcb;
    uint32_t wanted = *count;
    *count = 0;
    if (auto r = check_control(ctx, kEcpReverseControl, ECP_EP_READ_CONTROL))
        return *r;
    if (auto r = check_status(ctx, kEcpReverseIdleStatus, ECP_EP_READ_STATUS))
        return *r;
    dcb.phase = P1284_PHASE_REVERSE_TRANSFER;
    uint32_t got = 0;
    (void)ECP_ReadRing(ctx, buffer, wanted, &got);
    P1284Result result = kP1284Ok;
    if (got < wanted) {
        MsDeadline call = ctx.io.MS_StartDeadline(dcb.input_timeout);
        ProgressDeadline idle{ctx.io.MS_StartDeadline(kEcpEventMs), false};
        for (;;) {
            Fill fill = fifo_fill(ctx);
            if (fill == Fill::Some || fill == Fill::Full) {
                uint32_t block = fill == Fill::Full ? std::min(block_limit(dcb), wanted - got) : 1;
                ctx.io.PortIn8Block(fifo_port(ctx), buffer + got, block);
                got += block;
                ctx.stats.ecp_reverse += block;
                idle.restart = true;
                wait_first = WaitFirst::No;
            } else if (fill == Fill::Empty) {
                if (auto end = idle_end(ctx, wait_first, idle)) {
                    result = *end;
                    break;
                }
            } else {
                result = kP1284FifoImpossible;
                break;
            }
            if (got == wanted || ctx.io.MS_Expired(call))
                break;
        }
    }
    dcb.phase = P1284_PHASE_REVERSE_IDLE;
    *count = got;
    return result;
}

P1284Result ECP_ReadAndTurn(PortContext& ctx, uint8_t* buffer, uint32_t* count, WaitFirst wait_first) {
    if (P1284Result r = ECP_FifoRead(ctx, buffer, count, wait_first); r != kP1284Ok)
        return r;
    // nPeriphRequest high, XFlag high, nAckReverse low: the printer has finished.
    auto finished = [&] { return kEcpReverseFinished.matches(ctx.status()); };
    if (finished())
        return QEX_RFP(ctx);
    if (ctx.io.WaitStatusEither(ctx.status_port(), kEcpReverseFinished.mask, kEcpReverseFinished.value, ecr_port(ctx),
                                kEcrFifoEmpty, 0x00, kWaitSpins, 0,
                                "ECP_READ: xfer done"))
        return QEX_RFP(ctx);
    return kEcpReverseIdleStatus.matches(ctx.status()) ? kP1284Ok : kP1284BadStatus;
}

P1284Result JRV_RTP(PortContext& ctx, uint8_t* buffer, uint32_t* count, WaitFirst wait_first) {
    DCB& dcb = ctx.dcb;
    uint32_t wanted = *count;
    *count = 0;
    if (auto r = check_control(ctx, kEcpReverseControl, ECP_EP_JRV_RTP_CONTROL))
        return *r;
    if (auto r = check_status(ctx, kEcpReverseIdleStatus, ECP_EP_JRV_RTP_STATUS))
        return *r;
    dcb.phase = P1284_PHASE_REVERSE_TRANSFER;
    MsDeadline call = ctx.io.MS_StartDeadline(dcb.input_timeout);
    ProgressDeadline idle{ctx.io.MS_StartDeadline(kEcpEventMs), false};
    P1284Result result = kP1284Ok;
    uint32_t got = 0;
    while (got < wanted) {
        if (ctx.control() & kCtlSelectIn) {
            *count = got;
            return abort_with(ctx, ECP_EP_JRV_RTP_SELECTIN, AbortReason::Control);
        }
        // Event 43: PeriphClk low, a byte is waiting.
        if (kEcpReversePeriphClkLow.matches(ctx.status())) {
            // Event 44: HostAck high.
            ctx.set_control(ctx.control() & 0x3D);
            // Event 45: PeriphClk high.
            if (!wait_status(ctx, kEcpReversePeriphClkHigh, kEcpEventMs, "JRV_RTP: state 45, data not sent, DSR")) {
                *count = got;
                return kP1284HandshakeTimeout;
            }
            buffer[got++] = ctx.data();
            // Event 46: HostAck low, the byte is taken.
            ctx.set_control(ctx.control() | kCtlAutoFd);
            ctx.stats.tamber_reverse += 1;
            idle.restart = true;
            wait_first = WaitFirst::No;
        } else if (auto end = idle_end(ctx, wait_first, idle)) {
            result = *end;
            break;
        }
        if (ctx.io.MS_Expired(call))
            break;
    }
    dcb.phase = P1284_PHASE_REVERSE_IDLE;
    *count = got;
    return result;
}

} // namespace qvr::port_driver
