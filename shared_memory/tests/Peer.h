#pragma once
// Peer: a share_peer child process that a test drives line by line. Every
// reply is awaited with a time-out, so a stuck peer fails the test instead
// of hanging it. The child runs on the test's machine (it inherits
// QVR_MACHINE); extra environment entries can be given.

#include <string>
#include <sys/types.h>
#include <vector>

namespace qvr::share::testing {

class Peer {
public:
    explicit Peer(const std::vector<std::string>& extra_environment = {});
    ~Peer();
    Peer(const Peer&) = delete;
    Peer& operator=(const Peer&) = delete;

    // Sends a command line; the reply, or "timeout" / "gone".
    std::string ask(const std::string& command, int timeout_ms = 30000);
    void send(const std::string& command);
    std::string reply(int timeout_ms = 30000);

    // SIGKILL, and reaps the child.
    void kill();

private:
    pid_t m_pid = -1;
    int m_to = -1;
    int m_from = -1;
    std::string m_buffer;
};

} // namespace qvr::share::testing
