#pragma once
// A machine whose LPT1 is the simulated printer a test describes, with the
// channel manager and the port link library loaded by name in the test's
// process (the kernel host and the host program start as the system starts
// them), and qvrsim to change the running printer.

#include "cable_test/CableLink.h"
#include "platform/testing/TestMachine.h"
#include "sim/PortConfig.h"

#include <gtest/gtest.h>

#include <string>

namespace qvr::cable::testing {

class CableSimTest : public qvr::testing::MachineTest {
protected:
    // The printer on LPT1 (before link()).
    void use_printer(const sim::PrinterConfig& printer);
    // The exports, loaded once the printer is set up.
    const CableLink& link();
    // Runs qvrsim on the machine's running printer; its output.
    std::string qvrsim(const std::string& args);
    // A key of qvrio.ini [Driver], "(none)" when missing.
    static std::string driver_value(const char* key);

private:
    CableLink m_link;
    bool m_loaded = false;
};

} // namespace qvr::cable::testing
