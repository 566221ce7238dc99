#pragma once
// A virtual X server (Xvfb) of the test's own, for screen tests on a real
// display with real input: the server picks a free display itself and says
// which (-displayfd), so tests in parallel never meet. xdotool sends the
// person's clicks and keys through the server (XTEST). The server goes with
// the object.

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <string>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace qvr::screen::testing {

class XServer {
public:
    XServer() {
        int fds[2];
        if (::pipe(fds) != 0)
            return;
        const std::string fd = std::to_string(fds[1]);
        m_pid = spawn({"Xvfb", "-displayfd", fd, "-screen", "0", "1024x768x24", "-nolisten", "tcp"}, fds[0]);
        ::close(fds[1]);
        // The display number and a newline once the server takes clients;
        // nothing (end of file) when it could not start.
        std::string number;
        char c;
        while (::read(fds[0], &c, 1) == 1 && c != '\n')
            number.push_back(c);
        ::close(fds[0]);
        if (!number.empty())
            m_display = ":" + number;
    }
    ~XServer() {
        if (m_pid > 0) {
            ::kill(m_pid, SIGTERM);
            ::waitpid(m_pid, nullptr, 0);
        }
    }
    XServer(const XServer&) = delete;
    XServer& operator=(const XServer&) = delete;

    // ":N", empty when the server did not start.
    const std::string& display() const { return m_display; }

    // Runs xdotool with `arguments` on this display and waits for it; its
    // exit status (0 when it did all it was asked).
    int xdotool(std::vector<std::string> arguments) const {
        arguments.insert(arguments.begin(), "xdotool");
        std::vector<std::string> env_strings{"DISPLAY=" + m_display};
        std::vector<char*> env;
        for (auto& e : env_strings)
            env.push_back(e.data());
        env.push_back(nullptr);
        const pid_t pid = spawn(arguments, -1, env.data());
        int status = 0;
        if (pid <= 0 || ::waitpid(pid, &status, 0) != pid)
            return -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

private:
    // Starts a program found on PATH, its output to /dev/null (so an
    // orphan holds no pipe of the test runner's) and ended with the test's
    // process, a watchdog's end included; `close_in_child` is a descriptor
    // the child does not keep (-1: none).
    static pid_t spawn(std::vector<std::string> arguments, int close_in_child, char** env = environ) {
        std::vector<char*> argv;
        for (auto& a : arguments)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        const pid_t parent = ::getpid();
        const pid_t pid = ::fork();
        if (pid != 0)
            return pid;
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != parent)
            ::_exit(127);
        if (close_in_child >= 0)
            ::close(close_in_child);
        const int null = ::open("/dev/null", O_RDWR);
        ::dup2(null, STDIN_FILENO);
        ::dup2(null, STDOUT_FILENO);
        ::dup2(null, STDERR_FILENO);
        ::execvpe(argv[0], argv.data(), env);
        ::_exit(127);
    }

    pid_t m_pid = -1;
    std::string m_display;
};

} // namespace qvr::screen::testing
