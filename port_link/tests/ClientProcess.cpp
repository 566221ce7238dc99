/*
 * Runs the client program as a child and exchanges single lines with it over two pipes. The
 * constructor forks and puts the pipe ends on the child's standard input and output; ask sends a
 * command and gathers bytes in m_buffer until a line is complete. wait reaps the child and sets
 * m_pid to -1, after which kill and the destructor signal nothing.
 */
#include "port_link/tests/ClientProcess.h"

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

namespace qvr::port_link::testing {

ClientProcess::ClientProcess() {
    int to[2], from[2];
    // The copies dup2 makes at 0 and 1 lose the close-on-exec flag, while the original ends close
    // at exec. Otherwise the child would hold the write end of its own input and never see it end.
    if (::pipe2(to, O_CLOEXEC) != 0 || ::pipe2(from, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");
    m_pid = ::fork();
    if (m_pid < 0)
        throw std::runtime_error("fork failed");
    if (m_pid == 0) {
        ::dup2(to[0], 0);
        ::dup2(from[1], 1);
        const std::string program = QVR_CLIENT_PROGRAM;
        ::execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(to[0]);
    ::close(from[1]);
    m_to = to[1];
    m_from = from[0];
}

ClientProcess::~ClientProcess() {
    if (m_pid > 0) {
        kill();
        wait();
    }
    if (m_to >= 0)
        ::close(m_to);
    if (m_from >= 0)
        ::close(m_from);
}

std::string ClientProcess::ask(const std::string& command) {
    const std::string line = command + "\n";
    if (::write(m_to, line.data(), line.size()) != static_cast<ssize_t>(line.size()))
        return "";
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (;;) {
        // One read may bring more than one line: "ok\n1\n" answers "ok" and leaves "1\n" for the
        // next call.
        if (auto nl = m_buffer.find('\n'); nl != std::string::npos) {
            std::string answer = m_buffer.substr(0, nl);
            m_buffer.erase(0, nl + 1);
            return answer;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(limit - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return "";
        pollfd p{m_from, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left.count())) <= 0)
            return "";
        char chunk[256];
        const ssize_t n = ::read(m_from, chunk, sizeof chunk);
        if (n <= 0)
            return "";
        m_buffer.append(chunk, static_cast<size_t>(n));
    }
}

void ClientProcess::kill() {
    if (m_pid > 0)
        ::kill(m_pid, SIGKILL);
}

int ClientProcess::wait() {
    if (m_pid <= 0)
        return -1;
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    int status = 0;
    while (::waitpid(m_pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > limit) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, &status, 0);
            m_pid = -1;
            return -1;
        }
        ::usleep(2000);
    }
    m_pid = -1;
    // A child ended by SIGKILL (9) gives 137.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

} // namespace qvr::port_link::testing
