// TESTMON.DLL: the language monitor of the spooler's tests. It records every
// call, one line each, in <machine>/testmon.log ("OpenPortEx LPT1: Printer",
// "StartDocPort LPT1: 5 level=2 mode=0 doc=Name type=RAW", "WritePort LPT1: 100",
// "EndDocPort LPT1:", "ClosePort LPT1:"), appends the data it is given to
// <machine>/testmon-<port>.out, and misbehaves on demand, per port, as the
// section of the port in <machine>/drive_c/WINDOWS/testmon.ini says:
//   FailStartDoc=N   the next N StartDocPort calls fail
//   FailWrite=N      the next N WritePort calls fail
//   BlockWrite=1     WritePort logs "WritePort <port> blocked" and waits until
//                    the fifo <machine>/testmon-<port>.gate is opened and closed
//   CancelInWrite=1  the first WritePort of a job cancels it (SetJob)
//   CancelInEndDoc=1 EndDocPort cancels the job, then logs its status
//   BlockEndDoc=1    EndDocPort logs "EndDocPort <port> blocked", waits at the
//                    port's gate as BlockWrite does, then logs the job's status
//   SlowWriteMs=N    each WritePort takes N machine milliseconds
//   Discard=1        WritePort takes the data and keeps nothing (benchmarks)
//   CrashOnce=1      the first WritePort ever (no <machine>/testmon.crashed
//                    yet) makes that file and kills the spooler's process
//   CrashOnData=1    every WritePort whose data begins with "CRASH" kills the
//                    spooler's process

#include "platform/files/Files.h"
#include "platform/kernel/Clock.h"
#include "platform/machine/Machine.h"
#include "platform/settings/Profile.h"
#include "platform/spooler/LanguageMonitor.h"
#include "platform/spooler/Spooler.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <string>
#include <unistd.h>

namespace {

struct Port {
    std::string name, printer;
    DWORD job = 0;
    bool first_write = true;
    bool discard = false;
};

std::mutex g_mutex;
std::map<std::string, int> g_fail_start, g_fail_write; // counts used per port

void log_line(const std::string& line) {
    const auto path = qvr::machine::root() / "testmon.log";
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0)
        return;
    const std::string text = line + "\n";
    (void)!::write(fd, text.data(), text.size());
    ::close(fd);
}

int setting(const std::string& port, const char* key) {
    return int(GetPrivateProfileIntA(port.c_str(), key, 0, "testmon.ini"));
}

std::string file_part(const std::string& port) {
    std::string s;
    for (char c : port)
        if (c != ':')
            s += c;
    return s;
}

// Uses up one of the `key` failures of the port.
bool fail_once(std::map<std::string, int>& used, const std::string& port, const char* key) {
    std::lock_guard lock(g_mutex);
    if (used[port] >= setting(port, key))
        return false;
    ++used[port];
    return true;
}

// Waits until the port's gate fifo is opened and closed.
void wait_at_gate(const Port& p) {
    const auto gate = qvr::machine::root() / ("testmon-" + file_part(p.name) + ".gate");
    int fd = ::open(gate.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        char c;
        while (::read(fd, &c, 1) > 0) {
        }
        ::close(fd);
    }
}

// Sends the command (0: none) and logs the job's status when asked.
void control_job(Port& p, DWORD command, bool report_status) {
    HANDLE printer = nullptr;
    if (!OpenPrinterA(p.printer.data(), &printer, nullptr)) {
        log_line("OpenPrinter failed " + std::to_string(GetLastError()));
        return;
    }
    if (command && !SetJobA(printer, p.job, 0, nullptr, command))
        log_line("SetJob failed " + std::to_string(GetLastError()));
    if (report_status) {
        BYTE buffer[200];
        DWORD needed = 0;
        if (GetJobA(printer, p.job, 1, buffer, sizeof buffer, &needed))
            log_line("status " + std::to_string(reinterpret_cast<JOB_INFO_1A*>(buffer)->Status));
        else
            log_line("GetJob failed " + std::to_string(GetLastError()));
    }
    ClosePrinter(printer);
}

BOOL open_port(LPSTR port, LPSTR printer, PHANDLE handle, struct _MONITOR*) {
    auto* p = new Port{port, printer ? printer : ""};
    log_line("OpenPortEx " + p->name + " " + p->printer);
    *handle = p;
    return TRUE;
}

