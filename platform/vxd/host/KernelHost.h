#pragma once
// The kernel host: one process per machine holding the hosted drivers and
// the system's port devices, serving the machine's processes on a unix
// socket in the machine's run-time directory (private to its user).
//
// Every connection is one open handle: a driver handle ("\\.\NAME.VXD"), a
// port device handle ("LPT1" to "LPT3"), or a statistics read-out. Each
// connection has its own thread; every call into a driver runs under one
// driver lock, so handle checks and the driver's own port table never race.
// When a connection ends, for whatever reason, its handle is closed: a
// driver gets code -1, a port claim is released. The last driver handle
// unloads the driver; the host exits once no connection is left.

#include "platform/base/Result.h"
#include "platform/vxd/host/Backend.h"
#include "platform/vxd/host/HostServices.h"
#include "platform/vxd/host/HostSettings.h"
#include "platform/vxd/host/LowHeap.h"
#include "platform/vxd/host/PerfService.h"
#include "platform/vxd/host/PortDevices.h"

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace qvr::vxd::host {

class Connection;
struct HostedDriver;

class KernelHost {
public:
    // Takes the machine's instance lock and listens. Fails when another host
    // holds the lock, or the backend or the socket cannot be had.
    static Result<std::unique_ptr<KernelHost>> create(const std::filesystem::path& program_dir);
    ~KernelHost();

    // Serves until no connection is left; then stops listening and returns.
    void run();

private:
    friend class Connection;

    KernelHost(int instance_lock, int listener, Backend backend, std::vector<std::filesystem::path> module_dirs);

    // Applies a changed settings file (heap failures, services present).
    void refresh_settings();
    uint32_t departed_close_delay_ms();
    // The driver `name`, loaded, with one more handle; or why not.
    Result<HostedDriver*> open_driver(const std::string& name, uint32_t device_handle);
    void close_driver(HostedDriver& driver, uint32_t device_handle);
    // Waits (at most a few seconds) until every other connection whose process
    // has gone has closed its handle, so a process that has been seen to die
    // holds no port or driver state at the caller's next request. Call it
    // without holding the driver mutex: the closes need it.
    void settle_departed(const Connection& caller);
    bool try_exit();

    int m_instance_lock;
    int m_listener;
    LowHeap m_heap;
    Backend m_bus;
    PortDevices m_ports;
    PerfService m_perf;
    std::vector<std::filesystem::path> m_module_dirs;

    std::mutex m_settings_mutex;
    HostSettingsFile m_settings;

    std::mutex m_driver_mutex;  // every call into a driver, its loading and unloading
    std::map<std::string, std::unique_ptr<HostedDriver>> m_drivers;
    uint64_t m_next_owner = 1;

    std::mutex m_connections_mutex;
    std::vector<std::unique_ptr<Connection>> m_connections;
    uint32_t m_next_handle = 1;
};

} // namespace qvr::vxd::host
