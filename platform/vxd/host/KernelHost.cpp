#include "platform/vxd/host/KernelHost.h"

#include "platform/machine/Machine.h"
#include "platform/vxd/Device.h"
#include "platform/vxd/IoControlLayout.h"
#include "platform/vxd/Wire.h"
#include "platform/vxd/host/Connection.h"
#include "platform/vxd/host/DriverModule.h"
#include "platform/vxd/host/HostLog.h"
#include "platform/vxd/host/HostedDriver.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <utility>
#include <unistd.h>

namespace fs = std::filesystem;

namespace qvr::vxd::host {
namespace {

constexpr size_t kHeapBytes = 256u << 20;
// Longest wait for the closes of processes that have gone.
constexpr auto kDepartedCloseLimit = std::chrono::seconds(5);

Result<int> take_instance_lock() {
    int fd = ::open(wire::instance_lock_path().c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return Error::from_errno("kernel host: instance lock");
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return Error::with(EEXIST, "kernel host: another host runs for this machine");
    }
    return fd;
}

} // namespace

Result<std::unique_ptr<KernelHost>> KernelHost::create(const fs::path& program_dir) {
    std::error_code ec;
    fs::create_directories(machine::root() / "kernelhost", ec);
    ::chmod((machine::root() / "kernelhost").c_str(), 0700);
    open_host_log(host_log_path());
    auto lock = take_instance_lock();
    if (!lock)
        return lock.error();
    const HostSettings settings = HostSettings::read(host_settings_path());
    auto backend = open_backend(settings.backend);
    if (!backend) {
        ::close(*lock);
        return backend.error();
    }
    auto listener = wire::open_socket(wire::SocketRole::Listen);
    if (!listener) {
        ::close(*lock);
        return listener.error();
    }
    std::vector<fs::path> dirs{machine::system_dir(), program_dir};
    return std::unique_ptr<KernelHost>(new KernelHost(*lock, *listener, std::move(*backend), std::move(dirs)));
}

KernelHost::KernelHost(int instance_lock, int listener, Backend backend, std::vector<fs::path> module_dirs)
    : m_instance_lock(instance_lock), m_listener(listener), m_heap(kHeapBytes),
      m_bus(std::move(backend)), m_ports(*m_bus), m_module_dirs(std::move(module_dirs)),
      m_settings(host_settings_path()) {
    refresh_settings();
}

KernelHost::~KernelHost() {
    m_connections.clear();
    {
        std::lock_guard lock(m_driver_mutex);
        for (auto& [name, driver] : m_drivers)
            if (driver->module.loaded())
                driver->module.unload(driver->services);
    }
    m_drivers.clear();
    if (m_listener >= 0)
        ::close(m_listener);
    if (m_instance_lock >= 0)
        ::close(m_instance_lock);
}

uint32_t KernelHost::departed_close_delay_ms() {
    std::lock_guard lock(m_settings_mutex);
    return m_settings.current().departed_close_delay_ms;
}

void KernelHost::refresh_settings() {
    std::lock_guard lock(m_settings_mutex);
    if (!m_settings.refresh())
        return;
    const HostSettings& s = m_settings.current();
    m_heap.inject_failures(s.heap_fail_from, s.heap_fail_count);
    m_ports.set_get_timeouts_fails(s.get_timeouts_fails);
    m_perf.set_present(s.perf_present);
}

Result<HostedDriver*> KernelHost::open_driver(const std::string& name, uint32_t device_handle) {
    std::lock_guard lock(m_driver_mutex);
    auto& slot = m_drivers[name];
    if (!slot)
        slot = std::make_unique<HostedDriver>(name, m_next_owner++, m_module_dirs, machine::root() / "kernelhost",
                                              *m_bus, m_heap, m_ports, m_perf, debug_log_path());
    HostedDriver& d = *slot;
    if (!d.module.loaded())
        QVR_TRY(d.module.load(d.services));
    DeviceIoParams params;
    params.code = 0;
    params.device_handle = device_handle;
    if (const uint32_t r = d.module.control(kW32DeviceIoControl, d.services, &params); r != 0) {
        if (d.handles == 0)
            d.module.unload(d.services);
        return Error::with(int(r), "driver " + name + ": refused the open (" + std::to_string(r) + ")");
    }
    ++d.handles;
    return &d;
}

void KernelHost::close_driver(HostedDriver& d, uint32_t device_handle) {
    std::lock_guard lock(m_driver_mutex);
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
}

// A process's death closes its handles before its waiter learns of it, as
// on the original system; here each connection's own thread sees the end of
// its stream, so a request that could meet the dead process's claims first
// lets those closes finish.
void KernelHost::settle_departed(const Connection& caller) {
    const auto deadline = std::chrono::steady_clock::now() + kDepartedCloseLimit;
    std::lock_guard lock(m_connections_mutex);
    for (const auto& c : m_connections) {
        if (c.get() == &caller || c->finished() || !c->peer_gone())
            continue;
        while (!c->finished() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// Exits only under the start lock, and only when no opener is waiting: an
// opener holds the lock from its connect to the open's answer.
bool KernelHost::try_exit() {
    return wire::close_when_unwanted(wire::start_lock_path(), wire::socket_path(), m_listener, m_instance_lock);
}

void KernelHost::run() {
    for (;;) {
        {
            std::lock_guard lock(m_connections_mutex);
            std::erase_if(m_connections, [](const auto& c) { return c->finished(); });
            if (m_connections.empty() && try_exit())
                return;
        }
        // Only processes of the host's own user may use it.
        bool refused = false;
        const int fd = wire::accept_own_user(m_listener, &refused);
        if (refused)
            host_log("connection of another user refused");
        if (fd < 0)
            continue;
        std::lock_guard lock(m_connections_mutex);
        auto c = std::make_unique<Connection>(*this, fd, m_next_handle++);
        c->start();
        m_connections.push_back(std::move(c));
    }
}

} // namespace qvr::vxd::host