BOOL start_doc(HANDLE h, LPSTR printer, DWORD job, DWORD level, LPBYTE info) {
    auto* p = static_cast<Port*>(h);
    p->job = job;
    p->first_write = true;
    p->discard = setting(p->name, "Discard") != 0;
    p->printer = printer;
    std::string line = "StartDocPort " + p->name + " " + std::to_string(job) + " level=" + std::to_string(level);
    if (level == 2) {
        const auto* d = reinterpret_cast<const DOC_INFO_2A*>(info);
        line += " mode=" + std::to_string(d->dwMode) + " doc=" + (d->pDocName ? d->pDocName : "") +
                " type=" + (d->pDatatype ? d->pDatatype : "") + " id=" + std::to_string(d->JobId);
    }
    if (fail_once(g_fail_start, p->name, "FailStartDoc")) {
        log_line(line + " failed");
        return FALSE;
    }
    log_line(line);
    return TRUE;
}

BOOL write_port(HANDLE h, LPBYTE data, DWORD size, LPDWORD written) {
    auto* p = static_cast<Port*>(h);
    *written = 0;
    if (p->discard) {
        *written = size;
        return TRUE;
    }
    if (setting(p->name, "BlockWrite")) {
        log_line("WritePort " + p->name + " blocked");
        wait_at_gate(*p);
    }
    if (setting(p->name, "CrashOnce")) {
        const auto marker = qvr::machine::root() / "testmon.crashed";
        if (::open(marker.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600) >= 0) {
            log_line("WritePort " + p->name + " crashes");
            ::kill(::getpid(), SIGKILL); // a crash, without a core file
        }
    }
    if (setting(p->name, "CrashOnData") && size >= 5 && std::memcmp(data, "CRASH", 5) == 0) {
        log_line("WritePort " + p->name + " crashes");
        ::kill(::getpid(), SIGKILL);
    }
    if (const int ms = setting(p->name, "SlowWriteMs"))
        qvr::kernel::sleep_ms(uint32_t(ms));
    if (fail_once(g_fail_write, p->name, "FailWrite")) {
        log_line("WritePort " + p->name + " failed");
        return FALSE;
    }
    if (p->first_write && setting(p->name, "CancelInWrite")) {
        p->first_write = false;
        log_line("WritePort " + p->name + " cancels");
        control_job(*p, JOB_CONTROL_CANCEL, false);
    }
    p->first_write = false;
    const auto out = qvr::machine::root() / ("testmon-" + file_part(p->name) + ".out");
    int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd >= 0) {
        (void)!::write(fd, data, size);
        ::close(fd);
    }
    *written = size;
    log_line("WritePort " + p->name + " " + std::to_string(size));
    return TRUE;
}

BOOL read_port(HANDLE, LPBYTE, DWORD, LPDWORD read) {
    *read = 0;
    return FALSE;
}

BOOL end_doc(HANDLE h) {
    auto* p = static_cast<Port*>(h);
    log_line("EndDocPort " + p->name + " " + std::to_string(p->job));
    if (setting(p->name, "CancelInEndDoc"))
        control_job(*p, JOB_CONTROL_CANCEL, true);
    if (setting(p->name, "BlockEndDoc")) {
        log_line("EndDocPort " + p->name + " blocked");
        wait_at_gate(*p);
        control_job(*p, 0, true);
    }
    return TRUE;
}

BOOL close_port(HANDLE h) {
    auto* p = static_cast<Port*>(h);
    log_line("ClosePort " + p->name);
    delete p;
    return TRUE;
}

} // namespace

extern "C" __attribute__((visibility("default"))) BOOL InitializeMonitorEx(LPSTR root, LPMONITOR table) {
    log_line(std::string("InitializeMonitorEx ") + (root ? root : ""));
    *table = MONITOR{};
    table->pfnOpenPortEx = open_port;
    table->pfnStartDocPort = start_doc;
    table->pfnWritePort = write_port;
    table->pfnReadPort = read_port;
    table->pfnEndDocPort = end_doc;
    table->pfnClosePort = close_port;
    return TRUE;
}
