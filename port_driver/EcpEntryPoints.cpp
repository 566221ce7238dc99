#include "port_driver/EcpEntryPoints.h"

#include "port_driver/HardwareEcp.h"
#include "port_driver/ModeRecord.h"
#include "port_driver/Negotiation.h"
#include "port_driver/PhaseAbort.h"
#include "port_driver/ReadAheadRing.h"

#include <optional>

namespace qvr::port_driver {

namespace {

// How long mode 11 waits for the printer to give up the reverse channel.
constexpr uint32_t kWriteReleaseMs = kEcpEventMs;
constexpr uint32_t kLinkReleaseMs = 70;

bool in_fifo_mode(const DCB& dcb) {
    uint16_t m = dcb.current_mode;
    return m == P1284_MODE_ECP || m == P1284_MODE_ECP_SW_REVERSE || m == P1284_MODE_ECP_XLINK;
}

bool is_xlink(const DCB& dcb) { return dcb.current_mode == P1284_MODE_ECP_XLINK; }

bool periph_request_low(PortContext& ctx) { return (ctx.status() & kStNFault) == 0; }

// Waits for nPeriphRequest high: whether it got there.
bool wait_request_released(PortContext& ctx, uint32_t ms, const char* label) {
    return ctx.io.WaitStatus(ctx.status_port(), kStNFault, kStNFault, kWaitSpins, ms, label);
}

std::optional<P1284Result> check_transfer(PortContext& ctx, const void* buffer, int32_t length,
                                          uint32_t* count) {
    if (count == nullptr)
        return kP1284BadArgument;
    *count = 0;
    if (buffer == nullptr || length < 0)
        return kP1284BadArgument;
    if (length == 0)
        return kP1284Ok;
    if (!in_fifo_mode(ctx.dcb))
        return kP1284WrongDirection;
    return std::nullopt;
}

// Mode 11 in forward idle reads only what the printer offers: the ring
// first, then a turn when it requests the reverse channel.
P1284Result read_xlink_forward(PortContext& ctx, uint8_t* buffer, uint32_t wanted, uint32_t* count) {
    (void)ECP_ReadRing(ctx, buffer, wanted, count);
    if (*count > 0)
        return kP1284Ok;
    if (!periph_request_low(ctx) &&
        !ctx.io.WaitStatus(ctx.status_port(), kStNFault, 0x00, kWaitSpins, 0,
                           "ECP_READ, forw idle, waiting for nPeriphReq"))
        return kP1284Ok;
    if (P1284Result r = QEX_FRP(ctx); r != kP1284Ok)
        return r;
    *count = wanted;
    return ECP_ReadAndTurn(ctx, buffer, count, WaitFirst::Yes);
}

P1284Result read_xlink_reverse(PortContext& ctx, uint8_t* buffer, uint32_t wanted, uint32_t* count) {
    if ((ctx.status() & 0x38) != 0x18) {
        // The printer is still sending.
        *count = wanted;
        return ECP_ReadAndTurn(ctx, buffer, count, WaitFirst::No);
    }
    if (P1284Result r = QEX_RFP(ctx); r != kP1284Ok)
        return r;
    (void)ECP_ReadRing(ctx, buffer, wanted, count);
    if (*count > 0)
        return kP1284Ok;
    if (!ctx.io.WaitStatus(ctx.status_port(), 0xF8, 0xF0, kWaitSpins, 0, "PATCH R->F, waiting for nPR"))
        return kP1284Ok;
    if (P1284Result r = QEX_FRP(ctx); r != kP1284Ok)
        return r;
    *count = wanted;
    return ECP_ReadAndTurn(ctx, buffer, count, WaitFirst::No);
}

// Phase 8 after a full ring: the bytes left go out in order, ring first,
// then straight from the FIFO; the turn ends once the FIFO is empty.
P1284Result read_unfinished_turn(PortContext& ctx, uint8_t* buffer, uint32_t wanted, uint32_t* count) {
    uint32_t got = 0;
    (void)ECP_ReadRing(ctx, buffer, wanted, &got);
    uint16_t fifo = uint16_t(ctx.dcb.port_base + kEcpFifoOffset);
    while (got < wanted && (ctx.ecr() & kEcrFifoEmpty) == 0) {
        buffer[got++] = ctx.io.PortIn8(fifo);
        ctx.stats.ecp_reverse += 1;
    }
    *count = got;
    P1284Result r = ECP_FinishTurnToForward(ctx);
    return r == kP1284RingFull ? kP1284Ok : r;
}

// Brings a link in reverse idle (or an unfinished turn) to forward idle for
// a write, a channel address or a termination. Mode 11 first lets the
// printer give up the reverse channel for up to `release_ms`; `required`
// says whether a printer that keeps it stops the caller (0x200).
enum class Release { Required, BestEffort };
P1284Result turn_to_forward(PortContext& ctx, uint32_t release_ms, Release release, const char* label) {
    if (ctx.dcb.phase == P1284_PHASE_REVERSE_TO_FORWARD)
        return ECP_FinishTurnToForward(ctx);
    if (is_xlink(ctx.dcb) && periph_request_low(ctx) && !wait_request_released(ctx, release_ms, label) &&
        release == Release::Required)
        return kP1284Timeout;
    return QEX_RFP(ctx);
}

bool turnable(uint16_t phase) {
    return phase == P1284_PHASE_REVERSE_IDLE || phase == P1284_PHASE_REVERSE_TO_FORWARD;
}

} // namespace

P1284Result ECP_Negotiate(PortContext& ctx, uint16_t mode, uint8_t request) {
    DCB& dcb = ctx.dcb;
    if (dcb.current_mode != P1284_MODE_COMPATIBILITY || dcb.phase != P1284_PHASE_FORWARD_IDLE)
        return kP1284WrongPhase;
    const ModeRecord* record = GetModeRecord(mode);
    uint16_t link_count = record != nullptr ? record->link_count : 0;
    const uint8_t* link_bytes = record != nullptr ? record->link_bytes : nullptr;
    uint8_t status = 0;
    P1284Result r = P1284_Negotiate(ctx.io, ctx.base(), request, link_count, link_bytes, &status);
    if (r == kP1284Refused)
        P1284_TerminateAllowFailure(ctx.io, ctx.base());
    if (r != kP1284Ok) {
        ctx.enter_compatibility();
        return r;
    }
    dcb.current_mode = mode;
    dcb.phase = P1284_PHASE_SETUP;
    r = QEX_SP(ctx);
    if (r != kP1284Ok) {
        // An abort inside the setup has terminated the link already.
        if (dcb.current_mode == mode)
            P1284_TerminateAllowFailure(ctx.io, ctx.base());
        ctx.enter_compatibility();
        return r;
    }
    return kP1284Ok;
}

P1284Result ECP_READ(PortContext& ctx, uint8_t* buffer, int32_t length, uint32_t* count) {
    if (auto r = check_transfer(ctx, buffer, length, count))
        return *r;
    DCB& dcb = ctx.dcb;
    uint32_t wanted = uint32_t(length);
    switch (dcb.phase) {
    case P1284_PHASE_FORWARD_IDLE:
        if (is_xlink(dcb))
            return read_xlink_forward(ctx, buffer, wanted, count);
        if (dcb.current_mode == P1284_MODE_ECP_SW_REVERSE) {
            if (P1284Result r = JRV_FRP(ctx); r != kP1284Ok)
                return r;
            *count = wanted;
            return JRV_RTP(ctx, buffer, count, WaitFirst::Yes);
        }
        if (P1284Result r = QEX_FRP(ctx); r != kP1284Ok)
            return r;
        *count = wanted;
        return ECP_FifoRead(ctx, buffer, count, WaitFirst::Yes);
    case P1284_PHASE_REVERSE_IDLE:
        if (is_xlink(dcb))
            return read_xlink_reverse(ctx, buffer, wanted, count);
        *count = wanted;
        if (dcb.current_mode == P1284_MODE_ECP_SW_REVERSE)
            return JRV_RTP(ctx, buffer, count, WaitFirst::No);
        return ECP_FifoRead(ctx, buffer, count, WaitFirst::No);
    case P1284_PHASE_REVERSE_TO_FORWARD:
        return read_unfinished_turn(ctx, buffer, wanted, count);
    default:
        return PhaseRefusal(dcb.phase);
    }
}

P1284Result ECP_Write(PortContext& ctx, const uint8_t* data, int32_t length, uint32_t* count) {
    if (auto r = check_transfer(ctx, data, length, count))
        return *r;
    uint16_t phase = ctx.dcb.phase;
    if (turnable(phase)) {
        if (P1284Result r = turn_to_forward(ctx, kWriteReleaseMs, Release::Required, "ECP_Write: RI wait nPR high");
            r != kP1284Ok)
            return r;
    } else if (phase != P1284_PHASE_FORWARD_IDLE) {
        return PhaseRefusal(phase);
    }
    *count = uint32_t(length);
    return ECP_FifoWrite(ctx, data, count);
}

P1284Result ECP_Terminate(PortContext& ctx) {
    DCB& dcb = ctx.dcb;
    if (!in_fifo_mode(dcb))
        return kP1284WrongDirection;
    uint16_t phase = dcb.phase;
    P1284Result step = kP1284Ok;
    // Written bytes still in the FIFO are the printer's, not the ECR's to drop.
    bool fifo_lost = false;
    if (phase == P1284_PHASE_FORWARD_IDLE)
        fifo_lost = ECP_WaitFifoEmpty(ctx) != kP1284Ok;
    else if (turnable(phase))
        step = turn_to_forward(ctx, kLinkReleaseMs, Release::BestEffort, "ECP_Terminate: RI wait nPR high");
    else
        step = PhaseRefusal(phase);
    P1284Result result;
    if (step == kP1284Ok) {
        ECP_ToSPP(ctx);
        result = P1284_Terminate(ctx.io, ctx.base());
        if (result == kP1284Ok && fifo_lost)
            result = kP1284Timeout;
    } else {
        result = ECP_Abort(ctx, ECP_EP_TERMINATE);
        // Read-ahead bytes that found no room are gone with the abort.
        if (result == kP1284Ok && step == kP1284RingFull)
            result = kP1284RingFull;
    }
    ctx.enter_compatibility();
    return result;
}

P1284Result ECP_SCA(PortContext& ctx) {
    if (!in_fifo_mode(ctx.dcb))
        return kP1284WrongDirection;
    uint16_t phase = ctx.dcb.phase;
    if (turnable(phase)) {
        if (P1284Result r = turn_to_forward(ctx, kLinkReleaseMs, Release::Required, "ECP_SCA: RI waiting nPR high");
            r != kP1284Ok)
            return r;
    } else if (phase != P1284_PHASE_FORWARD_IDLE) {
        return PhaseRefusal(phase);
    }
    return QEX_SCA(ctx);
}

} // namespace qvr::port_driver
