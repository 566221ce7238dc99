/*
 * Starts the peer program with its stdout on a pipe and turns that pipe into lines read under a
 * time limit. The constructor spawns the child, the read functions take bytes from the pipe into
 * m_buffer and cut lines from it, and wait collects the exit status. m_reaped records that the
 * status was taken; after that neither kill nor wait touches the pid again.
 */
#include "PeerProcess.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <poll.h>
#include <spawn.h>
#include <stdexcept>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace qvr::user::testing {

PeerProcess::PeerProcess(const std::vector<std::string>& args) {
    const auto program = std::filesystem::read_symlink("/proc/self/exe").parent_path() / "qvr_user_peer";
    std::vector<std::string> argv_s{program.string()};
    argv_s.insert(argv_s.end(), args.begin(), args.end());
    // The pointers lead into the strings of argv_s, so that vector must not change or go away
    // before the spawn.
    std::vector<char*> argv;
    for (auto& a : argv_s)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    int fds[2];
    // Close-on-exec keeps both pipe ends out of the child. The dup2 below gives it a copy on
    // stdout without that flag, so the child's stdout is its only write end.
    if (::pipe2(fds, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    const int rc = ::posix_spawn(&m_pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    // With the parent's write end closed, read reports end of file once the last writer is gone.
    m_out = fds[0];
    if (rc != 0)
        throw std::runtime_error("cannot start " + program.string());
}

PeerProcess::~PeerProcess() {
    if (!m_reaped) {
        kill();
        wait(10000);
    }
    ::close(m_out);
}

std::optional<std::string> PeerProcess::read_line(int timeout_ms) {
    // One deadline covers all the polls, so output arriving in pieces does not extend the wait.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        // Buffered lines come before the time check, so a line already read is returned even with
        // a timeout of 0.
        if (auto nl = m_buffer.find('\n'); nl != std::string::npos) {
            std::string line = m_buffer.substr(0, nl);
            m_buffer.erase(0, nl + 1);
            return line;
        }
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0)
            return std::nullopt;
        pollfd p{m_out, POLLIN, 0};
        const int n = ::poll(&p, 1, static_cast<int>(left));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return std::nullopt;
        char buf[4096];
        const ssize_t got = ::read(m_out, buf, sizeof buf);
        if (got <= 0)
            return std::nullopt;
        m_buffer.append(buf, static_cast<size_t>(got));
    }
}

std::optional<std::string> PeerProcess::read_until(const std::string& prefix, int timeout_ms) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        auto line = read_line(static_cast<int>(std::max<long>(left, 0)));
        if (!line)
            return std::nullopt;
        // For the prefix "hwnd" the line "hwnd 12" gives "12", and a bare "hwnd" gives an empty
        // string. Lines that do not match are dropped.
        if (line->rfind(prefix, 0) == 0)
            return line->size() > prefix.size() ? line->substr(prefix.size() + 1) : std::string();
    }
}

uint32_t PeerProcess::read_number(const std::string& prefix, int timeout_ms) {
    auto rest = read_until(prefix, timeout_ms);
    // 0 stands for no matching line in time; text that is not a number makes stoul throw.
    return rest ? static_cast<uint32_t>(std::stoul(*rest)) : 0;
}

void PeerProcess::kill() {
    if (!m_reaped && m_pid > 0)
        ::kill(m_pid, SIGKILL);
}

std::optional<int> PeerProcess::wait(int timeout_ms) {
    if (m_reaped || m_pid <= 0)
        return std::nullopt;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        int status = 0;
        const pid_t r = ::waitpid(m_pid, &status, WNOHANG);
        if (r == m_pid) {
            m_reaped = true;
            // An exit gives its own code; death by a signal gives 128 plus its number, so SIGKILL
            // (9) reads as 137.
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
        if (std::chrono::steady_clock::now() >= deadline)
            return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

} // namespace qvr::user::testing
