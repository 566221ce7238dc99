/*
 * Checks which modes may be selected for reading and for writing, given what the port and the
 * printer can do. A table feeds the same mode and capabilities to the input and the output
 * predicate; a second test then goes through the setters, which apply such rules to the selections
 * held in a DCB. No bus is involved, so nothing here negotiates.
 */
#include "port_driver/ModeAcceptance.h"

#include "port_driver/tests/CapabilitySets.h"

#include <gtest/gtest.h>

namespace qvr::port_driver {
namespace {

using namespace testing;

// One call to each predicate with the same three arguments; input and output are the two expected
// answers.
struct AcceptanceCase {
    uint16_t mode;
    uint16_t port_caps;
    uint16_t device_caps;
    bool input;
    bool output;
};

TEST(ModeAcceptance, FollowsTheTableForEveryModeAndCapabilityPair) {
    // Rows for one mode differ in one capability at a time where they can. For mode 4, kStd with
    // kNib is accepted for input, and taking away either the port's or the printer's side refuses
    // it, so both are needed.
    const AcceptanceCase cases[] = {
        // null and compatibility
        {1, 0, 0, true, true},
        {2, kEcpPort, kAll, false, true},
        // never, whatever the capabilities
        {3, kEcpPort, kAll, false, false},
        {5, kEcpPort, kAll, false, false},
        {7, kEcpPort, kAll, false, false},
        {9, kEcpPort, kAll, false, false},
        {12, kEcpPort, kAll, false, false},
        {0xFFFF, kEcpPort, kAll, false, false},
        // nibble: input only, needs a nibble printer
        {4, kStd, kNib, true, false},
        {4, kStd, P1284_DEVICE_ECP, false, false},
        {4, 0, kNib, false, false},
        // FIFO ECP both ways: an ECP port and an ECP printer
        {6, kEcpPort, kEcp, true, true},
        {10, kEcpPort, kEcp, true, true},
        {6, kBidi, kEcp, false, false},
        {6, kEcpPort, kXlink, false, false},
        // Tamber: reads need bidirectional data lines, writes any port
        {8, kStd, kEcp, false, true},
        {8, kBidi, kEcp, true, true},
        {8, kEcpPort, kNib, false, false},
        // extensibility link
        {11, kEcpPort, kXlink, true, true},
        {11, kEcpPort, kEcp, false, false},
        {11, kBidi, kXlink, false, false},
    };
    for (const AcceptanceCase& c : cases) {
        SCOPED_TRACE(::testing::Message()
                     << "mode " << c.mode << " port " << c.port_caps << " device " << c.device_caps);
        EXPECT_EQ(input_mode_accepted(c.mode, c.port_caps, c.device_caps), c.input);
        EXPECT_EQ(output_mode_accepted(c.mode, c.port_caps, c.device_caps), c.output);
    }
}

// The output selection starts away from its default, so that choosing Tamber shows up as a change.
DCB standard_port_with_ecp_printer() {
    DCB dcb{};
    dcb.port_caps = kStd;
    dcb.device_caps = kEcp;
    dcb.default_input_mode = P1284_MODE_NIBBLE;
    dcb.default_output_mode = P1284_MODE_TAMBER;
    dcb.input_mode = P1284_MODE_NIBBLE;
    dcb.output_mode = P1284_MODE_COMPATIBILITY;
    return dcb;
}

// The steps build on one another, since one DCB carries the selections from call to call.
TEST(ModeAcceptance, ARefusedModeLeavesTheSelectionAndModeZeroSelectsTheDefault) {
    DCB dcb = standard_port_with_ecp_printer();
    // Input 8 needs bidirectional data lines; output 8 does not.
    EXPECT_EQ(P1284_SetInputMode(dcb, P1284_MODE_TAMBER), kP1284BadArgument);
    EXPECT_EQ(dcb.input_mode, P1284_MODE_NIBBLE);
    EXPECT_EQ(P1284_SetOutputMode(dcb, P1284_MODE_TAMBER), kP1284Ok);
    EXPECT_EQ(dcb.output_mode, P1284_MODE_TAMBER);

    // Null is stored as a selection of its own, whereas default is replaced by the DCB's default
    // mode. Moving to null first makes the return to nibble visible.
    EXPECT_EQ(P1284_SetInputMode(dcb, P1284_MODE_NULL), kP1284Ok);
    EXPECT_EQ(dcb.input_mode, P1284_MODE_NULL);
    EXPECT_EQ(P1284_SetInputMode(dcb, P1284_MODE_DEFAULT), kP1284Ok);
    EXPECT_EQ(dcb.input_mode, P1284_MODE_NIBBLE);
    // An unknown mode is refused, and Tamber from the earlier call stays selected.
    EXPECT_EQ(P1284_SetOutputMode(dcb, 12), kP1284BadArgument);
    EXPECT_EQ(dcb.output_mode, P1284_MODE_TAMBER);
    EXPECT_EQ(P1284_SetOutputMode(dcb, P1284_MODE_DEFAULT), kP1284Ok);
    EXPECT_EQ(dcb.output_mode, P1284_MODE_TAMBER);
}

} // namespace
} // namespace qvr::port_driver
