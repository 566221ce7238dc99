#pragma once
// The spooler service: one process per machine (qvrspoold), serving the
// machine's processes on a unix socket in the machine's run-time directory,
// private to its user (the peer's uid is checked at every accept).
//
// Each connection has its own thread (see Protocol.h for what a connection
// is); a connection that ends with a document open aborts that document.
// One client cannot take the spooler from the others: connections are
// capped in all and per process (those beyond, and those no thread can be
// had for, are refused with ERROR_TOO_MANY_OPEN_FILES), a request may claim
// no more than its kind needs and must be whole within the stall limit
// (setting ReplyStallMs, machine milliseconds), nothing is sent to a client
// under a lock another needs, and a client that does not take what it is
// sent within the stall limit is cut off alone.
// The service stays up while a connection is open or a job waits, and exits
// once it has been idle for the setting IdleExitMs (machine milliseconds);
// it exits only under the start lock, so a client never meets a spooler
// that is going away, and a job on disk is never lost by an exit.

#include "platform/base/Result.h"
#include "platform/base/UniqueFd.h"
#include "platform/spooler/daemon/Catalog.h"
#include "platform/spooler/daemon/Jobs.h"
#include "platform/spooler/daemon/Monitors.h"
#include "platform/spooler/daemon/PortWorker.h"
#include "platform/vxd/Wire.h"

#include <chrono>

#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace qvr::spooler::daemon {

class Connection;

// Most connections the spooler serves at once, and most from one process.
constexpr size_t kMaxConnections = 256;
constexpr size_t kMaxConnectionsPerProcess = 64;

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
    Service(UniqueFd instance_lock, vxd::wire::Listener listener);

    // A despooling thread for the port when it has none.
    void ensure_worker(const std::string& port);
    // Stops the threads of ports that no printer uses any more.
    void retire_unused_workers();
    bool try_exit();
    // Takes the next connection (waiting at most kAcceptWaitMs), or refuses it.
    void accept_one();
    static void refuse(UniqueFd fd, const std::string& why);
    // Tells the owner of a job being spooled that it was cancelled.
    void tell_owner_cancelled(uint32_t job);

    UniqueFd m_instance_lock;
    vxd::wire::Listener m_listener;
    vxd::wire::ConnectionGate m_gate;
    Catalog m_catalog;
    JobTable m_jobs;
    Monitors m_monitors;

    std::mutex m_workers_mutex;
    std::map<std::string, std::unique_ptr<PortWorker>> m_workers;

    std::mutex m_connections_mutex;
    // Shared with the cancel notices, which are sent holding no lock.
    std::vector<std::shared_ptr<Connection>> m_connections;
    std::chrono::milliseconds m_stall_limit{0};
};

} // namespace qvr::spooler::daemon
