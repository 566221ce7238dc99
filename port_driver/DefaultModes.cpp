/*
 * Picks a port's input and output modes from two capability masks, then lets requested modes
 * replace them. The first function tries the ECP pairings before the plainer ones and stops at the
 * first match. The second starts from that result and judges the output and input requests
 * separately, so one can be replaced while the other stays.
 */
#include "port_driver/DefaultModes.h"

#include "port_driver/ModeAcceptance.h"

#include <initializer_list>

namespace qvr::port_driver {

namespace {

bool has(uint16_t caps, uint16_t bit) { return (caps & bit) != 0; }

bool is_one_of(uint16_t mode, std::initializer_list<uint16_t> modes) {
    for (uint16_t m : modes)
        if (mode == m)
            return true;
    return false;
}

} // namespace

DefaultModes automatic_default_modes(uint16_t port_caps, uint16_t device_caps) {
    // The order decides: when the port has ECP and the printer has both ECP bits, this test and
    // the next would both match, and the extensibility link has to win.
    if (has(port_caps, P1284_PORT_ECP) && has(device_caps, P1284_DEVICE_ECP_XLINK))
        return {P1284_MODE_ECP_XLINK, P1284_MODE_ECP_XLINK};
    if (has(port_caps, P1284_PORT_ECP) && has(device_caps, P1284_DEVICE_ECP))
        return {P1284_MODE_ECP, P1284_MODE_ECP};
    // An ECP printer gets this far only on a port without the ECP bit.
    if (has(port_caps, P1284_PORT_BIDIRECTIONAL) && has(device_caps, P1284_DEVICE_ECP))
        return {P1284_MODE_TAMBER, P1284_MODE_TAMBER};
    if (has(port_caps, P1284_PORT_STANDARD) && has(device_caps, P1284_DEVICE_ECP)) {
        // Tamber writes on a port that cannot turn its data lines; reads
        // need nibble mode, which an ECP printer need not offer.
        uint16_t input = has(device_caps, P1284_DEVICE_NIBBLE) ? P1284_MODE_NIBBLE : P1284_MODE_NULL;
        return {input, P1284_MODE_TAMBER};
    }
    if (has(port_caps, P1284_PORT_STANDARD) && has(device_caps, P1284_DEVICE_NIBBLE))
        return {P1284_MODE_NIBBLE, P1284_MODE_COMPATIBILITY};
    return {P1284_MODE_NULL, P1284_MODE_COMPATIBILITY};
}

DefaultModes apply_requested_modes(DefaultModes automatic, uint16_t requested_input, uint16_t requested_output,
                                   uint16_t port_caps, uint16_t device_caps) {
    DefaultModes chosen = automatic;
    bool auto_output_ecp = is_one_of(automatic.output, {P1284_MODE_ECP, P1284_MODE_ECP_XLINK});
    if (requested_output == P1284_MODE_COMPATIBILITY)
        chosen.output = requested_output;
    else if (is_one_of(requested_output, {P1284_MODE_TAMBER, P1284_MODE_ECP_SW_REVERSE}) && auto_output_ecp)
        chosen.output = requested_output;

    bool taken = false;
    if (requested_input == P1284_MODE_NULL)
        taken = true;
    else if (requested_input == P1284_MODE_NIBBLE)
        taken = is_one_of(automatic.input, {P1284_MODE_NIBBLE, P1284_MODE_ECP, P1284_MODE_TAMBER, P1284_MODE_ECP_XLINK});
    else if (is_one_of(requested_input, {P1284_MODE_TAMBER, P1284_MODE_ECP_SW_REVERSE}))
        taken = is_one_of(automatic.input, {P1284_MODE_ECP, P1284_MODE_ECP_XLINK});
    // The rules above look only at the automatic input, so the capabilities are checked as well.
    // With an automatic ECP input, a nibble request passes its rule, but ECP stays if
    // input_mode_accepted refuses nibble.
    if (taken && input_mode_accepted(requested_input, port_caps, device_caps))
        chosen.input = requested_input;
    return chosen;
}

} // namespace qvr::port_driver
