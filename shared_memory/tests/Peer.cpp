/*
 * Runs the share_peer program as a child process and talks to it in lines of text over its stdin
 * and stdout. The constructor starts it, send writes one command, reply returns the next line, and
 * ask does both. Bytes read past a line wait in m_buffer for the next reply. Closing the command
 * pipe asks the child to end, and kill forces it.
 */
#include "shared_memory/tests/Peer.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <poll.h>
#include <spawn.h>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace qvr::share::testing {
namespace {

std::filesystem::path peer_program() {
    char self[PATH_MAX] = {};
    // readlink adds no terminating zero, so the path is built from the returned length.
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0)
        throw std::runtime_error("cannot find the test program");
    return std::filesystem::path(std::string(self, static_cast<size_t>(n))).parent_path() / "share_peer";
}

} // namespace

Peer::Peer(const std::vector<std::string>& extra_environment) {
    ::signal(SIGPIPE, SIG_IGN); // a killed peer must not take the test with it
    int to[2], from[2];
    // Close-on-exec keeps the pipe ends out of this child and later ones; only the copies made as
    // descriptors 0 and 1 survive. A stray write end would keep the peer from seeing end of input.
    if (::pipe2(to, O_CLOEXEC) != 0 || ::pipe2(from, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, to[0], 0);
    posix_spawn_file_actions_adddup2(&actions, from[1], 1);

    std::vector<std::string> env_strings;
    for (char** e = environ; *e; ++e)
        env_strings.emplace_back(*e);
    env_strings.insert(env_strings.end(), extra_environment.begin(), extra_environment.end());
    std::vector<char*> env;
    // Pointers are taken only once env_strings is complete, because growing the vector could move
    // the strings.
    for (auto& s : env_strings)
        env.push_back(s.data());
    env.push_back(nullptr);

    const std::string program = peer_program().string();
    char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
    const int rc = ::posix_spawn(&m_pid, program.c_str(), &actions, nullptr, argv, env.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(to[0]);
    ::close(from[1]);
    m_to = to[1];
    m_from = from[0];
    if (rc != 0)
        throw std::runtime_error("cannot start share_peer: " + std::string(std::strerror(rc)));
}

Peer::~Peer() {
    if (m_to >= 0)
        ::close(m_to);
    if (m_pid > 0) {
        // Closing stdin ends the peer; one that does not end soon is killed.
        for (int i = 0; i < 200; ++i) {
            // 200 tries 10 ms apart give the peer about two seconds, and a successful waitpid also
            // reaps it.
            if (::waitpid(m_pid, nullptr, WNOHANG) == m_pid) {
                m_pid = -1;
                break;
            }
            ::usleep(10000);
        }
        if (m_pid > 0)
            kill();
    }
    if (m_from >= 0)
        ::close(m_from);
}

void Peer::send(const std::string& command) {
    const std::string line = command + "\n";
    if (::write(m_to, line.data(), line.size()) != static_cast<ssize_t>(line.size()))
        throw std::runtime_error("cannot write to share_peer");
}

std::string Peer::reply(int timeout_ms) {
    for (;;) {
        if (const auto nl = m_buffer.find('\n'); nl != std::string::npos) {
            std::string line = m_buffer.substr(0, nl);
            m_buffer.erase(0, nl + 1);
            return line;
        }
        pollfd p{m_from, POLLIN, 0};
        // The timeout covers each wait for data, not the whole line. After "timeout" a late answer
        // is still unread, and the next reply returns it.
        const int r = ::poll(&p, 1, timeout_ms);
        if (r == 0)
            return "timeout";
        if (r < 0 && errno == EINTR)
            continue;
        char buf[4096];
        const ssize_t n = r > 0 ? ::read(m_from, buf, sizeof buf) : -1;
        // End of file and errors both come back as "gone", and an unfinished line stays in
        // m_buffer.
        if (n <= 0)
            return "gone";
        m_buffer.append(buf, static_cast<size_t>(n));
    }
}

std::string Peer::ask(const std::string& command, int timeout_ms) {
    send(command);
    return reply(timeout_ms);
}

void Peer::kill() {
    if (m_pid <= 0)
        return;
    ::kill(m_pid, SIGKILL);
    ::waitpid(m_pid, nullptr, 0);
    // Clearing the pid makes a second kill harmless, since the number may by then belong to
    // another process.
    m_pid = -1;
}

} // namespace qvr::share::testing
