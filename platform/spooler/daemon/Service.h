#pragma once
// The spooler service: one process per machine (qvrspoold), serving the
// machine's processes on a unix socket in the machine's run-time directory,
// private to its user (the peer's uid is checked at every accept).
//
// Each connection has its own thread (see Protocol.h for what a connection
// is); a connection that ends with a document open aborts that document.
// The service stays up while a connection is open or a job waits, and exits
// once it has been idle for the setting IdleExitMs (machine milliseconds);
// it exits only under the start lock, so a client never meets a spooler
// that is going away, and a job on disk is never lost by an exit.

#include "platform/base/Result.h"
#include "platform/spooler/daemon/Catalog.h"
#include "platform/spooler/daemon/Jobs.h"
#include "platform/spooler/daemon/Monitors.h"
#include "platform/spooler/daemon/PortWorker.h"

#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace qvr::spooler::daemon {

class Connection;

class Service {
public:
    // Takes the machine's spooler instance lock, reads the jobs left on disk
    // and listens. Starts no thread: the caller may fork afterwards.
    static Result<std::unique_ptr<Service>> create();
    ~Service();

    // Starts despooling and serves until idle; then closes the ports.
    void run();

private:
    friend class Connection;
    Service(int instance_lock, int listener);

    // A despooling thread for the port when it has none.
    void ensure_worker(const std::string& port);
    // Stops the threads of ports that no printer uses any more.
    void retire_unused_workers();
    bool try_exit();
    // Tells the owner of a job being spooled that it was cancelled.
    void tell_owner_cancelled(uint32_t job);

    int m_instance_lock;
    int m_listener;
    Catalog m_catalog;
    JobTable m_jobs;
    Monitors m_monitors;

    std::mutex m_workers_mutex;
    std::map<std::string, std::unique_ptr<PortWorker>> m_workers;

    std::mutex m_connections_mutex;
    std::vector<std::unique_ptr<Connection>> m_connections;
};

} // namespace qvr::spooler::daemon
