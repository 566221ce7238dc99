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
};
