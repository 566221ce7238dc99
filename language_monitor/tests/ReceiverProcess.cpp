/*
 * Drives a child receiver process and judges its progress from its log file, which is read afresh
 * on each query. A kernel event only shortens the sleep between two looks at that file. Control
 * messages need a window handle, which comes from a log line, so wait_registered has to succeed
 * before control can post anything.
 */
#include "language_monitor/tests/ReceiverProcess.h"

#include "platform/user/User.h"

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <stdexcept>

namespace qvr::monitor::testing {

namespace {
using Clock = std::chrono::steady_clock;
// One wait for the log event lasts about 50 real milliseconds, whatever the
// machine's time scale; the loops' limits are real time.
uint32_t poll_ms() { return std::max<uint32_t>(1, static_cast<uint32_t>(50 * kernel::time_scale())); }
} // namespace

// The variable is set before the start so that the child inherits it. Port 0 becomes LPT1. Throws
// if the process can't be started.
ReceiverProcess::ReceiverProcess(uint8_t port, std::filesystem::path log_path) : m_log(std::move(log_path)) {
    ::setenv("QVR_RECEIVER_LOG", m_log.c_str(), 1);
    const std::vector<std::string> arguments{"/p", "LPT" + std::to_string(port + 1), "/fn", "Lumora Test", "/st", "2"};
    auto started = kernel::start_process("qvrtestreceiver", arguments);
    if (!started)
        throw std::runtime_error("qvrtestreceiver: " + started.error().describe());
    m_process = *started;
    // The event's name is built from the process id, so it can't be created before the start.
    // Lines logged earlier aren't lost, since wait_for reads the file before it sleeps.
    auto logged = kernel::create_event(receiver_log_event(m_process.id), kernel::Reset::Auto,
                                       kernel::InitialState::Clear);
    if (logged)
        m_logged = logged->handle;
}

// Both handles stay open until the wait is over, because kill and wait_exit use the process
// handle.
ReceiverProcess::~ReceiverProcess() {
    kill();
    (void)wait_exit();
    if (m_logged)
        (void)kernel::close_handle(m_logged);
    (void)kernel::close_handle(m_process.handle);
}

std::vector<std::string> ReceiverProcess::lines() const {
    std::vector<std::string> out;
    std::ifstream in(m_log);
    for (std::string line; std::getline(in, line);)
        out.push_back(line);
    return out;
}

std::vector<std::string> ReceiverProcess::matching(const std::string& prefix) const {
    std::vector<std::string> out;
    for (auto& line : lines())
        if (line.rfind(prefix, 0) == 0)
            out.push_back(line);
    return out;
}

bool ReceiverProcess::wait_for(const std::string& prefix, size_t count, std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        // Looking before testing the deadline gives even a zero timeout one reading of the log.
        if (matching(prefix).size() >= count)
            return true;
        if (Clock::now() >= deadline)
            return false;
        (void)kernel::wait_for_single(m_logged, poll_ms());
    }
}

HWND ReceiverProcess::wait_registered(size_t count) {
    if (!wait_for("registered ", count))
        return 0;
    // The prefix is 11 characters long, so "registered 42" yields 42; the newest registration
    // wins.
    m_window = static_cast<HWND>(std::stoul(matching("registered ").back().substr(11)));
    return m_window;
}

bool ReceiverProcess::control(UINT message, WPARAM wParam) {
    return m_window != 0 && PostMessage(m_window, message, wParam, 0);
}

void ReceiverProcess::kill() {
    // An unreadable exit code counts as ended, so no signal is sent.
    if (kernel::process_exit_code(m_process.handle).value_or(0) == kernel::kStillActive)
        ::kill(static_cast<pid_t>(m_process.id), SIGKILL);
}

int ReceiverProcess::wait_exit(std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    while (Clock::now() < deadline) {
        auto ended = kernel::wait_for_single(m_process.handle, poll_ms());
        // A failed wait is retried until the deadline.
        if (ended && ended->status != kernel::WaitStatus::TimedOut)
            return static_cast<int>(kernel::process_exit_code(m_process.handle).value_or(0));
    }
    return -1;
}

} // namespace qvr::monitor::testing
