#pragma once
// What the status monitor asks of the printer connection: connecting, the
// actions, the writes it makes, and its reads by name. CPrinterStatusPrinter
// serves them from a CPrinterStatus; tests serve them from a table.

#include "toolbox/StatusInterface.h"

#include <cstdint>

// The printer's readings the monitor uses, each one operation of CPrinterStatus.
enum PrinterReading {
    ReadCarriageStalled, ReadPaperJam, ReadExitJam, ReadPaperMisfeed, ReadManualFeedJam, ReadOutTrayNotOut,
    ReadInTrayNotIn, ReadWrongPaperSize, ReadNoPaperInTray, ReadNoPaperManual, ReadInternalError, ReadDoorOpen,
    ReadCartridgeTooHot, ReadPaperSkewed, ReadDrying, ReadBusyState, ReadFailedCartridges, ReadMissingCartridges,
    ReadIncorrectCartridges, ReadMisinstalledCartridges, ReadChangedCartridges, ReadNotResponding,
    ReadDryingSeconds, ReadErrorCode, ReadEjectAvailable,
};

class CMonitorPrinter {
public:
    virtual ~CMonitorPrinter() = default;
    virtual int Connect(int port, CStatusInterface* status) = 0;
    virtual void Disconnect() = 0;
    virtual int EndPolitely() = 0;
    // 0 restart, 1 continue, 2 and 4 eject, 3 eject and cancel, 5 cancel.
    virtual int DoAction(int action) = 0;
    virtual int Read(PrinterReading reading) = 0;
    virtual int32_t SetAlignment(int kind, int32_t value) = 0;
    virtual int32_t SetCartridgeState(int answer) = 0;
    virtual void HoldAcknowledgement() = 0;
    virtual void Acknowledge() = 0;
    virtual int link_status() const = 0;
    virtual bool page_active() const = 0;
    // The maintenance procedures' printing and writes; a printer that has
    // none refuses them. A maintenance page: 1 printed, -36 not connected,
    // 0 the job did not start, or the template's or expansion's failure.
    virtual int32_t SendMaintenancePage(const char* /*template_name*/, const char* /*printer_name*/) { return -36; }
    // 0 a clean (object 33 := 100), 1 a super clean (200).
    virtual int32_t SetCleanLevel(int /*level*/) { return 0; }
    // The alignment of `kind` (1) into `value` when the read succeeds.
    virtual int32_t GetAlignment(int /*kind*/, int32_t* /*value*/) { return 0; }
};
