#include "platform/vxd/host/KernelHost.h"

#include "platform/machine/Machine.h"
#include "platform/vxd/Device.h"
#include "platform/vxd/Wire.h"
#include "platform/vxd/host/Connection.h"
#include "platform/vxd/host/HostLog.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;

namespace qvr::vxd::host {
namespace {

constexpr size_t kHeapBytes = 256u << 20;
// Longest wait for the closes of processes that have gone.
constexpr auto kDepartedCloseLimit = std::chrono::seconds(5);

Result<UniqueFd> take_instance_lock() {
    UniqueFd fd(::open(wire::instance_lock_path().c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!fd)
        return Error::from_errno("kernel host: instance lock");
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0)
        return Error::with(EEXIST, "kernel host: another host runs for this machine");
    return fd;
}

} // namespace

Result<std::unique_ptr<KernelHost>> KernelHost::create(const fs::path& program_dir) {
    std::error_code ec;
    fs::create_directories(machine::root() / "kernelhost", ec);
    ::chmod((machine::root() / "kernelhost").c_str(), 0700);
    open_host_log(host_log_path());
    QVR_TRY_ASSIGN(UniqueFd lock, take_instance_lock());
    const HostSettings settings = HostSettings::read(host_settings_path());
    QVR_TRY_ASSIGN(Backend backend, open_backend(settings.backend));
    QVR_TRY_ASSIGN(wire::Listener listener, wire::listen_at(wire::socket_path()));
    std::vector<fs::path> dirs{machine::system_dir(), program_dir};
    return std::unique_ptr<KernelHost>(
        new KernelHost(std::move(lock), std::move(listener), std::move(backend), std::move(dirs)));
}

KernelHost::KernelHost(UniqueFd instance_lock, wire::Listener listener, Backend backend,
                       std::vector<fs::path> module_dirs)
    : m_instance_lock(std::move(instance_lock)), m_listener(std::move(listener)),
      m_gate(kMaxConnections, kMaxConnectionsPerProcess, &KernelHost::refuse),
      m_heap(kHeapBytes), m_bus(std::move(backend)), m_ports(*m_bus),
      m_drivers(std::move(module_dirs), machine::root() / "kernelhost", *m_bus, m_heap, m_ports, m_perf,
                debug_log_path()),
      m_settings(host_settings_path()) {
    refresh_settings();
}

KernelHost::~KernelHost() { m_connections.clear(); }

uint32_t KernelHost::departed_close_delay_ms() {
    std::lock_guard lock(m_settings_mutex);
    return m_settings.current().departed_close_delay_ms;
}

std::chrono::milliseconds KernelHost::reply_stall_limit() {
    std::lock_guard lock(m_settings_mutex);
    return std::chrono::milliseconds(std::max<uint32_t>(m_settings.current().reply_stall_limit_ms, 1));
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

// A process's death closes its handles before its waiter learns of it, as
// on the original system; here each connection's own thread sees the end of
// its stream, so a request that could meet a dead process's claims first
// lets those closes finish. Only connections of processes that are gone
// count: a live client that drops connections makes nobody wait. The wait
// holds no lock, so connections come and go meanwhile.
void KernelHost::settle_departed(const Connection& caller) {
    std::vector<std::shared_ptr<Connection>> departed;
    {
        std::lock_guard lock(m_connections_mutex);
        for (const auto& c : m_connections)
            if (c.get() != &caller && !c->finished() && c->peer_gone() && c->peer_process_gone())
                departed.push_back(c);
    }
    if (departed.empty())
        return;
    // A caller that is itself departing waits for nobody: two of them would
    // otherwise wait for each other. (Looked at only when there is someone
    // to wait for: it costs a look at the caller's process.)
    auto caller_departed = [&] { return caller.peer_process_gone(); };
    if (caller_departed())
        return;
    const auto deadline = std::chrono::steady_clock::now() + kDepartedCloseLimit;
    for (const auto& c : departed)
        while (!c->finished() && std::chrono::steady_clock::now() < deadline && !caller_departed())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// Exits only under the start lock, and only when no opener is waiting: an
// opener connects under the lock, so one that has connected is seen here.
bool KernelHost::try_exit() {
    return wire::close_when_unwanted(wire::start_lock_path(), m_listener, m_instance_lock);
}

void KernelHost::refuse(UniqueFd fd, const std::string& why) {
    host_log("connection refused: kernel host: " + why);
    const auto body = wire::Writer().u32(uint32_t(kErrorTooManyOpenFiles)).text("kernel host: " + why);
    (void)wire::send(fd.get(), wire::Kind::OpenReply, body.body(), wire::SendMode::DontWait);
}

void KernelHost::accept_one() {
    wire::Accepted accepted = m_gate.accept(m_listener.fd.get());
    if (accepted.error == EACCES)
        host_log("connection of another user refused");
    if (!accepted.fd)
        return;
    std::lock_guard lock(m_connections_mutex);
    const auto of_peer = std::count_if(m_connections.begin(), m_connections.end(),
                                       [&](const auto& c) { return c->peer_pid() == accepted.pid; });
    if (!m_gate.admit(accepted, m_connections.size(), size_t(of_peer)))
        return;
    auto c = std::make_shared<Connection>(*this, std::move(accepted.fd), accepted.pid, m_next_handle++);
    if (auto started = c->start(); !started)
        return m_gate.refuse(c->release_fd(), started.error().describe());
    m_connections.push_back(std::move(c));
}

void KernelHost::run() {
    for (;;) {
        {
            std::lock_guard lock(m_connections_mutex);
            std::erase_if(m_connections, [](const auto& c) { return c->finished(); });
            if (m_connections.empty() && try_exit())
                return;
        }
        accept_one();
    }
}

} // namespace qvr::vxd::host
