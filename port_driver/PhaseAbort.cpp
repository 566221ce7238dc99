/*
 * Turns a failed register check or a missing event into one error code, after running the abort
 * the caller supplies. The two check functions read a register once and, on a mismatch, go through
 * AbortPhase with the matching reason.
 */
#include "port_driver/PhaseAbort.h"

namespace qvr::port_driver {

P1284Result AbortPhase(PortContext& ctx, PhaseAbort abort, uint8_t error_point, AbortReason reason) {
    P1284Result result = abort(ctx, error_point);
    if (result != kP1284Ok)
        return result;
    switch (reason) {
    case AbortReason::Control:
        return kP1284BadControl;
    case AbortReason::Status:
        return kP1284BadStatus;
    case AbortReason::MissingEvent:
        break;
    }
    return kP1284HandshakeTimeout;
}

std::optional<P1284Result> CheckControlOrAbort(PortContext& ctx, PhaseAbort abort, uint8_t mask, uint8_t value,
                                               uint8_t error_point) {
    // The value must lie within the mask: a bit set in value but not in mask can never match, so
    // the link would be aborted every time.
    if ((ctx.control() & mask) == value)
        return std::nullopt;
    return AbortPhase(ctx, abort, error_point, AbortReason::Control);
}

std::optional<P1284Result> CheckStatusOrAbort(PortContext& ctx, PhaseAbort abort, uint8_t mask, uint8_t value,
                                              uint8_t error_point) {
    if ((ctx.status() & mask) == value)
        return std::nullopt;
    return AbortPhase(ctx, abort, error_point, AbortReason::Status);
}

P1284Result AbortStatusClass(uint8_t status) {
    // Forces bits 0 to 2 on so they cannot affect the match: 0xD8 and 0xDA both become 0xDF, the
    // ready pattern.
    uint8_t pattern = status | 0x07;
    if (pattern == 0xDF)
        return kP1284Ok;
    if (pattern == 0x87 || pattern == 0x4F)
        return kP1284AbortStatus54;
    if (pattern == 0x7F)
        return kP1284AbortStatus61;
    return kP1284BadStatus;
}

void SignalErrorPoint(PortContext& ctx, uint8_t error_point) {
    // Overwrites whatever was on the data lines and leaves 0 there, so earlier data is lost.
    ctx.set_data(error_point);
    ctx.io.PIT_Delay(100);
    ctx.set_data(0);
}

P1284Result PhaseRefusal(uint16_t phase) {
    if (phase == P1284_PHASE_FORWARD_TRANSFER || phase == P1284_PHASE_REVERSE_TRANSFER)
        return kP1284InTransfer;
    return kP1284WrongPhase;
}

} // namespace qvr::port_driver
