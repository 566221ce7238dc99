#pragma once
// A driver module the kernel host holds, with the services it gives that
// driver and the number of handles open on it. Every call into the driver,
// its load and its unload run under its own lock, so its handle checks and
// its port table never race; no other driver waits for it.

#include "platform/vxd/host/DriverModule.h"
#include "platform/vxd/host/HostServices.h"

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

namespace qvr::vxd::host {

struct HostedDriver {
    HostedDriver(std::string name, uint64_t owner, const std::vector<std::filesystem::path>& module_dirs,
                 const std::filesystem::path& private_dir, PortIo& bus, LowHeap& heap, PortDevices& ports,
                 PerfService& perf, BoundedLog& debug_log)
        : module(std::move(name), module_dirs, private_dir), services(owner, bus, heap, ports, perf, debug_log) {}
    HostedDriver(const HostedDriver&) = delete;
    HostedDriver& operator=(const HostedDriver&) = delete;

    std::timed_mutex mutex;
    DriverModule module;
    HostServices services;
    uint32_t handles = 0;
    bool loaded_once = false;  // the module has loaded in this host
    // Loaded and not being unloaded; read without the lock by a waiting opener.
    std::atomic<bool> in_service{false};
};

} // namespace qvr::vxd::host
