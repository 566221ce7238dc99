/*
 * Checks a requested read or write mode against the capability bits of port and printer, then
 * records it in the DCB. Each direction has its own switch of rules, and each setter passes its
 * switch, with the matching selected and default fields, to select_mode, so the store logic exists
 * once.
 */
#include "port_driver/ModeAcceptance.h"

namespace qvr::port_driver {

namespace {

bool has(uint16_t caps, uint16_t bit) { return (caps & bit) != 0; }

bool ecp_pair(uint16_t port_caps, uint16_t device_caps) {
    return has(port_caps, P1284_PORT_ECP) && has(device_caps, P1284_DEVICE_ECP);
}

bool xlink_pair(uint16_t port_caps, uint16_t device_caps) {
    return has(port_caps, P1284_PORT_ECP) && has(device_caps, P1284_DEVICE_ECP_XLINK);
}

} // namespace

// Compatibility mode carries data only towards the printer, so for reads it falls to the default
// case and is refused. The null mode passes without any capability bit.
bool input_mode_accepted(uint16_t mode, uint16_t port_caps, uint16_t device_caps) {
    switch (mode) {
    case P1284_MODE_NULL:
        return true;
    case P1284_MODE_NIBBLE:
        return has(port_caps, P1284_PORT_STANDARD) && has(device_caps, P1284_DEVICE_NIBBLE);
    case P1284_MODE_ECP:
    case P1284_MODE_ECP_SW_REVERSE:
        return ecp_pair(port_caps, device_caps);
    case P1284_MODE_TAMBER:
        // Tamber reads turn the data lines around, which needs a bidirectional port.
        return has(port_caps, P1284_PORT_BIDIRECTIONAL) && has(device_caps, P1284_DEVICE_ECP);
    case P1284_MODE_ECP_XLINK:
        return xlink_pair(port_caps, device_caps);
    default:
        return false;
    }
}

// Nibble mode only brings data back from the printer, so it is refused here. Tamber writes need
// just a standard port, where Tamber reads need a bidirectional one.
bool output_mode_accepted(uint16_t mode, uint16_t port_caps, uint16_t device_caps) {
    switch (mode) {
    case P1284_MODE_NULL:
    case P1284_MODE_COMPATIBILITY:
        return true;
    case P1284_MODE_ECP:
    case P1284_MODE_ECP_SW_REVERSE:
        return ecp_pair(port_caps, device_caps);
    case P1284_MODE_TAMBER:
        return has(port_caps, P1284_PORT_STANDARD) && has(device_caps, P1284_DEVICE_ECP);
    case P1284_MODE_ECP_XLINK:
        return xlink_pair(port_caps, device_caps);
    default:
        return false;
    }
}

namespace {

using Rule = bool (*)(uint16_t, uint16_t, uint16_t);

P1284Result select_mode(DCB& ctx, uint16_t mode, uint16_t DCB::*selected, uint16_t DCB::*fallback, Rule accepted) {
    // The default must be handled before the rule runs, because both rules refuse it. The fallback
    // is copied without a capability check, so whoever fills the default field has to keep it to a
    // usable mode.
    if (mode == P1284_MODE_DEFAULT) {
        ctx.*selected = ctx.*fallback;
        return kP1284Ok;
    }
    if (!accepted(mode, ctx.port_caps, ctx.device_caps))
        return kP1284BadArgument;
    ctx.*selected = mode;
    return kP1284Ok;
}

} // namespace

P1284Result P1284_SetInputMode(DCB& ctx, uint16_t mode) {
    return select_mode(ctx, mode, &DCB::input_mode, &DCB::default_input_mode, input_mode_accepted);
}

P1284Result P1284_SetOutputMode(DCB& ctx, uint16_t mode) {
    return select_mode(ctx, mode, &DCB::output_mode, &DCB::default_output_mode, output_mode_accepted);
}

} // namespace qvr::port_driver
