/*
 * Hands one buffer to VCOMM once the printer is no longer busy. LPT_Write checks its arguments,
 * waits if needed and makes a single write call; with nothing to send, or a printer that stays
 * busy, MapStatusToCommError turns a fresh status read into the result.
 */
#include "port_driver/CompatibilityWrite.h"

namespace qvr::port_driver {

uint32_t MapStatusToCommError(DriverIo& io, uint16_t status_port) {
    uint8_t status = io.PortIn8(status_port);
    uint32_t errors = 0;
    if ((status & kStNFault) == 0)
        errors = vxd::CE_IOE;
    if ((status & kStSelect) == 0)
        errors |= vxd::CE_DNS;
    if (status & kStPError)
        errors |= vxd::CE_OOP;
    // Busy counts only when no other line gives a reason: PError high on a busy printer, with
    // nFault and Select high, gives 0x1000, not 0x1200.
    if (errors == 0 && (status & kStNotBusy) == 0)
        errors = vxd::CE_PTO;
    return errors;
}

P1284Result LPT_Write(PortContext* ctx, const uint8_t* data, int32_t length, uint32_t* count) {
    if (count == nullptr)
        return kP1284BadArgument;
    *count = 0;
    if (ctx == nullptr || length < 0 || (data == nullptr && length > 0))
        return kP1284BadArgument;
    DriverIo& io = ctx->io;
    if (length == 0)
        return P1284Result(MapStatusToCommError(io, ctx->status_port()));
    if ((ctx->status() & kStNotBusy) == 0 &&
        !io.WaitStatus(ctx->status_port(), kStNotBusy, kStNotBusy, kWaitSpins, 35, "LPT_Write: init DSR"))
        return P1284Result(MapStatusToCommError(io, ctx->status_port()));
    vxd::VxdServices& services = io.services();
    int32_t handle = int32_t(ctx->dcb.vcomm_handle);
    uint32_t written = 0;
    bool ok = services.comm_write(handle, data, uint32_t(length), &written);
    *count = written;
    // A failed write that moved some bytes still answers 0, so a caller has to compare *count with
    // the length.
    if (!ok && written == 0)
        return P1284Result(services.comm_clear_error(handle));
    return kP1284Ok;
}

} // namespace qvr::port_driver
