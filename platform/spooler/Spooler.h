#pragma once
// The print spooler's C entry points, with the platform's names, structures
// and results.
//
// Printer handles are valid in the process that opened them; a value that is
// not an open handle of this process fails with ERROR_INVALID_HANDLE.
// Structures use the native pointer width: the functions lay them out in the
// caller's buffer, fixed parts first and their strings after them, and a
// buffer that is too small (or none) gives FALSE, ERROR_INSUFFICIENT_BUFFER
// and the size needed in *pcbNeeded. Every function leaves its failure in the
// calling thread's last error (GetLastError, platform/files/Files.h).
//
// The first call of a process reaches the machine's spooler (qvrspoold),
// starting it when none runs; see platform/spooler/Client.h.

#include "platform/base/WinTypes.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef HANDLE* LPHANDLE;
typedef struct _devicemodeA DEVMODEA, *LPDEVMODEA;

typedef struct _SYSTEMTIME {
    WORD wYear;
    WORD wMonth;
    WORD wDayOfWeek;
    WORD wDay;
    WORD wHour;
    WORD wMinute;
    WORD wSecond;
    WORD wMilliseconds;
} SYSTEMTIME, *LPSYSTEMTIME;

#define ERROR_PRINT_CANCELLED 63L
#define ERROR_NOT_SUPPORTED 50L
#define ERROR_INVALID_LEVEL 124L
#define ERROR_BUSY 170L
#define ERROR_IO_DEVICE 1117L
#define ERROR_UNKNOWN_PORT 1796L
#define ERROR_UNKNOWN_PRINTER_DRIVER 1797L
#define ERROR_INVALID_PRINTER_NAME 1801L
#define ERROR_PRINTER_ALREADY_EXISTS 1802L
#define ERROR_INVALID_DATATYPE 1804L
#define ERROR_INVALID_PRINTER_STATE 1906L
#define ERROR_UNKNOWN_PRINT_MONITOR 3000L
#define ERROR_PRINTER_DRIVER_IN_USE 3001L
#define ERROR_SPL_NO_STARTDOC 3003L
#define ERROR_PRINT_MONITOR_ALREADY_INSTALLED 3006L
#define ERROR_PRINT_MONITOR_IN_USE 3008L
#define ERROR_PRINTER_HAS_JOBS_QUEUED 3009L
#define ERROR_SERVICE_NOT_ACTIVE 1062L
#define ERROR_TOO_MANY_OPEN_FILES 4L // the spooler serves as many connections as it may

#define PRINTER_ENUM_DEFAULT 0x1u
#define PRINTER_ENUM_LOCAL 0x2u
#define PRINTER_ENUM_NAME 0x8u

#define PRINTER_ATTRIBUTE_QUEUED 0x1u
#define PRINTER_ATTRIBUTE_DIRECT 0x2u
#define PRINTER_ATTRIBUTE_DEFAULT 0x4u
#define PRINTER_ATTRIBUTE_LOCAL 0x40u

#define PRINTER_STATUS_PAUSED 0x1u
#define PRINTER_STATUS_ERROR 0x2u

#define JOB_STATUS_PAUSED 0x1u
#define JOB_STATUS_ERROR 0x2u
#define JOB_STATUS_DELETING 0x4u
#define JOB_STATUS_SPOOLING 0x8u
#define JOB_STATUS_PRINTING 0x10u
#define JOB_STATUS_PRINTED 0x80u

#define JOB_CONTROL_PAUSE 1u
#define JOB_CONTROL_RESUME 2u
#define JOB_CONTROL_CANCEL 3u

#define DC_VERSION 10
#define DC_DRIVER 11

#define PRINTER_ACCESS_ADMINISTER 0x4u
#define PRINTER_ACCESS_USE 0x8u
#define PRINTER_ALL_ACCESS 0xF000Cu

typedef struct _PRINTER_DEFAULTSA {
    LPSTR pDatatype;
    LPDEVMODEA pDevMode;
    DWORD DesiredAccess;
} PRINTER_DEFAULTSA, *LPPRINTER_DEFAULTSA;

typedef struct _PRINTER_INFO_1A {
    DWORD Flags;
    LPSTR pDescription;
    LPSTR pName;
    LPSTR pComment;
} PRINTER_INFO_1A, *LPPRINTER_INFO_1A;

