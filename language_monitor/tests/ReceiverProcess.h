#pragma once
// The test side of qvrtestreceiver: starts it with the toolbox's command line
// on the test's machine, reads its log and posts its control messages. Every
// wait has a real-time limit, so a receiver that never answers fails the test
// instead of hanging it. A receiver still running at destruction is killed.

#include "language_monitor/tests/TestReceiverControl.h"
#include "platform/kernel/Kernel.h"

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace qvr::monitor::testing {

class ReceiverProcess {
public:
    // Starts the receiver for the port (0 to 3); its log goes to log_path.
    ReceiverProcess(uint8_t port, std::filesystem::path log_path);
    ~ReceiverProcess();
    ReceiverProcess(const ReceiverProcess&) = delete;
    ReceiverProcess& operator=(const ReceiverProcess&) = delete;

    std::vector<std::string> lines() const;
    // Waits until the log holds `count` lines that begin with `prefix`.
    bool wait_for(const std::string& prefix, size_t count = 1,
                  std::chrono::milliseconds timeout = std::chrono::seconds(20));
    // The log's lines that begin with `prefix`.
    std::vector<std::string> matching(const std::string& prefix) const;

    // Waits for the "registered" line; the receiver window, or 0.
    HWND wait_registered(size_t count = 1);
    bool control(UINT message, WPARAM wParam = 0);

    void kill();
    // The exit code once it ended within the time-out, else -1.
    int wait_exit(std::chrono::milliseconds timeout = std::chrono::seconds(20));
    kernel::ProcessId pid() const { return m_process.id; }

private:
    std::filesystem::path m_log;
    kernel::StartedProcess m_process;
    kernel::Handle m_logged = kernel::kNullHandle;
    HWND m_window = 0;
};

} // namespace qvr::monitor::testing
