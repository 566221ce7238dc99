/*
 * Routes reads, writes, device ID requests, channel addresses and pings to the routines of one
 * link mode. A read follows the configured input mode, while a write or channel address follows
 * the output mode. Both compare that mode with the current mode the port context records and, on a
 * difference, terminate the link before negotiating the new one. Termination hands the context
 * back to compatibility whatever its result, so a negotiation starts from there.
 */
#include "port_driver/LinkModes.h"

#include "port_driver/CompatibilityWrite.h"
#include "port_driver/DeviceId.h"
#include "port_driver/EcpEntryPoints.h"
#include "port_driver/ModeRecord.h"
#include "port_driver/Negotiation.h"
#include "port_driver/Nibble.h"
#include "port_driver/ReadAheadRing.h"
#include "port_driver/Tamber.h"

namespace qvr::port_driver {

namespace {

bool is_hardware_ecp(uint16_t mode) {
    return mode == P1284_MODE_ECP || mode == P1284_MODE_ECP_SW_REVERSE || mode == P1284_MODE_ECP_XLINK;
}

// Modes turned away by both negotiation and termination before any handshake is tried.
bool is_unimplemented(uint16_t mode) {
    return mode == P1284_MODE_RESERVED3 || mode == P1284_MODE_BYTE || mode == P1284_MODE_ECP_RLE ||
           mode == P1284_MODE_EPP;
}

// Checks the lines before letting go: HostClk and 1284Active high (both control bits read 0, being
// active low), then nAck high with Select low. A mismatch returns without running the termination
// handshake.
P1284Result terminate_nibble(PortContext& ctx) {
    if ((ctx.control() & (kCtlStrobe | kCtlSelectIn)) != 0)
        return kP1284BadControl;
    if ((ctx.status() & (kStNAck | kStSelect)) != kStNAck)
        return kP1284BadStatus;
    return P1284_Terminate(ctx.io, ctx.base());
}

// Brings the link into `mode` when it is in another one.
P1284Result enter_selected_mode(PortContext& ctx, uint16_t mode) {
    // A matching mode causes no line traffic, so repeated reads or writes in one mode pay for a
    // single negotiation.
    if (ctx.dcb.current_mode == mode)
        return kP1284Ok;
    if (P1284Result r = P1284_TerminateMode(ctx); r != kP1284Ok)
        return r;
    return P1284_NegotiateMode(ctx, mode);
}

} // namespace

P1284Result P1284_NegotiateMode(PortContext& ctx, uint16_t mode) {
    const ModeRecord* record = GetModeRecord(mode);
    // The null test must stay ahead of the first use of the record.
    if (mode == P1284_MODE_DEFAULT || record == nullptr)
        return kP1284WrongDirection;
    // A mode without a request value succeeds here with the lines and the current mode untouched.
    // This test precedes the unimplemented one, so it wins where both apply.
    if (record->request == kNotNegotiated)
        return kP1284Ok;
    if (is_unimplemented(mode))
        return kP1284NotImplemented;
    if (is_hardware_ecp(mode))
        return ECP_Negotiate(ctx, mode, record->request);
    if (mode == P1284_MODE_TAMBER)
        return TMB_Negotiate(ctx, mode, record->request);

    uint8_t status = 0;
    // The remaining path ends in nibble mode at reverse idle, which is recorded only once the
    // handshake succeeded.
    P1284Result r = P1284_Negotiate(ctx.io, ctx.base(), record->request, 0, nullptr, &status);
    if (r == kP1284Ok) {
        ctx.dcb.current_mode = P1284_MODE_NIBBLE;
        ctx.dcb.phase = P1284_PHASE_REVERSE_IDLE;
        return kP1284Ok;
    }
    // A refusal is still an answer from the printer, so the link has to be terminated. That result
    // is dropped so the caller sees the refusal itself.
    if (r == kP1284Refused)
        P1284_TerminateAllowFailure(ctx.io, ctx.base());
    ctx.enter_compatibility();
    return r;
}

// Picks the termination by the current mode, not by the configured input or output mode.
P1284Result P1284_TerminateMode(PortContext& ctx) {
    uint16_t mode = ctx.dcb.current_mode;
    P1284Result r = kP1284Ok;
    if (mode == P1284_MODE_DEFAULT || mode >= kP1284ModeCount)
        r = kP1284BadModeOrPhase;
    else if (mode == P1284_MODE_NULL || mode == P1284_MODE_COMPATIBILITY)
        r = kP1284Ok;
    else if (is_unimplemented(mode))
        r = kP1284NotImplemented;
    else if (mode == P1284_MODE_NIBBLE)
        r = terminate_nibble(ctx);
    else if (is_hardware_ecp(mode))
        r = ECP_Terminate(ctx);
    else
        r = TMB_Terminate(ctx);
    // Runs on failure too, so the context does not keep a mode whose termination went wrong.
    ctx.enter_compatibility();
    return r;
}

P1284Result P1284_Read(PortContext& ctx, uint8_t* buffer, int32_t length, uint32_t* count) {
    *count = 0;
    uint16_t mode = ctx.dcb.input_mode;
    if (P1284Result r = enter_selected_mode(ctx, mode); r != kP1284Ok)
        return r;
    // What an ECP session read ahead left the printer before anything it
    // still has: every input mode hands it out first, so no byte comes out
    // of order after a change of mode.
    if (mode != P1284_MODE_NULL && buffer != nullptr && length > 0 && !Ring_IsEmpty(ctx.dcb))
        return ECP_ReadRing(ctx, buffer, uint32_t(length), count);
    switch (mode) {
    case P1284_MODE_NULL:
        return kP1284Ok;
    case P1284_MODE_NIBBLE:
        return NIBBLE_ReadBlock(ctx, buffer, length, count);
    case P1284_MODE_TAMBER:
        return TMB_Read(&ctx, buffer, length, count);
    case P1284_MODE_ECP:
    case P1284_MODE_ECP_SW_REVERSE:
    case P1284_MODE_ECP_XLINK:
        return ECP_READ(ctx, buffer, length, count);
    case P1284_MODE_BYTE:
    case P1284_MODE_ECP_RLE:
    case P1284_MODE_EPP:
        return kP1284NotImplemented;
    default:
        // Compatibility mode ends here as a wrong direction, but only with the ring empty; bytes
        // read ahead have already been handed out above.
        return mode >= kP1284ModeCount ? kP1284BadModeOrPhase : kP1284WrongDirection;
    }
}

P1284Result P1284_Write(PortContext& ctx, const uint8_t* data, int32_t length, uint32_t* count) {
    *count = 0;
    uint16_t mode = ctx.dcb.output_mode;
    if (P1284Result r = enter_selected_mode(ctx, mode); r != kP1284Ok)
        return r;
    switch (mode) {
    case P1284_MODE_NULL:
        return kP1284Ok;
    case P1284_MODE_COMPATIBILITY:
        return LPT_Write(&ctx, data, length, count);
    case P1284_MODE_TAMBER:
        return TMB_Write(&ctx, data, length, count);
    case P1284_MODE_ECP:
    case P1284_MODE_ECP_SW_REVERSE:
    case P1284_MODE_ECP_XLINK:
        return ECP_Write(ctx, data, length, count);
    case P1284_MODE_RESERVED3:
    case P1284_MODE_ECP_RLE:
    case P1284_MODE_EPP:
        return kP1284NotImplemented;
    // Nibble and byte modes carry data only from the printer, so a write in them is a wrong
    // direction.
    default:
        return mode >= kP1284ModeCount ? kP1284BadModeOrPhase : kP1284WrongDirection;
    }
}

P1284Result P1284_DeviceID(PortContext& ctx, uint8_t* buffer, int32_t size, uint32_t* count) {
    *count = 0;
    // Unlike a read, this terminates even when the input mode is already active. The input mode
    // then only decides whether an ID may be requested; the five accepted modes share one routine.
    if (P1284Result r = P1284_TerminateMode(ctx); r != kP1284Ok)
        return r;
    switch (ctx.dcb.input_mode) {
    case P1284_MODE_NULL:
        return kP1284Ok;
    case P1284_MODE_NIBBLE:
    case P1284_MODE_ECP:
    case P1284_MODE_TAMBER:
    case P1284_MODE_ECP_SW_REVERSE:
    case P1284_MODE_ECP_XLINK: {
        if (size < 0)
            return kP1284BadArgument;
        // Goes in as the buffer's capacity and comes back as the bytes stored, which are passed on
        // even when the read failed.
        int32_t stored = size;
        P1284Result r = P1284_ReadDeviceID(ctx, buffer, &stored);
        *count = uint32_t(stored);
        return r;
    }
    case P1284_MODE_BYTE:
    case P1284_MODE_ECP_RLE:
    case P1284_MODE_EPP:
        return kP1284NotImplemented;
    default:
        return ctx.dcb.input_mode >= kP1284ModeCount ? kP1284BadModeOrPhase : kP1284WrongDirection;
    }
}

P1284Result P1284_SetECPChanAddr(PortContext& ctx, uint8_t channel) {
    // An ECP channel address has seven bits: 127 is accepted, 128 is not.
    if ((ctx.dcb.device_caps & (P1284_DEVICE_ECP | P1284_DEVICE_ECP_XLINK)) == 0 || channel > 0x7F)
        return kP1284BadArgument;
    ctx.dcb.channel_address = channel;
    // Set before the mode change, so a failure below leaves the address pending; the ECP FIFO
    // write sends a pending address ahead of its data.
    ctx.dcb.channel_pending = 1;
    uint16_t mode = ctx.dcb.output_mode;
    if (P1284Result r = enter_selected_mode(ctx, mode); r != kP1284Ok)
        return r;
    P1284Result r = kP1284Ok;
    switch (mode) {
    case P1284_MODE_DEFAULT:
    case P1284_MODE_NULL:
    case P1284_MODE_COMPATIBILITY:
        return kP1284BadArgument;
    case P1284_MODE_RESERVED3:
    case P1284_MODE_ECP_RLE:
    case P1284_MODE_EPP:
        return kP1284NotImplemented;
    case P1284_MODE_NIBBLE:
    case P1284_MODE_BYTE:
        return kP1284WrongDirection;
    case P1284_MODE_TAMBER:
        r = TMB_SetChanAddr(ctx);
        break;
    case P1284_MODE_ECP:
    case P1284_MODE_ECP_SW_REVERSE:
    case P1284_MODE_ECP_XLINK:
        r = ECP_SCA(ctx);
        break;
    default:
        return kP1284BadModeOrPhase;
    }
    // Success alone clears the mark; each earlier return keeps it.
    if (r == kP1284Ok)
        ctx.dcb.channel_pending = 0;
    return r;
}

P1284Result P1284_Ping(PortContext& ctx) {
    // Copied first because the termination below resets the context, and the same mode has to be
    // negotiated again afterwards.
    uint16_t mode = ctx.dcb.current_mode;
    if (mode == P1284_MODE_DEFAULT || mode >= kP1284ModeCount)
        return kP1284BadModeOrPhase;
    if (mode == P1284_MODE_NULL)
        return kP1284Ok;
    if (mode == P1284_MODE_COMPATIBILITY) {
        // Wakes the printer's reverse channel; a printer that is off is no failure here.
        (void)P1284_NegotiateMode(ctx, P1284_MODE_NIBBLE);
        return kP1284Ok;
    }
    if (P1284Result r = P1284_TerminateMode(ctx); r != kP1284Ok)
        return r;
    return P1284_NegotiateMode(ctx, mode);
}

} // namespace qvr::port_driver
