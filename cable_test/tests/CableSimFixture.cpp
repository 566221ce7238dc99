/*
 * Sets up the simulated printer through its port file, loads the exports on first use and reads
 * back what the tests record in qvrio.ini. The simulator's commands go through link() first, so a
 * test may call qvrsim without loading anything itself.
 */
#include "cable_test/tests/CableSimFixture.h"

#include "platform/settings/Profile.h"
#include "tools/qvrsim/tests/RunProgram.h"

namespace qvr::cable::testing {

void CableSimTest::use_printer(const sim::PrinterConfig& printer) {
    sim::PortConfig port;
    port.printer = printer;
    std::filesystem::create_directories(sim::printer_dir());
    auto saved = sim::save_port_config(sim::port_config_path(0), port);
    ASSERT_TRUE(saved.ok()) << saved.error().describe();
}

const CableLink& CableSimTest::link() {
    // The load is tried once, even if it fails: the failure is reported then, and later calls
    // return the link as it stands.
    if (!m_loaded) {
        auto loaded = load_cable_link();
        EXPECT_TRUE(loaded.ok()) << loaded.error().describe();
        if (loaded.ok())
            m_link = *loaded;
        m_loaded = true;
    }
    return m_link;
}

std::string CableSimTest::qvrsim(const std::string& args) {
    (void)link(); // the printer runs once the port link library has started the kernel host
    auto run = sim::testing::run_program(QVRSIM_PROGRAM " " + args);
    EXPECT_EQ(run.code, 0) << args << ": " << run.output;
    return run.output;
}

std::string CableSimTest::driver_value(const char* key) {
    char text[32] = {};
    GetPrivateProfileStringA("Driver", key, "(none)", text, sizeof text, "qvrio.ini");
    return text;
}

} // namespace qvr::cable::testing
