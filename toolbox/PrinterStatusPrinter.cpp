/*
 * Answers the status monitor's readings by turning a PrinterReading value into the matching
 * question of the CPrinterStatus held in m_status. Nothing is stored here between calls: each case
 * asks again and hands the int back unchanged, be it a flag, a cartridge set, a number of seconds
 * or an error code.
 */
#include "toolbox/PrinterStatusPrinter.h"

int CPrinterStatusPrinter::Read(PrinterReading reading) {
    CPrinterStatus& s = m_status;
    switch (reading) {
    case ReadCarriageStalled: return s.IsCarriageStalled();
    case ReadPaperJam: return s.IsPaperJam();
    case ReadExitJam: return s.IsExitJam();
    case ReadPaperMisfeed: return s.IsPaperMisfeed();
    case ReadManualFeedJam: return s.IsManualFeedJam();
    case ReadOutTrayNotOut: return s.IsOutTrayNotOut();
    case ReadInTrayNotIn: return s.IsInTrayNotIn();
    case ReadWrongPaperSize: return s.IsWrongPaperSize();
    case ReadNoPaperInTray: return s.IsNoPaperInTray();
    case ReadNoPaperManual: return s.IsNoPaperManual();
    case ReadInternalError: return s.IsInternalError();
    case ReadDoorOpen: return s.IsDoorOpen();
    case ReadCartridgeTooHot: return s.IsCartridgeTooHot();
    case ReadPaperSkewed: return s.IsPaperSkewed();
    case ReadDrying: return s.IsDrying();
    case ReadBusyState: return s.GetBusyState();
    case ReadFailedCartridges: return s.GetFailedCartridges();
    case ReadMissingCartridges: return s.GetMissingCartridges();
    case ReadIncorrectCartridges: return s.GetIncorrectCartridges();
    case ReadMisinstalledCartridges: return s.GetMisinstalledCartridges();
    case ReadChangedCartridges: return s.GetChangedCartridges();
    case ReadNotResponding: return s.IsNotResponding();
    case ReadDryingSeconds: return s.GetDryingSeconds();
    case ReadErrorCode: return s.GetErrorCode();
    case ReadEjectAvailable: return s.IsEjectAvailable();
    }
    // A value that has no case ends here and reads as 0, which a caller cannot tell from a real 0.
    // A reading added to the enumeration therefore needs its own case above.
    return 0;
}
