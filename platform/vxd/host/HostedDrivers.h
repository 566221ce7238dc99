#pragma once
// The drivers of the kernel host, by name: opening a driver handle loads
// the driver when it is not loaded and sends it code 0; closing one sends
// code -1, and the last close unloads it. A name whose module would not
// load leaves nothing behind, so unknown names cannot make the table grow.
//
// Thread-safe. The table's own lock is held only to find or forget an
// entry; a driver's load and its calls run under that driver's lock alone.

#include "platform/base/Result.h"
#include "platform/vxd/host/HostedDriver.h"

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace qvr::vxd::host {

class HostedDrivers {
public:
    HostedDrivers(std::vector<std::filesystem::path> module_dirs, std::filesystem::path private_dir, PortIo& bus,
                  LowHeap& heap, PortDevices& ports, PerfService& perf, std::filesystem::path debug_log);
    HostedDrivers(const HostedDrivers&) = delete;
    HostedDrivers& operator=(const HostedDrivers&) = delete;
    // Unloads every driver still loaded.
    ~HostedDrivers();

    // The driver `name`, loaded, with one more handle (`device_handle`); or
    // why not. An open that finds the driver loading for longer than
    // `busy_limit` (its load stalls) fails alone; one that finds it loaded
    // and in a call waits for the call, as every other call does.
    [[nodiscard]] Result<std::shared_ptr<HostedDriver>> open(const std::string& name, uint32_t device_handle,
                                                             std::chrono::milliseconds busy_limit);
    void close(HostedDriver& driver, uint32_t device_handle);

    // How many names the table holds.
    size_t size() const;

private:
    // Drops `name` when nobody else holds it and its module never loaded.
    void forget_if_unused(const std::string& name, const std::shared_ptr<HostedDriver>& driver);

    std::vector<std::filesystem::path> m_module_dirs;
    std::filesystem::path m_private_dir;
    PortIo& m_bus;
    LowHeap& m_heap;
    PortDevices& m_ports;
    PerfService& m_perf;
    BoundedLog m_debug_log; // shared by the drivers, which write it in turn

    mutable std::mutex m_mutex;  // the table only
    std::map<std::string, std::shared_ptr<HostedDriver>> m_drivers;
    uint64_t m_next_owner = 1;
};

} // namespace qvr::vxd::host