typedef struct _PRINTER_INFO_2A {
    LPSTR pServerName;
    LPSTR pPrinterName;
    LPSTR pShareName;
    LPSTR pPortName;
    LPSTR pDriverName;
    LPSTR pComment;
    LPSTR pLocation;
    LPDEVMODEA pDevMode;
    LPSTR pSepFile;
    LPSTR pPrintProcessor;
    LPSTR pDatatype;
    LPSTR pParameters;
    LPVOID pSecurityDescriptor;
    DWORD Attributes;
    DWORD Priority;
    DWORD DefaultPriority;
    DWORD StartTime;
    DWORD UntilTime;
    DWORD Status;
    DWORD cJobs;
    DWORD AveragePPM;
} PRINTER_INFO_2A, *LPPRINTER_INFO_2A;

typedef struct _PRINTER_INFO_4A {
    LPSTR pPrinterName;
    LPSTR pServerName;
    DWORD Attributes;
} PRINTER_INFO_4A, *LPPRINTER_INFO_4A;

typedef struct _PRINTER_INFO_5A {
    LPSTR pPrinterName;
    LPSTR pPortName;
    DWORD Attributes;
    DWORD DeviceNotSelectedTimeout;
    DWORD TransmissionRetryTimeout;
} PRINTER_INFO_5A, *LPPRINTER_INFO_5A;

typedef struct _DOC_INFO_1A {
    LPSTR pDocName;
    LPSTR pOutputFile;
    LPSTR pDatatype;
} DOC_INFO_1A, *LPDOC_INFO_1A;

// What the spooler hands a language monitor's StartDocPort (level 2).
#define DI_CHANNEL 1u
typedef struct _DOC_INFO_2A {
    LPSTR pDocName;
    LPSTR pOutputFile;
    LPSTR pDatatype;
    DWORD dwMode;
    DWORD JobId;
} DOC_INFO_2A, *LPDOC_INFO_2A;

typedef struct _JOB_INFO_1A {
    DWORD JobId;
    LPSTR pPrinterName;
    LPSTR pMachineName;
    LPSTR pUserName;
    LPSTR pDocument;
    LPSTR pDatatype;
    LPSTR pStatus;
    DWORD Status;
    DWORD Priority;
    DWORD Position;
    DWORD TotalPages;
    DWORD PagesPrinted;
    SYSTEMTIME Submitted;
} JOB_INFO_1A, *LPJOB_INFO_1A;

typedef struct _JOB_INFO_2A {
    DWORD JobId;
    LPSTR pPrinterName;
    LPSTR pMachineName;
    LPSTR pUserName;
    LPSTR pDocument;
    LPSTR pNotifyName;
    LPSTR pDatatype;
    LPSTR pPrintProcessor;
    LPSTR pParameters;
    LPSTR pDriverName;
    LPDEVMODEA pDevMode;
    LPSTR pStatus;
    LPVOID pSecurityDescriptor;
    DWORD Status;
    DWORD Priority;
    DWORD Position;
    DWORD StartTime;
    DWORD UntilTime;
    DWORD TotalPages;
    DWORD Size;
    SYSTEMTIME Submitted;
    DWORD Time;
    DWORD PagesPrinted;
} JOB_INFO_2A, *LPJOB_INFO_2A;

typedef struct _DRIVER_INFO_2A {
    DWORD cVersion;
    LPSTR pName;
    LPSTR pEnvironment;
    LPSTR pDriverPath;
    LPSTR pDataFile;
    LPSTR pConfigFile;
} DRIVER_INFO_2A, *LPDRIVER_INFO_2A;

typedef struct _DRIVER_INFO_3A {
    DWORD cVersion;
    LPSTR pName;
    LPSTR pEnvironment;
    LPSTR pDriverPath;
    LPSTR pDataFile;
    LPSTR pConfigFile;
    LPSTR pHelpFile;
    LPSTR pDependentFiles;
    LPSTR pMonitorName;
    LPSTR pDefaultDataType;
} DRIVER_INFO_3A, *LPDRIVER_INFO_3A;

typedef struct _MONITOR_INFO_1A {
    LPSTR pName;
} MONITOR_INFO_1A, *LPMONITOR_INFO_1A;

typedef struct _MONITOR_INFO_2A {
    LPSTR pName;
    LPSTR pEnvironment;
    LPSTR pDLLName;
} MONITOR_INFO_2A, *LPMONITOR_INFO_2A;

