#include "platform/vxd/host/HostedDrivers.h"

#include "platform/vxd/host/HostLog.h"

namespace qvr::vxd::host {

HostedDrivers::HostedDrivers(std::vector<std::filesystem::path> module_dirs, std::filesystem::path private_dir,
                             PortIo& bus, LowHeap& heap, PortDevices& ports, PerfService& perf,
                             std::filesystem::path debug_log)
    : m_module_dirs(std::move(module_dirs)), m_private_dir(std::move(private_dir)), m_bus(bus), m_heap(heap),
      m_ports(ports), m_perf(perf) {
    m_debug_log.open(debug_log, kDebugLogLimit);
}

HostedDrivers::~HostedDrivers() {
    decltype(m_drivers) drivers;
    {
        std::lock_guard lock(m_mutex);
        drivers.swap(m_drivers);
    }
    for (auto& [name, driver] : drivers) {
        std::lock_guard driver_lock(driver->mutex);
        if (driver->module.loaded())
            driver->module.unload(driver->services);
    }
}

size_t HostedDrivers::size() const {
    std::lock_guard lock(m_mutex);
    return m_drivers.size();
}

Result<std::shared_ptr<HostedDriver>> HostedDrivers::open(const std::string& name, uint32_t device_handle,
                                                          std::chrono::milliseconds busy_limit) {
    std::shared_ptr<HostedDriver> d;
    {
        std::lock_guard lock(m_mutex);
        auto& slot = m_drivers[name];
        if (!slot)
            slot = std::make_shared<HostedDriver>(name, m_next_owner++, m_module_dirs, m_private_dir, m_bus, m_heap,
                                                  m_ports, m_perf, m_debug_log);
        d = slot;
    }
    std::unique_lock lock(d->mutex, std::defer_lock);
    // A loaded driver in a long call (a write to a slow printer) is waited
    // for, as every call into it is; only a load that stalls fails the open.
    if (!lock.try_lock_for(busy_limit)) {
        if (!d->in_service)
            return Error::with(EBUSY, "driver " + name + ": its load has not ended");
        lock.lock();
    }
    if (!d->module.loaded()) {
        if (auto loaded = d->module.load(d->services); !loaded) {
            forget_if_unused(name, d);
            return std::move(loaded).error();
        }
        d->loaded_once = true;
        d->in_service = true;
    }
    DeviceIoParams params;
    params.code = 0;
    params.device_handle = device_handle;
    if (const uint32_t r = d->module.control(kW32DeviceIoControl, d->services, &params); r != 0) {
        if (d->handles == 0) {
            d->module.unload(d->services);
            d->in_service = false;
        }
        return Error::with(int(r), "driver " + name + ": refused the open (" + std::to_string(r) + ")");
    }
    ++d->handles;
    return d;
}

void HostedDrivers::close(HostedDriver& d, uint32_t device_handle) {
    std::lock_guard lock(d.mutex);
    DeviceIoParams params;
    params.code = -1;
    params.device_handle = device_handle;
    d.module.control(kW32DeviceIoControl, d.services, &params);
    if (--d.handles > 0)
        return;
    // Statistics the driver did not remove point into it: they go before it does.
    d.module.unload(d.services, [&] {
        if (const size_t left = d.services.release_leftovers(); left > 0)
            host_log("driver " + d.module.name() + " left " + std::to_string(left) +
                     " port claims, statistics or registry keys behind; released");
    });
    d.in_service = false;
}

// Called with the driver's lock held; the table's lock is taken inside it,
// never the other way round.
void HostedDrivers::forget_if_unused(const std::string& name, const std::shared_ptr<HostedDriver>& driver) {
    if (driver->loaded_once || driver->handles > 0)
        return;
    std::lock_guard lock(m_mutex);
    // Copies are only taken under the table's lock: the table's and the
    // caller's are the only ones left when the count says 2.
    auto it = m_drivers.find(name);
    if (it != m_drivers.end() && it->second == driver && driver.use_count() == 2)
        m_drivers.erase(it);
}

} // namespace qvr::vxd::host
