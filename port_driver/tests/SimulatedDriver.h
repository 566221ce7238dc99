#pragma once
// SimulatedDriver: a whole driver on the simulated bus: LPT1 with the chip
// and printer a test configures, the driver's services over it, and the
// driver-wide state, for tests that open the port as a client would (open,
// detection, link operations). SimulatedOpenPort builds on it for tests of
// the primitives on a port already open.

#include "port_driver/Driver.h"
#include "port_driver/PortLifecycle.h"
#include "port_driver/tests/TestServices.h"
#include "sim/Bus.h"

#include <gtest/gtest.h>

namespace qvr::port_driver::testing {

inline sim::PortConfigs lpt1_only(const sim::PortConfig& config) {
    sim::PortConfigs ports;
    ports[0] = config;
    return ports;
}

inline sim::PortConfig port_config(sim::ChipKind kind,
                                   std::optional<sim::PrinterConfig> printer = sim::PrinterConfig{}) {
    sim::PortConfig config;
    config.chip.kind = kind;
    config.printer = std::move(printer);
    return config;
}

struct SimulatedDriver {
    explicit SimulatedDriver(const sim::PortConfig& config = sim::PortConfig{}) : bus(lpt1_only(config)) {}

    // Opens LPT1; the test fails at once when that does not succeed.
    DCB& open() {
        uint32_t handle = 0;
        P1284Result r = P1284_Open(driver, &handle, "LPT1");
        EXPECT_EQ(r, kP1284Ok);
        DCB* dcb = driver.ports().find(handle);
        if (dcb == nullptr)
            throw std::runtime_error("LPT1 did not open");
        return *dcb;
    }
    PortContext context(DCB& dcb) { return driver.context(dcb); }
    sim::EventLog& log() { return bus.log(); }
    std::vector<sim::Event> events(sim::EventKind kind) { return bus.log().of_kind(kind); }

    sim::Bus bus;
    TestServices services{bus};
    Driver driver{services};
};

} // namespace qvr::port_driver::testing
