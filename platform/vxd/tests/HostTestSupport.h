#pragma once
// Helpers for the kernel host's tests: child processes that run a step
// function and report over a pipe, bounded waits, the host's log files and
// the machine's port files.

#include "platform/base/UniqueFd.h"
#include "platform/vxd/Device.h"
#include "platform/vxd/Wire.h"
#include "sim/PortConfig.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <sys/types.h>

namespace qvr::vxd::testing {

// A forked child running `body`, which gets a write end to report through
// (report()) and returns the child's exit code. The child never returns into
// the test framework.
class Child {
public:
    explicit Child(std::function<int(Child&)> body);
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    ~Child();

    // In the child: one line to the parent.
    void report(const std::string& line);
    // In the child: blocks until the parent says go() (bounded by 30 s).
    void wait_for_go();

    // In the parent: the next reported line ("" when the child ended or 10 s passed).
    std::string next_report();
    void go();
    void kill();
    pid_t pid() const { return m_pid; }
    // The exit code, or -1 when it did not end within 10 s (it is then killed).
    int wait();

private:
    pid_t m_pid = -1;
    int m_to_parent[2] = {-1, -1};
    int m_to_child[2] = {-1, -1};
    std::string m_buffer;
};

// The number of I/O-control calls TESTDRV counted since it was loaded (0
// when the call failed).
uint32_t calls_since_load(Device& driver);

// Polls `done` until it holds or `limit` passes.
bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(10));

// Runs `work` on a thread of its own; false when it has not ended within
// `limit` (the thread is then left to `unblock`, and waited for).
bool ends_in_time(const std::function<void()>& work, const std::function<void()>& unblock = {},
                  std::chrono::milliseconds limit = std::chrono::seconds(20));

std::string read_file(const std::filesystem::path& path);
// Lines of the drivers' debug log that start with `prefix`.
std::vector<std::string> debug_lines(const std::string& prefix);

// Sets up the machine's simulated LPT<index + 1> (for hosts started after).
void write_port(int index, const sim::PortConfig& config);
void write_host_settings(const std::string& text);

// True once no kernel host listens for this machine.
bool host_gone();

// A connection to the running kernel host that speaks the wire by hand, as a
// careless or hostile client would. Every wait is bounded.
class RawClient {
public:
    // Connects to the host that runs (none is started); invalid() on failure.
    RawClient();
    // Speaks on another service's connection (the spooler's: the same framing).
    explicit RawClient(qvr::UniqueFd fd) : m_fd(std::move(fd)) {}
    RawClient(RawClient&&) noexcept = default;
    RawClient& operator=(RawClient&&) noexcept = default;

    bool valid() const { return m_fd.valid(); }
    int fd() const { return m_fd.get(); }
    // A header claiming `size` bytes of `kind`, and no body.
    bool send_header(uint32_t size, uint32_t kind);
    bool send(wire::Kind kind, const wire::Writer& body);
    // The next message, or nullopt when none came within `limit` or the host
    // ended the connection.
    std::optional<wire::Message> receive(std::chrono::milliseconds limit = std::chrono::seconds(10));
    // True once the host has ended the connection (within `limit`); what it
    // sent before is read and dropped.
    bool ended_by_host(std::chrono::milliseconds limit = std::chrono::seconds(10));
    // Opens `name` and returns the open's error (0: open), or -1 without an answer.
    int64_t open(const std::string& name, wire::Kind kind = wire::Kind::OpenDevice);

private:
    qvr::UniqueFd m_fd;
};

} // namespace qvr::vxd::testing
