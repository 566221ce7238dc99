#pragma once
// One connection to the kernel host: one open handle (a driver, a port
// device or the statistics read-out) and the thread that serves it. The
// first message opens the handle; every later one is a request on it and
// gets one reply. When the connection ends, for whatever reason, the handle
// is closed.

#include "platform/vxd/Wire.h"

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>

namespace qvr::vxd::host {

class KernelHost;
struct HostedDriver;

class Connection {
public:
    Connection(KernelHost& host, int fd, uint32_t device_handle)
        : m_host(host), m_fd(fd), m_device_handle(device_handle) {}
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    // Waits for the connection's thread, then closes its socket.
    ~Connection();

    void start() { m_thread = std::thread([this] { serve(); }); }
    // True once the handle is closed and the thread about to end.
    bool finished() const { return m_finished; }
    // True when the peer has closed its end (or died).
    bool peer_gone() const;

private:
    void serve();
    void open(const wire::Message& m);
    void handle(const wire::Message& m);
    void close_handle();
    void io_control(const wire::Message& m);
    void reply(wire::Kind kind, const wire::Writer& w) { (void)wire::send(m_fd, kind, w.body()); }
    void answer_open(uint32_t error, const std::string& text) {
        reply(wire::Kind::OpenReply, wire::Writer().u32(error).text(text));
    }
    // Who claims a port through this connection.
    uint64_t owner() const;

    KernelHost& m_host;
    int m_fd;
    uint32_t m_device_handle;
    std::thread m_thread;
    std::atomic<bool> m_finished{false};

    enum class Opened { Nothing, Driver, Port, Monitor } m_opened = Opened::Nothing;
    HostedDriver* m_driver = nullptr;
    int32_t m_port = 0;
};

} // namespace qvr::vxd::host
