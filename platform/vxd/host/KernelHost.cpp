#include "platform/vxd/host/KernelHost.h"

#include "platform/machine/Machine.h"
#include "platform/vxd/Device.h"
#include "platform/vxd/IoControlLayout.h"
#include "platform/vxd/Wire.h"
#include "platform/vxd/host/DriverModule.h"
#include "platform/vxd/host/HostLog.h"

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
// Most port handles one query asks a driver for.
constexpr size_t kMaxListedHandles = 64;
// Connection owners are numbered apart from driver owners.
constexpr uint64_t kConnectionOwnerBase = 1ull << 32;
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


// A block of the kernel heap for the length of one call.
class HeapBlock {
public:
    HeapBlock(LowHeap& heap, size_t size) : m_heap(heap), m_p(static_cast<uint8_t*>(heap.allocate(size))) {
        if (m_p)
            std::memset(m_p, 0, size);
    }
    HeapBlock(const HeapBlock&) = delete;
    HeapBlock& operator=(const HeapBlock&) = delete;
    ~HeapBlock() {
        if (m_p)
            m_heap.free(m_p);
    }
    uint8_t* get() const { return m_p; }
    uint32_t address() const { return uint32_t(uintptr_t(m_p)); }

private:
    LowHeap& m_heap;
    uint8_t* m_p;
};

} // namespace

struct KernelHost::HostedDriver {
    HostedDriver(std::string name, uint64_t owner, KernelHost& host)
        : module(std::move(name), host.m_module_dirs, machine::root() / "kernelhost"),
          services(owner, *host.m_bus, host.m_heap, host.m_ports, host.m_perf, debug_log_path()) {}
    DriverModule module;
    HostServices services;
    uint32_t handles = 0;
};

// One open handle and its thread.
class Connection {
public:
    Connection(KernelHost& host, int fd, uint32_t device_handle)
        : m_host(host), m_fd(fd), m_device_handle(device_handle) {}
    ~Connection() {
        if (m_thread.joinable())
            m_thread.join();
        ::close(m_fd);
    }
    void start() { m_thread = std::thread([this] { serve(); }); }
    bool finished() const { return m_finished; }
    bool peer_gone() const {
        pollfd p{m_fd, POLLRDHUP, 0};
        return ::poll(&p, 1, 0) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR));
    }

private:
    void serve();
    void open(const wire::Message& m);
    void handle(const wire::Message& m);
    void close_handle();
    void io_control(wire::Reader& r);
    void reply(wire::Kind kind, const wire::Writer& w) { (void)wire::send(m_fd, kind, w.body()); }
    void answer_open(uint32_t error, const std::string& text) {
        reply(wire::Kind::OpenReply, wire::Writer().u32(error).text(text));
    }
    uint64_t owner() const { return kConnectionOwnerBase + m_device_handle; }

    KernelHost& m_host;
    int m_fd;
    uint32_t m_device_handle;
    std::thread m_thread;
    std::atomic<bool> m_finished{false};

    enum class Opened { Nothing, Driver, Port, Monitor } m_opened = Opened::Nothing;
    KernelHost::HostedDriver* m_driver = nullptr;
    int32_t m_port = 0;
};

void Connection::serve() {
    for (;;) {
        auto m = wire::receive(m_fd);
        if (!m)
            break;
        m_host.refresh_settings();
        if (m_opened == Opened::Nothing) {
            m_host.settle_departed(*this);
            open(*m);
            if (m_opened == Opened::Nothing)
                break;
            continue;
        }
        if (m->kind == wire::Kind::Close) {
            close_handle();
            reply(wire::Kind::CloseReply, wire::Writer());
            break;
        }
        handle(*m);
    }
    if (const uint32_t delay = m_host.departed_close_delay_ms(); delay > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(delay));
    close_handle();
    m_finished = true;
}

