#include "port_driver/PortDetection.h"

#include "port_driver/Negotiation.h"
#include "port_driver/Settings.h"

namespace qvr::port_driver {

namespace {

// The FIFO probe gives up after this many bytes in either direction; no
// chip's FIFO is deeper.
constexpr uint32_t kFifoProbeLimit = 4099;
constexpr uint32_t kAfterEvent24PauseMs = 35;

constexpr uint8_t kEcrFifoBits = 0x03;
constexpr uint8_t kEcrEmptyNotFull = kEcrFifoEmpty;
constexpr uint8_t kEcrEightBitImplementation = 1;

// cnfgB bits 5-3 name the interrupt line.
constexpr uint16_t kCnfgBInterrupts[8] = {0, 7, 9, 10, 11, 14, 15, 5};

uint8_t fifo_bits(PortContext& ctx) { return ctx.ecr() & kEcrFifoBits; }

P1284Result not_ecp(PortContext& ctx) {
    ctx.set_ecr(kEcrStandard);
    ctx.set_control(kCtlCompatIdle);
    return kNotEcpPort;
}

uint8_t read_configuration(PortContext& ctx, uint16_t offset) {
    ctx.set_ecr(kEcrConfiguration);
    uint8_t value = ctx.io.PortIn8(uint16_t(ctx.base() + offset));
    ctx.set_ecr(kEcrStandard);
    return value;
}

// Fills the FIFO in test mode and reads it back: the depth, or 0 when the
// FIFO loses, reorders or invents bytes.
uint16_t measure_fifo(PortContext& ctx) {
    uint16_t fifo = uint16_t(ctx.base() + kEcpFifoOffset);
    uint32_t written = 0;
    while (written < kFifoProbeLimit && fifo_bits(ctx) != kEcrFifoFull) {
        ctx.io.PortOut8(fifo, uint8_t(written));
        ++written;
    }
    uint32_t read = 0;
    while (read < kFifoProbeLimit && fifo_bits(ctx) != kEcrEmptyNotFull) {
        if (ctx.io.PortIn8(fifo) != uint8_t(read))
            return 0;
        ++read;
    }
    return read == written ? uint16_t(written) : 0;
}

} // namespace

void FixPortAtOpen(PortContext& ctx) {
    uint8_t control = ctx.control();
    uint8_t status = ctx.status();
    if ((control & kCtlSelectIn) == 0) {
        // nSelectIn high: an IEEE 1284 mode is still active.
        P1284_TerminateAllowFailure(ctx.io, ctx.base());
        return;
    }
    // A termination that stopped with the printer at event 24: finish
    // events 25 and 27, then back to idle.
    if ((control & 0x0F) == 0x0C && (status & 0xC8) == 0x08) {
        ctx.set_control(uint8_t((control & 0x30) | 0x0E));
        ctx.io.MS_Delay(kAfterEvent24PauseMs);
    }
    control = ctx.control();
    status = ctx.status();
    if ((control & 0x0F) == 0x0E && (status & 0xC0) == 0x40)
        ctx.set_control(uint8_t((control & 0x30) | kCtlCompatIdle));
}

P1284Result ECP_DetectPort(PortContext& ctx) {
    ctx.set_control(0x0E);
    uint8_t ecr = ctx.ecr();
    if ((ecr & kEcrFifoBits) == kEcrFifoBits || ecr == 0xFF)
        return not_ecp(ctx);
    if ((ecr & kEcrFifoBits) == kEcrFifoFull) {
        // Either a full FIFO or an address that only mirrors control.
        ctx.set_control(kCtlCompatIdle);
        if (fifo_bits(ctx) == 0)
            return not_ecp(ctx);
    }
    ctx.set_ecr(kEcrStandard);
    if (fifo_bits(ctx) != kEcrEmptyNotFull)
        return not_ecp(ctx);

    uint8_t cnfg_a = read_configuration(ctx, kEcpFifoOffset);
    ctx.dcb.ecp_implementation = uint16_t((cnfg_a >> 4) & 0x07);
    if (ctx.dcb.ecp_implementation != kEcrEightBitImplementation) {
        ctx.dcb.fifo_depth = 0;
        return not_ecp(ctx);
    }

    ctx.set_ecr(kEcrFifoTest);
    ctx.dcb.fifo_depth = 0;
    if (fifo_bits(ctx) != kEcrEmptyNotFull)
        return not_ecp(ctx);
    ctx.dcb.fifo_depth = measure_fifo(ctx);
    ctx.set_ecr(kEcrStandard);
    if (ctx.dcb.fifo_depth == 0)
        return not_ecp(ctx);

    uint8_t dma = read_configuration(ctx, kCnfgBOffset) & 0x07;
    ctx.dcb.ecp_dma_channel = dma == 4 ? 0 : dma;
    ctx.dcb.ecp_dma_width = dma >= 4 ? 2 : 1;
    uint8_t interrupt = (read_configuration(ctx, kCnfgBOffset) >> 3) & 0x07;
    ctx.dcb.ecp_interrupt = kCnfgBInterrupts[interrupt];

    ctx.set_ecr(kEcrStandard);
    ctx.set_control(kCtlCompatIdle);
    return kP1284Ok;
}

P1284Result PortReset(PortContext& ctx) {
    if (ctx.is_ecp_port())
        ctx.set_ecr(kEcrPs2);
    ctx.set_control(kCtlCompatIdle);
    ctx.set_data(0);
    if (ctx.is_ecp_port())
        ctx.set_ecr(kEcrStandard);
    ctx.dcb.ecr_mode = 0;
    ctx.enter_compatibility();
    return kP1284Ok;
}

P1284Result DetectPortCaps(PortContext& ctx) {
    uint16_t caps = 0;
    if (ECP_DetectPort(ctx) == kP1284Ok)
        caps = P1284_PORT_ECP | P1284_PORT_BIDIRECTIONAL;
    caps |= P1284_PORT_STANDARD;
    uint16_t configured = ReadPortSetting(ctx.io.services(), ctx.dcb.port_index, kPortCapabilities, 0);
    ctx.dcb.port_caps = configured != 0 ? configured : caps;
    return PortReset(ctx);
}

} // namespace qvr::port_driver
