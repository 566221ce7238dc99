/*
 * Takes the jobs of a single port one at a time from the job table and drives the language monitor
 * through StartDocPort, WritePort and EndDocPort with the spooled bytes. The constructor starts
 * the thread, run() loops over the jobs and despool() carries each one to finish(). The open
 * handle and its monitor are used by that thread alone and need no lock; other threads reach it
 * through the atomic stop and finished flags. Failed opens, starts and writes are retried after a
 * delay.
 */
#include "platform/spooler/daemon/PortWorker.h"

#include "platform/kernel/Clock.h"
#include "platform/spooler/Spooler.h"
#include "platform/spooler/daemon/Log.h"

#include <algorithm>
#include <fcntl.h>
#include <strings.h>
#include <vector>
#include <unistd.h>

namespace qvr::spooler::daemon {
namespace {

constexpr size_t kChunk = 64 * 1024;
constexpr uint32_t kDefaultRetryMs = 5000;

} // namespace

PortWorker::PortWorker(std::string port, JobTable& jobs, Catalog& catalog, Monitors& monitors)
    : m_port(std::move(port)), m_jobs(jobs), m_catalog(catalog), m_monitors(monitors) {
    m_thread = std::thread([this] { run(); });
}

PortWorker::~PortWorker() {
    stop();
    if (m_thread.joinable())
        m_thread.join();
}

void PortWorker::stop() {
    m_stop = true;
    // The flag is set before the wake, because a waiting next() looks at it only when the table
    // changes.
    m_jobs.wake_all();
}

void PortWorker::run() {
    while (auto job = m_jobs.next(m_port, [this] { return m_stop.load(); }))
        despool(*job);
    close_port();
    // Set last, after ClosePort has returned, so whoever erases a finished worker does not wait in
    // the join for a monitor.
    m_finished = true;
}

bool PortWorker::open_port(const PrinterRecord& printer) {
    if (m_open && ::strcasecmp(m_monitor->name.c_str(), printer.monitor.c_str()) == 0)
        return true;
    close_port();
    const auto monitor = m_catalog.monitor(printer.monitor);
    if (!monitor) {
        log_line("port " + m_port + ": printer " + printer.name + " has no language monitor");
        return false;
    }
    auto loaded = m_monitors.get(monitor->name, monitor->library);
    if (!loaded) {
        log_line("port " + m_port + ": " + loaded.error().describe());
        return false;
    }
    const MONITOR& table = (*loaded)->table;
    if (!table.pfnOpenPortEx || !table.pfnStartDocPort || !table.pfnWritePort || !table.pfnEndDocPort) {
        log_line("port " + m_port + ": monitor " + monitor->name + " lacks a port function");
        return false;
    }
    std::string port = m_port, name = printer.name;
    MONITOR port_monitor{}; // the port monitor below the language monitor: none of its own
    HANDLE handle = nullptr;
    if (!table.pfnOpenPortEx(port.data(), name.data(), &handle, &port_monitor)) {
        log_line("port " + m_port + ": OpenPortEx failed");
        return false;
    }
    // Kept only after OpenPortEx succeeded: a failure leaves m_open false, and the next attempt
    // opens the port anew.
    m_monitor = *loaded;
    m_handle = handle;
    m_open = true;
    return true;
}

void PortWorker::close_port() {
    if (m_open && m_monitor->table.pfnClosePort)
        m_monitor->table.pfnClosePort(m_handle);
    m_open = false;
    m_handle = nullptr;
    m_monitor.reset();
}

bool PortWorker::retry_later(uint32_t id) {
    m_jobs.printing(id, true);
    const uint32_t delay = m_catalog.setting("RetryMs", kDefaultRetryMs);
    return m_jobs.wait_retry(id, kernel::real_duration(delay)) || m_stop;
}

void PortWorker::despool(const DespoolJob& job) {
    // StartDocPort, again after each failure until it succeeds or the job goes.
    for (;;) {
        m_jobs.hold_while_paused(job.id);
        // Looked up at each attempt and after any pause, so a printer deleted meanwhile ends the
        // job instead of leaving it to retry.
        const auto printer = m_catalog.printer(job.printer);
        if (m_jobs.cancelled(job.id) || !printer)
            return m_jobs.finish(job.id);
        if (!open_port(*printer)) {
            if (retry_later(job.id))
                return m_jobs.finish(job.id);
            continue;
        }
        std::string document = job.document, output = job.output_file, datatype = job.datatype;
        std::string name = printer->name;
        DOC_INFO_2A info{document.empty() ? nullptr : document.data(), output.empty() ? nullptr : output.data(),
                         datatype.data(), 0, job.id};
        m_jobs.printing(job.id, false);
        if (m_monitor->table.pfnStartDocPort(m_handle, name.data(), job.id, 2, reinterpret_cast<LPBYTE>(&info)))
            break;
        if (m_jobs.cancelled(job.id) || retry_later(job.id))
            return m_jobs.finish(job.id);
    }
    // The data, in chunks, from the start of the spool file (its description
    // follows the data).
    UniqueFd fd(::open(job.data.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    std::vector<uint8_t> buffer(kChunk);
    uint64_t offset = 0;
    while (fd && offset < job.size && !m_jobs.cancelled(job.id)) {
        m_jobs.hold_while_paused(job.id);
        // The job's size bounds the read, which keeps the description behind the data from
        // reaching the monitor. A job of 150000 bytes is read as 65536, 65536 and 18928.
        const size_t want = size_t(std::min<uint64_t>(buffer.size(), job.size - offset));
        const ssize_t n = ::pread(fd.get(), buffer.data(), want, off_t(offset));
        if (n <= 0)
            break;
        size_t sent = 0;
        while (sent < size_t(n) && !m_jobs.cancelled(job.id)) {
            DWORD written = 0;
            const BOOL ok = m_monitor->table.pfnWritePort(m_handle, buffer.data() + sent, DWORD(size_t(n) - sent),
                                                          &written);
            // Success with zero bytes written counts as a failure too; otherwise this loop would
            // call the monitor again without any delay.
            if (!ok || written == 0) {
                if (m_jobs.cancelled(job.id) || retry_later(job.id))
                    break;
                continue;
            }
            m_jobs.printing(job.id, false);
            // A monitor may take less than it was offered, and the rest is offered again. The cap
            // keeps a too large count from pushing sent past n, where the subtraction above would
            // wrap.
            sent += std::min<size_t>(written, size_t(n) - sent);
        }
        offset += sent;
        m_jobs.printed_bytes(job.id, offset);
        if (sent < size_t(n))
            break;
    }
    // Must come before EndDocPort, since a cancel the monitor sends from inside that call is to
    // mark the job printed.
    m_jobs.ending(job.id);
    m_monitor->table.pfnEndDocPort(m_handle);
    m_jobs.finish(job.id);
}

} // namespace qvr::spooler::daemon
