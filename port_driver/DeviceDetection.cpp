/*
 * Finds out which modes the printer accepts and records them, with the default modes, in the DCB.
 * DetectDeviceCaps runs ProbeMode over a table of trials unless a setting supplies the mask. Each
 * probe that negotiates also resets the context, so the next starts from compatibility mode.
 * ChooseDefaultModes needs the printer's mask as an argument, so detection comes before it.
 */
#include "port_driver/DeviceDetection.h"

#include "port_driver/DefaultModes.h"
#include "port_driver/ModeRecord.h"
#include "port_driver/Negotiation.h"
#include "port_driver/Settings.h"
#include "port_driver/Tamber.h"

namespace qvr::port_driver {

namespace {

struct Trial {
    uint16_t mode;
    uint16_t bit;
};

constexpr Trial kTrials[] = {
    {P1284_MODE_NIBBLE, P1284_DEVICE_NIBBLE},
    {P1284_MODE_ECP, P1284_DEVICE_ECP},
    {P1284_MODE_ECP_XLINK, P1284_DEVICE_ECP_XLINK},
};

constexpr uint32_t kTrialPauseMs = 1;

} // namespace

P1284Result ProbeMode(PortContext& ctx, uint16_t mode) {
    const ModeRecord* record = GetModeRecord(mode);
    // Modes without a record, or marked as not negotiated, end here before the port is touched, so
    // there is nothing to terminate.
    if (record == nullptr || record->request == kNotNegotiated)
        return kP1284BadModeOrPhase;
    uint8_t status = 0;
    P1284Result outcome =
        P1284_Negotiate(ctx.io, ctx.base(), record->request, record->link_count, record->link_bytes, &status);
    // A negotiation that timed out has already dropped back to control 0x0C;
    // anything else, a setup that timed out included, still needs the
    // printer taken out of the mode.
    bool negotiation_timed_out = outcome == kP1284HandshakeTimeout;
    // The flag above has to be taken before this step, because the setup overwrites outcome and
    // its time-out must not be mistaken for one of the negotiation.
    if (outcome == kP1284Ok && (record->request & kRequestEcp) != 0)
        outcome = TMB_Setup(ctx);
    // A failed termination overrides an accepted mode, so DetectDeviceCaps leaves that mode's bit
    // clear.
    if (!negotiation_timed_out && P1284_Terminate(ctx.io, ctx.base()) != kP1284Ok)
        outcome = kP1284HandshakeTimeout;
    ctx.enter_compatibility();
    return outcome;
}

P1284Result DetectDeviceCaps(PortContext& ctx) {
    uint16_t configured = ReadPortSetting(ctx.io.services(), ctx.dcb.port_index, kDeviceCapabilities, 0);
    if (configured != 0) {
        ctx.dcb.device_caps = configured;
        return kP1284Ok;
    }
    uint16_t caps = 0;
    for (const Trial& trial : kTrials) {
        ctx.io.MS_Delay(kTrialPauseMs);
        // A refusal or time-out only leaves the bit out and the trials go on: nibble and ECP
        // accepted without the extensibility link give 0x0001 | 0x0004 = 0x0005.
        if (ProbeMode(ctx, trial.mode) == kP1284Ok)
            caps |= trial.bit;
    }
    ctx.dcb.device_caps = caps;
    return kP1284Ok;
}

P1284Result ChooseDefaultModes(PortContext& ctx, uint16_t port_caps, uint16_t device_caps) {
    vxd::VxdServices& services = ctx.io.services();
    uint16_t index = ctx.dcb.port_index;
    DefaultModes modes = apply_requested_modes(automatic_default_modes(port_caps, device_caps),
                                               ReadPortSetting(services, index, kDefaultInputMode, 0),
                                               ReadPortSetting(services, index, kDefaultOutputMode, 0), port_caps,
                                               device_caps);
    ctx.dcb.default_input_mode = modes.input;
    ctx.dcb.default_output_mode = modes.output;
    return kP1284Ok;
}

} // namespace qvr::port_driver
