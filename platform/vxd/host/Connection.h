#pragma once
// One connection to the kernel host: one open handle (a driver, a port
// device or the statistics read-out) and the thread that serves it. The
// first message opens the handle; every later one is a request on it and
// gets one reply, so what a client has in flight is one request and what
// the socket buffers hold. A client that does not take a reply, or does not
// finish a message it began, within the host's stall limit is cut off. When the connection ends, for whatever
// reason, the handle is closed.

#include "platform/base/Result.h"
#include "platform/base/UniqueFd.h"
#include "platform/vxd/Wire.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <sys/types.h>
#include <thread>

namespace qvr::vxd::host {

class KernelHost;
struct HostedDriver;

class Connection {
public:
    Connection(KernelHost& host, UniqueFd fd, pid_t peer, uint32_t device_handle)
        : m_host(host), m_fd(std::move(fd)), m_peer(peer), m_device_handle(device_handle) {}
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    // Waits for the connection's thread, then closes its socket.
    ~Connection();

    // Starts the connection's thread; an Error when none can be had.
    [[nodiscard]] Result<void> start();
    // The socket of a connection that did not start.
    UniqueFd release_fd() { return std::move(m_fd); }
    pid_t peer_pid() const { return m_peer; }
    // True once the handle is closed and the thread about to end.
    bool finished() const { return m_finished; }
    // True when the peer has closed its end (or died).
    [[nodiscard]] bool peer_gone() const;
    // True when the peer's process has ended (reaped or not).
    [[nodiscard]] bool peer_process_gone() const;

private:
    void serve();
    void open(const wire::Message& m);
    void handle(const wire::Message& m);
    void close_handle();
    void io_control(const wire::Message& m);
    // Sends a reply; a client that does not take it in time is cut off.
    void reply(wire::Kind kind, const wire::Writer& w);
    void answer_open(uint32_t error, const std::string& text) {
        reply(wire::Kind::OpenReply, wire::Writer().u32(error).text(text));
    }
    // Who claims a port through this connection.
    uint64_t owner() const;

    KernelHost& m_host;
    UniqueFd m_fd;
    pid_t m_peer;
    uint32_t m_device_handle;
    std::thread m_thread;
    std::atomic<bool> m_finished{false};
    std::chrono::milliseconds m_stall_limit{0}; // the send time-out the socket has

    enum class Opened { Nothing, Driver, Port, Monitor } m_opened = Opened::Nothing;
    std::shared_ptr<HostedDriver> m_driver;
    int32_t m_port = 0;
};

} // namespace qvr::vxd::host
