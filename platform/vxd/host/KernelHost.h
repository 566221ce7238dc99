#pragma once
// The kernel host: one process per machine holding the hosted drivers and
// the system's port devices, serving the machine's processes on a unix
// socket in the machine's run-time directory (private to its user).
//
// Every connection is one open handle: a driver handle ("\\.\NAME.VXD"), a
// port device handle ("LPT1" to "LPT3"), or a statistics read-out. Each
// connection has its own thread; every call into a driver runs under that
// driver's lock, so handle checks and the driver's own port table never
// race, and no lock shared by clients is held while a reply is written.
// When a connection ends, for whatever reason, its handle is closed: a
// driver gets code -1, a port claim is released. The last driver handle
// unloads the driver; the host exits once no connection is left.
//
// One client cannot take the host from the others: connections are capped
// per machine (fewer when the process may not have the descriptors) and per
// process (those beyond are refused with kErrorTooManyOpenFiles), a message
// may claim no more than its kind needs and must be whole within the stall
// limit, a client that does not take its replies is cut off alone, and a
// thread or descriptor that cannot be had refuses that connection only.

#include "platform/base/Result.h"
#include "platform/base/UniqueFd.h"
#include "platform/vxd/host/Backend.h"
#include "platform/vxd/host/HostSettings.h"
#include "platform/vxd/host/HostedDrivers.h"
#include "platform/vxd/host/LowHeap.h"
#include "platform/vxd/host/PerfService.h"
#include "platform/vxd/host/PortDevices.h"
#include "platform/vxd/Wire.h"

#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <sys/types.h>
#include <vector>

namespace qvr::vxd::host {

class Connection;

// Most connections the host serves at once, and most from one process.
constexpr size_t kMaxConnections = 256;
constexpr size_t kMaxConnectionsPerProcess = 64;

class KernelHost {
public:
    // Takes the machine's instance lock and listens. Fails when another host
    // holds the lock, or the backend or the socket cannot be had.
    [[nodiscard]] static Result<std::unique_ptr<KernelHost>> create(const std::filesystem::path& program_dir);
    ~KernelHost();

    // Serves until no connection is left; then stops listening and returns.
    void run();

private:
    friend class Connection;

    KernelHost(UniqueFd instance_lock, wire::Listener listener, Backend backend,
               std::vector<std::filesystem::path> module_dirs);

    // Applies a changed settings file (heap failures, services present).
    void refresh_settings();
    uint32_t departed_close_delay_ms();
    std::chrono::milliseconds reply_stall_limit();
    // Waits (at most a few seconds) until every other connection whose process
    // has gone has closed its handle, so a process that has been seen to die
    // holds no port or driver state at the caller's next request. Call it
    // holding no driver's lock: the closes need them.
    void settle_departed(const Connection& caller);
    [[nodiscard]] bool try_exit();
    // Takes the next connection (waiting at most kAcceptWaitMs for one), or refuses it.
    void accept_one();
    // Answers a connection's open with a refusal and closes it.
    static void refuse(UniqueFd fd, const std::string& why);

    UniqueFd m_instance_lock;
    wire::Listener m_listener;
    wire::ConnectionGate m_gate;
    LowHeap m_heap;
    Backend m_bus;
    PortDevices m_ports;
    PerfService m_perf;
    HostedDrivers m_drivers;

    std::mutex m_settings_mutex;
    HostSettingsFile m_settings;

    std::mutex m_connections_mutex;
    // Shared with settle_departed's waits, which hold no lock.
    std::vector<std::shared_ptr<Connection>> m_connections;
    uint32_t m_next_handle = 1;
};

} // namespace qvr::vxd::host
