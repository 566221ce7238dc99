#include "platform/vxd/host/Connection.h"

#include "platform/vxd/Device.h"
#include "platform/vxd/host/DriverModule.h"
#include "platform/vxd/host/HostLog.h"
#include "platform/vxd/host/HostedDriver.h"
#include "platform/vxd/host/IoControlRequest.h"
#include "platform/vxd/host/KernelHost.h"

#include <chrono>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <csignal>
#include <poll.h>
#include <system_error>
#include <sys/socket.h>
#include <unistd.h>

namespace qvr::vxd::host {
namespace {

// Connection owners are numbered apart from driver owners.
constexpr uint64_t kConnectionOwnerBase = 1ull << 32;
// Longest an open waits for a driver whose load has not ended.
constexpr auto kDriverBusyLimit = std::chrono::seconds(10);

} // namespace

Connection::~Connection() {
    if (m_thread.joinable())
        m_thread.join();
}

Result<void> Connection::start() {
    try {
        m_thread = std::thread([this] { serve(); });
    } catch (const std::system_error& e) {
        return Error::with(e.code().value(), std::string("no thread for another connection: ") + e.what());
    }
    return {};
}

bool Connection::peer_gone() const {
    pollfd p{m_fd.get(), POLLRDHUP, 0};
    return ::poll(&p, 1, 0) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR));
}

// A process that has ended but not yet been reaped (a zombie) is gone too:
// a waiter that is not its parent learns of its end before the reaping.
bool Connection::peer_process_gone() const {
    if (::kill(m_peer, 0) != 0)
        return errno == ESRCH;
    char stat[512] = {};
    const UniqueFd fd(::open(("/proc/" + std::to_string(m_peer) + "/stat").c_str(), O_RDONLY | O_CLOEXEC));
    const ssize_t n = fd ? ::read(fd.get(), stat, sizeof stat - 1) : -1;
    if (n <= 0)
        return !fd;
    // "pid (name) state ...": the name may hold anything, the last ')' ends it.
    const char* end = std::strrchr(stat, ')');
    return end && end[1] == ' ' && (end[2] == 'Z' || end[2] == 'X');
}

uint64_t Connection::owner() const { return kConnectionOwnerBase + m_device_handle; }

void Connection::reply(wire::Kind kind, const wire::Writer& w) {
    // The socket keeps its send time-out: it is set again only when the setting changed.
    if (const auto limit = m_host.reply_stall_limit(); limit != m_stall_limit) {
        const auto us = std::chrono::duration_cast<std::chrono::microseconds>(limit).count();
        timeval stall{time_t(us / 1000000), suseconds_t(us % 1000000)};
        if (::setsockopt(m_fd.get(), SOL_SOCKET, SO_SNDTIMEO, &stall, sizeof stall) == 0)
            m_stall_limit = limit;
    }
    if (auto sent = wire::send(m_fd.get(), kind, w.body()); !sent) {
        // Part of a reply may have gone: the stream cannot go on. The next
        // receive ends the connection, and the handle closes.
        if (sent.error().code == EAGAIN || sent.error().code == EWOULDBLOCK)
            host_log("connection " + std::to_string(m_device_handle) + " of process " + std::to_string(m_peer) +
                     ": its replies backed up; cut off");
        ::shutdown(m_fd.get(), SHUT_RDWR);
    }
}

void Connection::serve() {
    for (;;) {
        wire::await_input(m_fd.get());
        // A client that stops half way through a message is cut off at the stall limit.
        auto m = wire::receive(m_fd.get(), wire::max_body, m_host.reply_stall_limit());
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
        auto opened = m_host.m_drivers.open(driver, m_device_handle, kDriverBusyLimit);
        if (!opened) {
            host_log("open " + name + " refused: " + opened.error().what);
            return answer_open(kErrorFileNotFound, opened.error().what);
        }
        m_driver = std::move(*opened);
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
        m_host.m_drivers.close(*m_driver, m_device_handle);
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
            return io_control(m);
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
        ::shutdown(m_fd.get(), SHUT_RDWR);
    }
}

void Connection::io_control(const wire::Message& m) {
    auto refuse = [&](uint32_t error) { reply(wire::Kind::IoControlReply, wire::Writer().u32(error).u32(0)); };
    auto request = IoControlRequest::parse(m.body);
    if (!request)
        return refuse(uint32_t(request.error().code));
    // Codes 0 and -1 are the host's own (a handle's open and close): a
    // client's would run the driver's open or last-close clean-up under
    // another client's handles.
    if (request->code() == 0 || request->code() == -1)
        return refuse(uint32_t(kErrorAccessDenied));
    Result<wire::Writer> answer = Error::with(0, "");
    {
        std::lock_guard lock(m_driver->mutex);
        answer = request->run(m_driver->module, m_driver->services, m_host.m_heap, m_device_handle);
    }
    // The driver's lock is not held while the reply goes out: a client that
    // does not read holds up nobody else.
    if (!answer)
        return refuse(uint32_t(answer.error().code));
    reply(wire::Kind::IoControlReply, *answer);
}

} // namespace qvr::vxd::host