void Connection::open(const wire::Message& m) {
    wire::Reader r(m.body);
    const std::string name = r.text(kMaxStringBytes);
    if (!r.ok())
        return;
    if (m.kind == wire::Kind::OpenMonitor) {
        m_opened = Opened::Monitor;
        answer_open(0, "");
        return;
    }
    if (m.kind != wire::Kind::OpenDevice)
        return;
    if (const std::string driver = driver_name_of(name); !driver.empty()) {
        auto opened = m_host.open_driver(driver, m_device_handle);
        if (!opened) {
            host_log("open " + name + " refused: " + opened.error().what);
            return answer_open(kErrorFileNotFound, opened.error().what);
        }
        m_driver = *opened;
        m_opened = Opened::Driver;
        return answer_open(0, "");
    }
    if (parse_port_name(name)) {
        const int32_t port = m_host.m_ports.open(name, owner());
        if (port == kCommNoSuchPort)
            return answer_open(kErrorFileNotFound, "no such port: " + name);
        if (port == kCommPortClaimed)
            return answer_open(kErrorAccessDenied, "port in use: " + name);
        m_port = port;
        m_opened = Opened::Port;
        return answer_open(0, "");
    }
    answer_open(kErrorFileNotFound, "no such device: " + name);
}

void Connection::close_handle() {
    if (m_opened == Opened::Driver)
        m_host.close_driver(*m_driver, m_device_handle);
    else if (m_opened == Opened::Port)
        m_host.m_ports.close(m_port);
    m_opened = Opened::Nothing;
}

void Connection::handle(const wire::Message& m) {
    wire::Reader r(m.body);
    const bool port = m_opened == Opened::Port;
    switch (m.kind) {
    case wire::Kind::IoControl:
        if (m_opened == Opened::Driver) {
            m_host.settle_departed(*this);
            return io_control(r);
        }
        return reply(wire::Kind::IoControlReply, wire::Writer().u32(kErrorNotSupported).u32(0));
    case wire::Kind::PortWrite: {
        auto data = r.bytes(kMaxDataBytes);
        uint32_t written = 0;
        const bool ok = port && r.ok() &&
                        m_host.m_ports.write(m_port, data, &written, [this] { return peer_gone(); });
        return reply(wire::Kind::PortWriteReply, wire::Writer().u32(ok).u32(written));
    }
    case wire::Kind::PortGetTimeouts: {
        CommTimeouts t;
        const bool ok = port && m_host.m_ports.get_timeouts(m_port, &t);
        wire::Writer w;
        w.u32(ok);
        wire::write_timeouts(w, t);
        return reply(wire::Kind::PortTimeoutsReply, w);
    }
    case wire::Kind::PortSetTimeouts: {
        const CommTimeouts t = wire::read_timeouts(r);
        const bool ok = port && r.ok() && m_host.m_ports.set_timeouts(m_port, t);
        return reply(wire::Kind::PortStatusReply, wire::Writer().u32(ok));
    }
    case wire::Kind::PortClearError:
        return reply(wire::Kind::PortStatusReply, wire::Writer().u32(port ? m_host.m_ports.clear_error(m_port) : 0));
    case wire::Kind::PerfRead: {
        const auto stats = m_host.m_perf.read_out();
        wire::Writer w;
        w.u32(uint32_t(stats.size()));
        for (const auto& s : stats)
            w.text(s.server).text(s.name).text(s.node_name).text(s.description).u32(s.value);
        return reply(wire::Kind::PerfReadReply, w);
    }
    default:
        // Not a request of this protocol: end the connection.
        ::shutdown(m_fd, SHUT_RDWR);
    }
}

