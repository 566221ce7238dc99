#pragma once
// The test side of qvrport_client: a real child process driven one command
// at a time over pipes. Answers are awaited for at most 20 s ("" then); a
// client still running at destruction is killed.

#include <string>
#include <sys/types.h>

namespace qvr::port_link::testing {

class ClientProcess {
public:
    ClientProcess();
    ~ClientProcess();
    ClientProcess(const ClientProcess&) = delete;
    ClientProcess& operator=(const ClientProcess&) = delete;

    std::string ask(const std::string& command);
    void kill();
    // Exit code, or -1 when it did not end within 20 s.
    int wait();

private:
    pid_t m_pid = -1;
    int m_to = -1;
    int m_from = -1;
    std::string m_buffer;
};

} // namespace qvr::port_link::testing