typedef struct _PORT_INFO_1A {
    LPSTR pName;
} PORT_INFO_1A, *LPPORT_INFO_1A;

#define PORT_TYPE_WRITE 0x1u
#define PORT_TYPE_READ 0x2u
typedef struct _PORT_INFO_2A {
    LPSTR pPortName;
    LPSTR pMonitorName;
    LPSTR pDescription;
    DWORD fPortType;
    DWORD Reserved;
} PORT_INFO_2A, *LPPORT_INFO_2A;

BOOL OpenPrinterA(LPSTR pPrinterName, LPHANDLE phPrinter, LPPRINTER_DEFAULTSA pDefault);
// Closes the handle; a document still open on it is aborted.
BOOL ClosePrinter(HANDLE hPrinter);

// Level 1 (DOC_INFO_1A): the job's id, or 0 and the last error.
DWORD StartDocPrinterA(HANDLE hPrinter, DWORD Level, LPBYTE pDocInfo);
BOOL StartPagePrinter(HANDLE hPrinter);
// Appends to the job's spool file; *pcWritten says how much was taken. A
// cancelled job gives FALSE and ERROR_PRINT_CANCELLED.
BOOL WritePrinter(HANDLE hPrinter, LPVOID pBuf, DWORD cbBuf, LPDWORD pcWritten);
BOOL EndPagePrinter(HANDLE hPrinter);
// Completes the job; returns once its spool file is on disk.
BOOL EndDocPrinter(HANDLE hPrinter);
BOOL AbortPrinter(HANDLE hPrinter);

BOOL GetJobA(HANDLE hPrinter, DWORD JobId, DWORD Level, LPBYTE pJob, DWORD cbBuf, LPDWORD pcbNeeded);
// Level 0 with JOB_CONTROL_PAUSE, _RESUME or _CANCEL.
BOOL SetJobA(HANDLE hPrinter, DWORD JobId, DWORD Level, LPBYTE pJob, DWORD Command);
BOOL EnumJobsA(HANDLE hPrinter, DWORD FirstJob, DWORD NoJobs, DWORD Level, LPBYTE pJob, DWORD cbBuf,
               LPDWORD pcbNeeded, LPDWORD pcReturned);

BOOL EnumPrintersA(DWORD Flags, LPSTR Name, DWORD Level, LPBYTE pPrinterEnum, DWORD cbBuf, LPDWORD pcbNeeded,
                   LPDWORD pcReturned);
BOOL GetPrinterA(HANDLE hPrinter, DWORD Level, LPBYTE pPrinter, DWORD cbBuf, LPDWORD pcbNeeded);
// Level 2: name, port, driver (and optionally data type, attributes,
// comment). Returns an open handle of the new printer, or NULL.
HANDLE AddPrinterA(LPSTR pName, DWORD Level, LPBYTE pPrinter);
BOOL DeletePrinter(HANDLE hPrinter);

BOOL GetPrinterDriverA(HANDLE hPrinter, LPSTR pEnvironment, DWORD Level, LPBYTE pDriverInfo, DWORD cbBuf,
                       LPDWORD pcbNeeded);
// Level 2 or 3 (level 3 names the driver's language monitor).
BOOL AddPrinterDriverA(LPSTR pName, DWORD Level, LPBYTE pDriverInfo);
BOOL DeletePrinterDriverA(LPSTR pName, LPSTR pEnvironment, LPSTR pDriverName);

// Level 2: the monitor's name and its library's bare file name.
BOOL AddMonitorA(LPSTR pName, DWORD Level, LPBYTE pMonitors);
BOOL DeleteMonitorA(LPSTR pName, LPSTR pEnvironment, LPSTR pMonitorName);
BOOL EnumMonitorsA(LPSTR pName, DWORD Level, LPBYTE pMonitors, DWORD cbBuf, LPDWORD pcbNeeded, LPDWORD pcReturned);
BOOL EnumPortsA(LPSTR pName, DWORD Level, LPBYTE pPorts, DWORD cbBuf, LPDWORD pcbNeeded, LPDWORD pcReturned);

// DC_DRIVER: the printer's driver version; DC_VERSION: 0x400. -1 for an
// unknown printer or capability.
int DeviceCapabilitiesA(LPCSTR pDevice, LPCSTR pPort, WORD fwCapability, LPSTR pOutput, const DEVMODEA* pDevMode);

#ifdef __cplusplus
}
#endif
