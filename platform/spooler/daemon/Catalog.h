#pragma once
// The spooler's installed things: printers, drivers, language monitors and
// ports, kept in the machine registry under the keys the desktop system uses
// (HKEY_LOCAL_MACHINE\System\CurrentControlSet\Control\Print\...), and the
// printers mirrored into win.ini [Devices] and [PrinterPorts], where
// programs look their printers up.
//
// Thread-safe: every check-and-change runs under one lock. Results carry
// the spooler's error codes.

#include "platform/base/Result.h"
#include "platform/spooler/Protocol.h"

#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace qvr::spooler::daemon {

class Catalog {
public:
    // Makes the print keys and the machine's ports when missing.
    Catalog();

    std::vector<PrinterRecord> printers();
    // By name, without regard to case; the record carries the stored name.
    std::optional<PrinterRecord> printer(const std::string& name);
    // Checks the name, the port and the driver; the printer's monitor is its
    // driver's.
    Result<PrinterRecord> add_printer(PrinterRecord printer);
    Result<void> delete_printer(const std::string& name);

    std::optional<DriverRecord> driver(const std::string& name);
    Result<void> add_driver(const DriverRecord& driver);
    Result<void> delete_driver(const std::string& name);

    std::vector<MonitorRecord> monitors();
    std::optional<MonitorRecord> monitor(const std::string& name);
    Result<void> add_monitor(const MonitorRecord& monitor);
    Result<void> delete_monitor(const std::string& name);

    std::vector<PortRecord> ports();

    // Spooler settings (HKLM ...\Print\Spooler), with their defaults.
    uint32_t setting(const char* name, uint32_t fallback);

    // Where a driver file lives: C:\WINDOWS\SYSTEM\<file>.
    static std::string system_path(const std::string& file);

private:
    std::mutex m_mutex;
};

// A name that may stand as a registry key, a win.ini key and an item of the
// comma-separated lists programs build from them.
bool valid_name(const std::string& name);

} // namespace qvr::spooler::daemon
