#pragma once
// The spooler tests' ground: a machine whose spooler exits soon when idle
// and retries soon, printers of the test monitor (TESTMON.DLL, see
// TestMonitor.cpp), its call log and its gates, and printing in one call.

#include "platform/spooler/Spooler.h"
#include "platform/testing/TestMachine.h"
#include "platform/vxd/tests/HostTestSupport.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace qvr::spooler::testing {

inline constexpr const char* kTestMonitor = "Test Monitor";
inline constexpr const char* kDriver = "VH Lumora Photo Printer";

class SpoolerTest : public qvr::testing::MachineTest {
protected:
    void SetUp() override;
    // Waits for the spooler to exit when idle; kills it when it does not.
    void TearDown() override;

    // Sets one of the spooler's settings (machine milliseconds), read by a
    // spooler started afterwards.
    void set_spooler_setting(const char* name, uint32_t value);
    // Installs the test monitor and the driver (once) and adds the printer.
    void add_printer(const std::string& name, const std::string& port);
    // Prints `data` as one RAW job; returns its id.
    uint32_t print(const std::string& printer, const std::string& document, const std::string& data);

    // The monitor's behaviour for a port (see TestMonitor.cpp).
    void set_monitor(const std::string& port, const std::string& key, int value);
    // Lets a WritePort blocked on the port's gate go on.
    void open_gate(const std::string& port);

    std::vector<std::string> log_lines();
    // Waits (bounded) until a log line starts with `prefix`; false on time-out.
    bool wait_for_line(const std::string& prefix, std::chrono::milliseconds limit = std::chrono::seconds(20));
    size_t count_lines(const std::string& prefix);
    // What the monitor wrote for the port.
    std::string port_output(const std::string& port);

    // The running spooler's process id, 0 when none.
    pid_t spooler_pid();
    void kill_spooler();
    // Files in the spool folder.
    size_t spool_files();

private:
    bool m_driver_installed = false;
};

using vxd::testing::eventually;

} // namespace qvr::spooler::testing
