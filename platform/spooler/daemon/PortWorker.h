#pragma once
// One despooling thread per port: it feeds the port's complete jobs, in
// order, to the language monitor of each job's printer. It opens the port
// with the monitor's OpenPortEx at its first job and keeps it open across
// jobs (a job of another monitor reopens it), and closes it with ClosePort
// when the port goes away or the spooler stops.
//
// No lock of the spooler is held across a call into the monitor, so a
// monitor that hangs wedges its own port and nothing else, and the monitor
// may call the spooler's client functions (GetJob, SetJob) from inside its
// port functions.

#include "platform/spooler/LanguageMonitor.h"
#include "platform/spooler/daemon/Catalog.h"
#include "platform/spooler/daemon/Jobs.h"
#include "platform/spooler/daemon/Monitors.h"

#include <atomic>
#include <memory>
#include <string>
#include <thread>

namespace qvr::spooler::daemon {

class PortWorker {
public:
    PortWorker(std::string port, JobTable& jobs, Catalog& catalog, Monitors& monitors);
    PortWorker(const PortWorker&) = delete;
    PortWorker& operator=(const PortWorker&) = delete;
    // Joins the thread: call stop() first and only once finished().
    ~PortWorker();

    const std::string& port() const { return m_port; }
    // Asks the thread to close the port and end once its job is done.
    void stop();
    bool finished() const { return m_finished; }

private:
    void run();
    void despool(const DespoolJob& job);
    // Opens the port with the printer's monitor; false (logged) when it cannot.
    bool open_port(const PrinterRecord& printer);
    void close_port();
    // After a failure: marks the job in error and waits the retry delay;
    // true when the job was cancelled meanwhile.
    bool retry_later(uint32_t id);

    std::string m_port;
    JobTable& m_jobs;
    Catalog& m_catalog;
    Monitors& m_monitors;
    std::shared_ptr<const LoadedMonitor> m_monitor;
    HANDLE m_handle = nullptr; // the monitor's, while m_open
    bool m_open = false;
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_finished{false};
    std::thread m_thread;
};

} // namespace qvr::spooler::daemon
