#include "port_driver/DefaultModes.h"

#include "port_driver/tests/CapabilitySets.h"

#include <gtest/gtest.h>

namespace qvr::port_driver {
namespace {

using namespace testing;

struct AutomaticCase {
    uint16_t port_caps;
    uint16_t device_caps;
    uint16_t input;
    uint16_t output;
};

TEST(DefaultModes, TheFirstRowThatHoldsChoosesTheModes) {
    const AutomaticCase cases[] = {
        {kEcpPort, kAll, 11, 11},
        {kEcpPort, kEcp, 6, 6},
        {kBidi, kAll, 8, 8},
        {kStd, kEcp, 4, 8},
        {kStd, kNib, 4, 2},
        {kEcpPort, kNib, 4, 2},
        {kEcpPort, 0, 1, 2},
        {0, kAll, 1, 2},
        // A printer that offers ECP but not nibble mode on a port that cannot
        // turn its data lines: nibble would be an input mode it cannot do.
        {kStd, kEcpOnly, 1, 8},
    };
    for (const AutomaticCase& c : cases) {
        SCOPED_TRACE(::testing::Message() << "port " << c.port_caps << " device " << c.device_caps);
        DefaultModes modes = automatic_default_modes(c.port_caps, c.device_caps);
        EXPECT_EQ(modes.input, c.input);
        EXPECT_EQ(modes.output, c.output);
    }
}

struct RequestCase {
    uint16_t port_caps;
    uint16_t device_caps;
    uint16_t requested_input;
    uint16_t requested_output;
    uint16_t input;
    uint16_t output;
};

TEST(DefaultModes, RegistryRequestsAreTakenOnlyWhereTheirRuleAllows) {
    const RequestCase cases[] = {
        {kEcpPort, kAll, 0, 0, 11, 11}, // automatic
        {kEcpPort, kAll, 1, 2, 1, 2},   // null input and compatibility output always
        {kEcpPort, kAll, 8, 8, 8, 8},   // Tamber in place of ECP
        {kEcpPort, kEcp, 10, 10, 10, 10},
        {kEcpPort, kEcp, 4, 0, 4, 6},   // nibble in place of ECP input
        {kBidi, kAll, 10, 10, 8, 8},    // 10 only replaces 6 or 11
        {kStd, kNib, 0, 8, 4, 2},       // output 8 with a nibble-only printer: 2 stays
        {kStd, 0, 4, 0, 1, 2},          // input 4 with a printer that offers nothing: 1 stays
        {kEcpPort, kAll, 6, 6, 11, 11}, // 6 is never a request that is taken
        {kEcpPort, kAll, 3, 3, 11, 11},
        // An ECP-only printer on an ECP port: a requested nibble input is
        // one the printer cannot do, so the automatic mode stays.
        {kEcpPort, kEcpOnly, 4, 0, 6, 6},
    };
    for (const RequestCase& c : cases) {
        SCOPED_TRACE(::testing::Message() << "port " << c.port_caps << " device " << c.device_caps
                                          << " asked " << c.requested_input << "/" << c.requested_output);
        DefaultModes modes =
            apply_requested_modes(automatic_default_modes(c.port_caps, c.device_caps), c.requested_input,
                                  c.requested_output, c.port_caps, c.device_caps);
        EXPECT_EQ(modes.input, c.input);
        EXPECT_EQ(modes.output, c.output);
    }
}

} // namespace
} // namespace qvr::port_driver
