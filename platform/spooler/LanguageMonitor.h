#pragma once
// What a language monitor exports to the spooler: InitializeMonitorEx fills
// the spooler's 13-slot table of port functions. The spooler loads the
// monitor's library in its own process and calls the port functions of a
// port from that port's despooling thread only, so calls for one port never
// overlap; calls for different ports may run at once.

#include "platform/base/WinTypes.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef HANDLE* PHANDLE;
struct _MONITOR;

typedef BOOL (*MonitorEnumPorts)(LPSTR pName, DWORD Level, LPBYTE pPorts, DWORD cbBuf, LPDWORD pcbNeeded,
                                 LPDWORD pcReturned);
typedef BOOL (*MonitorOpenPort)(LPSTR pName, PHANDLE pHandle);
typedef BOOL (*MonitorOpenPortEx)(LPSTR pPortName, LPSTR pPrinterName, PHANDLE pHandle, struct _MONITOR* pMonitor);
typedef BOOL (*MonitorStartDocPort)(HANDLE hPort, LPSTR pPrinterName, DWORD JobId, DWORD Level, LPBYTE pDocInfo);
typedef BOOL (*MonitorWritePort)(HANDLE hPort, LPBYTE pBuffer, DWORD cbBuf, LPDWORD pcbWritten);
typedef BOOL (*MonitorReadPort)(HANDLE hPort, LPBYTE pBuffer, DWORD cbBuffer, LPDWORD pcbRead);
typedef BOOL (*MonitorEndDocPort)(HANDLE hPort);
typedef BOOL (*MonitorClosePort)(HANDLE hPort);
typedef BOOL (*MonitorAddPort)(LPSTR pName, void* hWnd, LPSTR pMonitorName);
typedef BOOL (*MonitorConfigurePort)(LPSTR pName, void* hWnd, LPSTR pPortName);
typedef BOOL (*MonitorDeletePort)(LPSTR pName, void* hWnd, LPSTR pPortName);
typedef BOOL (*MonitorGetPrinterDataFromPort)(HANDLE hPort, DWORD ControlID, LPSTR pValueName, LPSTR lpInBuffer,
                                              DWORD cbInBuffer, LPSTR lpOutBuffer, DWORD cbOutBuffer,
                                              LPDWORD lpcbReturned);
typedef BOOL (*MonitorSetPortTimeOuts)(HANDLE hPort, void* lpCTO, DWORD reserved);

// Slots 0 to 12.
typedef struct _MONITOR {
    MonitorEnumPorts pfnEnumPorts;
    MonitorOpenPort pfnOpenPort;
    MonitorOpenPortEx pfnOpenPortEx;
    MonitorStartDocPort pfnStartDocPort;
    MonitorWritePort pfnWritePort;
    MonitorReadPort pfnReadPort;
    MonitorEndDocPort pfnEndDocPort;
    MonitorClosePort pfnClosePort;
    MonitorAddPort pfnAddPort;
    MonitorConfigurePort pfnConfigurePort;
    MonitorDeletePort pfnDeletePort;
    MonitorGetPrinterDataFromPort pfnGetPrinterDataFromPort;
    MonitorSetPortTimeOuts pfnSetPortTimeOuts;
} MONITOR, *LPMONITOR;

// The monitor's entry: fills the table, TRUE when the monitor can serve.
typedef BOOL (*InitializeMonitorExFunction)(LPSTR pRegistryRoot, LPMONITOR pMonitor);

#ifdef __cplusplus
}
#endif
