// qvraddprinter: the install step's printer, as the product's installer adds
// it: the driver "VH Lumora Photo Printer" (QVRRAVL.DRV, version 4.0.0) and
// the printer of that name on LPT1, with the language monitor "VH Lumora
// Photo Printer Language Monitor" (QVRMON.DLL) once the machine's system
// directory holds it. Running it again brings an older installation up to
// date (a monitor installed later joins the driver).
//
//   QVR_MACHINE=<machine> qvraddprinter

#include "platform/files/Files.h"
#include "platform/modules/Loader.h"
#include "platform/spooler/Spooler.h"

#include <cstdio>

namespace {

constexpr const char* kPrinter = "VH Lumora Photo Printer";
constexpr const char* kMonitor = "VH Lumora Photo Printer Language Monitor";
constexpr const char* kMonitorLibrary = "QVRMON.DLL";
constexpr DWORD kDriverVersion = 0x400;

LPSTR s(const char* text) { return const_cast<LPSTR>(text); }

int refused(const char* what) {
    std::fprintf(stderr, "qvraddprinter: %s (error %u)\n", what, unsigned(GetLastError()));
    return 1;
}

} // namespace

int main() {
    const bool have_monitor = bool(qvr::modules::find_library(kMonitorLibrary));
    if (have_monitor) {
        MONITOR_INFO_2A monitor{s(kMonitor), nullptr, s(kMonitorLibrary)};
        if (!AddMonitorA(nullptr, 2, reinterpret_cast<LPBYTE>(&monitor)) &&
            GetLastError() != ERROR_PRINT_MONITOR_ALREADY_INSTALLED)
            return refused("cannot add the language monitor");
    }
    DRIVER_INFO_3A driver{};
    driver.cVersion = kDriverVersion;
    driver.pName = s(kPrinter);
    driver.pDriverPath = s("QVRRAVL.DRV");
    driver.pDataFile = s("QVRRAVL.DRV");
    driver.pConfigFile = s("QVRRAVL.DRV");
    driver.pMonitorName = have_monitor ? s(kMonitor) : nullptr;
    driver.pDefaultDataType = s("RAW");
    if (!AddPrinterDriverA(nullptr, 3, reinterpret_cast<LPBYTE>(&driver)))
        return refused("cannot add the printer driver");
    PRINTER_INFO_2A printer{};
    printer.pPrinterName = s(kPrinter);
    printer.pPortName = s("LPT1:");
    printer.pDriverName = s(kPrinter);
    printer.pDatatype = s("RAW");
    HANDLE h = AddPrinterA(nullptr, 2, reinterpret_cast<LPBYTE>(&printer));
    if (!h && GetLastError() != ERROR_PRINTER_ALREADY_EXISTS)
        return refused("cannot add the printer");
    if (h)
        ClosePrinter(h);
    std::printf("printer \"%s\" on LPT1:%s\n", kPrinter, have_monitor ? "" : " (no language monitor installed yet)");
    return 0;
}
