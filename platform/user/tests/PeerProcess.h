#pragma once
// The other process of a cross-process test: qvr_user_peer, started from the
// test binary's directory with a scenario and its arguments. It reports on
// its stdout, one line per event; every read here is bounded, and the
// destructor kills and reaps a peer that is still running. A peer also dies
// with the thread that started it (so start peers on the test's main thread),
// so a test killed on a time-out leaves none behind.

#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace qvr::user::testing {

class PeerProcess {
public:
    explicit PeerProcess(const std::vector<std::string>& args);
    ~PeerProcess();
    PeerProcess(const PeerProcess&) = delete;
    PeerProcess& operator=(const PeerProcess&) = delete;

    pid_t pid() const { return m_pid; }

    // The next line the peer printed, or nullopt after `timeout_ms` or at its
    // end of output.
    std::optional<std::string> read_line(int timeout_ms = 10000);
    // Reads lines until one starts with `prefix` and returns the rest of it
    // (after the prefix and a blank); empty optional when none comes.
    std::optional<std::string> read_until(const std::string& prefix, int timeout_ms = 10000);
    // read_until, as a number.
    uint32_t read_number(const std::string& prefix, int timeout_ms = 10000);

    void kill();
    // The exit code once the peer has ended, or nullopt after `timeout_ms`.
    std::optional<int> wait(int timeout_ms = 10000);

private:
    pid_t m_pid = -1;
    int m_out = -1;
    std::string m_buffer;
    bool m_reaped = false;
};

} // namespace qvr::user::testing
