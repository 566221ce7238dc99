// InitializeMonitorEx and the port functions of the spooler's table: the
// list of open ports, each a MonitorPort, and the printer road they share.

#include "language_monitor/MonitorEntry.h"

#include "language_monitor/ModuleRoad.h"
#include "language_monitor/MonitorMessages.h"
#include "language_monitor/MonitorPort.h"
#include "platform/files/Files.h"
#include "platform/modules/ModuleHooks.h"
#include "platform/settings/Profile.h"
#include "platform/spooler/LanguageMonitor.h"
#include "platform/spooler/Spooler.h"

#include <strings.h>

namespace qvr::monitor {
namespace {

// Guards the port list and the loading of the road; MonitorLock() hands the same mutex to the port
// records.
std::mutex g_lock;
MonitorPort* g_ports = nullptr;
// Loaded by the first OpenPortEx; stays with the process (as the libraries do).
ModuleRoad* g_road = nullptr;

// Turns the spooler's handle back into its record; null or a record without the tag gives null,
// which each caller answers in its own way.
MonitorPort* port_of(HANDLE handle) {
    auto* port = static_cast<MonitorPort*>(handle);
    return port && port->tag == MonitorPort::kTag ? port : nullptr;
}

void write_port_status(const std::string& port, const char* value) {
    WritePrivateProfileStringA("status", port.c_str(), value, "qvrio.ini");
}

// Takes the record out of the list (the lock held).
void unlink_port(MonitorPort* port) {
    // Walks the links rather than the records, so the head needs no case of its own: for the first
    // port the link changed is g_ports, for a later one it is the next field before it.
    for (MonitorPort** at = &g_ports; *at; at = &(*at)->next) {
        if (*at == port) {
            *at = port->next;
            break;
        }
    }
    write_port_status(port->port_name(), "0");
}

// The lock is held from the search to the append, so two opens of one name cannot both find it
// free. The handle is written only on success.
BOOL OpenPortEx(LPSTR port_name, LPSTR printer_name, PHANDLE handle, struct _MONITOR*) {
    if (!port_name || !handle) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::lock_guard lock(g_lock);
    for (MonitorPort* p = g_ports; p; p = p->next) {
        // Names match without regard to case, so a port open as LPT1: also makes lpt1: busy. The
        // status stays as the first open left it.
        if (::strcasecmp(p->port_name().c_str(), port_name) == 0) {
            SetLastError(ERROR_BUSY);
            return FALSE;
        }
    }
    // Set before the steps that can fail, so each failure below has to put it back to 0.
    write_port_status(port_name, "1");
    // A failed load leaves the pointer null, and the next open tries again. Once loaded, the road
    // is kept even if creating the port then fails.
    if (!g_road) {
        auto road = ModuleRoad::load();
        if (!road) {
            write_port_status(port_name, "0");
            SetLastError(ERROR_MOD_NOT_FOUND);
            return FALSE;
        }
        g_road = road->release();
    }
    MonitorPort* port = MonitorPort::create(port_name, printer_name, *g_road);
    if (!port) {
        write_port_status(port_name, "0");
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    MonitorPort** tail = &g_ports;
    while (*tail)
        tail = &(*tail)->next;
    *tail = port;
    *handle = port;
    return TRUE;
}

BOOL StartDocPort(HANDLE handle, LPSTR printer_name, DWORD job_id, DWORD level, LPBYTE doc_info) {
    MonitorPort* port = port_of(handle);
    if (!port) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    return port->start_doc(printer_name, job_id, level, doc_info);
}

// With an unknown handle the count is set to zero, so the caller does not read a stale number of
// bytes; ReadPort does the same.
BOOL WritePort(HANDLE handle, LPBYTE data, DWORD size, LPDWORD written) {
    MonitorPort* port = port_of(handle);
    if (!port) {
        if (written)
            *written = 0;
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    return port->write(data, size, written);
}

BOOL ReadPort(HANDLE handle, LPBYTE buffer, DWORD size, LPDWORD read) {
    MonitorPort* port = port_of(handle);
    if (!port) {
        if (read)
            *read = 0;
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    return port->read(buffer, size, read);
}

// An unknown handle counts as success here and in ClosePort, since there is no document or port
// left to end.
BOOL EndDocPort(HANDLE handle) {
    MonitorPort* port = port_of(handle);
    return port ? port->end_doc() : TRUE;
}

BOOL ClosePort(HANDLE handle) {
    MonitorPort* port = port_of(handle);
    if (!port)
        return TRUE;
    {
        // The record leaves the list before it is destroyed, so no walk of the list under the lock
        // can meet a dying port. The inner block releases the lock ahead of the delete.
        std::lock_guard lock(g_lock);
        unlink_port(port);
    }
    // Outside the lock: a parser still running is waited for.
    delete port;
    return TRUE;
}

BOOL GetPrinterDataFromPort(HANDLE handle, DWORD code, LPSTR, LPSTR in, DWORD in_size, LPSTR out, DWORD out_size,
                            LPDWORD returned) {
    MonitorPort* port = port_of(handle);
    return port ? port->get_printer_data(code, in, in_size, out, out_size, returned) : FALSE;
}

// Keeps the module handle the message boxes need to find their strings; detach clears it again.
bool attach(HMODULE self) {
    SetMonitorInstance(self);
    return true;
}

void detach(HMODULE) { SetMonitorInstance(nullptr); }

} // namespace

std::mutex& MonitorLock() { return g_lock; }

} // namespace qvr::monitor

QVR_MODULE_HOOKS(qvr::monitor::attach, qvr::monitor::detach)

extern "C" __attribute__((visibility("default"))) BOOL InitializeMonitorEx(LPSTR, LPMONITOR table) {
    using namespace qvr::monitor;
    if (!table)
        return FALSE;
    *table = MONITOR{};
    // The table was cleared just above, so entries not set here stay null for the spooler to see
    // as not provided.
    table->pfnOpenPortEx = OpenPortEx;
    table->pfnStartDocPort = StartDocPort;
    table->pfnWritePort = WritePort;
    table->pfnReadPort = ReadPort;
    table->pfnEndDocPort = EndDocPort;
    table->pfnClosePort = ClosePort;
    table->pfnGetPrinterDataFromPort = GetPrinterDataFromPort;
    return TRUE;
}