// The block and the buffers its slots point at go into the kernel heap (so
// the slots can hold their 32-bit addresses), the driver runs, and the
// block and buffers go back; the client restores its own addresses.
void Connection::io_control(wire::Reader& r) {
    auto refuse = [&](uint32_t error) { reply(wire::Kind::IoControlReply, wire::Writer().u32(error).u32(0)); };
    const auto code = int32_t(r.u32());
    const auto block = r.bytes(kMaxBlockBytes);
    const uint32_t out_size = r.u32();
    const IoControlLayout& layout = io_control_layout(code);
    struct Incoming {
        bool present;
        std::span<const uint8_t> bytes;
    };
    std::vector<Incoming> incoming;
    for (const BufferSlot& b : layout.buffers) {
        const bool present = r.u32() != 0;
        const auto bytes = r.bytes(b.kind == BufferKind::String ? kMaxStringBytes - 1 : kMaxDataBytes);
        if (b.kind != BufferKind::String) {
            const auto size = buffer_size(b, block);
            if (!size || (present && bytes.size() != *size))
                return refuse(kErrorInvalidParameter);
        }
        incoming.push_back({present, bytes});
    }
    if (!r.ok() || !r.at_end() || out_size > kMaxOutputBytes)
        return refuse(kErrorInvalidParameter);

    std::lock_guard lock(m_host.m_driver_mutex);
    HostServices& services = m_driver->services;
    if (layout.handle_slot) {
        uint32_t listed[kMaxListedHandles] = {};
        DeviceIoParams query;
        query.output = listed;
        query.output_size = sizeof listed;
        m_driver->module.control(kHostQueryPortHandles, services, &query);
        const size_t n = std::min<size_t>(query.bytes_returned / 4, kMaxListedHandles);
        const uint32_t handle = read_slot(block, *layout.handle_slot);
        if (handle == 0 || std::find(listed, listed + n, handle) == listed + n)
            return refuse(kErrorInvalidHandle);
    }

    // The driver's copy spans at least what the code's block needs, so a
    // short block reads 0 in its missing slots instead of beyond its end.
    HeapBlock host_block(m_host.m_heap, std::max<size_t>({block.size(), layout.block_bytes, 4}));
    std::vector<std::unique_ptr<HeapBlock>> buffers;
    HeapBlock output(m_host.m_heap, std::max<uint32_t>(out_size, 1));
    if (!host_block.get() || !output.get())
        return refuse(kErrorInvalidParameter);
    std::memcpy(host_block.get(), block.data(), block.size());
    std::span<uint8_t> slots(host_block.get(), std::max<size_t>({block.size(), layout.block_bytes, 4}));
    for (size_t i = 0; i < layout.buffers.size(); ++i) {
        const BufferSlot& b = layout.buffers[i];
        if (!incoming[i].present) {
            write_slot(slots, b.slot, 0);
            buffers.push_back(nullptr);
            continue;
        }
        // A string gets its terminating NUL from the zeroed block.
        const size_t size = incoming[i].bytes.size() + (b.kind == BufferKind::String ? 1 : 0);
        auto copy = std::make_unique<HeapBlock>(m_host.m_heap, std::max<size_t>(size, 1));
        if (!copy->get())
            return refuse(kErrorInvalidParameter);
        std::memcpy(copy->get(), incoming[i].bytes.data(), incoming[i].bytes.size());
        write_slot(slots, b.slot, copy->address());
        buffers.push_back(std::move(copy));
    }

    DeviceIoParams params;
    params.code = code;
    params.device_handle = m_device_handle;
    params.input = host_block.get();
    params.input_size = uint32_t(block.size());
    params.output = out_size ? output.get() : nullptr;
    params.output_size = out_size;
    const uint32_t answer = m_driver->module.control(kW32DeviceIoControl, services, &params);

    wire::Writer w;
    w.u32(answer).u32(1).bytes({host_block.get(), block.size()});
    for (size_t i = 0; i < layout.buffers.size(); ++i) {
        if (layout.buffers[i].kind == BufferKind::String)
            continue;
        w.bytes(buffers[i] ? std::span<const uint8_t>(buffers[i]->get(), incoming[i].bytes.size())
                           : std::span<const uint8_t>());
    }
    w.bytes({output.get(), std::min(params.bytes_returned, out_size)});
    reply(wire::Kind::IoControlReply, w);
}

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

Result<KernelHost::HostedDriver*> KernelHost::open_driver(const std::string& name, uint32_t device_handle) {
    std::lock_guard lock(m_driver_mutex);
    auto& slot = m_drivers[name];
    if (!slot)
        slot = std::make_unique<HostedDriver>(name, m_next_owner++, *this);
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
